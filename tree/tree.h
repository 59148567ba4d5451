// quorsel-tree's command line: the plan for bringing TARGET up to date from SOURCE by quorsel's
// answer, file by file; the copies that carry it out; and the publisher's check of a release.
#pragma once

// The exit status: 0 when everything was done (the plan shown, the copies made, the release
// passed); kFileFailed when some file was refused or could not be compared or copied (the others
// are still done); kUsageError for a bad command line, or trees that are one and the same or one
// inside the other; kReleaseFails when --check fails a file; kInterrupted when an interruption
// ended the run after the file in hand.
constexpr int kAllDone = 0;
constexpr int kFileFailed = 4;
constexpr int kUsageError = 5;
constexpr int kReleaseFails = 6;
constexpr int kInterrupted = 7;

int RunTree(int argc, char** argv);
