# quorsel-info: a program of its own beside quorsel, from the same tree, on the same services,
# linked as quorsel is; its manual page is installed beside quorsel's.
add_executable(quorsel_info
  info/main.cpp
  info/info.cpp
  info/describe.cpp
  info/format.cpp)
set_target_properties(quorsel_info PROPERTIES OUTPUT_NAME quorsel-info)
target_link_libraries(quorsel_info PRIVATE quorsel_command)
target_compile_definitions(quorsel_info PRIVATE QUORSEL_VERSION="${PROJECT_VERSION}")
if(WIN32)
  target_link_options(quorsel_info PRIVATE -static)
elseif(QUORSEL_LINK_STATIC)
  target_link_options(quorsel_info PRIVATE -static-pie)
elseif(CMAKE_CROSSCOMPILING)
  target_link_options(quorsel_info PRIVATE -static-libstdc++ -static-libgcc -Wl,-z,relro)
endif()
