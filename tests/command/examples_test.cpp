// The sample files in examples/ are byte for byte what the image writer makes (the command
// tests check that they answer as their names say).
#include <gtest/gtest.h>

#include "tests/support/examples.h"

namespace {

const std::string kExamples = std::string(QUORSEL_SOURCE_DIR) + "/examples/";

TEST(Examples, AreWhatTheImageWriterMakes) {
    for (const quorsel::testing::ExampleFile& example : quorsel::testing::BuildExamples()) {
        EXPECT_EQ(quorsel::testing::ReadBytes(kExamples + example.name), example.bytes)
            << example.name << " is stale: rebuild it with quorsel_write_examples examples";
    }
}

}  // namespace
