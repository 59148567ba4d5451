# Cross-compiles the Linux command for big-endian IBM Z, its programs run under the emulator that
# cmake/architectures.txt names for it.
set(QUORSEL_LINUX_TRIPLET s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
