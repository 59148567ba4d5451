// Reads of an image through page-sized windows: the same bytes as a direct read at every edge,
// a system call only on a miss, and nothing past the end of a file cut short after it was opened.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/version/image_source.h"
#include "tests/support/counting_source.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::platform::ImageSource;
using quorsel::platform::kReadWindowBytes;
using quorsel::platform::kReadWindowCount;
using quorsel::platform::MemoryImageSource;
using quorsel::platform::ReadWindows;
using quorsel::testing::Bytes;
using quorsel::testing::CountingSource;
using quorsel::testing::Pattern;

// Compares what ReadWindows returns with the bytes of the image, and counts the reads that reach
// the source beneath it. Each test stacks the windows on another source, be it memory, a counter
// or a real file, and reads through the ReadAt helper, which returns the error with the bytes. The
// windows keep what they loaded, so the order of reads is part of each test: what one read finds
// depends on those before it.
struct ReadResult {
    DWORD error = ERROR_SUCCESS;
    Bytes bytes;
};

ReadResult ReadAt(ImageSource& source, std::uint64_t offset, std::size_t count) {
    ReadResult result;
    // The buffer's size is what tells the source how much to read, so it has to be set before the
    // call.
    result.bytes.resize(count);
    std::size_t bytes_read = 0;
    result.error = source.ReadAt(offset, result.bytes, &bytes_read);
    // Cutting the buffer to what was read makes a comparison of bytes check the count as well: 100
    // bytes asked for 20 before the end leave 20. After an error nothing is left, so the zeros of
    // an unfilled buffer can't pass for data.
    result.bytes.resize(result.error == ERROR_SUCCESS ? bytes_read : 0);
    return result;
}

TEST(ReadWindows, GiveTheBytesADirectReadGivesAtEveryEdge) {
    // The odd 100 bytes leave the image's end inside a window, so loads near it come up short.
    const Bytes image = Pattern(3 * kReadWindowBytes + 100);
    MemoryImageSource direct(image);
    const std::uint64_t end = image.size();
    const struct {
        const char* name;
        std::uint64_t offset;
        std::size_t count;
    } reads[] = {
        {"a header at the start", 0, 64},
        {"inside the window just loaded", 200, 40},
        {"the last byte of that window", kReadWindowBytes - 1, 1},
        {"across that window's end", kReadWindowBytes - 8, 16},
        {"a whole window's worth", 10, kReadWindowBytes},
        {"more than a window", 5, kReadWindowBytes + 1},
        {"up to the end of the image", end - 16, 16},
        {"across the end of the image", end - 10, 16},
        {"at the end of the image", end, 8},
        {"past the end of the image", end + 4096, 8},
        {"nothing at all", 300, 0},
        {"back in the first window", 100, 300},
    };
    MemoryImageSource backing(image);
    ReadWindows windowed(backing);
    EXPECT_EQ(windowed.Size(), direct.Size());
    // One ReadWindows serves the whole table, so later entries meet windows that earlier ones
    // loaded, and the last returns to the start after reads far beyond it.
    for (const auto& read : reads) {
        const ReadResult expected = ReadAt(direct, read.offset, read.count);
        const ReadResult got = ReadAt(windowed, read.offset, read.count);
        EXPECT_EQ(got.error, expected.error) << read.name;
        EXPECT_EQ(got.bytes, expected.bytes) << read.name;
    }
}

