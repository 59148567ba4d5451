# The Windows build of quorsel: its version resource, its package, and the helper that the tests
# run under Wine.
enable_language(RC)

# The four parts of the file version, 0 for those that project()'s VERSION leaves out.
set(QUORSEL_FILE_VERSION_PARTS)
foreach(part MAJOR MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    list(APPEND QUORSEL_FILE_VERSION_PARTS 0)
  else()
    list(APPEND QUORSEL_FILE_VERSION_PARTS ${PROJECT_VERSION_${part}})
  endif()
endforeach()
list(JOIN QUORSEL_FILE_VERSION_PARTS "," QUORSEL_FILE_VERSION)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorsel.rc.in quorsel.rc @ONLY)
target_sources(quorsel PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/quorsel.rc)

add_subdirectory(tests/windows)
