# Cross-compiles the Linux command for 32-bit x86 (i386) with Debian's g++-i686-linux-gnu. An
# x86-64 kernel runs its programs itself, with the i386 C library (libc6:i386) beside them, so no
# emulator is named (qemu-i386 cannot run a forked child).
set(QUORSEL_LINUX_TRIPLET i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUORSEL_QEMU "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
