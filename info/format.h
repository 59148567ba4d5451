// quorsel-info's lines: one a file and the answer for two, as text or as JSON objects.
#pragma once

#include <string>

#include "command/compare.h"
#include "info/file_facts.h"

// The line for the file at path: its kind, versions, translation and texts, or why it has no
// version, and its last-write time; without its line end.
std::string DescribeFile(LPCSTR path, const FileFacts& facts, bool json);

// The line for the answer that quorsel gives for file1 and file2, and the rule that decided it.
std::string DescribeAnswer(CompareResult result, CompareRule rule, const FileFacts& file1, const FileFacts& file2,
                           bool json);
