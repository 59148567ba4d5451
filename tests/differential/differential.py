#!/usr/bin/python3
"""Checks that our version services answer as the platform's own do, file by file.

The same list of files goes through two dump programs built from one source: one over our
Linux services, one built for Windows and run under Wine, 32-bit and 64-bit. Each prints, per
file, whether GetFileVersionInfoSizeA, GetFileVersionInfoA and VerQueryValueA("\\") succeed and
the fixed record's file and product versions, and what VerQueryValueA hands back for every
value below the root that the block names: the translations, every text of every string table,
and FileVersion and ProductVersion under each translation. The corpus: every PE and NE file that Wine's
packages ship (its fonts are NE files), the NE modules of the check's own Wine prefix, the
mingw-w64 runtime DLLs, NSIS's stubs and plug-ins, the files of the pefile cross-check, PE and
NE images of our own writer where the choice is subtle, and, with --mutants, damaged copies of
the writer's images and of real files made from a fixed seed. The table gives the
files that agree and each kind of disagreement, with counts and examples; with --accepted, any
disagreement that the list does not hold fails the run.
"""

import argparse
import collections
import concurrent.futures
import glob
import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "real_pe"))
sys.dont_write_bytecode = True  # the cross-check's module is imported from the source tree
# The tests' Wine prefix, with its one server, for the run.
WINE_PREFIX = os.path.join(HERE, "..", "wine", "wine-prefix")

# What the corpus and the platform's side need, from Debian's archive.
PACKAGES = ["wine", "wine64", "wine32:i386", "fonts-wine", "nsis", "python3-pefile", "python3-distlib",
            "gcc-mingw-w64-i686-win32-runtime", "gcc-mingw-w64-x86-64-win32-runtime",
            "gcc-mingw-w64-i686-posix-runtime", "gcc-mingw-w64-x86-64-posix-runtime",
            "mingw-w64-i686-dev", "mingw-w64-x86-64-dev", "libz-mingw-w64",
            "binutils-mingw-w64-i686", "binutils-mingw-w64-x86-64"]

REAL_FOLDERS = ["/usr/lib/*/wine", "/usr/share/wine/fonts", "/usr/lib/gcc/*-w64-mingw32", "/usr/*-w64-mingw32/lib",
                "/usr/share/nsis", "/usr/lib/python3/dist-packages"]

ANSWER = re.compile(r"^([01]) ([01]) ([01]) (\d+) (\S+) (\S+) (.+)$")
VALUE = re.compile(r"^= ([01]) (\d+) (\S+) (.+)$")


class Answer(collections.namedtuple("Answer", "read versions crashed failure values")):
    """One side's answer for one file: whether it read a fixed record, and which versions; or
    which call failed, with its code (shown, never compared); and per value below the root,
    name -> (found, length, bytes)."""

    def describe(self):
        if self.crashed:
            return "crashed"
        return "reads " + self.versions if self.read else f"reads none ({self.failure})"


CRASHED = Answer(False, None, True, None, None)
CALLS = ["GetFileVersionInfoSizeA", "GetFileVersionInfoA", "VerQueryValueA"]


def install_missing_packages():
    """Installs those of PACKAGES that this machine lacks, through the project's one helper."""
    helper = os.path.join(HERE, "..", "..", ".ci", "install")
    if subprocess.run(["bash", "-c", 'source "$0"; install_packages "$@"', helper] + PACKAGES).returncode != 0:
        sys.exit("differential: the packages it needs are not installed")


def image_kind(path):
    """"pe" or "ne" for a regular file whose DOS header leads to a PE or an NE signature, else
    None."""
    if os.path.islink(path) or not os.path.isfile(path):
        return None
    with open(path, "rb") as file:
        head = file.read(64)
        if len(head) < 64 or head[:2] != b"MZ":
            return None
        file.seek(struct.unpack_from("<I", head, 0x3C)[0])
        signature = file.read(4)
    if signature == b"PE\0\0":
        return "pe"
    return "ne" if signature[:2] == b"NE" else None


