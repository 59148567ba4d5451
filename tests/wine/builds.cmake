# The Windows programs, cross-compiled beside this build, and the Wine prefix in which the tests
# run them. Where a cross compiler or Wine is missing, that build's tests are skipped and say why.
include(ExternalProject)
include(${PROJECT_SOURCE_DIR}/cmake/file-version.cmake)

find_program(QUORSEL_WINE wine)
find_program(QUORSEL_WINESERVER wineserver)
find_program(QUORSEL_WINEBOOT wineboot)
find_program(QUORSEL_BASH bash REQUIRED)
set(QUORSEL_WINE_PREFIX_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/wine-prefix)
set(QUORSEL_WINE_STATE ${CMAKE_CURRENT_BINARY_DIR}/wine-prefix.state)
# The tests start the script through bash: they run programs by a descriptor, which a script's
# interpreter line cannot follow.
target_compile_definitions(quorsel_test_support PUBLIC
  QUORSEL_BASH="${QUORSEL_BASH}"
  QUORSEL_WINE_PREFIX_SCRIPT="${QUORSEL_WINE_PREFIX_SCRIPT}"
  QUORSEL_WINE_STATE="${QUORSEL_WINE_STATE}"
  QUORSEL_FILE_VERSION=${QUORSEL_FILE_VERSION})

# The Windows programs are built where the windows-x86 and windows-x64 presets build them, with
# the presets' settings, so that the tests, the differential check and the packages share one
# build of each, whichever of the debug, asan and bench builds asks for it.
set(QUORSEL_WINDOWS_BUILDS_DIR ${PROJECT_SOURCE_DIR}/build CACHE PATH
    "Where the Windows programs are built, in windows-x86/ and windows-x64/ (the presets' folders)")

set(QUORSEL_WINDOWS_BUILDS_TESTED OFF)
# The Windows programs' build targets, which every test program waits for.
set(QUORSEL_WINDOWS_BUILD_TARGETS "")
# Each build: its name, its compiler's triplet, its toolchain file, and Debian's Wine loader and
# package that run it.
foreach(build "X86;i686-w64-mingw32;mingw-i686;wine;wine32:i386"
              "X64;x86_64-w64-mingw32;mingw-x86_64;wine64;wine64")
  list(GET build 0 name)
  list(GET build 1 triplet)
  list(GET build 2 toolchain)
  list(GET build 3 loader)
  list(GET build 4 wine_package)
  find_program(QUORSEL_MINGW_${name} ${triplet}-g++-win32)
  set(missing "")
  if(NOT QUORSEL_TEST_WINDOWS)
    set(missing "QUORSEL_TEST_WINDOWS is OFF")
  elseif(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    # Wine runs the Windows programs beside an x86 build of the tests, not one under an emulator.
    set(missing "this build's tests run under an emulator for ${CMAKE_SYSTEM_PROCESSOR}, and the native build tests the Windows programs under Wine")
  elseif(CMAKE_CROSSCOMPILING)
    set(missing "this build is cross-compiled for ${CMAKE_SYSTEM_PROCESSOR}, and the native build tests the Windows programs under Wine")
  elseif(NOT QUORSEL_MINGW_${name})
    set(missing "the cross compiler ${triplet}-g++-win32 is not installed")
  elseif(NOT QUORSEL_WINE OR NOT QUORSEL_WINESERVER OR NOT QUORSEL_WINEBOOT)
    set(missing "Wine is not installed")
  elseif(NOT EXISTS /usr/lib/wine/${loader})
    set(missing "Wine's ${loader} loader (Debian's ${wine_package}) is not installed")
  endif()
  # For the tests that run a Windows program themselves: why it is not there, or its folder.
  set(QUORSEL_WINDOWS_${name}_REASON "${missing}")
  if(missing)
    message(STATUS "The Windows ${name} program is not tested: ${missing}")
    target_compile_definitions(quorsel_test_support PUBLIC
      QUORSEL_WINDOWS_${name}_DIR="" QUORSEL_WINDOWS_${name}_MISSING="${missing}")
    continue()
  endif()
  string(TOLOWER ${name} directory)
  set(binary_dir ${QUORSEL_WINDOWS_BUILDS_DIR}/windows-${directory})
  set(QUORSEL_WINDOWS_${name}_BINARY_DIR ${binary_dir})
  ExternalProject_Add(quorsel_windows_${directory}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${binary_dir}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${toolchain}.cmake
               -DCMAKE_BUILD_TYPE=Release -DQUORSEL_BUILD_TESTS=OFF
               -DQUORSEL_WARNINGS_AS_ERRORS=${QUORSEL_WARNINGS_AS_ERRORS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  list(APPEND QUORSEL_WINDOWS_BUILD_TARGETS quorsel_windows_${directory})
  target_compile_definitions(quorsel_test_support PUBLIC
    QUORSEL_WINDOWS_${name}_DIR="${binary_dir}" QUORSEL_WINDOWS_${name}_MISSING="")
  set(QUORSEL_WINDOWS_BUILDS_TESTED ON)
endforeach()

if(QUORSEL_WINDOWS_BUILDS_TESTED)
  add_test(NAME WindowsUnderWine.StartWine COMMAND ${QUORSEL_WINE_PREFIX_SCRIPT} start ${QUORSEL_WINE_STATE})
  add_test(NAME WindowsUnderWine.StopWine COMMAND ${QUORSEL_WINE_PREFIX_SCRIPT} stop ${QUORSEL_WINE_STATE})
  set_tests_properties(WindowsUnderWine.StartWine PROPERTIES FIXTURES_SETUP quorsel_wine TIMEOUT 180)
  set_tests_properties(WindowsUnderWine.StopWine PROPERTIES FIXTURES_CLEANUP quorsel_wine TIMEOUT 60)
endif()
