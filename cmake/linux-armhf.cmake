# Cross-compiles the Linux command for 32-bit Arm with hardware floating point (armhf) with
# Debian's g++-arm-linux-gnueabihf, run under qemu-arm-static (qemu-user-static).
set(QUORSEL_LINUX_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QUORSEL_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
