// Times ReadFileVersion on a small DLL, a DLL of real size, a sparse 2 GiB image with its
// resource section at the end and a DLL with thousands of resources, and counts the reads each
// call makes of the file: the positioned reads are counted on their way to the C library.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_images.h"
#include "command/compare.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"

namespace {

std::uint64_t reads_made = 0;
std::uint64_t bytes_read = 0;

}  // namespace

// The link routes the product's pread calls here (--wrap=pread): the count is of the reads the
// version services really make, in the very calls being timed.
extern "C" ssize_t __real_pread(int fd, void* buffer, size_t count, off_t offset);
extern "C" ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t offset) {
    const ssize_t got = __real_pread(fd, buffer, count, offset);
    ++reads_made;
    if (got > 0) {
        bytes_read += static_cast<std::uint64_t>(got);
    }
    return got;
}

namespace {

using quorsel::testing::VersionParts;

constexpr std::uint64_t kRealSizeCodeBytes = std::uint64_t{6} << 20;
constexpr std::uint64_t kLargeImageCodeBytes = std::uint64_t{2} << 30;
constexpr std::uint32_t kCrowdedResourceCount = 4000;
constexpr VersionParts kVersion{4, 3, 2, 1};

struct BenchImage {
    std::string name;
    quorsel::testing::ImageSpec spec;
    std::string path;
    std::uint64_t file_bytes = 0;
};

VersionParts FileVersionParts(const VS_FIXEDFILEINFO& record) {
    return VersionParts{static_cast<std::uint16_t>(record.dwFileVersionMS >> 16),
                        static_cast<std::uint16_t>(record.dwFileVersionMS & 0xFFFF),
                        static_cast<std::uint16_t>(record.dwFileVersionLS >> 16),
                        static_cast<std::uint16_t>(record.dwFileVersionLS & 0xFFFF)};
}

// Writes the image and checks that ReadFileVersion finds the version it was written with.
bool WriteAndCheck(BenchImage& image) {
    quorsel::testing::WriteImageFile(image.path, image.spec);
    struct stat status {};
    if (::stat(image.path.c_str(), &status) != 0) {
        std::fprintf(stderr, "%s: not written\n", image.path.c_str());
        return false;
    }
    image.file_bytes = static_cast<std::uint64_t>(status.st_size);
    VS_FIXEDFILEINFO record{};
    if (const DWORD error = ReadFileVersion(image.path.c_str(), &record); error != ERROR_SUCCESS) {
        std::fprintf(stderr, "%s: ReadFileVersion failed with %u\n", image.path.c_str(), error);
        return false;
    }
    if (FileVersionParts(record) != kVersion) {
        std::fprintf(stderr, "%s: ReadFileVersion found the wrong version\n", image.path.c_str());
        return false;
    }
    return true;
}

void ReadVersion(benchmark::State& state, const BenchImage* image) {
    VS_FIXEDFILEINFO record{};
    reads_made = 0;
    bytes_read = 0;
    for (auto _ : state) {
        const DWORD error = ReadFileVersion(image->path.c_str(), &record);
        benchmark::DoNotOptimize(error);
        benchmark::DoNotOptimize(record);
        if (error != ERROR_SUCCESS) {
            state.SkipWithError("ReadFileVersion failed");
            break;
        }
    }
    using benchmark::Counter;
    state.counters["bytes_read"] = Counter(static_cast<double>(bytes_read), Counter::kAvgIterations);
    state.counters["preads"] = Counter(static_cast<double>(reads_made), Counter::kAvgIterations);
    state.counters["file_bytes"] =
        Counter(static_cast<double>(image->file_bytes), Counter::kDefaults, Counter::kIs1024);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const quorsel::testing::TempDir directory;
    if (directory.Path().empty()) {
        std::fprintf(stderr, "cannot make a temporary directory\n");
        return 1;
    }
    std::vector<BenchImage> images;
    images.push_back({"small_dll", quorsel::testing::VersionedDll(kVersion, true), {}, 0});
    images.push_back({"real_size_dll", quorsel::bench::RealSizeDll(kVersion, kRealSizeCodeBytes), {}, 0});
    images.push_back({"sparse_2GiB", quorsel::bench::RealSizeDll(kVersion, kLargeImageCodeBytes), {}, 0});
    images.push_back({"4000_resources",
                      quorsel::bench::CrowdedDll(kVersion, kRealSizeCodeBytes, kCrowdedResourceCount), {}, 0});
    for (BenchImage& image : images) {
        image.path = directory.File(image.name + ".dll");
        if (!WriteAndCheck(image)) {
            return 1;
        }
        benchmark::RegisterBenchmark(("ReadFileVersion/" + image.name).c_str(), ReadVersion, &image);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
