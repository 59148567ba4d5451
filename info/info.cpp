// quorsel-info's command line: the options, a line for each file, and for exactly two files the
// answer that quorsel gives, decided by quorsel's own comparison.
#include "info/info.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/compare.h"
#include "command/messages.h"
#include "info/file_facts.h"
#include "info/format.h"
#include "output/untrusted_text.h"
#include "platform/quorsel_services.h"

namespace {

// Runs the tool in three steps: read all arguments, show each file, then compare if there were
// exactly two. Options take effect wherever they stand, because no file is opened before the
// arguments are through. Lines go to standard output and problems to standard error through
// ReportProblem. The return value becomes the exit status, so it carries either the comparison's
// answer or one of the status codes.
constexpr char kHelpText[] =
    "Usage: quorsel-info [--json] FILE...\n"
    "Shows each file's version as the platform's version services read it, one line a file:\n"
    "its file and product versions, its kind of image, the language and code page of its\n"
    "version resource and its FileVersion and ProductVersion texts where they differ, or why it\n"
    "has none; and its last-write time (UTC). With exactly two files, a last line gives the\n"
    "answer of 'quorsel FILE1 FILE2' and the rule that decided it, and is the exit status.\n"
    "\n"
    "  --json     one JSON object a line\n"
    "  --version  the release's version\n"
    "  --help     this text\n"
    "\n"
    "Exit status: 1, 2 or 3, quorsel's answer, with two files; otherwise 0; 4 when a file could\n"
    "not be looked at (the others are still shown); 5 for a bad option or no file.\n";

constexpr char kProgram[] = "quorsel-info";

// An error on standard error: what it is about (an argument, escaped as the lines show names)
// and the system's text for code.
void ReportProblem(std::string_view about, DWORD code) {
    const std::string text = SystemMessageLine(code);
    std::string line = std::string(kProgram) + ": ";
    AppendEscapedText(line, about);
    WriteStandardError(line + ": " + text + "\n");
}

}  // namespace

int RunInfo(int argc, char** argv) {
    bool json = false;
    bool options_end = false;
    std::vector<LPCSTR> paths;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (options_end || argument.size() < 2 || argument[0] != '-') {
            paths.push_back(argv[index]);
        } else if (argument == "--") {
            options_end = true;
        } else if (argument == "--json") {
            json = true;
        } else if (argument == "--help") {
            WriteStandardOutput(kHelpText);
            return 0;
        } else if (argument == "--version") {
            WriteStandardOutput(std::string(kProgram) + " " + QUORSEL_VERSION + "\n");
            return 0;
        } else {
            ReportProblem(argument, ERROR_INVALID_PARAMETER);
            return kUsageError;
        }
    }
    if (paths.empty()) {
        WriteStandardError(std::string("Usage: ") + kProgram + " [--json] FILE...  (--help tells more)\n");
        return kUsageError;
    }
    // Only the facts of two files are ever needed, and only where exactly two are named: those
    // decide the answer, as they were shown, and nothing else is kept from one file to the next.
    const bool answering = paths.size() == 2;
    int status = 0;
    FileFacts compared[2];
    std::size_t shown = 0;
    for (const LPCSTR path : paths) {
        FileFacts facts = ReadFileFacts(path);
        if (facts.compared.time_error != ERROR_SUCCESS) {
            ReportProblem(path, facts.compared.time_error);
            status = kFileError;
            continue;
        }
        WriteStandardOutput(DescribeFile(path, facts, json) + "\n");
        if (answering) {
            compared[shown++] = std::move(facts);
        }
    }
    if (!answering || shown != 2) {
        return status;
    }
    CompareRule rule = ByFileVersion;
    const CompareResult result = DecideFromFacts(compared[0].compared, compared[1].compared, &rule);
    WriteStandardOutput(DescribeAnswer(result, rule, compared[0], compared[1], json) + "\n");
    return result;
}
