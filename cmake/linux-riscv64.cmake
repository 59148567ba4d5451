# Cross-compiles the Linux command for 64-bit RISC-V, its programs run under the emulator that
# cmake/architectures.txt names for it.
set(QUORSEL_LINUX_TRIPLET riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
