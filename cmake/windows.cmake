# The Windows build of quorsel: its version resource and application manifest, its package, and the helper that the tests
# run under Wine.
enable_language(RC)

include(${CMAKE_CURRENT_LIST_DIR}/file-version.cmake)
# The manifest's version is the file version, parted by dots.
string(REPLACE "," "." QUORSEL_MANIFEST_VERSION "${QUORSEL_FILE_VERSION}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorsel.manifest.in quorsel.manifest @ONLY)
set(QUORSEL_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/quorsel.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorsel.rc.in quorsel.rc @ONLY)
target_sources(quorsel PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/quorsel.rc)

# quorsel.exe's manual page as the zips carry it, plain text with CR LF line ends, rendered by
# groff (Debian's groff-base) from the Windows blocks of the manual's template.
find_program(QUORSEL_GROFF groff)
if(NOT QUORSEL_GROFF)
  message(FATAL_ERROR "The Windows zips carry the manual page as text, which groff renders: install groff "
                      "(Debian's groff-base).")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/manual-page.cmake)
quorsel_manual_page(windows ${CMAKE_CURRENT_BINARY_DIR}/man/quorsel.1)
add_custom_command(OUTPUT quorsel.txt
  COMMAND ${CMAKE_COMMAND} -DGROFF=${QUORSEL_GROFF} -DINPUT=${CMAKE_CURRENT_BINARY_DIR}/man/quorsel.1
          -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/quorsel.txt -P ${PROJECT_SOURCE_DIR}/packaging/render-manual.cmake
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/man/quorsel.1 ${PROJECT_SOURCE_DIR}/packaging/render-manual.cmake
  COMMENT "Rendering the manual page as quorsel.txt")
add_custom_command(OUTPUT quorsel-info.txt
  COMMAND ${CMAKE_COMMAND} -DGROFF=${QUORSEL_GROFF} -DINPUT=${CMAKE_CURRENT_BINARY_DIR}/man/quorsel-info.1
          -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/quorsel-info.txt -P ${PROJECT_SOURCE_DIR}/packaging/render-manual.cmake
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/man/quorsel-info.1 ${PROJECT_SOURCE_DIR}/packaging/render-manual.cmake
  COMMENT "Rendering the manual page as quorsel-info.txt")
add_custom_command(OUTPUT quorsel-tree.txt
  COMMAND ${CMAKE_COMMAND} -DGROFF=${QUORSEL_GROFF} -DINPUT=${CMAKE_CURRENT_BINARY_DIR}/man/quorsel-tree.1
          -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/quorsel-tree.txt -P ${PROJECT_SOURCE_DIR}/packaging/render-manual.cmake
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/man/quorsel-tree.1 ${PROJECT_SOURCE_DIR}/packaging/render-manual.cmake
  COMMENT "Rendering the manual page as quorsel-tree.txt")
add_custom_target(quorsel_manual_text ALL DEPENDS quorsel.txt quorsel-info.txt quorsel-tree.txt)

# quorsel-info.exe and quorsel-tree.exe carry quorsel's manifest (a UTF-8 ANSI code page, long paths) and version.
target_sources(quorsel_info PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/quorsel.rc)
target_sources(quorsel_tree PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/quorsel.rc)

# The licence notices of the mingw-w64 runtime and GCC's runtime, which quorsel.exe carries.
include(${CMAKE_CURRENT_LIST_DIR}/third-party-notices.cmake)
set(QUORSEL_NOTICE_PROGRAM "quorsel.exe")
string(CONCAT QUORSEL_NOTICE_TERMS
    "The mingw-w64 runtime is under the Zope Public License 2.1 and the other permissive licences\n"
    "its copyright file lists, whose notices are kept here as they ask. GCC's runtime (libgcc,\n"
    "libstdc++) is under the GNU GPL version 3 with the GCC Runtime Library Exception, which lets a\n"
    "program that GCC compiled carry it under the program's own licence. quorsel's source is its\n"
    "source release, quorsel-${PROJECT_VERSION}.tar.gz; the libraries' sources are Debian's source\n"
    "packages named above (apt-get source NAME=VERSION).")
quorsel_third_party_notices(${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt CRLF
                            crt2.o libmingwex.a libmsvcrt.a libstdc++.a libgcc.a libgcc_eh.a)

include(${CMAKE_CURRENT_LIST_DIR}/windows-package.cmake)

add_subdirectory(tests/windows)
# The dump program of the differential check of the version services (tests/differential).
add_subdirectory(tests/differential)
