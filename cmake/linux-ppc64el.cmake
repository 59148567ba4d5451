# Cross-compiles the Linux command for little-endian 64-bit POWER, its programs run under the emulator that
# cmake/architectures.txt names for it.
set(QUORSEL_LINUX_TRIPLET powerpc64le-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
