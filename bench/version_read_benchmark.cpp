// Times ReadFileVersion on a small DLL, a DLL of real size, a sparse 2 GiB image with its
// resource section at the end and a DLL with thousands of resources, and counts the reads each
// call makes of the file: the positioned reads are counted on their way to the C library. The
// same lookup made by the image reader straight from the file, without the read windows that
// the version services put in between, shows what the windows save.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_images.h"
#include "command/compare.h"
#include "platform/version/image_source.h"
#include "platform/version/version_block.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_services.h"

namespace {

std::uint64_t reads_made = 0;
std::uint64_t bytes_read = 0;

}  // namespace

// The link routes the product's positioned reads here (--wrap=pread64, the name that pread has
// where off_t is 64 bits wide, as the build makes it everywhere): the count is of the reads the
// version services really make, in the very calls being timed.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the names --wrap gives
extern "C" ssize_t __real_pread64(int fd, void* buffer, size_t count, off_t offset);
extern "C" ssize_t __wrap_pread64(int fd, void* buffer, size_t count, off_t offset) {
    const ssize_t got = __real_pread64(fd, buffer, count, offset);
    ++reads_made;
    if (got > 0) {
        bytes_read += static_cast<std::uint64_t>(got);
    }
    return got;
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

using quorsel::testing::FileVersionParts;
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

// Writes the image and checks that ReadFileVersion finds the version it was written with.
bool WriteAndCheck(BenchImage& image) {
    if (!quorsel::testing::WriteImageFile(image.path, image.spec)) {
        std::perror(image.path.c_str());
        return false;
    }
    struct stat status {};
    if (::stat(image.path.c_str(), &status) != 0) {
        static_cast<void>(std::fprintf(stderr, "%s: not written\n", image.path.c_str()));
        return false;
    }
    image.file_bytes = static_cast<std::uint64_t>(status.st_size);
    VS_FIXEDFILEINFO record{};
    if (const DWORD error = ReadFileVersion(image.path.c_str(), &record); error != ERROR_SUCCESS) {
        static_cast<void>(std::fprintf(stderr, "%s: ReadFileVersion failed with %u\n", image.path.c_str(), error));
        return false;
    }
    if (FileVersionParts(record) != kVersion) {
        static_cast<void>(std::fprintf(stderr, "%s: ReadFileVersion found the wrong version\n", image.path.c_str()));
        return false;
    }
    return true;
}

// ReadFileVersion's three steps made with the image reader over the file itself: the size of
// the block, its copy from the file opened again, and its root value.
DWORD ReadVersionWithoutWindows(const char* path, VS_FIXEDFILEINFO* record) {
    using quorsel::platform::FileImageSource;
    FileImageSource sized;
    DWORD size = 0;
    if (const DWORD error = quorsel::platform::OpenImageFile(path, &sized); error != ERROR_SUCCESS) {
        return error;
    }
    if (const DWORD error = quorsel::platform::GetVersionBlockSize(sized, &size); error != ERROR_SUCCESS) {
        return error;
    }
    std::vector<std::byte> block(size);
    FileImageSource copied;
    if (const DWORD error = quorsel::platform::OpenImageFile(path, &copied); error != ERROR_SUCCESS) {
        return error;
    }
    if (const DWORD error = quorsel::platform::CopyVersionBlock(copied, block); error != ERROR_SUCCESS) {
        return error;
    }
    quorsel::platform::RootValue value;
    if (const DWORD error = quorsel::platform::FindRootValue(block.data(), &value); error != ERROR_SUCCESS) {
        return error;
    }
    if (value.length < sizeof(VS_FIXEDFILEINFO)) {
        return ERROR_INVALID_DATA;
    }
    std::memcpy(record, block.data() + value.offset, sizeof(VS_FIXEDFILEINFO));
    return ERROR_SUCCESS;
}

using VersionRead = DWORD (*)(const char* path, VS_FIXEDFILEINFO* record);

void ReadVersion(benchmark::State& state, const BenchImage* image, VersionRead read) {
    VS_FIXEDFILEINFO record{};
    reads_made = 0;
    bytes_read = 0;
    for (auto _ : state) {
        const DWORD error = read(image->path.c_str(), &record);
        benchmark::DoNotOptimize(error);
        benchmark::DoNotOptimize(record);
        if (error != ERROR_SUCCESS || FileVersionParts(record) != kVersion) {
            state.SkipWithError("the version read failed");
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
    std::vector<BenchImage> images;
    images.push_back({"small_dll", quorsel::testing::VersionedDll(kVersion, true), {}, 0});
    images.push_back({"real_size_dll", quorsel::bench::RealSizeDll(kVersion, kRealSizeCodeBytes), {}, 0});
    images.push_back({"sparse_2GiB", quorsel::bench::RealSizeDll(kVersion, kLargeImageCodeBytes), {}, 0});
    images.push_back(
        {"4000_resources", quorsel::bench::CrowdedDll(kVersion, kRealSizeCodeBytes, kCrowdedResourceCount), {}, 0});
    for (BenchImage& image : images) {
        image.path = directory.File(image.name + ".dll");
        if (!WriteAndCheck(image)) {
            return 1;
        }
        benchmark::RegisterBenchmark(("ReadFileVersion/" + image.name).c_str(), ReadVersion, &image, &ReadFileVersion);
    }
    for (const BenchImage& image : images) {
        benchmark::RegisterBenchmark(("WithoutReadWindows/" + image.name).c_str(), ReadVersion, &image,
                                     &ReadVersionWithoutWindows);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
