// The sample files shipped in examples/, as the image writer makes them.
#pragma once

#include <string>
#include <vector>

#include "tests/support/pe_writer.h"

namespace quorsel::testing {

struct ExampleFile {
    std::string name;
    Bytes bytes;
};

std::vector<ExampleFile> BuildExamples();

}  // namespace quorsel::testing
