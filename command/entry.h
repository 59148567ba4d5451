// The command's entry: from the argument vector to the exit status.
#pragma once

#include "command/compare.h"

// Runs one comparison, and the copy when asked; the result is the process's exit status.
CompareResult RunCommand(int argc, char** argv);
