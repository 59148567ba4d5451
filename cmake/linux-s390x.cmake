# Cross-compiles the Linux command for big-endian IBM Z with Debian's g++-s390x-linux-gnu, run
# under qemu-s390x-static (qemu-user-static).
set(QUORSEL_LINUX_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(QUORSEL_QEMU qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
