// quorsel-tree's command line and walk: both trees held open directory by directory, each file of
// both decided by quorsel's own comparison, and each line written as the file is done.
#include "tree/tree.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "command/compare.h"
#include "command/messages.h"
#include "output/untrusted_text.h"
#include "platform/held_directory.h"
#include "platform/interruption.h"
#include "platform/quorsel_services.h"
#include "platform/win32.h"
#include "tree/lines.h"
#include "tree/pairs.h"
#include "tree/services.h"
#include "tree/walk.h"

namespace {

// Parses the command line, holds both roots and recurses through SOURCE, with TARGET's matching
// folder beside it or a null pointer where there is none. In each folder the entries are listed
// and paired, the files of both are decided (and with --copy copied) on worker threads, and only
// then does the main thread report entry by entry. The reports go through Emit, which counts
// outcomes in the one Run passed down the walk; Summary and ExitStatus read those counts at the
// end. An interruption is noted in Run too, and stops each level as the recursion returns to it.
constexpr char kProgram[] = "quorsel-tree";

constexpr char kHelpText[] =
    "Usage: quorsel-tree [--copy | --add] [--json] SOURCE TARGET\n"
    "       quorsel-tree --check [--json] NEW OLD\n"
    "Walks SOURCE and, for each file with a file of the same path under TARGET, gives the answer\n"
    "of 'quorsel SOURCE/FILE TARGET/FILE' and the rule that decided it, one line a file; files\n"
    "found in SOURCE alone are listed as such. Nothing is written unless asked:\n"
    "\n"
    "  --copy     copy each file that answers 1 over its target, as quorsel copies it\n"
    "  --add      --copy, and copy the files found in SOURCE alone, making their folders\n"
    "  --check    fail each file of NEW whose bytes differ from OLD's unless its file version rose\n"
    "  --json     one JSON object a line\n"
    "  --version  the release's version\n"
    "  --help     this text\n"
    "\n"
    "Links are never followed below SOURCE and TARGET, nor written through.\n"
    "Exit status: 0 when all was done; 4 when some file was refused or failed (the others are\n"
    "still done); 5 for a bad command line, or trees that are the same or one inside the other;\n"
    "6 when --check fails the release; 7 when interrupted (after the file in hand).\n";

// Deeper folders are reported, not walked: each level holds two directories open.
constexpr int kMostLevels = 256;

// The parsed command line. RunTree sets copy whenever it sets add, and turns away check together
// with copy. The two paths point into argv; with --check, source is the new release and target the
// old one.
struct Options {
    bool copy = false;
    bool add = false;
    bool check = false;
    bool json = false;
    LPCSTR source = nullptr;
    LPCSTR target = nullptr;
};

// Sizes the tables that are indexed by outcome, so New has to stay the last enumerator.
constexpr std::size_t kOutcomeCount = static_cast<std::size_t>(Outcome::New) + 1;

// The progress line on a terminal: files done of files found, and how many a second.
struct Progress {
    bool shown = false;  // standard error is a terminal
    // Grows as ListBoth reads each folder, so it is the number found so far and not a total known
    // from the start.
    std::uint64_t found = 0;
    std::uint64_t done = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_shown{};
    std::string text;  // the line as last shown; empty before the first
};

// The state of one run, used by the main thread alone: the workers get a PairWork and their
// FilePairs instead, so nothing here needs a lock.
struct Run {
    Options options;
    unsigned workers = 1;
    std::array<std::uint64_t, kOutcomeCount> counts{};
    bool interrupted = false;
    Progress progress;

