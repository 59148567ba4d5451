// quorsel-info's entry: run it, flush what it wrote, exit with its status.
#include "info/info.h"
#include "platform/quorsel_services.h"
#include "platform/win32.h"

int main(int argc, char** argv) {
    const int status = RunInfo(argc, argv);
    FlushStandardOutput();
    return status;
}
