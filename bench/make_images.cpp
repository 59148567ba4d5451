// Writes the pair of images that bench/process-benchmark compares: new.dll (2.0.0.0) and
// old.dll (1.9.9.9), DLLs of a real one's size with the resource section at the end.
#include <cstdio>
#include <string>
#include <utility>

#include "bench/bench_images.h"
#include "tests/support/pe_writer.h"

namespace {

using quorsel::testing::VersionParts;

constexpr std::uint64_t kCodeBytes = std::uint64_t{6} << 20;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        static_cast<void>(std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]));
        return 2;
    }
    const std::string directory = argv[1];
    for (const auto& [name, version] :
         {std::pair{"/new.dll", VersionParts{2, 0, 0, 0}}, std::pair{"/old.dll", VersionParts{1, 9, 9, 9}}}) {
        const std::string path = directory + name;
        if (!quorsel::testing::WriteImageFile(path, quorsel::bench::RealSizeDll(version, kCodeBytes))) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
