// The sample files in examples/ are what the image writer makes today, and answer as their
// names say.
#include <gtest/gtest.h>

#include "tests/support/examples.h"
#include "tests/support/run_command.h"

namespace {

const std::string kExamples = std::string(QUORSEL_SOURCE_DIR) + "/examples/";

TEST(Examples, AreWhatTheImageWriterMakes) {
    for (const quorsel::testing::ExampleFile& example : quorsel::testing::BuildExamples()) {
        EXPECT_EQ(quorsel::testing::ReadBytes(kExamples + example.name), example.bytes)
            << example.name << " is stale: rebuild it with quorsel_write_examples examples";
    }
}

TEST(Examples, CompareByTheirVersions) {
    const auto newer = kExamples + "app-2.0.0.0.dll";
    const auto older = kExamples + "app-1.9.9.9.dll";
    quorsel::testing::RunAndExpect({newer, older}, 1, "");
    quorsel::testing::RunAndExpect({older, newer}, 2, "");
    quorsel::testing::RunAndExpect({older, older}, 3, "");
}

}  // namespace
