# The manual page of one system, from the template man/quorsel.1: the version and the date filled
# in, and of its blocks between the lines ".\" {linux" or ".\" {windows" and ".\" }" only those of
# that system kept, without those lines.
function(quorsel_manual_page system output)
  file(READ ${PROJECT_SOURCE_DIR}/man/quorsel.1 page)
  if(system STREQUAL "windows")
    set(other "linux")
  else()
    set(other "windows")
  endif()
  # A block of the other system runs from a mark of its own to the next end mark, which no block
  # holds inside it: both marks become characters that no page holds, and what lies between goes.
  string(ASCII 1 other_start)
  string(ASCII 2 block_end)
  string(REPLACE "\n.\\\" {${other}\n" "\n${other_start}" page "${page}")
  string(REPLACE "\n.\\\" {${system}\n" "\n" page "${page}")
  string(REPLACE "\n.\\\" }\n" "\n${block_end}" page "${page}")
  string(REGEX REPLACE "${other_start}[^${block_end}]*${block_end}" "" page "${page}")
  string(REPLACE "${block_end}" "" page "${page}")
  file(CONFIGURE OUTPUT ${output} CONTENT "${page}" @ONLY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/man/quorsel.1)
endfunction()
