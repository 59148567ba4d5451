# Run by cpack before it builds a Debian package or an RPM: compresses the staged manual page
# and changelog the way both keep them (gzip -9, without the name and time that would make each
# build differ).
if(NOT CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
  return()
endif()
find_program(QUORSEL_GZIP gzip REQUIRED)
foreach(file IN LISTS CPACK_QUORSEL_COMPRESSED_FILES)
  set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${file}")
  if(NOT EXISTS "${staged}")
    message(FATAL_ERROR "The staged ${staged} is missing.")
  endif()
  execute_process(COMMAND "${QUORSEL_GZIP}" -9 -n -f "${staged}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
