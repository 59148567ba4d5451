# Cross-compiles the Linux command for little-endian 64-bit POWER with Debian's
# g++-powerpc64le-linux-gnu, run under qemu-ppc64le-static (qemu-user-static).
set(QUORSEL_LINUX_TRIPLET powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(QUORSEL_QEMU qemu-ppc64le-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
