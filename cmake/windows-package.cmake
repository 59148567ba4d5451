# The Windows package, made by cpack in the build directory: quorsel-<version>-<zip>.zip (the
# system's name that cmake/architectures.txt gives), with quorsel.exe, quorsel-info.exe and
# quorsel-tree.exe, README.md, LICENSE, NEWS.md, the manual pages as quorsel.txt,
# quorsel-info.txt and quorsel-tree.txt, and
# THIRD-PARTY-NOTICES.txt at its root, and the examples/ that README.md teaches with; SHA256SUMS
# beside the zip.
install(TARGETS quorsel quorsel_info quorsel_tree RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NEWS.md
              ${CMAKE_CURRENT_BINARY_DIR}/quorsel.txt ${CMAKE_CURRENT_BINARY_DIR}/quorsel-info.txt
              ${CMAKE_CURRENT_BINARY_DIR}/quorsel-tree.txt
              ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt
        DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION .)

include(${PROJECT_SOURCE_DIR}/cmake/architectures.cmake)
quorsel_architecture(processor ${CMAKE_SYSTEM_PROCESSOR} QUORSEL_PACKAGE)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${QUORSEL_PACKAGE_ZIP})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/checksums.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/source-package.cmake)
include(CPack)
