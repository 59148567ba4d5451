# Cross-compiles the Linux command for little-endian 64-bit MIPS with Debian's
# g++-mips64el-linux-gnuabi64, run under qemu-mips64el-static (qemu-user-static).
set(QUORSEL_LINUX_TRIPLET mips64el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(QUORSEL_QEMU qemu-mips64el-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
