# Cross-compiles the Linux command for 32-bit x86 (i386). An x86-64 kernel runs its programs
# itself, with the i386 C library (libc6:i386) beside them, so cmake/architectures.txt names no
# emulator (qemu-i386 cannot run a forked child).
set(QUORSEL_LINUX_TRIPLET i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
