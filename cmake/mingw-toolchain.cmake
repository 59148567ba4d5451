# What the two mingw-w64 toolchain files share; each sets QUORSEL_MINGW_TRIPLET first, whose row
# of cmake/architectures.txt gives the processor. The win32 thread model: quorsel runs on one thread and so needs
# no winpthread DLL.
include(${CMAKE_CURRENT_LIST_DIR}/architectures.cmake)
quorsel_architecture(triplet ${QUORSEL_MINGW_TRIPLET} QUORSEL_TARGET)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QUORSEL_TARGET_PROCESSOR})
set(CMAKE_CXX_COMPILER ${QUORSEL_MINGW_TRIPLET}-g++-win32)
set(CMAKE_RC_COMPILER ${QUORSEL_MINGW_TRIPLET}-windres)

# Headers and libraries come from the toolchain's own tree only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORSEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
