# The licence notices of the libraries that the toolchain links into the executable (a static
# C library and C++ runtime on Linux, the mingw-w64 runtime and GCC's runtime in quorsel.exe):
# quorsel_third_party_notices(OUTPUT LINE_END LIBRARY...) writes OUTPUT with a header naming each
# library's Debian package, its source package and version, then each package's copyright file
# as Debian ships it (which holds the licence texts). LINE_END is LF or CRLF. The libraries are
# file names the compiler links (libc.a, crt2.o ...), found with -print-file-name.
#
# quorsel_built_using(VARIABLE LIBRARY...) sets VARIABLE to the Debian packages' Built-Using field
# for those libraries: each source package with its exact version, "glibc (= 2.36-9), ...";
# empty where dpkg-query is missing.

# The Debian packages that hold the libraries, each once, into the variable named packages_out;
# where dpkg-query is missing, the libraries' paths.
function(quorsel_library_packages packages_out)
  find_program(QUORSEL_DPKG_QUERY dpkg-query)
  set(packages "")
  foreach(library IN LISTS ARGN)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} links no ${library}, whose licence notice is to be shipped.")
    endif()
    file(REAL_PATH "${path}" path)
    if(NOT QUORSEL_DPKG_QUERY)
      list(APPEND packages "${path}")
      continue()
    endif()
    execute_process(COMMAND ${QUORSEL_DPKG_QUERY} -S "${path}" OUTPUT_VARIABLE owner RESULT_VARIABLE failed
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(failed OR NOT owner MATCHES "^([^:, ]+)(:[^:, ]+)?: ")
      message(FATAL_ERROR "No Debian package holds ${path} (${library}): its licence notice cannot be found.")
    endif()
    list(APPEND packages ${CMAKE_MATCH_1})
  endforeach()
  list(REMOVE_DUPLICATES packages)
  set(${packages_out} "${packages}" PARENT_SCOPE)
endfunction()

function(quorsel_built_using variable)
  quorsel_library_packages(packages ${ARGN})
  set(sources "")
  if(QUORSEL_DPKG_QUERY)
    foreach(package IN LISTS packages)
      execute_process(COMMAND ${QUORSEL_DPKG_QUERY} -W "-f=\${source:Package} (= \${source:Version})" ${package}
                      OUTPUT_VARIABLE source COMMAND_ERROR_IS_FATAL ANY)
      list(APPEND sources "${source}")
    endforeach()
    list(REMOVE_DUPLICATES sources)
  endif()
  list(JOIN sources ", " built_using)
  set(${variable} "${built_using}" PARENT_SCOPE)
endfunction()

function(quorsel_third_party_notices output line_end)
  quorsel_library_packages(packages ${ARGN})
  if(NOT QUORSEL_DPKG_QUERY)
    # Not on Debian: the notices name the libraries alone, and the build says what it lacks.
    message(WARNING "The licence texts of the linked-in libraries are taken from their Debian packages, "
                    "with dpkg-query (Debian's dpkg), which is missing: ${output} names the libraries alone.")
  endif()

  set(listing "")
  set(texts "")
  set(copyrights_seen "")
  foreach(package IN LISTS packages)
    if(NOT QUORSEL_DPKG_QUERY)
      string(APPEND listing "- ${package}, whose licence is its own distribution's\n")
      continue()
    endif()
    execute_process(COMMAND ${QUORSEL_DPKG_QUERY} -W "-f=\${source:Package} \${source:Version}" ${package}
                    OUTPUT_VARIABLE source COMMAND_ERROR_IS_FATAL ANY)
    set(copyright /usr/share/doc/${package}/copyright)
    if(NOT EXISTS ${copyright})
      message(FATAL_ERROR "${package} has no ${copyright}.")
    endif()
    file(REAL_PATH ${copyright} real_copyright)
    string(APPEND listing "- ${package}, from the source package ${source}\n")
    # Packages of one source share one copyright file: it is given once.
    if(NOT real_copyright IN_LIST copyrights_seen)
      list(APPEND copyrights_seen ${real_copyright})
      file(READ ${real_copyright} text)
      string(APPEND texts "\n\n======== ${copyright} (Debian's ${package})\n\n${text}")
    endif()
  endforeach()

  set(QUORSEL_NOTICE_PACKAGES "${listing}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/third-party-notices.in ${output}.header @ONLY)
  file(READ ${output}.header header)
  file(REMOVE ${output}.header)
  set(notices "${header}${texts}")
  if(line_end STREQUAL "CRLF")
    string(REPLACE "\r\n" "\n" notices "${notices}")
    string(REPLACE "\n" "\r\n" notices "${notices}")
  endif()
  file(WRITE ${output} "${notices}")
endfunction()
