# The one rule by which quorsel-info (and the programs beside it) show text they did not write:
# escaped in plain lines, strict UTF-8 in JSON.
add_library(quorsel_output STATIC output/untrusted_text.cpp)
target_include_directories(quorsel_output PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
