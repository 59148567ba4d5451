// quorsel-info's command line: options, one line a file, and with two files quorsel's answer.
#pragma once

// The exit status: with exactly two files shown, quorsel's answer (1, 2 or 3); else 0 when
// every file was shown, kFileError when a file could not be looked at (the others are still
// shown), kUsageError for a bad option or no file.
constexpr int kFileError = 4;
constexpr int kUsageError = 5;

int RunInfo(int argc, char** argv);
