// quorsel's own service for programs that stop between files: an interruption from the terminal
// (Ctrl+C, SIGINT) is recorded instead of ending the process, for the program to ask about.
#pragma once

// From now on an interruption is recorded rather than ending the process; false when the system
// would not have it so.
bool CatchInterruption();

// Whether an interruption has arrived since CatchInterruption.
bool InterruptionArrived();
