// The reader's work and memory whatever an image claims: directories that claim huge counts
// are searched in a few reads, section tables are read through in small pieces, an NE resource
// table without an end is walked no further than real tables go, and every read goes into a
// small buffer of the reader's own or into the version block.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "platform/version/image_source.h"
#include "platform/version/version_block.h"
#include "tests/support/counting_source.h"
#include "tests/support/image_format.h"
#include "tests/support/ne_writer.h"
#include "tests/support/pe_writer.h"

namespace {

using quorsel::testing::BuildImage;
using quorsel::testing::Bytes;
using quorsel::testing::CountingSource;
using quorsel::testing::ImageLayout;
using quorsel::testing::ImageSpec;
using quorsel::testing::PutU16;
using quorsel::testing::PutU32;
namespace fmt = quorsel::testing::format;

// The Name of a resource directory's first entry.
constexpr std::uint64_t kFirstEntryName = fmt::ResourceDirectory::kBytes + fmt::ResourceDirectoryEntry::Name;

// A binary search of a directory of 131070 entries looks at no more than 17 of them, each in a
// page of its own at worst.
constexpr std::uint64_t kPageBytes = 4096;
constexpr std::uint64_t kSearchReads = 17;
// None of the reader's buffers is larger than the largest root block.
constexpr std::size_t kLargestReaderBuffer = 0x10000;

// An image in memory read as the version services read a file, through read windows, with
// what reaches the image counted below them.
struct CountedImage {
    explicit CountedImage(const Bytes& bytes) : memory(bytes), counting(memory), windows(counting) {}

