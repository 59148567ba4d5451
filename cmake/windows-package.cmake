# The Windows package, made by cpack in the build directory: quorsel-<version>-win32.zip for the
# 32-bit program, quorsel-<version>-win64.zip for the 64-bit one, with quorsel.exe and
# quorsel-info.exe, README.md, LICENSE, NEWS.md, the manual pages as quorsel.txt and
# quorsel-info.txt, and THIRD-PARTY-NOTICES.txt at its root.
install(TARGETS quorsel quorsel_info RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NEWS.md
              ${CMAKE_CURRENT_BINARY_DIR}/quorsel.txt ${CMAKE_CURRENT_BINARY_DIR}/quorsel-info.txt
              ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt
        DESTINATION .)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QUORSEL_PACKAGE_SYSTEM win64)
else()
  set(QUORSEL_PACKAGE_SYSTEM win32)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${QUORSEL_PACKAGE_SYSTEM})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(${PROJECT_SOURCE_DIR}/cmake/source-package.cmake)
include(CPack)
