// quorsel-tree's entry: run it, flush what it wrote, exit with its status.
#include "platform/quorsel_services.h"
#include "platform/win32.h"
#include "tree/tree.h"

int main(int argc, char** argv) {
    const int status = RunTree(argc, argv);
    FlushStandardOutput();
    return status;
}
