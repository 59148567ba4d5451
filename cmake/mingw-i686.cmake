# Cross-compiles the 32-bit Windows program with Debian's mingw-w64 for i686.
set(QUORSEL_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
