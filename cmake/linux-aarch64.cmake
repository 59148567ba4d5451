# Cross-compiles the Linux command for 64-bit Arm with Debian's g++-aarch64-linux-gnu, run under
# qemu-aarch64-static (qemu-user-static).
set(QUORSEL_LINUX_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUORSEL_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