def real_files(folder):
    """(label, path) of every PE and NE file in the real corpus, each content once."""
    import cross_check  # the pefile cross-check's toolchain-made images
    files = []
    for index, version in enumerate(cross_check.VERSIONS):
        target = cross_check.TARGETS[index % len(cross_check.TARGETS)]
        rc = cross_check.rc_text(version, tuple(reversed(version)), (0, 0), cross_check.EXTRA_RESOURCES)
        path = cross_check.build_dll(folder, f"made-{index}", target, rc)
        files.append((f"toolchain/made-{index}.dll", path))
    for pattern in REAL_FOLDERS:
        for top in sorted(glob.glob(pattern)):
            for root, folders, names in os.walk(top):
                folders.sort()
                files.extend((os.path.join(root, name), os.path.join(root, name))
                             for name in sorted(names) if image_kind(os.path.join(root, name)))
    seen = set()
    unique = []
    for label, path in files:
        with open(path, "rb") as file:
            digest = hashlib.sha256(file.read()).digest()
        if digest not in seen:
            seen.add(digest)
            unique.append((label, path))
    return unique


def writer_images(image_tool, folder):
    """(label, path, layout) of the writer's images; layout gives where their structures lie."""
    os.makedirs(folder)
    subprocess.run([image_tool, folder], check=True)
    images = []
    with open(os.path.join(folder, "layout.tsv"), encoding="ascii") as table:
        next(table)
        for line in table:
            name, kind, headers, sections, tree, version = line.split("\t")
            if kind == "ne":
                layout = ne_layout_of(int(headers), int(tree), int(version))
            else:
                layout = layout_of(int(headers), int(sections), int(tree), int(version))
            images.append(("writer/" + name, os.path.join(folder, name), layout))
    return images


def layout_of(section_table, sections, tree, version):
    """The regions of a PE image that damage is aimed at: name -> (start, end) in the file."""
    regions = {"dos header": (0, 64), "nt headers": (0x3C, section_table),
               "section table": (section_table, section_table + 40 * sections)}
    return add_resource_regions(regions, tree, version)


def ne_layout_of(ne_header, table, version):
    """The regions of an NE image that damage is aimed at."""
    regions = {"dos header": (0, 64), "ne header": (ne_header, ne_header + 64)}
    return add_resource_regions(regions, table, version)


def add_resource_regions(regions, tree, version):
    """regions with the resource tree or table and the version block, where the image has them."""
    if tree:
        regions["resource tree"] = (tree, version if version > tree else tree + 256)
    if version:
        regions["version block"] = (version, version + 0x200)
    return regions


def real_ne_layout(path):
    """The regions of a real NE file, read from its resource table; None when it has no
    version resource (ID 1 of the first type 16)."""
    with open(path, "rb") as file:
        data = file.read()
    try:
        ne_header = struct.unpack_from("<I", data, 0x3C)[0]
        table = ne_header + struct.unpack_from("<H", data, ne_header + 0x24)[0]
        shift = struct.unpack_from("<H", data, table)[0] & 31
        offset = table + 2
        while True:
            type_id, count = struct.unpack_from("<HH", data, offset)
            if type_id == 0:
                return None
            if type_id == 0x8010:
                for index in range(count):
                    units, _, _, resource_id = struct.unpack_from("<HHHH", data, offset + 8 + 12 * index)
                    if resource_id == 0x8001:
                        return ne_layout_of(ne_header, table, units << shift)
                return None
            offset += 8 + 12 * count
    except struct.error:
        return None