    [[nodiscard]] std::uint64_t Count(Outcome outcome) const { return counts[static_cast<std::size_t>(outcome)]; }
};

// The system's text for code, without its line end.
std::string SystemText(DWORD code) {
    // A code without a system text still gives a reason: 12345 would read "error 12345".
    const std::string text = SystemMessageLine(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

// An error that ends the run before the walk, on standard error.
void ReportProblem(std::string_view about, DWORD code) {
    std::string line = std::string(kProgram) + ": ";
    AppendEscapedText(line, about);
    WriteStandardError(line + ": " + SystemText(code) + "\n");
}

// The progress line, on a terminal alone: shown again after each file's line, its figures
// brought up to date at most ten times a second.
void ShowProgress(Progress* progress) {
    constexpr auto kInterval = std::chrono::milliseconds(100);
    if (!progress->shown) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Between updates the old text is written again, because Emit has just erased it.
    if (progress->text.empty() || now - progress->last_shown >= kInterval) {
        progress->last_shown = now;
        const double seconds = std::chrono::duration<double>(now - progress->started).count();
        // The average since the run began, not the current speed: 250 files done after 2 seconds
        // give 125. The test keeps a first call at zero seconds from dividing by zero.
        const auto rate = seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(progress->done) / seconds) : 0;
        progress->text = std::string(kProgram) + ": " + std::to_string(progress->done) + " of " +
                         std::to_string(progress->found) + " files, " + std::to_string(rate) + " a second";
    }
    // The carriage return without a line feed keeps the cursor on this line, where HideProgress
    // can blank it.
    std::string line = "\r";
    line += progress->text;
    WriteStandardError(line);
}

// Erases the progress line, so that the next line written starts on an empty one.
void HideProgress(const Progress& progress) {
    // Blanks as many columns as the last text had, so progress.text must still be what the
    // terminal shows. The text is plain ASCII, which makes its size its width.
    if (progress.shown && !progress.text.empty()) {
        std::string blank = "\r";
        blank.append(progress.text.size(), ' ');
        blank += '\r';
        WriteStandardError(blank);
    }
}

// Each report's line passes through here, which keeps the counts, the output and the progress line
// in step. The progress line has to be erased before the report is written and shown after it, or
// the two would share a line when both streams go to one terminal.
void Emit(Run* run, const FileReport& report) {
    ++run->counts[static_cast<std::size_t>(report.outcome)];
    HideProgress(run->progress);
    WriteStandardOutput((run->options.json ? JsonLine(report) : PlainLine(report)) + "\n");
    ++run->progress.done;
    ShowProgress(&run->progress);
}

// Serves ordinary outcomes such as Added and New as well as errors. The report keeps in_both
// false, so it carries no answer; ERROR_SUCCESS leaves the reason out.
void EmitProblem(Run* run, const std::string& path, Outcome outcome, DWORD code) {
    Emit(run, {.path = path, .outcome = outcome, .reason = code != ERROR_SUCCESS ? SystemText(code) : ""});
}

// Whether an interruption asks the walk to end here, between two files.
bool Interrupted(Run* run) {
    // Once set, the flag stays set: it ends the loops of the outer levels as well, and later marks
    // the summary and the exit status.
    if (InterruptionArrived()) {
        run->interrupted = true;
    }
    return run->interrupted;
}

// The root's prefix is empty, so its entries get no leading slash: "" and "bin" give "bin", then
// "bin" and "a.dll" give "bin/a.dll".
std::string JoinPath(const std::string& prefix, const std::string& name) {
    return prefix.empty() ? name : prefix + "/" + name;
}

std::string VersionText(DWORD most_significant, DWORD least_significant) {
    return std::to_string(most_significant >> 16) + "." + std::to_string(most_significant & 0xFFFF) + "." +
           std::to_string(least_significant >> 16) + "." + std::to_string(least_significant & 0xFFFF);
}

// Why the check fails a changed file, in the versions that quorsel's comparison read.
std::string FailureReason(const FilePair& pair) {
    // FilePair keeps no versions, so both are read again here. The new file is tried first, and it
    // is the one named when neither file has a version.
    VS_FIXEDFILEINFO new_record{};
    VS_FIXEDFILEINFO old_record{};
    if (ReadFileVersion(pair.source_path.c_str(), &new_record) != ERROR_SUCCESS) {
        return "bytes changed, and the new file has no file version";
    }
    if (ReadFileVersion(pair.target_path.c_str(), &old_record) != ERROR_SUCCESS) {
        return "bytes changed, and the old file has no file version";
    }
    std::string reason = "bytes changed, file version " +
                         VersionText(new_record.dwFileVersionMS, new_record.dwFileVersionLS) + " not above " +
                         VersionText(old_record.dwFileVersionMS, old_record.dwFileVersionLS);
    const auto product = [](const VS_FIXEDFILEINFO& record) {
        return (std::uint64_t{record.dwProductVersionMS} << 32) | record.dwProductVersionLS;
    };
    // The product version only adds to the explanation; the file version alone has decided the
    // outcome.
    if (product(new_record) != product(old_record)) {
        reason +=
            product(new_record) > product(old_record) ? "; product version rose to " : "; product version fell to ";
        reason += VersionText(new_record.dwProductVersionMS, new_record.dwProductVersionLS);
    }
    return reason;
}

// The pass was settled when the pair was decided. If a version cannot be read again now, the
// reason loses its numbers and the outcome stands.
std::string PassReason(const FilePair& pair) {
    VS_FIXEDFILEINFO new_record{};
    VS_FIXEDFILEINFO old_record{};
    if (ReadFileVersion(pair.source_path.c_str(), &new_record) != ERROR_SUCCESS ||
        ReadFileVersion(pair.target_path.c_str(), &old_record) != ERROR_SUCCESS) {
        return "bytes changed, file version rose";
    }
    return "bytes changed, file version " + VersionText(new_record.dwFileVersionMS, new_record.dwFileVersionLS) +
           " above " + VersionText(old_record.dwFileVersionMS, old_record.dwFileVersionLS);
}

// A file of both trees, decided: its line, and the copy when asked and it answered 1.
void FinishPair(Run* run, const std::string& path, const FilePair& pair) {
    // Must come before the test for Error: DecidePair stops at a link with the answer still Error
    // and the error still ERROR_SUCCESS, which would read as a failure without a cause.
    if (pair.target_is_link) {
        EmitProblem(run, path, Outcome::Link, ERROR_SUCCESS);
        return;
    }
    FileReport report{.path = path, .in_both = true, .answer = pair.answer, .rule = pair.rule, .reason = ""};
    // Covers a target whose identity could not be read, a comparison without an answer and, for
    // the check, bytes that could not be compared, as DecidePair turns the answer to Error for
    // that as well.
    if (pair.answer == Error) {
        report.outcome = Outcome::Failed;
        report.reason = SystemText(pair.error);
    } else if (run->options.check) {
        // Equal bytes settle the check before any version is looked at, so an unchanged file needs
        // no version.
        if (!pair.bytes_differ) {
            report.outcome = Outcome::Same;
        } else if (pair.answer == FirstNewer && pair.rule == ByFileVersion) {
            report.outcome = Outcome::Passes;
            report.reason = PassReason(pair);
        } else {
            // A file that is newer only by its last write time ends here too: the check passes
            // changed bytes on a risen file version alone.
            report.outcome = Outcome::Fails;
            report.reason = FailureReason(pair);
        }
    } else if (!run->options.copy) {
        report.outcome = Outcome::Planned;
    } else if (pair.answer != FirstNewer) {
        report.outcome = Outcome::Kept;
    } else if (pair.copy_error == ERROR_SUCCESS) {
        // DecidePair leaves copy_error at ERROR_SUCCESS also when an interruption kept it from
        // copying. Such a pair must not get here: WalkDirectories looks for the interruption
        // before each entry, and from then on passes only pairs with copy_attempted.
        report.outcome = Outcome::Copied;
    } else {
        report.outcome = Outcome::Refused;
        report.reason = SystemText(pair.copy_error);
    }
    Emit(run, report);
}

// A file found in SOURCE alone: listed, or with --add copied, never over a file that appeared
// meanwhile.
void FinishSourceOnly(Run* run, const std::string& path, const HeldDirectory& source, const HeldDirectory* target,
                      const std::string& name) {
    if (run->options.check) {
        EmitProblem(run, path, Outcome::New, ERROR_SUCCESS);
    } else if (!run->options.add || target == nullptr) {
        // The target is null below a folder that SOURCE alone has when --add was not given, so
        // there is no folder to copy into.
        EmitProblem(run, path, Outcome::OnlyInSource, ERROR_SUCCESS);
    } else if (Services().copy_file(source.EntryPath(name).c_str(), target->EntryPath(name).c_str(), TRUE) != FALSE) {
        EmitProblem(run, path, Outcome::Added, ERROR_SUCCESS);
    } else {
        EmitProblem(run, path, Outcome::NotAdded, GetLastError());
    }
}

// Declared ahead because it and FinishDirectory call each other. A null target means that TARGET
// has no such folder, prefix is the folder's path below the roots, and level is 0 for the roots
// themselves.
void WalkDirectories(Run* run, const HeldDirectory& source, const HeldDirectory* target, const std::string& prefix,
                     int level);

// Holds name in parent, or reports why it cannot be walked; false then.
bool HoldForWalk(Run* run, const HeldDirectory& parent, const std::string& name, const std::string& path,
                 HeldDirectory* held) {
    // ERROR_CANT_RESOLVE_FILENAME is taken as the sign of a link and reported as such; other
    // errors keep the system's text. The caller only has to leave the folder, as its line is
    // already written.
    const DWORD error = Services().hold_subdirectory(parent, name, held);
    if (error == ERROR_CANT_RESOLVE_FILENAME) {
        EmitProblem(run, path, Outcome::Link, ERROR_SUCCESS);
    } else if (error != ERROR_SUCCESS) {
        EmitProblem(run, path, Outcome::Failed, error);
    }
    return error == ERROR_SUCCESS;
}

// A directory of SOURCE: walked beside TARGET's of the same name, or alone; with --add, TARGET's
// is made first.
void FinishDirectory(Run* run, const std::string& path, const EntryPair& pair, const HeldDirectory& source,
                     const HeldDirectory* target, int level) {
    // Something other than a folder has this name in TARGET. One line stands for the whole
    // subtree, and nothing below it is visited.
    if (pair.target && pair.target->kind != EntryKind::Directory) {
        EmitProblem(run, path, pair.target->kind == EntryKind::Link ? Outcome::Link : Outcome::NotAFile, ERROR_SUCCESS);
        return;
    }
    // The roots are level 0, so level 255 is the deepest one walked; a folder found there would be
    // level 256 and is reported instead.
    if (level + 1 >= kMostLevels) {
        EmitProblem(run, path, Outcome::Failed, ERROR_FILENAME_EXCED_RANGE);
        return;
    }
    HeldDirectory source_directory;
    // SOURCE's folder is held before TARGET's is made, so a link or a folder that cannot be opened
    // leaves no empty folder behind in TARGET.
    if (!HoldForWalk(run, source, pair.source->name, path, &source_directory)) {
        return;
    }
    // TARGET's folder keeps its own name; one that --add makes takes the source's.
    const std::string& target_name = pair.target ? pair.target->name : pair.source->name;
    HeldDirectory target_directory;
    if (target != nullptr && !pair.target && run->options.add) {
        // CreateDirectoryA fails if the name has appeared since the listing. The folder is then
        // reported as not added and its contents are not walked.
        if (CreateDirectoryA(target->EntryPath(target_name).c_str(), nullptr) == FALSE) {
            EmitProblem(run, path, Outcome::NotAdded, GetLastError());
            return;
        }
    }
    // A folder just made is opened through the same check as one that was there before, so a link
    // put in its place meanwhile is reported and not entered.
    if (target != nullptr && (pair.target || run->options.add)) {
        if (!HoldForWalk(run, *target, target_name, path, &target_directory)) {
            return;
        }
    }
    // Without a held target, null is passed on and everything below counts as found in SOURCE
    // alone. Both held directories are locals of this call, so they outlast the walk beneath them.
    WalkDirectories(run, source_directory, target_directory.IsHeld() ? &target_directory : nullptr, path, level + 1);
}

// DecideFiles and the lookup in WalkDirectories must use this same test, or file_index would lead
// to another pair's result.
bool IsFilePair(const EntryPair& pair) {
    return pair.source && pair.target && pair.source->kind == EntryKind::File && pair.target->kind == EntryKind::File;
}

// The entries of both directories side by side, or false once the failure is reported.
bool ListBoth(Run* run, const HeldDirectory& source, const HeldDirectory* target, const std::string& prefix,
              std::vector<EntryPair>* pairs) {
    std::vector<Entry> source_entries;
    std::vector<Entry> target_entries;
    // If either listing fails, the whole folder fails. Going on without TARGET's entries would
    // make each file of SOURCE look as if TARGET lacked it, and --add would try to copy it.
    DWORD error = Services().list_directory(source, &source_entries);
    if (error == ERROR_SUCCESS && target != nullptr) {
        error = Services().list_directory(*target, &target_entries);
    }
    if (error != ERROR_SUCCESS) {
        // The root has an empty prefix, and is reported as ".".
        EmitProblem(run, prefix.empty() ? "." : prefix, Outcome::Failed, error);
        return false;
    }
    *pairs = PairEntries(std::move(source_entries), std::move(target_entries));
    // Folders are left out because one that is walked gets no line of its own; entries of TARGET
    // alone are left out because the walk skips them.
    for (const EntryPair& pair : *pairs) {
        run->progress.found += pair.source && pair.source->kind != EntryKind::Directory ? 1 : 0;
    }
    return true;
}

// The files of both, decided (and copied) several at once; file_index gives each pair's file.
std::vector<FilePair> DecideFiles(const Run& run, const std::vector<EntryPair>& pairs, const HeldDirectory& source,
                                  const HeldDirectory* target, std::vector<std::size_t>* file_index) {
    std::vector<FilePair> files;
    // Entries that are not file pairs keep 0, which is also the first file's index, so a reader
    // has to ask IsFilePair first. A folder followed by two file pairs gives 0, 0, 1.
    file_index->assign(pairs.size(), 0);
    if (target == nullptr) {
        return files;
    }
    for (std::size_t index = 0; index < pairs.size(); ++index) {
        if (IsFilePair(pairs[index])) {
            (*file_index)[index] = files.size();
            files.push_back({.target_name = pairs[index].target->name,
                             .source_path = source.EntryPath(pairs[index].source->name),
                             .target_path = target->EntryPath(pairs[index].target->name)});
        }
    }
    // With --copy the copies are made in this call, before the folder's first line is written;
    // FinishPair only tells how they went.
    DecidePairs(*target, &files,
                {.compare_bytes = run.options.check, .copy = run.options.copy, .worker_count = run.workers});
    return files;
}

// One entry of SOURCE, with its file of both decided where it is one.
void FinishEntry(Run* run, const std::string& path, const EntryPair& pair, const FilePair* file,
                 const HeldDirectory& source, const HeldDirectory* target, int level) {
    // SOURCE's kind is looked at first, so a link there is reported as a link whatever TARGET has
    // under that name.
    switch (pair.source->kind) {
        case EntryKind::Link:
            EmitProblem(run, path, Outcome::Link, ERROR_SUCCESS);
            break;
        case EntryKind::Other:
            EmitProblem(run, path, Outcome::NotAFile, ERROR_SUCCESS);
            break;
        case EntryKind::Directory:
            FinishDirectory(run, path, pair, source, target, level);
            break;
        case EntryKind::File:
            if (!pair.target) {
                FinishSourceOnly(run, path, source, target, pair.source->name);
            } else if (file != nullptr) {
                FinishPair(run, path, *file);
            } else {
                // TARGET has the name, but not as a regular file: a link is reported as one, a
                // folder or anything else as not a file.
                EmitProblem(run, path, pair.target->kind == EntryKind::Link ? Outcome::Link : Outcome::NotAFile,
                            ERROR_SUCCESS);
            }
            break;
    }
}

void WalkDirectories(Run* run, const HeldDirectory& source, const HeldDirectory* target, const std::string& prefix,
                     int level) {
    std::vector<EntryPair> pairs;
    // A folder that cannot be listed ends only its own branch; the caller goes on with the next
    // entry.
    if (!ListBoth(run, source, target, prefix, &pairs)) {
        return;
    }
    // The files of both are decided first, several at once; the lines follow in order.
    std::vector<std::size_t> file_index;
    const std::vector<FilePair> files = DecideFiles(*run, pairs, source, target, &file_index);
    const auto file_of = [&](std::size_t index) {
        // A null file tells FinishEntry that no comparison was made. The pointers stay good
        // because files is not changed after this.
        return target != nullptr && IsFilePair(pairs[index]) ? &files[file_index[index]] : nullptr;
    };
    for (std::size_t index = 0; index < pairs.size(); ++index) {
        if (!pairs[index].source) {
            continue;  // TARGET's own files are not the walk's business
        }
        // Looked at before each entry, and so also right after the threads have finished. Files
        // that were decided but not copied then get no line.
        if (Interrupted(run)) {
            // The copies that the threads had in hand are told; nothing else is done.
            for (; index < pairs.size(); ++index) {
                // Goes on from the entry at hand with the same index, so entries already reported
                // are not told twice, while a copy tried on a later file still gets its line and
                // its count.
                if (const FilePair* file = file_of(index); file != nullptr && file->copy_attempted) {
                    FinishPair(run, JoinPath(prefix, pairs[index].name), *file);
                }
            }
            // Each outer level finds run->interrupted set at its next entry, and tells its own
            // attempted copies in the same way before it returns.
            return;
        }
        FinishEntry(run, JoinPath(prefix, pairs[index].name), pairs[index], file_of(index), source, target, level);
    }
}

// The last line, on standard error: how many files came to what.
std::string Summary(const Run& run) {
    // A new outcome needs a row here. The array's size follows kOutcomeCount, so a missing row
    // would be zero-filled and stand for Planned with no words.
    constexpr std::array<std::pair<Outcome, std::string_view>, kOutcomeCount> kWords{{
        {Outcome::Planned, "compared"},
        {Outcome::Copied, "copied"},
        {Outcome::Kept, "kept"},
        {Outcome::Refused, "refused"},
        {Outcome::Failed, "failed"},
        {Outcome::OnlyInSource, "only in SOURCE"},
        {Outcome::Added, "added"},
        {Outcome::NotAdded, "not added"},
        {Outcome::Link, "links not followed"},
        {Outcome::NotAFile, "not regular files"},
        {Outcome::Same, "the same"},
        {Outcome::Passes, "passed"},
        {Outcome::Fails, "failed the check"},
        {Outcome::New, "new"},
    }};
    std::string text = std::string(kProgram) + ": ";
    if (run.interrupted) {
        text += "interrupted; ";
    }
    std::string counts;
    for (const auto& [outcome, words] : kWords) {
        // Outcomes that never came up are left out: three copied and one refused give "3 copied, 1
        // refused".
        if (const std::uint64_t count = run.Count(outcome); count != 0) {
            counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " " + std::string(words);
        }
    }
    return text + (counts.empty() ? "no files" : counts) + "\n";
}

int ExitStatus(const Run& run) {
    // The order sets which status wins: an interruption hides a failed release, and a failed
    // release hides files that failed. The counts are incomplete after an interruption, so they
    // cannot vouch for the release.
    if (run.interrupted) {
        return kInterrupted;
    }
    if (run.Count(Outcome::Fails) != 0) {
        return kReleaseFails;
    }
    // A link or an entry that is not a regular file also counts as not done. Kept, OnlyInSource
    // and New do not change the status.
    for (const Outcome outcome :
         {Outcome::Refused, Outcome::Failed, Outcome::NotAdded, Outcome::Link, Outcome::NotAFile}) {
        if (run.Count(outcome) != 0) {
            return kFileFailed;
        }
    }
    return kAllDone;
}

void ReportUsage(std::string_view problem) {
    std::string line = std::string(kProgram) + ": ";
    // The problem may quote an argument as it was typed, so it is escaped before it reaches the
    // terminal.
    AppendEscapedText(line, problem);
    WriteStandardError(line + "\nUsage: " + kProgram +
                       " [--copy | --add | --check] [--json] SOURCE TARGET  (--help tells more)\n");
}

}  // namespace

TreeServices& Services() {
    // Built at the first call and kept until the program ends. The workers call through this table
    // too, so a decide_newer or copy_file_replacing put in by a test can run on several threads at
    // once.
    static TreeServices services;
    return services;
}

int RunTree(int argc, char** argv) {
    Options options;
    std::vector<LPCSTR> paths;
    bool options_end = false;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        // An empty argument and a lone "-" count as paths, as does everything after "--".
        if (options_end || argument.size() < 2 || argument[0] != '-') {
            paths.push_back(argv[index]);
        } else if (argument == "--") {
            options_end = true;
        } else if (argument == "--copy") {
            options.copy = true;
        } else if (argument == "--add") {
            options.copy = options.add = true;
        } else if (argument == "--check") {
            options.check = true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--help") {
            // Acts as soon as it is reached, without asking for paths; an unknown option before it
            // has already ended the run with a usage error.
            WriteStandardOutput(kHelpText);
            return kAllDone;
        } else if (argument == "--version") {
            WriteStandardOutput(std::string(kProgram) + " " + QUORSEL_VERSION + "\n");
            return kAllDone;
        } else {
            ReportUsage(std::string(argument) + ": " + SystemText(ERROR_INVALID_PARAMETER));
            return kUsageError;
        }
    }
    if (paths.size() != 2) {
        ReportUsage(paths.empty() ? "no SOURCE and TARGET" : "two folders, SOURCE and TARGET, are needed");
        return kUsageError;
    }
    // As --add sets copy as well, this one test turns away both options.
    if (options.check && options.copy) {
        ReportUsage("--check writes nothing, and takes no --copy or --add");
        return kUsageError;
    }
    options.source = paths[0];
    options.target = paths[1];
    Run run;
    run.options = options;
    run.workers = Services().worker_count;
    HeldDirectory source;
    HeldDirectory target;
    if (const DWORD error = HoldDirectory(options.source, &source); error != ERROR_SUCCESS) {
        ReportProblem(options.source, error);
        return kFileFailed;
    }
    if (const DWORD error = HoldDirectory(options.target, &target); error != ERROR_SUCCESS) {
        ReportProblem(options.target, error);
        return kFileFailed;
    }
    // Asks in both directions, before anything is listed or written: with nested trees, --add
    // could put files into the very tree being walked.
    for (const auto& [outer, inner] : {std::pair{&source, &target}, std::pair{&target, &source}}) {
        bool contains = false;
        if (const DWORD error = DirectoryContains(*outer, *inner, &contains); error != ERROR_SUCCESS) {
            ReportProblem(options.target, error);
            return kFileFailed;
        }
        if (contains) {
            ReportUsage("SOURCE and TARGET are the same folder, or one is inside the other");
            return kUsageError;
        }
    }
    CatchInterruption();
    run.progress.shown = StandardErrorIsTerminal();
    WalkDirectories(&run, source, &target, "", 0);
    // The files' lines are flushed before the summary goes to standard error, so that on a shared
    // terminal the summary comes last.
    FlushStandardOutput();
    HideProgress(run.progress);
    WriteStandardError(Summary(run));
    return ExitStatus(run);
}
