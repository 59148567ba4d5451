# QUORSEL_FILE_VERSION: the project's version as the four comma-separated parts of a Windows file
# version, 0 for those that project()'s VERSION leaves out.
set(QUORSEL_FILE_VERSION_PARTS)
foreach(part MAJOR MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    list(APPEND QUORSEL_FILE_VERSION_PARTS 0)
  else()
    list(APPEND QUORSEL_FILE_VERSION_PARTS ${PROJECT_VERSION_${part}})
  endif()
endforeach()
list(JOIN QUORSEL_FILE_VERSION_PARTS "," QUORSEL_FILE_VERSION)
