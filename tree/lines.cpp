// The lines of quorsel-tree: each name and text that did not come from quorsel through the one
// rule for untrusted text, escaped in plain lines and strict UTF-8 in JSON.
#include "tree/lines.h"

#include <string_view>

#include "output/untrusted_text.h"

namespace {

// The outcome's word, the same in plain lines and JSON.
std::string_view OutcomeWord(Outcome outcome) {
    switch (outcome) {
        case Outcome::Planned:
            return "planned";
        case Outcome::Copied:
            return "copied";
        case Outcome::Kept:
            return "kept";
        case Outcome::Refused:
            return "refused";
        case Outcome::Failed:
            return "error";
        case Outcome::OnlyInSource:
            return "only-in-source";
        case Outcome::Added:
            return "added";
        case Outcome::NotAdded:
            return "not-added";
        case Outcome::Link:
            return "link";
        case Outcome::NotAFile:
            return "not-a-file";
        case Outcome::Same:
            return "same";
        case Outcome::Passes:
            return "pass";
        case Outcome::Fails:
            return "fail";
        case Outcome::New:
            return "new";
    }
    // Reached only by a value outside the enumerators, and read then like Outcome::Failed, whose
    // word is also "error".
    return "error";
}

// The short word for plain lines; RuleName below gives JSON its longer one. In both, a rule other
// than ByFileVersion reads as the last write time.
std::string_view RuleWord(CompareRule rule) { return rule == ByFileVersion ? "version" : "time"; }

std::string_view RuleName(CompareRule rule) { return rule == ByFileVersion ? "file-version" : "last-write-time"; }

}  // namespace

// A file of both trees leads with its answer. With answer 1 by file version, outcome Copied and
// path a.dll, the line is "1 version copied a.dll"; a planned one leaves out the outcome's word.
std::string PlainLine(const FileReport& report) {
    std::string line;
    if (report.in_both) {
        line += static_cast<char>('0' + report.answer);
        line += ' ';
        // With Error no rule decided anything, so report.rule holds nothing worth writing.
        if (report.answer != Error) {
            line += RuleWord(report.rule);
            line += ' ';
        }
    }
    if (report.outcome != Outcome::Planned) {
        line += OutcomeWord(report.outcome);
        line += ' ';
    }
    AppendEscapedText(line, report.path);
    if (!report.reason.empty()) {
        line += ": ";
        AppendEscapedText(line, report.reason);
    }
    return line;
}

// The path is written first and unconditionally, so each later field can bring its own comma.
// After the path, a file copied by its version adds
// ,"answer":1,"rule":"file-version","done":"copied".
std::string JsonLine(const FileReport& report) {
    std::string object = "{";
    AppendJsonTextField(object, "path", report.path);
    if (report.in_both) {
        object += ",\"answer\":";
        object += static_cast<char>('0' + report.answer);
    }
    if (report.in_both && report.answer != Error) {
        object += ",\"rule\":\"";
        object += RuleName(report.rule);
        object += '"';
    }
    // NotAdded also comes from a folder that --add could not make, so this field is not for files
    // alone.
    if (report.outcome == Outcome::OnlyInSource || report.outcome == Outcome::Added ||
        report.outcome == Outcome::NotAdded || report.outcome == Outcome::New) {
        object += ",\"only_in\":\"source\"";
    }
    // Unlike the plain line, JSON writes the outcome of a planned file too.
    object += ",\"done\":\"";
    object += OutcomeWord(report.outcome);
    object += '"';
    if (!report.reason.empty()) {
        object += ',';
        AppendJsonTextField(object, "reason", report.reason);
    }
    object += '}';
    return object;
}
