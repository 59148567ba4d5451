// Writes the pair of images that bench/process-benchmark compares: new.dll (2.0.0.0) and
// old.dll (1.9.9.9), DLLs of a real one's size with the resource section at the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bench/bench_images.h"
#include "tests/support/pe_writer.h"

namespace {

constexpr std::uint64_t kCodeBytes = std::uint64_t{6} << 20;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        static_cast<void>(std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]));
        return 2;
    }
    const std::string directory = argv[1];
    quorsel::testing::WriteImageFile(directory + "/new.dll", quorsel::bench::RealSizeDll({2, 0, 0, 0}, kCodeBytes));
    quorsel::testing::WriteImageFile(directory + "/old.dll", quorsel::bench::RealSizeDll({1, 9, 9, 9}, kCodeBytes));
    // The writer reports a failed write as a failure of the test that is not running here.
    return ::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed() ? 1 : 0;
}