TEST(ReadWindows, ReachTheBackingOnlyOnAMiss) {
    const Bytes image = Pattern(1 << 20);
    MemoryImageSource memory(image);
    CountingSource counting(memory);
    ReadWindows windowed(counting);
    const std::uint64_t tree = 700000;  // far from the headers, as in a large image

    const struct {
        const char* name;
        std::uint64_t offset;
        std::size_t count;
        // The total since the test began, not the step's own reads: a value equal to the one
        // before means that the step was served from a window. A 16-byte read at tree +
        // kReadWindowBytes - 4 finds only its first 4 bytes in the tree's window and so costs a
        // read.
        std::size_t reads_after;
    } steps[] = {
        {"the headers load a window", 0, 64, 1},
        {"the section table is in it", 0x178, 80, 1},
        {"the tree's root loads another", tree, 16, 2},
        {"its entries are in that one", tree + 16, 40, 2},
        {"a subdirectory further on too", tree + 1200, 16, 2},
        {"the headers are still held", 0x188, 40, 2},
        {"a read across the window's end loads one", tree + kReadWindowBytes - 4, 16, 3},
        {"more than a window goes straight through", 90000, kReadWindowBytes + 1, 4},
    };
    for (const auto& step : steps) {
        const ReadResult got = ReadAt(windowed, step.offset, step.count);
        ASSERT_EQ(got.error, ERROR_SUCCESS) << step.name;
        EXPECT_EQ(got.bytes, Bytes(image.begin() + static_cast<std::ptrdiff_t>(step.offset),
                                   image.begin() + static_cast<std::ptrdiff_t>(step.offset + step.count)))
            << step.name;
        EXPECT_EQ(counting.reads, step.reads_after) << step.name;
    }

    // The least recently used window goes first: with the tree's root read last, reads in as
    // many new places as there are windows less one keep it and push out the headers.
    ASSERT_EQ(ReadAt(windowed, tree, 16).error, ERROR_SUCCESS);
    // The places lie three windows apart, so no two of them can share one. Starting at 1 gives
    // kReadWindowCount - 1 loads; one more would push out the tree's window too.
    for (std::size_t place = 1; place < kReadWindowCount; ++place) {
        ASSERT_EQ(ReadAt(windowed, 200000 + place * 3 * kReadWindowBytes, 16).error, ERROR_SUCCESS);
    }
    const std::size_t before = counting.reads;
    // The tree has to be checked before the headers, whose read is a miss and itself takes over a
    // window.
    ASSERT_EQ(ReadAt(windowed, tree + 16, 16).error, ERROR_SUCCESS);
    EXPECT_EQ(counting.reads, before);
    ASSERT_EQ(ReadAt(windowed, 0, 16).error, ERROR_SUCCESS);
    EXPECT_EQ(counting.reads, before + 1);
}

TEST(ReadWindows, EndWhereAFileCutShortSinceItWasOpenedEnds) {
    quorsel::testing::TempDir dir;
    const std::string path = dir.File("image");
    const Bytes image = Pattern(4 * kReadWindowBytes);
    ASSERT_TRUE(quorsel::testing::WriteBytes(path, image));
    quorsel::platform::FileImageSource file;
    ASSERT_EQ(quorsel::platform::OpenImageFile(path.c_str(), &file), ERROR_SUCCESS);
    const std::uint64_t cut = kReadWindowBytes + 300;
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);

    ReadWindows windowed(file);
    EXPECT_EQ(windowed.Size(), image.size());  // the size it had when it was opened

    // These 100 bytes end before the cut, which is 300 bytes into the second window's worth,
    // although a full window loaded from here would run past it.
    const ReadResult before_cut = ReadAt(windowed, kReadWindowBytes, 100);
    EXPECT_EQ(before_cut.error, ERROR_SUCCESS);
    EXPECT_EQ(before_cut.bytes, Bytes(image.begin() + kReadWindowBytes, image.begin() + kReadWindowBytes + 100));
    const ReadResult across_cut = ReadAt(windowed, cut - 20, 100);
    EXPECT_EQ(across_cut.error, ERROR_SUCCESS);
    EXPECT_EQ(across_cut.bytes, Bytes(image.begin() + static_cast<std::ptrdiff_t>(cut - 20),
                                      image.begin() + static_cast<std::ptrdiff_t>(cut)));
    // The offset is still below Size(), which keeps the old length, yet the file has nothing
    // there: the read succeeds with no bytes, as at an ordinary end.
    const ReadResult past_cut = ReadAt(windowed, cut + 100, 16);
    EXPECT_EQ(past_cut.error, ERROR_SUCCESS);
    EXPECT_TRUE(past_cut.bytes.empty());
}

}  // namespace
