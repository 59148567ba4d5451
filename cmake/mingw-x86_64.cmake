# Cross-compiles the 64-bit Windows program with Debian's g++-mingw-w64-x86-64.
set(QUORSEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
