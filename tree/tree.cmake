# quorsel-tree: a program of its own beside quorsel, from the same tree, on the same services and
# the same comparison, linked as quorsel is; its manual page is installed beside quorsel's.
# Its logic is a library of its own, which its tests of races call in their own process.
add_library(quorsel_tree_walk STATIC
  tree/tree.cpp
  tree/walk.cpp
  tree/pairs.cpp
  tree/lines.cpp)
target_link_libraries(quorsel_tree_walk PUBLIC quorsel_command quorsel_output)
target_compile_definitions(quorsel_tree_walk PRIVATE QUORSEL_VERSION="${PROJECT_VERSION}")
add_executable(quorsel_tree tree/main.cpp)
set_target_properties(quorsel_tree PROPERTIES OUTPUT_NAME quorsel-tree)
target_link_libraries(quorsel_tree PRIVATE quorsel_tree_walk)
if(WIN32)
  target_link_options(quorsel_tree PRIVATE -static)
elseif(QUORSEL_LINK_STATIC)
  target_link_options(quorsel_tree PRIVATE -static-pie)
elseif(CMAKE_CROSSCOMPILING)
  target_link_options(quorsel_tree PRIVATE -static-libstdc++ -static-libgcc -Wl,-z,relro)
endif()

# Installed beside quorsel: the program and its manual page, which carries the project's version
# and the build's date. The Windows zips carry the page as text (cmake/windows-package.cmake).
configure_file(man/quorsel-tree.1 man/quorsel-tree.1 @ONLY)
if(NOT WIN32)
  install(TARGETS quorsel_tree RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/quorsel-tree.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT command)
endif()
