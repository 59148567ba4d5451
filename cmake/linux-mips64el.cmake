# Cross-compiles the Linux command for little-endian 64-bit MIPS, its programs run under the emulator that
# cmake/architectures.txt names for it.
set(QUORSEL_LINUX_TRIPLET mips64el-linux-gnuabi64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
