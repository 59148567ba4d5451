# Run by cpack for each package it makes: the install components that package holds. Each takes
# the command and its manual page; the Debian package and the RPM add README.md, NEWS.md, the
# examples and (for a static executable) the licence notices under /usr/share/doc/quorsel, the
# Debian package its copyright and changelog in Debian's formats and lintian's override, the RPM
# LICENSE as %license, and the tarball README.md, NEWS.md, LICENSE, the examples and the notices
# in its top folder.
# The source package (CPackSourceConfig.cmake) takes the source folder alone, no install component.
if(CPACK_SOURCE_INSTALLED_DIRECTORIES)
  return()
endif()
set(components command)
if(CPACK_GENERATOR STREQUAL "DEB")
  list(APPEND components documents debian-documents lintian)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  list(APPEND components documents rpm-licence)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  list(APPEND components portable)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS "")
foreach(component IN LISTS components)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_QUORSEL_BINARY_DIR}" quorsel ${component} /)
endforeach()
