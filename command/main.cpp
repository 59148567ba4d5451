// The process's entry: run the command, flush what it wrote, exit with its result.
#include "command/entry.h"
#include "platform/quorsel_services.h"

int main(int argc, char** argv) {
    const CompareResult result = RunCommand(argc, argv);
    FlushStandardOutput();
    return result;
}
