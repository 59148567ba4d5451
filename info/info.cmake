# quorsel-info: a program of its own beside quorsel, from the same tree, on the same services,
# linked as quorsel is; its manual page is installed beside quorsel's.
add_executable(quorsel_info
  info/main.cpp
  info/info.cpp
  info/file_facts.cpp
  info/format.cpp)
set_target_properties(quorsel_info PROPERTIES OUTPUT_NAME quorsel-info)
target_link_libraries(quorsel_info PRIVATE quorsel_command quorsel_output)
target_compile_definitions(quorsel_info PRIVATE QUORSEL_VERSION="${PROJECT_VERSION}")
quorsel_link_program(quorsel_info)

# Installed beside quorsel: the program and its manual page, which carries the project's version
# and the release's date. The Windows zips carry the page as text (cmake/windows-package.cmake).
configure_file(man/quorsel-info.1 man/quorsel-info.1 @ONLY)
if(NOT WIN32)
  include(GNUInstallDirs)
  install(TARGETS quorsel_info RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/quorsel-info.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT command)
endif()
