// What quorsel-tree writes of each file: one plain line, or one JSON object a line.
#pragma once

#include <string>

#include "command/compare.h"

// What became of a file, or what the check found of it.
enum class Outcome {
    Planned,       // in both trees, answered; nothing written
    Copied,        // answered 1, and copied over the target
    Kept,          // answered 2 or 3: the target is newer or the same
    Refused,       // answered 1, and the copy was refused (the reason says why)
    Failed,        // not answered: the reason says why
    OnlyInSource,  // found in SOURCE alone; nothing written
    Added,         // found in SOURCE alone, and copied into TARGET
    NotAdded,      // found in SOURCE alone, and the copy failed (the reason says why)
    Link,          // a link or reparse point in either tree, never followed
    NotAFile,      // not a regular file in one tree, or a file in one and a directory in the other
    Same,          // the check: the same bytes in both releases
    Passes,        // the check: changed bytes, and a file version that rose
    Fails,         // the check: changed bytes, and a file version that did not rise or is missing
    New,           // the check: found in the new release alone
};

struct FileReport {
    std::string path;  // relative to the trees' roots, '/'-separated
    Outcome outcome = Outcome::Planned;
    bool in_both = false;  // a file in both trees, with quorsel's answer (Error when it has none)
    CompareResult answer = Error;
    CompareRule rule = ByFileVersion;
    std::string reason;  // the system's text for an error, or the check's reason
};

// The file's line, without its line feed: in plain text, or as a JSON object.
std::string PlainLine(const FileReport& report);
std::string JsonLine(const FileReport& report);
