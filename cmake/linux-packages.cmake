# The Linux packages, made by cpack in the build directory, each with the version of the top
# project(): the portable tarball quorsel-<version>-linux-<arch>.tar.gz, the Debian package
# quorsel_<version>_<arch>.deb and the RPM quorsel-<version>-1.<arch>.rpm.

# What the packages add to the command and its manual page. These rules are left out of a plain
# cmake --install; packaging/cpack-per-generator.cmake names the ones each package takes.
set(QUORSEL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(QUORSEL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quorsel)

# /usr/share/doc/quorsel/copyright in Debian's machine-readable format, made from LICENSE: its
# copyright line, and its terms as the text of the Expat licence (Debian's name for this MIT
# licence), each line indented and each blank line a lone dot.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE QUORSEL_LICENCE)
if(NOT QUORSEL_LICENCE MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) ...' followed by the terms.")
endif()
set(QUORSEL_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" QUORSEL_LICENCE_TERMS)
string(REPLACE "\n\n" "\n.\n" QUORSEL_LICENCE_TERMS "${QUORSEL_LICENCE_TERMS}")
string(REPLACE "\n" "\n " QUORSEL_LICENCE_TERMS " ${QUORSEL_LICENCE_TERMS}")

set(QUORSEL_PACKAGE_MAINTAINER "quorsel maintainers <maintainers@quorsel.example.org>"
    CACHE STRING "Name and e-mail address for the maintainer of the Debian package and its changelog")
# The changelog's entries are dated by the release, like the manual page (SOURCE_DATE_EPOCH,
# cmake/release-date.cmake). The copyright and changelog are in Debian's formats, for the Debian
# package alone.
string(TIMESTAMP QUORSEL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${QUORSEL_PACKAGING_DIR}/changelog.in changelog @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog
        DESTINATION ${QUORSEL_DOC_DIR} COMPONENT debian-documents EXCLUDE_FROM_ALL)
# The sample files that README.md teaches with, beside it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION ${QUORSEL_DOC_DIR} COMPONENT documents
        EXCLUDE_FROM_ALL)
# README.md and the release notes beside them; the static executable's licence notices too: it
# carries the C library (LGPL) and GCC's C++ runtime.
set(QUORSEL_DOCUMENTS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS.md)
if(QUORSEL_LINK_STATIC)
  include(${PROJECT_SOURCE_DIR}/cmake/third-party-notices.cmake)
  set(QUORSEL_NOTICE_PROGRAM "the static quorsel executable")
  string(CONCAT QUORSEL_NOTICE_TERMS
      "The GNU C Library (glibc) is under the GNU Lesser General Public License, version 2.1 or\n"
      "later. To relink quorsel with a modified C library, build it again from its source release,\n"
      "quorsel-${PROJECT_VERSION}.tar.gz (docs/development.md says how), which links the C library\n"
      "of the toolchain it is built with, statically or, with -DQUORSEL_LINK_STATIC=OFF,\n"
      "dynamically. glibc's source is Debian's source package named above (apt-get source\n"
      "glibc=VERSION). GCC's runtime (libgcc, libstdc++) is under the GNU GPL version 3 with the GCC\n"
      "Runtime Library Exception, which lets a program that GCC compiled carry it under the\n"
      "program's own licence.")
  set(QUORSEL_LINKED_LIBRARIES libc.a libstdc++.a libgcc.a libgcc_eh.a)
  quorsel_third_party_notices(${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES LF ${QUORSEL_LINKED_LIBRARIES})
  quorsel_built_using(QUORSEL_BUILT_USING ${QUORSEL_LINKED_LIBRARIES})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES DESTINATION .
          COMPONENT portable EXCLUDE_FROM_ALL)
  list(APPEND QUORSEL_DOCUMENTS ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES)
endif()
install(FILES ${QUORSEL_DOCUMENTS} DESTINATION ${QUORSEL_DOC_DIR} COMPONENT documents EXCLUDE_FROM_ALL)
# The copyright file names what the static executables carry beside quorsel's own code, as the
# RPM's License does, with the licences' texts in Debian's common licences.
set(QUORSEL_LINKED_COPYRIGHT "")
if(QUORSEL_LINK_STATIC)
  file(READ ${QUORSEL_PACKAGING_DIR}/copyright-static.in QUORSEL_LINKED_COPYRIGHT)
  string(CONFIGURE "${QUORSEL_LINKED_COPYRIGHT}" QUORSEL_LINKED_COPYRIGHT @ONLY)
endif()
configure_file(${QUORSEL_PACKAGING_DIR}/copyright.in copyright @ONLY)
# The RPM marks the licence %license, where rpm keeps licences.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/licenses/quorsel
        COMPONENT rpm-licence EXCLUDE_FROM_ALL)
