// Feeds arbitrary bytes to the version services as the command calls them: each input is
// written to a file in a folder of the fuzzer's own, which the size query, the fill of a block of
// exactly that size and the root query then read, argument checks and the record's turn into
// the host's order included; then the same with a block cut short. Besides the sanitizers' own
// checks it stops on an answer outside the filled bytes, a short fill that disagrees with the
// whole one, an unexpected error code, or any heap allocation other than the version block.
#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include <optional>
#include <string>

#include "platform/unique_fd.h"
#include "platform/version/version_block.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_services.h"

namespace {

using quorsel::testing::CallVersionServices;
using quorsel::testing::VersionRead;

constexpr DWORD kVersionBlockHeaderBytes = quorsel::platform::VersionBlock::kHeaderBytes;
constexpr DWORD kLargestRootLength = 0xFFFF;

// The heap allocations made while an input runs, counted on the fuzzing thread only.
thread_local bool counting_allocations = false;
thread_local std::size_t allocation_count = 0;
thread_local std::size_t allocated_bytes = 0;

void CountAllocation(const volatile void* /*pointer*/, std::size_t size) {
    if (counting_allocations) {
        ++allocation_count;
        allocated_bytes += size;
    }
}

void IgnoreFree(const volatile void* /*pointer*/) {}

[[noreturn]] void Fail(const char* what) {
    static_cast<void>(std::fprintf(stderr, "version reader: %s\n", what));
    std::abort();
}

void Check(bool holds, const char* what) {
    if (!holds) {
        Fail(what);
    }
}

// The folder the inputs are written in, made once and removed at the end, and the input's file.
std::optional<quorsel::testing::TempDir> input_dir;
std::string input_path;

// Writes the input over the input file; false when it cannot be written whole.
bool WriteInput(std::span<const std::byte> input) {
    const quorsel::platform::UniqueFd fd(::open(input_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.IsOpen()) {
        return false;
    }
    std::size_t done = 0;
    while (done < input.size()) {
        const ssize_t wrote = ::write(fd.Get(), input.data() + done, input.size() - done);
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// A short block for this input: any length below the size asked for, chosen by a hash of the
// input so that mutations spread the cuts over the whole block.
DWORD ShortBlockSize(std::span<const std::byte> input, DWORD size) {
    std::uint64_t hash = 0xCBF29CE484222325;  // FNV-1a
    for (const std::byte value : input) {
        hash = (hash ^ std::to_integer<std::uint64_t>(value)) * 0x100000001B3;
    }
    return static_cast<DWORD>(hash % size);
}

bool IsReaderFailure(DWORD error) {
    switch (error) {
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_INVALID_DATA:
        case ERROR_RESOURCE_DATA_NOT_FOUND:
        case ERROR_RESOURCE_TYPE_NOT_FOUND:
        case ERROR_RESOURCE_NAME_NOT_FOUND:
        case ERROR_RESOURCE_LANG_NOT_FOUND:
            return true;
        default:
            return false;
    }
}

// What holds of every read that got as far as a fill: the size query cleared its handle, the
// block's own length is what was filled, and the answer lies inside that.
void CheckFill(const VersionRead& read) {
    Check(read.handle == 0, "the size query left its handle other than 0");
    Check(read.filled, "the fill failed where the size query succeeded");
    Check(read.filled_length == read.block_size, "the fill's length is not the bytes filled");
    if (read.error == ERROR_SUCCESS) {
        Check(read.value_in_block && read.value_offset >= kVersionBlockHeaderBytes,
              "the root value lies outside the filled block");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    if (__sanitizer_install_malloc_and_free_hooks(&CountAllocation, &IgnoreFree) == 0) {
        Fail("cannot watch the heap");
    }
    input_dir.emplace();
    input_path = input_dir->File("input");
    // The folder goes at the end of the run, however it ends but by a crash.
    static_cast<void>(std::atexit([] { input_dir.reset(); }));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
    if (!WriteInput(input)) {
        Fail("cannot write the input to its file");
    }
    allocation_count = 0;
    allocated_bytes = 0;
    counting_allocations = true;
    const VersionRead whole = CallVersionServices(input_path);
    VersionRead cut;
    if (whole.size != 0) {
        cut = CallVersionServices(input_path, ShortBlockSize(input, whole.size));
    }
    counting_allocations = false;

    Check(allocation_count == whole.allocations + cut.allocations &&
              allocated_bytes == whole.allocated_bytes + cut.allocated_bytes,
          "the reader allocated memory beyond the version block");
    if (whole.size == 0) {
        Check(IsReaderFailure(whole.error), "the size query failed with an unexpected code");
        return 0;
    }
    Check(whole.size >= kVersionBlockHeaderBytes && whole.size <= kLargestRootLength,
          "the size asked for is not a root block's length");
    Check(whole.error == ERROR_SUCCESS || IsReaderFailure(whole.error),
          "the version read failed with an unexpected code");
    CheckFill(whole);

    if (cut.block_size < kVersionBlockHeaderBytes) {
        Check(cut.error == ERROR_INSUFFICIENT_BUFFER, "a block too short for the header was filled");
        return 0;
    }
    Check(cut.error == ERROR_SUCCESS || IsReaderFailure(cut.error),
          "the read into a short block failed with an unexpected code");
    CheckFill(cut);
    // A short block that still holds the whole root value answers as the whole block does.
    if (whole.error == ERROR_SUCCESS && cut.block_size >= whole.value_offset + whole.length) {
        Check(cut.error == ERROR_SUCCESS && cut.value_offset == whole.value_offset &&
                  std::memcmp(&cut.record, &whole.record, sizeof whole.record) == 0,
              "a short block that holds the value answers otherwise");
    }
    if (cut.error == ERROR_SUCCESS) {
        Check(whole.error == ERROR_SUCCESS, "a short block was read where the whole one failed");
    }
    return 0;
}
