# Run by cpack before it builds the package: compresses the staged manual page the way
# Debian keeps manual pages (gzip -9, without the name and time that would make each
# build differ).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(QUORSEL_GZIP gzip REQUIRED)
set(page "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_QUORSEL_MANUAL_PAGE}")
if(NOT EXISTS "${page}")
  message(FATAL_ERROR "The staged manual page ${page} is missing.")
endif()
execute_process(COMMAND "${QUORSEL_GZIP}" -9 -n -f "${page}" COMMAND_ERROR_IS_FATAL ANY)
