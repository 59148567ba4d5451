# Cross-compiles the Linux command for 64-bit RISC-V with Debian's g++-riscv64-linux-gnu, run
# under qemu-riscv64-static (qemu-user-static).
set(QUORSEL_LINUX_TRIPLET riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(QUORSEL_QEMU qemu-riscv64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