# Only the static PIE needs lintian's override; an unused one would be a finding of its own.
if(QUORSEL_LINK_STATIC)
  install(FILES ${QUORSEL_PACKAGING_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME quorsel COMPONENT lintian EXCLUDE_FROM_ALL)
endif()
# The tarball's top folder holds README.md, NEWS.md, LICENSE and the examples beside bin/ and share/.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .
        COMPONENT portable EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION . COMPONENT portable EXCLUDE_FROM_ALL)

# cpack with no -G makes every package this machine has the tools for.
set(CPACK_GENERATOR TGZ)
find_program(QUORSEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUORSEL_DPKG_SHLIBDEPS)
  list(APPEND CPACK_GENERATOR DEB)
endif()
find_program(QUORSEL_RPMBUILD rpmbuild)
if(QUORSEL_RPMBUILD)
  list(APPEND CPACK_GENERATOR RPM)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${QUORSEL_PACKAGING_DIR}/cpack-per-generator.cmake)
set(CPACK_QUORSEL_BINARY_DIR ${PROJECT_BINARY_DIR})

set(CPACK_PACKAGE_VENDOR "The quorsel authors")
set(CPACK_PACKAGE_CONTACT "${QUORSEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tell which of two files is newer by their Windows file versions")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "quorsel compares two files by the file versions in their Windows version\n"
    "resources (the fixed version record of a PE image: .exe, .dll, .sys; or of a\n"
    "16-bit NE image: Windows 3.x .exe, .dll, .drv, .fon), or by their last-write\n"
    "times where either has none, and answers through its exit\n"
    "status: 1 when the first is newer, 2 when the second is, 3 when they are the\n"
    "same. With a third argument it also copies the first file over the second\n"
    "when the first is newer. It is meant for build, packaging and deployment\n"
    "scripts that handle Windows binaries on Linux.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The tarball: its name is also its top folder's.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" QUORSEL_PROCESSOR)
set(CPACK_PACKAGE_FILE_NAME "quorsel-${PROJECT_VERSION}-linux-${QUORSEL_PROCESSOR}")

# The packages are for the target's architecture, which a cross build's machine is not: Debian's
# name for its processor and RPM's.
include(${PROJECT_SOURCE_DIR}/cmake/architectures.cmake)
quorsel_architecture(processor ${QUORSEL_PROCESSOR} QUORSEL_PACKAGE)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUORSEL_PACKAGE_DEBIAN})
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${QUORSEL_PACKAGE_RPM})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # dpkg-shlibdeps: none for a static binary
# A static executable names the source packages of the libraries it carries, as Debian policy
# asks (Built-Using). cpack has no variable for that field: it follows the Source field, on a
# line of its own.
if(QUORSEL_BUILT_USING)
  set(CPACK_DEBIAN_PACKAGE_SOURCE "quorsel\nBuilt-Using: ${QUORSEL_BUILT_USING}")
