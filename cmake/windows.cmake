# The Windows build of quorsel: what it adds to the program, and the helper that the tests run
# under Wine.
add_subdirectory(tests/windows)
