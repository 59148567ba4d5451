# The release's date, which the manual page and the packages' changelogs carry (string(TIMESTAMP)
# reads SOURCE_DATE_EPOCH): the one given, else the time of the checkout's last commit, else
# that of the top CMakeLists.txt, which in a source release bears its commit's time as every
# file there does. Never the time of the build, so that two builds of one release agree.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(QUORSEL_RELEASE_EPOCH "")
  find_package(Git QUIET)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE QUORSEL_GIT_TOP OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" QUORSEL_SOURCE_TOP)
    if(QUORSEL_GIT_TOP AND QUORSEL_GIT_TOP STREQUAL QUORSEL_SOURCE_TOP)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE QUORSEL_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT QUORSEL_RELEASE_EPOCH MATCHES "^[0-9]+$")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt QUORSEL_RELEASE_EPOCH "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${QUORSEL_RELEASE_EPOCH})
endif()

# The date that the manual pages carry, once for every page.
string(TIMESTAMP QUORSEL_BUILD_DATE "%Y-%m-%d" UTC)