endif()
# dpkg-shlibdeps finds no package for a cross build's C library (Debian's libc6-<arch>-cross is
# not the target's libc6): a dynamic cross build needs that library alone, at least the version
# it was built against, which the package states.
if(CMAKE_CROSSCOMPILING AND NOT QUORSEL_LINK_STATIC)
  file(STRINGS ${CMAKE_FIND_ROOT_PATH}/include/features.h QUORSEL_GLIBC_VERSION_LINES
       REGEX "^#define[ \t]+__GLIBC(_MINOR)?__[ \t]+[0-9]+$")
  string(REGEX REPLACE "[^0-9;]" "" QUORSEL_GLIBC_VERSION "${QUORSEL_GLIBC_VERSION_LINES}")
  list(JOIN QUORSEL_GLIBC_VERSION . QUORSEL_GLIBC_VERSION)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${QUORSEL_GLIBC_VERSION})")
endif()

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
# The licences of what the executable carries, as SPDX expressions: quorsel's own, and the C
# library's and GCC's runtime's where they are linked in.
if(QUORSEL_LINK_STATIC)
  set(CPACK_RPM_PACKAGE_LICENSE "MIT AND LGPL-2.1-or-later AND GPL-3.0-or-later WITH GCC-exception-3.1")
elseif(CMAKE_CROSSCOMPILING)
  set(CPACK_RPM_PACKAGE_LICENSE "MIT AND GPL-3.0-or-later WITH GCC-exception-3.1")
else()
  set(CPACK_RPM_PACKAGE_LICENSE "MIT")
endif()
set(CPACK_RPM_PACKAGE_GROUP "Development/Tools")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The same files as the Debian package, byte for byte: cpack has stripped and compressed them
# already, so rpmbuild's own stripping and compression are off; no build-id links under /usr/lib,
# and no claim on the manual page directories, which belong to the system. Reproducible, as the
# other packages are: the build time and the files' times are SOURCE_DATE_EPOCH at the latest,
# and the build host is not recorded.
string(CONCAT CPACK_RPM_SPEC_MORE_DEFINE
    "%define __spec_install_post %{nil}\n"
    "%define _build_id_links none\n"
    "%define use_source_date_epoch_as_buildtime 1\n"
    "%define clamp_mtime_to_source_date_epoch 1\n"
    "%define _buildhost reproducible")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1 /usr/share/licenses)
set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/quorsel/LICENSE")
# The RPM's own changelog, in rpm's format, dated by the release like the Debian package's.
string(TIMESTAMP QUORSEL_RPM_CHANGELOG_DATE "%a %b %d %Y" UTC)
configure_file(${QUORSEL_PACKAGING_DIR}/rpm-changelog.in rpm-changelog @ONLY)
set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog)
# rpmbuild would have a static PIE require the dynamic loader's hash style; like the Debian
# package, it requires nothing.
if(QUORSEL_LINK_STATIC)
  set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
endif()

# Debian and RPM keep manual pages and long documents compressed, and Debian its changelog.
set(CPACK_QUORSEL_COMPRESSED_FILES ${CMAKE_INSTALL_MANDIR}/man1/quorsel.1 ${CMAKE_INSTALL_MANDIR}/man1/quorsel-info.1
    ${CMAKE_INSTALL_MANDIR}/man1/quorsel-tree.1
    ${QUORSEL_DOC_DIR}/README.md ${QUORSEL_DOC_DIR}/NEWS.md)
set(CPACK_QUORSEL_DEBIAN_COMPRESSED_FILES ${QUORSEL_DOC_DIR}/changelog)
if(QUORSEL_LINK_STATIC)
  list(APPEND CPACK_QUORSEL_COMPRESSED_FILES ${QUORSEL_DOC_DIR}/THIRD-PARTY-NOTICES)
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${QUORSEL_PACKAGING_DIR}/compress-for-package.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${QUORSEL_PACKAGING_DIR}/checksums.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/source-package.cmake)
include(CPack)
