# Cross-compiles the Linux command for 64-bit Arm, its programs run under the emulator that
# cmake/architectures.txt names for it.
set(QUORSEL_LINUX_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
