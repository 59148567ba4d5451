# Cross-compiles the 32-bit Windows program with Debian's g++-mingw-w64-i686.
set(QUORSEL_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
