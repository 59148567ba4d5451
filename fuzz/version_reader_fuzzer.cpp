// Feeds arbitrary bytes to the version services as the command and quorsel-info call them: each
// input is written to a file in memory (memfd), which the size query, the fill of a block of
// exactly that size, the queries of the translations and texts and the root query then read by
// its path, argument checks, the texts' conversion and the record's turn into the host's order
// included; then the same with a block cut short. Besides the sanitizers' own checks it stops
// on an answer outside the filled bytes, a short fill that disagrees with the whole one, an
// unexpected error code, or any heap allocation other than the version block and the copy of it
// that the size query keeps for the fill.
#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/unique_fd.h"
#include "platform/version/image_layouts.h"
#include "platform/version/version_block.h"
#include "tests/support/version_services.h"

namespace {

using quorsel::testing::CallVersionServices;
using quorsel::testing::VersionRead;

constexpr DWORD kVersionBlockHeaderBytes = quorsel::platform::VsVersionInfo::kHeaderBytes;
constexpr DWORD kLargestRootLength = 0xFFFF;
constexpr DWORD kRoomSignatureBytes = quorsel::platform::VersionBlock::kTextRoomSignatureBytes;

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

// The input's file, in memory rather than on a disk, which a write to costs more than the
// input's run; the services open it by its path as any other file.
std::optional<quorsel::platform::UniqueFd> input_file;
std::string input_path;

// Writes the input over the input file; false when it cannot be written whole.
bool WriteInput(std::span<const std::byte> input) {
    const int fd = input_file->Get();
    if (::ftruncate(fd, 0) != 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < input.size()) {
        const ssize_t wrote = ::pwrite(fd, input.data() + done, input.size() - done, static_cast<off_t>(done));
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

// The bytes of the resource that a block of block_size holds: all of it that fits, and in the
// 32-bit format no more than leaves its signature and its room after it.
DWORD CopiedBytes(DWORD resource_bytes, bool sixteen_bit, DWORD block_size) {
    const DWORD fits =
        sixteen_bit ? block_size : (block_size < kRoomSignatureBytes ? 0 : (block_size - kRoomSignatureBytes) / 2);
    return std::min(fits, resource_bytes);
}

// What holds of every read that got as far as a fill: the size query cleared its handle, the
// block's own length is what was copied, and every answer lies inside the block.
void CheckFill(const VersionRead& read, DWORD resource_bytes, bool sixteen_bit) {
    Check(read.handle == 0, "the size query left its handle other than 0");
    Check(read.filled, "the fill failed where the size query succeeded");
    Check(read.filled_length == CopiedBytes(resource_bytes, sixteen_bit, read.block_size),
          "the fill's length is not the bytes copied");
    Check(read.values_in_block, "a value below the root lies outside the filled block");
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
    input_file.emplace(::memfd_create("quorsel-fuzz-input", MFD_CLOEXEC));
    if (!input_file->IsOpen()) {
        Fail("cannot make the input's file in memory");
    }
    input_path = "/proc/self/fd/" + std::to_string(input_file->Get());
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

    // Each size query that finds a block keeps a copy of it, of the size it answers, for the fill.
    const std::size_t kept_allocations = (whole.size != 0 ? 1 : 0) + (cut.size != 0 ? 1 : 0);
    const std::size_t kept_bytes = std::size_t{whole.size} + cut.size;
    Check(allocation_count == whole.allocations + cut.allocations + kept_allocations &&
              allocated_bytes == whole.allocated_bytes + cut.allocated_bytes + kept_bytes,
          "the reader allocated memory beyond the version block and the copy its size query keeps");
    if (whole.size == 0) {
        Check(IsReaderFailure(whole.error), "the size query failed with an unexpected code");
        return 0;
    }
    // The size is the resource's, or for the 32-bit format twice that and the signature.
    const bool sixteen_bit = whole.size == whole.filled_length;
    const DWORD resource_bytes = whole.filled_length;
    Check(sixteen_bit || whole.size == 2 * DWORD{resource_bytes} + kRoomSignatureBytes,
          "the size asked for is neither the resource's nor that with its room");
    Check(resource_bytes >= kVersionBlockHeaderBytes && resource_bytes <= kLargestRootLength,
          "the size asked for is not a root block's length");
    Check(whole.error == ERROR_SUCCESS || IsReaderFailure(whole.error),
          "the version read failed with an unexpected code");
    CheckFill(whole, resource_bytes, sixteen_bit);

    if (CopiedBytes(resource_bytes, sixteen_bit, cut.block_size) < kVersionBlockHeaderBytes) {
        Check(cut.error == ERROR_INSUFFICIENT_BUFFER, "a block too short for the header was filled");
        return 0;
    }
    Check(cut.error == ERROR_SUCCESS || IsReaderFailure(cut.error),
          "the read into a short block failed with an unexpected code");
    CheckFill(cut, resource_bytes, sixteen_bit);
    // A short block that still holds the whole root value answers as the whole block does.
    if (whole.error == ERROR_SUCCESS && cut.filled_length >= whole.value_offset + whole.length) {
        Check(cut.error == ERROR_SUCCESS && cut.value_offset == whole.value_offset &&
                  std::memcmp(&cut.record, &whole.record, sizeof whole.record) == 0,
              "a short block that holds the value answers otherwise");
    }
    if (cut.error == ERROR_SUCCESS) {
        Check(whole.error == ERROR_SUCCESS, "a short block was read where the whole one failed");
    }
    return 0;
}