def real_layout(path):
    """The regions of a real file, found by pefile for a PE one; None when it has no version
    resource."""
    if image_kind(path) == "ne":
        return real_ne_layout(path)
    import pefile
    try:
        image = pefile.PE(path, fast_load=True)
        image.parse_data_directories(
            directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        tree_rva = image.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress
        types = image.DIRECTORY_ENTRY_RESOURCE.entries
        version_type = next(entry for entry in types if entry.id == 16)
        name = version_type.directory.entries[0]
        language = name.directory.entries[0]
        version = image.get_offset_from_rva(language.data.struct.OffsetToData)
        tree = image.get_offset_from_rva(tree_rva)
        section_table = image.sections[0].get_file_offset() if image.sections else 0
        return layout_of(section_table, len(image.sections), tree, version)
    except (pefile.PEFormatError, AttributeError, StopIteration, IndexError, TypeError):
        return None


INTERESTING = [0, 1, 2, 3, 0x10, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
               0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE]


def mutate(data, regions, rng):
    """A damaged copy of data, and a description of the damage."""
    data = bytearray(data)
    steps = []
    truncate = None
    for _ in range(rng.choice([1, 1, 1, 2, 2, 3])):
        region = rng.choice(sorted(regions))
        start, end = regions[region]
        end = min(end, len(data))
        if end <= start:
            continue
        kind = rng.choice(["byte", "byte", "u16", "u32", "u32", "truncate"])
        if kind == "truncate":
            truncate = rng.randrange(start, end)
            steps.append(f"cut at {region}+{truncate - start:#x}")
            continue
        width = {"byte": 1, "u16": 2, "u32": 4}[kind]
        offset = start + rng.randrange(0, max(1, (end - start) // width)) * width
        if offset + width > len(data):
            continue
        old = int.from_bytes(data[offset:offset + width], "little")
        choice = rng.randrange(4)
        if choice == 0:
            value = rng.choice(INTERESTING)
        elif choice == 1:
            value = old + rng.choice([-0x1000, -8, -2, -1, 1, 2, 8, 0x1000, len(data)])
        elif choice == 2:
            value = old ^ (1 << rng.randrange(width * 8))
        else:
            value = rng.getrandbits(width * 8)
        value &= (1 << (width * 8)) - 1
        data[offset:offset + width] = value.to_bytes(width, "little")
        steps.append(f"{kind} at {region}+{offset - start:#x} = {value:#x}")
    if truncate is not None:
        del data[truncate:]
    return bytes(data), "; ".join(steps) or "unchanged"


def parse_answers(text):
    """path -> Answer, from a dumper's output; lines of anything else are passed over."""
    answers = {}
    values = {}
    for line in text.decode("utf-8", "replace").splitlines():
        value = VALUE.match(line.rstrip("\r"))
        if value:
            values[value.group(4)] = value.group(1, 2, 3)
            continue
        match = ANSWER.match(line.rstrip("\r"))
        if match:
            flags = match.group(1, 2, 3)
            read = flags == ("1", "1", "1")
            versions = f"file {match.group(5)} product {match.group(6)}" if read else None
            failed = flags.index("0") if "0" in flags else 2
            failure = None if read else f"{CALLS[failed]} {match.group(4)}"
            answers[match.group(7)] = Answer(read, versions, False, failure, values)
            values = {}
    return answers


def run_dumper(command, paths, folder):
    """The dumper's answers for paths; a run that dies or hangs on a file counts that file as
    crashed, and the list goes on from the next one. Standard input and output are files, not
    pipes: the processes that Wine starts beside the program keep a pipe open after it ends."""
    answers = []
    list_path = os.path.join(folder, "paths.txt")
    output_path = os.path.join(folder, "answers.txt")
    while len(answers) < len(paths):
        rest = paths[len(answers):]
        with open(list_path, "w", encoding="utf-8") as listing:
            listing.write("\n".join(rest) + "\n")
        with open(list_path, "rb") as listing, open(output_path, "wb") as output:
            try:
                subprocess.run(command, stdin=listing, stdout=output, stderr=subprocess.DEVNULL,
                               timeout=120 + len(rest) // 10, check=False)
            except subprocess.TimeoutExpired:
                pass
        with open(output_path, "rb") as output:
            got = parse_answers(output.read())
        for path in rest:
            if path not in got:
                answers.append(CRASHED)
                break
            answers.append(got[path])
    return answers


class Platform:
    """The platform's services: the Windows dumpers under Wine, in the tests' own Wine prefix."""

    def __init__(self, folder, dumpers):
        self.dumpers = dumpers
        self.folder = folder
        self.state = os.path.join(folder, "wine-prefix.state")
        subprocess.run([WINE_PREFIX, "start", self.state], check=True, timeout=300)
        with open(self.state, encoding="utf-8") as state:
            self.drive_c = os.path.join(state.read().strip(), "prefix", "drive_c")

    def ne_modules(self):
        """(label, path) of the NE modules that Wine installed in the prefix, labelled by their
        place in it."""
        modules = []
        for root, folders, names in os.walk(os.path.join(self.drive_c, "windows")):
            folders.sort()
            for name in sorted(names):
                path = os.path.join(root, name)
                if image_kind(path) == "ne":
                    modules.append(("prefix/" + os.path.relpath(path, self.drive_c), path))
        return modules

    def answers(self, paths):
        """Per path, the answer that stands, and a note where the Wine builds differ."""
        by_build = [run_dumper([WINE_PREFIX, "run", self.state, dumper], paths, self.folder)
                    for dumper in self.dumpers]
        results = []
        for answers in zip(*by_build):
            reading = [answer for answer in answers if answer.read]
            note = None
            if any(answer.crashed for answer in answers):
                note = "Wine crashed (" + ", ".join(
                    name for name, answer in zip(("32-bit", "64-bit"), answers) if answer.crashed) + ")"
            elif len({answer.read for answer in answers}) > 1:
                note = "one Wine build reads, the other not"
            if reading:
                if len({answer.versions for answer in reading}) > 1:
                    note = "the Wine builds read different versions"
                elif len({tuple(sorted(answer.values.items())) for answer in reading}) > 1:
                    note = "the Wine builds hand back different values"
                results.append((reading[0], note))
            elif all(answer.crashed for answer in answers):
                results.append((CRASHED, note))
            else:
                results.append((answers[-1] if not answers[-1].crashed else answers[0], note))
        return results

    def close(self):
        subprocess.run([WINE_PREFIX, "stop", self.state], check=False)


def classify(ours, platform):
    """The kind of disagreement, or None when the two agree (or the platform crashed)."""
    if platform.crashed:
        return None
    if ours.read and platform.read and ours.versions != platform.versions:
        return "different"
    if ours.read != platform.read:
        return "platform-only" if platform.read else "ours-only"
    # The values are compared where both sides filled a block, the only case in which the dump
    # asks about them, whether or not the root holds a record; where one side alone did, the
    # root's classes already count the file.
    if not ours.values or not platform.values:
        return None
    return "values" if ours.values != platform.values else None


def first_value_difference(ours, platform):
    """The first value below the root on which the two sides differ, described."""
    for name in sorted(set(ours.values) | set(platform.values)):
        mine, theirs = ours.values.get(name), platform.values.get(name)
        if mine != theirs:
            show = lambda value: "not asked" if value is None else " ".join(value)
            return f"{name}: ours {show(mine)}, the platform {show(theirs)}"
    return ""


KIND_TEXT = {
    "different": "both read, different versions",
    "platform-only": "the platform reads a version, ours does not",
    "ours-only": "ours reads a version, the platform does not",
    "values": "the values below the root differ (translations or texts)",
}


class Tally:
    """The figures of one group of files (real, writer images, damaged)."""

    def __init__(self, name, damaged, keep=None):
        self.name = name
        self.damaged = damaged
        self.keep = keep
        self.files = 0
        self.versioned = 0
        self.agree = 0
        self.values = 0
        self.values_agree = 0
        self.kinds = collections.defaultdict(list)
        self.notes = collections.defaultdict(list)
        self.unaccepted = []

    def add(self, label, path, ours, platform, note, accepted):
        self.files += 1
        self.versioned += ours.read or platform.read
        if note:
            self.notes[note].append(label)
        kind = classify(ours, platform)
        if not platform.crashed and bool(ours.values) != bool(platform.values):
            self.notes["one side alone fills a block: its values are not compared"].append(label)
        if not platform.crashed and ours.values and platform.values:
            names = set(ours.values) | set(platform.values)
            self.values += len(names)
            self.values_agree += sum(ours.values.get(name) == platform.values.get(name) for name in names)
        if kind is None:
            self.agree += not platform.crashed
            if platform.crashed:
                self.notes["both Wine builds crashed: not compared"].append(label)
            return
        if kind == "values":
            entry = f"{label}: {first_value_difference(ours, platform)}"
        else:
            entry = f"{label}: ours {ours.describe()}, the platform {platform.describe()}"
        self.kinds[kind].append(entry)
        if self.keep:
            name = f"{kind}-{len(self.kinds[kind]):05d}.bin"
            shutil.copyfile(path, os.path.join(self.keep, name))
            with open(os.path.join(self.keep, "index.tsv"), "a", encoding="utf-8") as index:
                index.write(f"{name}\t{entry}\n")
        if not self.damaged and (kind, label) not in accepted:
            self.unaccepted.append(f"{kind}\t{label}\t({entry})")

    def print(self, examples):
        category = 3 if self.damaged else 2
        print(f"\n{self.name}: {self.files} files, {self.versioned} with a version, {self.agree} agree; "
              f"{self.values} values below the root, {self.values_agree} agree")
        for kind in ("different", "platform-only", "ours-only", "values"):
            found = self.kinds.get(kind, [])
            number = {"different": 1, "values": 4}.get(kind, category)
            print(f"  class {number}: {KIND_TEXT[kind]}: {len(found)}")
            for entry in found[:examples]:
                print(f"      {entry}")
        for note, labels in sorted(self.notes.items()):
            print(f"  note: {note}: {len(labels)}")
            for label in labels[:examples]:
                print(f"      {label}")


def load_accepted(path):
    accepted = {}
    if path:
        with open(path, encoding="utf-8") as listing:
            for line in listing:
                if line.strip() and not line.startswith("#"):
                    kind, label, reason = line.rstrip("\n").split("\t")
                    accepted[(kind, label)] = reason
    return accepted


def link_or_copy(path, name):
    """name for the file at path: a hard link, or a copy where the link cannot be made."""
    try:
        os.link(path, name)
    except OSError:
        shutil.copyfile(path, name)


def ask(files, folder, ours_dumper, platform, tally, accepted, platform_answers=None):
    """Asks both sides about files, (label, path) each, under neutral names (Wine answers for its
    own built-in DLL when a file is named like one), none used twice in a run."""
    folder = os.path.join(folder, "ask")
    os.makedirs(folder)
    neutral = []
    for _, path in files:
        ask.names += 1
        name = os.path.join(folder, f"f{ask.names:06d}.bin")
        link_or_copy(path, name)
        neutral.append(name)
    ours = run_dumper([ours_dumper], neutral, folder)
    theirs = platform.answers(neutral)
    for (label, path), answer, (platform_answer, note) in zip(files, ours, theirs):
        tally.add(label, path, answer, platform_answer, note, accepted)
        if platform_answers is not None:
            platform_answers[path] = platform_answer
    shutil.rmtree(folder)


ask.names = 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ours", required=True, help="the dump program over our services")
    parser.add_argument("--platform32", required=True, help="the 32-bit Windows dump program")
    parser.add_argument("--platform64", required=True, help="the 64-bit Windows dump program")
    parser.add_argument("--images", required=True, help="the tool that writes the writer's images")
    parser.add_argument("--accepted", help="the list of accepted disagreements; any other fails")
    parser.add_argument("--mutants", type=int, default=0, help="how many damaged images to add")
    parser.add_argument("--seed", type=int, default=10, help="the seed of the damage")
    parser.add_argument("--examples", type=int, default=3, help="examples shown per kind")
    parser.add_argument("--keep", help="a folder to keep the damaged images that disagree in")
    parser.add_argument("--quorsel", help="the Linux quorsel, for the pairs' check")
    parser.add_argument("--info", help="the Linux quorsel-info, for the pairs' and the versions' check")
    parser.add_argument("--windows", nargs=2, metavar=("X86_DIR", "X64_DIR"),
                        help="the Windows builds' folders, holding quorsel.exe and quorsel-info.exe")
    parser.add_argument("--pairs", type=int, default=1000, help="how many random pairs of real files to ask about")
    arguments = parser.parse_args()

    install_missing_packages()
    accepted = load_accepted(arguments.accepted)
    tallies = []
    platform_answers = {}
    info_failures = []
    with tempfile.TemporaryDirectory(prefix="quorsel-differential-") as folder:
        platform = Platform(folder, [arguments.platform32, arguments.platform64])
        try:
            made = os.path.join(folder, "made")
            os.makedirs(made)
            real = real_files(made) + platform.ne_modules()
            images = writer_images(arguments.images, os.path.join(folder, "images"))
            tallies = []
            for kind, name in (("pe", "PE"), ("ne", "NE")):
                real_tally = Tally(f"Real {name} files", damaged=False)
                ask([(label, path) for label, path in real if image_kind(path) == kind], folder,
                    arguments.ours, platform, real_tally, accepted, platform_answers)
                writer_tally = Tally(f"Writer's {name} images", damaged=False)
                ask([(label, path) for label, path, _ in images if image_kind(path) == kind], folder,
                    arguments.ours, platform, writer_tally, accepted)
                tallies += [real_tally, writer_tally]
            if arguments.info:
                info_failures = check_info(arguments, real, platform_answers, folder, platform)
            if arguments.mutants:
                tallies += run_mutants(arguments, real, images, folder, platform, accepted)
        finally:
            platform.close()

    print("Differential check: our version services against the platform's (Wine, 32- and 64-bit)")
    for tally in tallies:
        tally.print(arguments.examples)
    unaccepted = [entry for tally in tallies for entry in tally.unaccepted] + info_failures
    if arguments.accepted:
        print(f"\n{len(unaccepted)} disagreements not in the accepted list")
        for entry in unaccepted:
            print("  " + entry)
        return 1 if unaccepted else 0
    return 0


def run_mutants(arguments, real, images, folder, platform, accepted):
    """Damaged copies of the writer's images and of small real files with a version, asked in
    batches so that the temporary folder stays small; a tally for the PE seeds' and one for the
    NE seeds'. Each seed is as likely as the next."""
    seeds = [(label, path, layout) for label, path, layout in images]
    small_real = [(label, path) for label, path in real if os.path.getsize(path) <= 256 * 1024]
    for label, path in small_real:
        layout = real_layout(path)
        if layout is not None:
            seeds.append((label, path, layout))
    rng = random.Random(arguments.seed)
    if arguments.keep:
        os.makedirs(arguments.keep, exist_ok=True)
    kinds = {path: image_kind(path) for _, path, _ in seeds}
    tallies = {kind: Tally(f"Damaged {name} images (seed {arguments.seed}, from "
                           f"{sum(seed_kind == kind for seed_kind in kinds.values())} seeds)",
                           damaged=True, keep=arguments.keep)
               for kind, name in (("pe", "PE"), ("ne", "NE"))}
    batch_size = 2000
    for first in range(0, arguments.mutants, batch_size):
        batch_folder = os.path.join(folder, "mutants")
        os.makedirs(batch_folder)
        batch = []
        for number in range(first, min(first + batch_size, arguments.mutants)):
            label, path, layout = rng.choice(seeds)
            with open(path, "rb") as file:
                damaged, damage = mutate(file.read(), layout, rng)
            mutant = os.path.join(batch_folder, f"m{number:05d}.bin")
            with open(mutant, "wb") as file:
                file.write(damaged)
            batch.append((kinds[path], f"#{number} {label} [{damage}]", mutant))
        for kind, tally in tallies.items():
            ask([(label, mutant) for seed_kind, label, mutant in batch if seed_kind == kind], folder,
                arguments.ours, platform, tally, accepted)
        shutil.rmtree(batch_folder)
    return list(tallies.values())


def neutral_names(files, folder):
    """Links to files under neutral names in folder (see ask), in their order."""
    os.makedirs(folder)
    names = []
    for index, path in enumerate(files):
        name = os.path.join(folder, f"p{index:06d}.bin")
        link_or_copy(path, name)
        names.append(name)
    return names


def windows_path(path):
    """A Linux path as the Windows programs name it under Wine."""
    return "Z:" + path.replace("/", "\\")


def hex_version(text):
    """"1.2.3.4" as the dump writes the record's version: MS.LS in hex."""
    parts = [int(part) for part in text.split(".")]
    return f"{parts[0] << 16 | parts[1]:08x}.{parts[2] << 16 | parts[3]:08x}"


def info_versions(command, paths, chunk):
    """path -> the file version that quorsel-info --json shows ("-" for none), asked chunk paths
    a call."""
    import json
    versions = {}
    for first in range(0, len(paths), chunk):
        part = paths[first:first + chunk]
        output = subprocess.run(command + ["--json"] + [name for _, name in part], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, timeout=600, check=False).stdout
        lines = [json.loads(line) for line in output.decode("utf-8", "replace").splitlines() if line.strip()]
        for (path, name), line in zip(part, lines):
            if line.get("path") in (name, windows_path(name)):
                versions[path] = hex_version(line["file_version"]) if line["file_version"] else "-"
    return versions


def windows_pairs(platform, directory, pairs, folder, build):
    """(quorsel's status, quorsel-info's status, the answer's number) per pair, from one batch file
    that cmd runs under Wine, so that Wine starts once for all the pairs."""
    script = os.path.join(folder, f"pairs-{build}.bat")
    with open(script, "w", encoding="utf-8", newline="\r\n") as batch:
        batch.write("@echo off\n")
        for first, second in pairs:
            files = f'"{windows_path(first)}" "{windows_path(second)}"'
            batch.write(f'"{windows_path(directory)}\\quorsel.exe" {files}\necho Q %errorlevel%\n')
            batch.write(f'"{windows_path(directory)}\\quorsel-info.exe" {files}\necho I %errorlevel%\n')
    output = subprocess.run([WINE_PREFIX, "run", platform.state, "cmd", "/c", windows_path(script)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=1800, check=False).stdout
    return parse_pair_output(output.decode("utf-8", "replace"))


def parse_pair_output(text):
    """The (quorsel, quorsel-info, answer) triples of a pairs' run: lines "Q status", quorsel-info's
    own (its last "answer N: ..."), then "I status"."""
    results = []
    quorsel = answer = None
    for line in text.splitlines():
        line = line.rstrip("\r")
        if line.startswith("Q "):
            quorsel, answer = int(line[2:]), None
        elif line.startswith("answer "):
            answer = int(line.split(":")[0][len("answer "):])
        elif line.startswith("I "):
            results.append((quorsel, int(line[2:]), answer))
    return results


def check_info(arguments, real, platform_answers, folder, platform):
    """quorsel-info against the platform and quorsel: on every real file, the file version it
    shows is the one the platform's services read; on random pairs of real files, its answer line
    and exit status are quorsel's exit status, for the Linux programs and both Windows ones.
    Returns the failures, one a line."""
    failures = []
    files = [path for _, path in real]
    names = neutral_names(files, os.path.join(folder, "info"))
    expected = {}
    for path in files:
        answer = platform_answers.get(path)
        if answer is not None and not answer.crashed:
            expected[path] = answer.versions.split()[1] if answer.read else "-"
    builds = [("Linux", [arguments.info], 400)]
    if arguments.windows:
        builds += [(f"Windows {bits}", [WINE_PREFIX, "run", platform.state, os.path.join(directory, "quorsel-info.exe")],
                    250) for bits, directory in zip(("x86", "x64"), arguments.windows)]
    print("\nquorsel-info against the platform's services and quorsel")
    for build, command, chunk in builds:
        shown = info_versions(command, list(zip(files, names)), chunk)
        wrong = [path for path in expected if shown.get(path) != expected[path]]
        print(f"  {build}: {len(expected)} real files, {len(expected) - len(wrong)} with the platform's file version")
        failures += [f"info-version\t{build}\t{path}: shows {shown.get(path)}, the platform reads {expected[path]}"
                     for path in wrong]
    rng = random.Random(arguments.seed)
    pairs = [(rng.choice(names), rng.choice(names)) for _ in range(arguments.pairs)]
    linux = []
    for first, second in pairs:
        quorsel = subprocess.run([arguments.quorsel, first, second], stdout=subprocess.DEVNULL, check=False).returncode
        info = subprocess.run([arguments.info, first, second], stdout=subprocess.PIPE, check=False)
        answers = [line for line in info.stdout.decode("utf-8", "replace").splitlines() if line.startswith("answer ")]
        answer = int(answers[-1].split(":")[0][len("answer "):]) if answers else None
        linux.append((quorsel, info.returncode, answer))
    results = [("Linux", linux)]
    if arguments.windows:
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            runs = [pool.submit(windows_pairs, platform, directory, pairs, folder, bits)
                    for bits, directory in zip(("x86", "x64"), arguments.windows)]
            results += [(f"Windows {bits}", run.result()) for bits, run in zip(("x86", "x64"), runs)]
    for build, triples in results:
        agree = sum(quorsel == info == answer for quorsel, info, answer in triples)
        print(f"  {build}: {len(pairs)} random pairs, {len(triples)} answered, "
              f"{agree} whose answer line and status are quorsel's status")
        if len(triples) != len(pairs) or agree != len(pairs):
            failures.append(f"info-pairs\t{build}\t{len(pairs) - agree} of {len(pairs)} pairs disagree")
        if build != "Linux" and [quorsel for quorsel, _, _ in triples] != [quorsel for quorsel, _, _ in linux]:
            failures.append(f"info-pairs\t{build}\tquorsel answers otherwise than on Linux for some pairs")
    shutil.rmtree(os.path.join(folder, "info"))
    return failures


if __name__ == "__main__":
    sys.exit(main())
