# Cross-compiles the 64-bit Windows program with Debian's mingw-w64 for x86-64.
set(QUORSEL_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
