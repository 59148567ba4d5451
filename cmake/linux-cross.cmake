# What the Linux cross toolchain files share; each sets QUORSEL_LINUX_TRIPLET,
# CMAKE_SYSTEM_PROCESSOR and QUORSEL_QEMU first. Debian's cross compiler builds for the target,
# and qemu-user runs what is built (the tests, their discovery, the command they start) with the
# target's libraries, since the machine need not register the emulator with binfmt_misc. A target
# the machine runs itself (i386 on an x86-64 kernel) leaves QUORSEL_QEMU empty: no emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${QUORSEL_LINUX_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORSEL_LINUX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(QUORSEL_QEMU)
  find_program(QUORSEL_QEMU_PROGRAM ${QUORSEL_QEMU} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORSEL_QEMU_PROGRAM} -L /usr/${QUORSEL_LINUX_TRIPLET})
endif()