    quorsel::platform::MemoryImageSource memory;
    CountingSource counting;
    quorsel::platform::ReadWindows windows;
};

// A versioned image whose resource section holds a megabyte of other data after the tree, room
// enough for a directory to claim 131070 entries there. The other resource's name and language
// are none the walk prefers, so that a directory that claims its entries finds none there.
Bytes LargeTree(ImageLayout* layout) {
    ImageSpec spec = quorsel::testing::VersionedDll({1, 2, 3, 4});
    spec.resources.push_back(quorsel::testing::OtherResource(quorsel::testing::kResourceTypeManifest, 2,
                                                             Bytes(0x100000, std::byte{'m'}),
                                                             quorsel::testing::kLanguageGerman));
    return BuildImage(spec, layout);
}

TEST(ReaderBounds, AValidImageTakesAFewSmallReads) {
    const Bytes image = BuildImage(quorsel::testing::VersionedDll({1, 2, 3, 4}));
    CountedImage counted(image);
    const CountingSource& counting = counted.counting;
    DWORD size = 0;
    ASSERT_EQ(quorsel::platform::GetVersionBlockSize(counted.windows, &size), ERROR_SUCCESS);
    EXPECT_LE(counting.reads, 3u);  // the headers, the resource tree, the version data
    EXPECT_LE(counting.largest_buffer, kLargestReaderBuffer);
}

// A directory that claims 65535 named and 65535 ID entries.
void ClaimEveryEntry(Bytes& bytes, std::uint64_t directory) {
    PutU16(bytes, directory + fmt::ResourceDirectory::NumberOfNamedEntries, 0xFFFF);
    PutU16(bytes, directory + fmt::ResourceDirectory::NumberOfIdEntries, 0xFFFF);
}

TEST(ReaderBounds, TreesClaimingHugeEntryCountsAreSearchedInAFewReads) {
    ImageLayout layout;
    const Bytes valid = LargeTree(&layout);
    const struct {
        const char* name;
        void (*change)(Bytes&, const ImageLayout&);
        DWORD error;
    } cases[] = {
        {"a root without the version type",
         [](Bytes& bytes, const ImageLayout& at) {
             ClaimEveryEntry(bytes, at.resource_section_raw);
             PutU32(bytes, at.resource_section_raw + kFirstEntryName, 17);  // the version type's ID
         },
         ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"a type directory without name 1",
         [](Bytes& bytes, const ImageLayout& at) {
             ClaimEveryEntry(bytes, at.resource_section_raw + at.version_type_directory);
             PutU32(bytes, at.resource_section_raw + at.version_type_directory + kFirstEntryName, 2);
         },
         ERROR_RESOURCE_NAME_NOT_FOUND},
        {"every directory on the way, none with a preferred language",
         [](Bytes& bytes, const ImageLayout& at) {
             ClaimEveryEntry(bytes, at.resource_section_raw);
             ClaimEveryEntry(bytes, at.resource_section_raw + at.version_type_directory);
             ClaimEveryEntry(bytes, at.resource_section_raw + at.version_name_directory);
             PutU32(bytes, at.resource_section_raw + at.version_name_directory + kFirstEntryName, 1036);
         },
         ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Bytes image = valid;
        test.change(image, layout);
        CountedImage counted(image);
        const CountingSource& counting = counted.counting;
        DWORD size = 0;
        EXPECT_EQ(quorsel::platform::GetVersionBlockSize(counted.windows, &size), test.error);
        // A directory claims 131070 entries, over a megabyte; the search reads a page for each
        // entry it looks at, besides the headers and the directories themselves, which take no
        // more than a couple of the reader's buffers.
        EXPECT_LE(counting.bytes_read, 3 * kSearchReads * kPageBytes + 2 * kLargestReaderBuffer);
        EXPECT_LE(counting.reads, 64u);
        EXPECT_LE(counting.largest_buffer, kLargestReaderBuffer);
    }
}

TEST(ReaderBounds, A65535SectionTableIsReadOnceThroughInSmallPieces) {
    ImageSpec spec = quorsel::testing::VersionedDll({1, 2, 3, 4});
    constexpr std::uint64_t kSectionTableBytes = std::uint64_t{65535} * 40;
    // Zeros after the tree, so that the table's tail is all empty sections and the file holds it.
    spec.resources.push_back(
        quorsel::testing::OtherResource(quorsel::testing::kResourceTypeManifest, 1, Bytes(kSectionTableBytes)));
    ImageLayout layout;
    Bytes image = BuildImage(spec, &layout);
    PutU16(image, layout.e_lfanew + fmt::NtHeaders::kFileHeader + fmt::FileHeader::NumberOfSections, 0xFFFF);
    PutU32(image, layout.resource_directory_entry, 0x1800);  // an RVA in no section
    CountedImage counted(image);
    const CountingSource& counting = counted.counting;
    DWORD size = 0;
    EXPECT_EQ(quorsel::platform::GetVersionBlockSize(counted.windows, &size), ERROR_INVALID_DATA);
    EXPECT_LE(counting.bytes_read, kSectionTableBytes + 0x2000);
    EXPECT_LE(counting.largest_buffer, kLargestReaderBuffer);
}

// An NE resource table ends where the header's next table begins, less than 64 KiB on: one
// that strings empty types together to its end, without the version type or a closing type,
// costs a walk through it and not through the rest of a large file.
TEST(ReaderBounds, AnNeResourceTableIsWalkedNoFurtherThanItsEnd) {
    quorsel::testing::NeImageLayout layout;
    Bytes image = quorsel::testing::BuildNeImage(quorsel::testing::NeImageSpec{}, &layout);
    constexpr std::uint64_t kLargestTableBytes = 0xFFFF;
    constexpr std::uint64_t kImageBytes = std::uint64_t{2} << 20;
    PutU16(image, layout.ne_header + fmt::NeHeader::ne_restab, 0xFFFF);
    const std::uint64_t first_type = layout.resource_table + fmt::NeResourceTable::kFirstType;
    image.resize(kImageBytes);
    for (std::uint64_t type = first_type; type + fmt::NeTypeInfo::kBytes <= image.size();
         type += fmt::NeTypeInfo::kBytes) {
        PutU16(image, type + fmt::NeTypeInfo::rtTypeID, quorsel::testing::kNeTypeIcon);
        PutU16(image, type + fmt::NeTypeInfo::rtResourceCount, 0);
    }
    CountedImage counted(image);
    DWORD size = 0;
    EXPECT_EQ(quorsel::platform::GetVersionBlockSize(counted.windows, &size), ERROR_INVALID_DATA);
    EXPECT_LE(counted.counting.bytes_read, layout.resource_table + kLargestTableBytes + kPageBytes);
    EXPECT_LE(counted.counting.largest_buffer, kLargestReaderBuffer);
}

TEST(ReaderBounds, TheCopyReadsNoMoreOfTheRootThanTheBlockHolds) {
    ImageLayout layout;
    const Bytes image = LargeTree(&layout);
    CountedImage sizing(image);
    DWORD size = 0;
    ASSERT_EQ(quorsel::platform::GetVersionBlockSize(sizing.windows, &size), ERROR_SUCCESS);
    for (const DWORD block_size : {size, size / 2, DWORD{16}}) {
        SCOPED_TRACE(block_size);
        Bytes block(block_size);
        CountedImage copying(image);
        ASSERT_EQ(quorsel::platform::CopyVersionBlock(copying.windows, block), ERROR_SUCCESS);
        // The copy finds the root again as the size query did, then reads what fits.
        EXPECT_LE(copying.counting.bytes_read, sizing.counting.bytes_read + block_size);
    }
}

}  // namespace
