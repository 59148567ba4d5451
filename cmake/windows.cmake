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

include(${CMAKE_CURRENT_LIST_DIR}/windows-package.cmake)

add_subdirectory(tests/windows)
# The dump program of the differential check of the version services (tests/differential).
add_subdirectory(tests/differential)
