# What the Linux cross toolchain files share; each sets QUORSEL_LINUX_TRIPLET first, whose row
# of cmake/architectures.txt gives the processor and the emulator. Debian's cross compiler builds
# for the target, and qemu-user runs what is built (the tests, their discovery, the command they
# start) with the target's libraries, since the machine need not register the emulator with
# binfmt_misc. A target the machine runs itself has no emulator in the table.
include(${CMAKE_CURRENT_LIST_DIR}/architectures.cmake)
quorsel_architecture(triplet ${QUORSEL_LINUX_TRIPLET} QUORSEL_TARGET)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${QUORSEL_TARGET_PROCESSOR})
set(CMAKE_CXX_COMPILER ${QUORSEL_LINUX_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORSEL_LINUX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(QUORSEL_TARGET_EMULATOR)
  find_program(QUORSEL_QEMU_PROGRAM ${QUORSEL_TARGET_EMULATOR} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORSEL_QEMU_PROGRAM} -L /usr/${QUORSEL_LINUX_TRIPLET})
endif()
