# The Windows build of quorsel: what it adds to the program, and the helper that the tests run
# under Wine.
add_subdirectory(tests/windows)
# The dump program of the differential check of the version services (tests/differential).
add_subdirectory(tests/differential)
