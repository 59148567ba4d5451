# Run by cpack before it builds a Debian package or an RPM: compresses the staged manual pages,
# README.md, NEWS.md and the licence notices, and the Debian package's changelog, the way both keep them (gzip -9, without the name and time that would make each
# build differ).
if(NOT CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
  return()
endif()
find_program(QUORSEL_GZIP gzip REQUIRED)
set(files ${CPACK_QUORSEL_COMPRESSED_FILES})
if(CPACK_GENERATOR STREQUAL "DEB")
  list(APPEND files ${CPACK_QUORSEL_DEBIAN_COMPRESSED_FILES})
endif()
foreach(file IN LISTS files)
  set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${file}")
  if(NOT EXISTS "${staged}")
    message(FATAL_ERROR "The staged ${staged} is missing.")
  endif()
  execute_process(COMMAND "${QUORSEL_GZIP}" -9 -n -f "${staged}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
