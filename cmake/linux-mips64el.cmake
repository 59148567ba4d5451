# Cross-compiles the Linux command for little-endian 64-bit MIPS, its programs run under the emulator that
# cmake/architectures.txt names for it.
set(QUORSEL_LINUX_TRIPLET mips64el-linux-gnuabi64)
# Debian's mips64el linker (binutils 2.40) gives an unoptimised function that is inline in many objects,
# such as std::allocator's constructor, a wrong offset to the global offset table in some of the test
# programs, which then crash on their first call of it; optimised, those copies are inlined away.
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-g -O1")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
