#!/usr/bin/python3
"""Cross-checks quorsel against an established PE parser (pefile) on real PE files.

The images are made by a real toolchain (windres and ld from mingw-w64) at chosen versions,
joined by whatever Windows binaries this machine already holds in the given folders. For every
file, quorsel must read the fixed file version that pefile reads: compared with a reference
image of that version, made newer on disk, it answers 3, and with a file of no version it
answers by last-write time. For every pair, its exit status is what the versions say.
"""

import concurrent.futures
import functools
import itertools
import os
import subprocess
import sys
import tempfile

import pefile

VERSIONS = [
    (1, 2, 3, 4), (1, 2, 3, 10), (2, 0, 0, 0), (1, 9, 9, 9), (65535, 0, 0, 0),
    (32768, 1, 1, 1), (32767, 65535, 65535, 65535), (0, 0, 0, 0), (3, 10, 65535, 7),
]
TARGETS = ["x86_64", "i686"]


def rc_text(version, product, language, extra):
    file_version = ",".join(map(str, version))
    product_version = ",".join(map(str, product))
    return f"""LANGUAGE {language[0]}, {language[1]}
{extra}
1 VERSIONINFO
FILEVERSION {file_version}
PRODUCTVERSION {product_version}
FILEFLAGSMASK 0x3f
FILEOS 0x40004
FILETYPE 2
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "FileVersion", "{'.'.join(map(str, version))}"
      VALUE "ProductName", "quorsel cross-check"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
"""


EXTRA_RESOURCES = """
2 RCDATA { "some data", 1, 2, 3 }
STRINGTABLE { 1, "first string" 2, "second string" }
"""


def build_dll(folder, name, target, rc):
    rc_path = os.path.join(folder, name + ".rc")
    object_path = os.path.join(folder, name + ".o")
    dll_path = os.path.join(folder, name + ".dll")
    with open(rc_path, "w", encoding="ascii") as file:
        file.write(rc)
    subprocess.run([f"{target}-w64-mingw32-windres", "--preprocessor=cat", rc_path, "-O", "coff",
                    "-o", object_path], check=True)
    subprocess.run([f"{target}-w64-mingw32-ld", "--dll", "-e", "0", "-o", dll_path, object_path],
                   check=True)
    return dll_path


@functools.lru_cache(maxsize=None)
def pefile_version(path):
    """The fixed file version that pefile reads from the version resource the platform takes:
    name 1, in the neutral language, else US English, else the first; or None."""
    try:
        image = pefile.PE(path, fast_load=True)
        image.parse_data_directories(
            directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        types = image.DIRECTORY_ENTRY_RESOURCE.entries
        version_type = next(entry for entry in types if entry.id == 16)
        name = next(entry for entry in version_type.directory.entries if entry.id == 1)
        languages = name.directory.entries
        language = next((entry for wanted in (0, 1033) for entry in languages if entry.id == wanted),
                        languages[0])
        image.parse_version_information(language.data.struct)
    except (pefile.PEFormatError, AttributeError, StopIteration, IndexError):
        return None
    records = getattr(image, "VS_FIXEDFILEINFO", None)
    if not records:
        return None
    record = records[-1]
    return (record.FileVersionMS >> 16, record.FileVersionMS & 0xFFFF,
            record.FileVersionLS >> 16, record.FileVersionLS & 0xFFFF)


def is_pe(path):
    try:
        with open(path, "rb") as file:
            return file.read(2) == b"MZ" and os.path.getsize(path) > 0x40
    except OSError:
        return False


def found_binaries(folders):
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in sorted(names):
                path = os.path.join(root, name)
                if (os.path.isfile(path) and not os.path.islink(path)
                        and name.lower().endswith((".exe", ".dll", ".sys", ".efi", ".pyd"))
                        and is_pe(path)):
                    yield path


def expected_status(first, second):
    version1, version2 = pefile_version(first), pefile_version(second)
    if version1 is not None and version2 is not None:
        return 1 if version1 > version2 else 2 if version1 < version2 else 3
    time1, time2 = os.stat(first).st_mtime_ns // 100, os.stat(second).st_mtime_ns // 100
    return 1 if time1 > time2 else 2 if time1 < time2 else 3


# The command line of the emulator that runs a quorsel built for another architecture.
EMULATOR = os.environ.get("QUORSEL_EMULATOR", "").split()


def run(quorsel, first, second):
    outcome = subprocess.run([*EMULATOR, quorsel, first, second], capture_output=True, check=False)
    return outcome.returncode, outcome.stdout, outcome.stderr


def main():
    quorsel = sys.argv[1]
    folders = sys.argv[2:]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        made = []
        languages = [(0, 0), (9, 1), (7, 1)]
        for index, version in enumerate(VERSIONS):
            target = TARGETS[index % len(TARGETS)]
            product = tuple(reversed(version))
            extra = EXTRA_RESOURCES if index % 2 == 0 else ""
            rc = rc_text(version, product, languages[index % len(languages)], extra)
            made.append(build_dll(folder, f"made-{index}", target, rc))
        found = list(found_binaries(folders))
        files = made + found
        print(f"{len(made)} images made by the toolchain, {len(found)} found on this machine")

        # Every file against a reference of pefile's version that is newer on disk.
        for index, path in enumerate(files):
            version = pefile_version(path)
            reference_version = version if version is not None else (1, 0, 0, 0)
            reference = build_dll(folder, f"reference-{index}", "x86_64",
                                  rc_text(reference_version, (0, 0, 0, 0), (0, 0), ""))
            mtime = os.stat(path).st_mtime_ns
            os.utime(reference, ns=(mtime + 10**9, mtime + 10**9))
            want = 3 if version is not None else 2
            status, out, err = run(quorsel, path, reference)
            if (status, out, err) != (want, b"", b""):
                failures.append(f"{path}: pefile reads {version}, quorsel gave {status} "
                                f"(want {want}) {out!r} {err!r}")
            os.unlink(reference)

        # Every pair among the files, several runs at a time (each is a process of its own, and
        # under an emulator a slow one).
        for path in files:
            pefile_version(path)  # read once, before the runs share the cache

        def check_pair(pair):
            first, second = pair
            want = expected_status(first, second)
            status, _, _ = outcome = run(quorsel, first, second)
            if outcome != (want, b"", b""):
                return f"{first} against {second}: quorsel gave {status}, want {want}"
            return None

        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
            failures += [failure for failure in pool.map(check_pair, itertools.product(files, repeat=2))
                         if failure is not None]
        versioned = sum(1 for path in files if pefile_version(path) is not None)
        print(f"{len(files)} files ({versioned} with a version), {len(files) ** 2} pairs checked")

    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
