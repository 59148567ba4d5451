// Feeds arbitrary bytes to the version reader as the command's version read makes its calls:
// the size query, a block of exactly that size, the copy and the root query; then the same
// with a block cut short. Besides the sanitizers' own checks it stops on an answer outside the
// copied bytes, a short copy that disagrees with the whole one, an unexpected error code, or
// any heap allocation other than the version block itself.
#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "fuzz/version_read.h"
#include "platform/version/version_block.h"

namespace {

using quorsel::fuzzing::MemoryVersionRead;
using quorsel::fuzzing::ReadVersionFromMemory;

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

// What holds of every read that got as far as a copy: its own length is what was copied, and
// the answer lies inside that.
void CheckCopy(const MemoryVersionRead& read) {
    Check(read.copied, "the copy failed where the size query succeeded");
    Check(read.copied_length == read.block_size, "the copy's length is not the bytes copied");
    if (read.error == ERROR_SUCCESS || read.value_length != 0) {
        Check(read.value_offset >= kVersionBlockHeaderBytes && read.value_offset <= read.block_size &&
                  read.value_length <= read.block_size - read.value_offset,
              "the root value lies outside the copied block");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    if (__sanitizer_install_malloc_and_free_hooks(&CountAllocation, &IgnoreFree) == 0) {
        Fail("cannot watch the heap");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
    allocation_count = 0;
    allocated_bytes = 0;
    counting_allocations = true;
    const MemoryVersionRead whole = ReadVersionFromMemory(input);
    MemoryVersionRead cut;
    if (whole.size != 0) {
        cut = ReadVersionFromMemory(input, ShortBlockSize(input, whole.size));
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
    CheckCopy(whole);

    if (cut.block_size < kVersionBlockHeaderBytes) {
        Check(cut.error == ERROR_INSUFFICIENT_BUFFER, "a block too short for the header was filled");
        return 0;
    }
    Check(cut.error == ERROR_SUCCESS || IsReaderFailure(cut.error),
          "the read into a short block failed with an unexpected code");
    CheckCopy(cut);
    // A short block that still holds the whole root value answers as the whole block does.
    if (whole.error == ERROR_SUCCESS && cut.block_size >= whole.value_offset + whole.value_length) {
        Check(cut.error == ERROR_SUCCESS && cut.value_offset == whole.value_offset &&
                  std::memcmp(&cut.record, &whole.record, sizeof whole.record) == 0,
              "a short block that holds the value answers otherwise");
    }
    if (cut.error == ERROR_SUCCESS) {
        Check(whole.error == ERROR_SUCCESS, "a short block was read where the whole one failed");
    }
    return 0;
}
