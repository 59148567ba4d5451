// The version-resource services on real PE images: which resource they choose, what they copy,
// and how they fail on files that are not images or hold no version.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/image_format.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_services.h"

namespace {

using quorsel::testing::BuildImage;
using quorsel::testing::BuildVersionInfo;
using quorsel::testing::Bytes;
using quorsel::testing::FileVersionParts;
using quorsel::testing::ImageLayout;
using quorsel::testing::ImageSpec;
using quorsel::testing::kLanguageEnglishUs;
using quorsel::testing::kLanguageGerman;
using quorsel::testing::kLanguageNeutral;
using quorsel::testing::OtherResource;
using quorsel::testing::ReadVersion;
using quorsel::testing::ResourceSpec;
using quorsel::testing::TempDir;
using quorsel::testing::VersionParts;
using quorsel::testing::VersionRead;
using quorsel::testing::VersionSpec;
using quorsel::testing::WriteBytes;

namespace fmt = quorsel::testing::format;

constexpr DWORD kFixedFileInfoBytes = sizeof(VS_FIXEDFILEINFO);

// A product version unlike every file version here, so that the one is never taken for the other.
constexpr VersionParts kProductVersion{7, 7, 7, 7};

ResourceSpec Version(VersionParts file_version, std::uint32_t language, std::uint32_t name = 1) {
    return quorsel::testing::VersionResource(VersionSpec{file_version, kProductVersion}, language, name);
}

// Writes image to a file of its own and expects its version services to read parts from it,
// with the product version every image here carries.
void ExpectImageVersion(const Bytes& image, const VersionParts& parts) {
    const VersionRead read = quorsel::testing::ReadImageVersion(image);
    ASSERT_EQ(read.error, ERROR_SUCCESS);
    EXPECT_EQ(read.length, kFixedFileInfoBytes);
    EXPECT_EQ(read.record.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(FileVersionParts(read.record), parts);
    EXPECT_EQ(read.record.dwProductVersionMS, (DWORD{kProductVersion[0]} << 16) | kProductVersion[1]);
}

TEST(VersionResources, ReadBothImageFormatsOnEveryMachine) {
    const struct {
        bool pe32_plus;
        std::uint16_t machine;
    } formats[] = {
        {false, quorsel::testing::kMachineI386},
        {true, quorsel::testing::kMachineAmd64},
        {true, quorsel::testing::kMachineArm64},
    };
    for (const auto& format : formats) {
        ImageSpec spec;
        spec.pe32_plus = format.pe32_plus;
        spec.machine = format.machine;
        spec.resources = {Version({4, 3, 2, 1}, kLanguageEnglishUs)};
        SCOPED_TRACE(format.machine);
        ExpectImageVersion(BuildImage(spec), {4, 3, 2, 1});
    }
}

TEST(VersionResources, ChooseTheNameAndLanguageAsTheLoaderDoes) {
    const struct {
        const char* name;
        std::vector<ResourceSpec> resources;
        VersionParts chosen;
    } cases[] = {
        {"neutral before English",
         {Version({2, 0, 0, 0}, kLanguageEnglishUs), Version({1, 0, 0, 0}, kLanguageNeutral)},
         {1, 0, 0, 0}},
        {"English before others",
         {Version({3, 0, 0, 0}, kLanguageGerman), Version({2, 0, 0, 0}, kLanguageEnglishUs),
          Version({4, 0, 0, 0}, 1036)},
         {2, 0, 0, 0}},
        {"else the first", {Version({3, 0, 0, 0}, 1036), Version({5, 0, 0, 0}, kLanguageGerman)}, {5, 0, 0, 0}},
        {"name 1 where present",
         {Version({6, 0, 0, 0}, kLanguageEnglishUs, 1), Version({7, 0, 0, 0}, kLanguageEnglishUs, 0)},
         {6, 0, 0, 0}},
        {"among other types",
         {OtherResource(quorsel::testing::kResourceTypeIcon, 1, quorsel::testing::Pattern(64)),
          OtherResource(quorsel::testing::kResourceTypeString, 7, quorsel::testing::Pattern(64)),
          Version({1, 2, 3, 4}, kLanguageEnglishUs),
          OtherResource(quorsel::testing::kResourceTypeManifest, 1, quorsel::testing::Pattern(4000))},
         {1, 2, 3, 4}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ImageSpec spec;
        spec.resources = test.resources;
        ExpectImageVersion(BuildImage(spec), test.chosen);
    }
}

// The platform finds a version resource under name 1 alone, and finds each ID by a binary
// search of its directory, which the format keeps in ascending order.
TEST(VersionResources, FindNoVersionWhereTheLoaderFindsNone) {
    // A directory's ID entries put out of order: the last moved to the front.
    const auto rotate_entries = [](Bytes& bytes, std::uint64_t directory, std::size_t count) {
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(directory + fmt::ResourceDirectory::kBytes);
        constexpr auto kEntryBytes = static_cast<std::ptrdiff_t>(fmt::ResourceDirectoryEntry::kBytes);
        std::rotate(first, first + kEntryBytes * static_cast<std::ptrdiff_t>(count - 1),
                    first + kEntryBytes * static_cast<std::ptrdiff_t>(count));
    };
    const struct {
        const char* name;
        std::vector<ResourceSpec> resources;
        std::map<std::uint32_t, std::string> strings;
        int rotated_directory;  // 0 none, 1 the root
        std::size_t rotated_entries;
        DWORD error;
    } cases[] = {
        {"names 2 and 5 only",
         {Version({8, 0, 0, 0}, kLanguageEnglishUs, 5), Version({9, 0, 0, 0}, kLanguageEnglishUs, 2)},
         {},
         0,
         0,
         ERROR_RESOURCE_NAME_NOT_FOUND},
        {"name 102 alone", {Version({8, 0, 0, 0}, kLanguageEnglishUs, 102)}, {}, 0, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"a string name alone",
         {Version({8, 0, 0, 0}, kLanguageEnglishUs, 300)},
         {{300, "VERSION"}},
         0,
         0,
         ERROR_RESOURCE_NAME_NOT_FOUND},
        {"the version type moved before the others",
         {OtherResource(quorsel::testing::kResourceTypeIcon, 1, quorsel::testing::Pattern(64)),
          OtherResource(quorsel::testing::kResourceTypeString, 7, quorsel::testing::Pattern(64)),
          OtherResource(10, 1, quorsel::testing::Pattern(64)), Version({1, 2, 3, 4}, kLanguageEnglishUs)},
         {},
         1,
         4,
         ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    TempDir dir;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ImageSpec spec;
        spec.resources = test.resources;
        spec.resource_strings = test.strings;
        ImageLayout layout;
        Bytes bytes = BuildImage(spec, &layout);
        if (test.rotated_directory == 1) {
            rotate_entries(bytes, layout.resource_section_raw, test.rotated_entries);
        }
        const std::string path = dir.File("image.dll");
        ASSERT_TRUE(WriteBytes(path, bytes));
        EXPECT_EQ(ReadVersion(path).error, test.error);
    }
}

// In order, the same directory is searched as the platform searches it: the neutral language
// before English wherever they lie, and name 1 among many.
TEST(VersionResources, FindTheWantedIdsAmongManyEntries) {
    std::vector<ResourceSpec> resources;
    for (std::uint32_t name = 1; name <= 40; ++name) {
        resources.push_back(Version({static_cast<std::uint16_t>(name), 0, 0, 0}, kLanguageEnglishUs, name));
    }
    for (const std::uint32_t language : {1025u, 1028u, 1031u, 1036u, 1040u, 2052u, 3082u}) {
        resources.push_back(Version({1, 0, 0, static_cast<std::uint16_t>(language)}, language, 1));
    }
    resources.push_back(Version({1, 0, 0, 0}, kLanguageNeutral, 1));
    ImageSpec spec;
    spec.resources = resources;
    ExpectImageVersion(BuildImage(spec), {1, 0, 0, 0});
}

TEST(VersionResources, FindTheTreeThroughTheDataDirectoryWhateverTheSectionName) {
    for (const char* section_name : {".rsrc", ".data", "", "RSRC$01"}) {
        ImageSpec spec;
        spec.pe32_plus = true;
        spec.resource_section_name = section_name;
        spec.resources = {Version({1, 0, 0, 1}, kLanguageNeutral)};
        SCOPED_TRACE(section_name);
        ExpectImageVersion(BuildImage(spec), {1, 0, 0, 1});
    }
}

TEST(VersionResources, ReadThousandsOfResourcesBesideTheVersion) {
    ImageSpec spec;
    for (std::uint32_t name = 1; name <= 3000; ++name) {
        spec.resources.push_back(
            OtherResource(quorsel::testing::kResourceTypeString, name, quorsel::testing::Pattern(8)));
    }
    spec.resources.push_back(Version({10, 20, 30, 40}, kLanguageEnglishUs));
    ExpectImageVersion(BuildImage(spec), {10, 20, 30, 40});
}

TEST(VersionResources, ReadAResourceSectionFarIntoASparseFile) {
    TempDir dir;
    ImageSpec spec = quorsel::testing::VersionedDll({2, 1, 0, 0});
    spec.padding_before_resources = std::uint64_t{3} << 30;  // resources beyond 3 GiB
    const std::string path = dir.File("large.dll");
    ASSERT_TRUE(quorsel::testing::WriteImageFile(path, spec));
    const VersionRead read = ReadVersion(path);
    ASSERT_EQ(read.error, ERROR_SUCCESS);
    EXPECT_EQ(FileVersionParts(read.record), (VersionParts{2, 1, 0, 0}));
}

// A block of the 32-bit format asks for the resource, a signature and as many bytes again, the
// room that its texts are converted into; a smaller block keeps that room and holds less of the
// resource.
TEST(VersionResources, SizeIsTheResourceDataWithItsRoomAndASmallerBlockIsNeverOverrun) {
    TempDir dir;
    const std::string path = dir.File("image.dll");
    ASSERT_TRUE(WriteBytes(path, BuildImage(quorsel::testing::VersionedDll({1, 2, 3, 4}))));
    const Bytes version = BuildVersionInfo(VersionSpec{{1, 2, 3, 4}, {1, 2, 3, 4}});
    DWORD handle = 0;
    ASSERT_EQ(GetFileVersionInfoSizeA(path.c_str(), &handle), 2 * version.size() + 4);

    constexpr DWORD kValueEnd = fmt::VersionBlock::kFixedRecord + kFixedFileInfoBytes;
    constexpr auto with_room = [](DWORD bytes) { return 2 * bytes + 4; };
    const struct {
        DWORD block_size;
        BOOL query_succeeds;
        UINT value_length;
    } cases[] = {
        {with_room(static_cast<DWORD>(version.size())), TRUE, kFixedFileInfoBytes},
        {with_room(kValueEnd), TRUE, kFixedFileInfoBytes},
        {with_room(kValueEnd) - 1, TRUE, kFixedFileInfoBytes - 1},  // the record cut where the copy ends
        {static_cast<DWORD>(version.size()), TRUE, kFixedFileInfoBytes},
        {with_room(fmt::VersionBlock::kFixedRecord), FALSE, 0},
        {with_room(7), FALSE, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.block_size);
        // Guard bytes after the block show that nothing is written past it.
        std::vector<std::byte> block(test.block_size + 16, std::byte{0xEE});
        ASSERT_EQ(GetFileVersionInfoA(path.c_str(), handle, test.block_size, block.data()), TRUE);
        EXPECT_TRUE(std::all_of(block.begin() + test.block_size, block.end(),
                                [](std::byte value) { return value == std::byte{0xEE}; }));
        LPVOID value = nullptr;
        UINT length = 0;
        EXPECT_EQ(VerQueryValueA(block.data(), "\\", &value, &length), test.query_succeeds);
        if (test.query_succeeds == TRUE) {
            EXPECT_EQ(length, test.value_length);
            EXPECT_EQ(static_cast<std::byte*>(value), block.data() + fmt::VersionBlock::kFixedRecord);
        }
    }
    std::byte tiny[with_room(6) - 1]{};
    EXPECT_EQ(GetFileVersionInfoA(path.c_str(), handle, sizeof tiny, tiny), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(VersionResources, FailWithACodeOnFilesWithoutAVersion) {
    TempDir dir;
    ImageSpec no_resources;
    ImageSpec other_types;
    other_types.resources = {OtherResource(quorsel::testing::kResourceTypeManifest, 1, quorsel::testing::Pattern(64))};
    const struct {
        const char* name;
        Bytes bytes;
        DWORD error;
    } cases[] = {
        {"empty file", {}, ERROR_BAD_EXE_FORMAT},
        {"text file", Bytes(300, std::byte{'t'}), ERROR_BAD_EXE_FORMAT},
        {"MZ alone", Bytes{std::byte{'M'}, std::byte{'Z'}}, ERROR_BAD_EXE_FORMAT},
        {"no resources", BuildImage(no_resources), ERROR_RESOURCE_DATA_NOT_FOUND},
        {"other resources only", BuildImage(other_types), ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string path = dir.File("file");
        ASSERT_TRUE(WriteBytes(path, test.bytes));
        EXPECT_EQ(ReadVersion(path).error, test.error);
    }
    EXPECT_EQ(ReadVersion(dir.File("missing")).error, ERROR_FILE_NOT_FOUND);
}

TEST(VersionResources, RefuseEverythingButRegularFilesWithoutBlocking) {
    TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO with no writer, a device that never ends, one that blocks, and a directory.
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/tty"), dir.Path()}) {
        SCOPED_TRACE(path);
        EXPECT_NE(ReadVersion(path).error, ERROR_SUCCESS);
    }
}

// Cuts and damage that a reader must survive: each read fails with a code, never with a
// wrong record.
TEST(VersionResources, FailOnTruncatedAndDamagedImages) {
    ImageLayout layout;
    const Bytes whole = BuildImage(quorsel::testing::VersionedDll({1, 2, 3, 4}), &layout);
    TempDir dir;
    const std::string path = dir.File("image.dll");
    const std::uint64_t version_end =
        layout.version_data + BuildVersionInfo(VersionSpec{{1, 2, 3, 4}, {1, 2, 3, 4}}).size();
    for (std::uint64_t length = 0; length < version_end; length += 37) {
        ASSERT_TRUE(WriteBytes(path, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length))));
        SCOPED_TRACE(length);
        EXPECT_NE(ReadVersion(path).error, ERROR_SUCCESS);
    }

    const std::uint64_t tree = layout.resource_section_raw;
    // OffsetToData of a directory's first entry.
    constexpr std::uint64_t kFirstEntryOffsetToData =
        fmt::ResourceDirectory::kBytes + fmt::ResourceDirectoryEntry::OffsetToData;
    auto damaged = [&whole](auto change) {
        Bytes bytes = whole;
        change(bytes);
        return bytes;
    };
    const struct {
        const char* name;
        Bytes bytes;
        DWORD error;
    } cases[] = {
        {"e_lfanew past the end",
         damaged([](Bytes& b) { quorsel::testing::PutU32(b, fmt::DosHeader::e_lfanew, 0xFFFFFFF0); }),
         ERROR_BAD_EXE_FORMAT},
        {"resource RVA outside every section",
         damaged([&](Bytes& b) { quorsel::testing::PutU32(b, layout.resource_directory_entry, 0x7FFFF000); }),
         ERROR_INVALID_DATA},
        {"type directory pointing at the root", damaged([&](Bytes& b) {
             quorsel::testing::PutU32(b, tree + kFirstEntryOffsetToData, fmt::ResourceDirectoryEntry::kHighBit);
         }),
         ERROR_RESOURCE_NAME_NOT_FOUND},
        {"name directory pointing at itself", damaged([&](Bytes& b) {
             quorsel::testing::PutU32(b, tree + layout.version_type_directory + kFirstEntryOffsetToData,
                                      fmt::ResourceDirectoryEntry::kHighBit | layout.version_type_directory);
         }),
         ERROR_INVALID_DATA},
        {"data entry past the end of the file", damaged([&](Bytes& b) {
             quorsel::testing::PutU32(b, tree + layout.version_data_entry, layout.resource_section_rva + 0x100000);
         }),
         ERROR_INVALID_DATA},
        {"data size 0", damaged([&](Bytes& b) {
             quorsel::testing::PutU32(b, tree + layout.version_data_entry + fmt::ResourceDataEntry::Size, 0);
         }),
         ERROR_INVALID_DATA},
        {"value length 0", damaged([&](Bytes& b) {
             quorsel::testing::PutU16(b, layout.version_data + fmt::VersionBlock::wValueLength, 0);
         }),
         ERROR_SUCCESS},
        // The platform reads a root whose value is not binary as text and hands back bytes
        // converted from it, which are no record of the file's. (A wType whose low byte is
        // printable makes it a 16-bit block: see ne_image_test.cpp.)
        {"a root of text",
         damaged([&](Bytes& b) { quorsel::testing::PutU16(b, layout.version_data + fmt::VersionBlock::wType, 1); }),
         ERROR_INVALID_DATA},
        {"value shorter than the record", damaged([&](Bytes& b) {
             quorsel::testing::PutU16(b, layout.version_data + fmt::VersionBlock::wValueLength, 20);
         }),
         ERROR_SUCCESS},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(WriteBytes(path, test.bytes));
        const VersionRead read = ReadVersion(path);
        EXPECT_EQ(read.error, test.error);
        if (read.error == ERROR_SUCCESS) {
            EXPECT_LT(read.length, kFixedFileInfoBytes);  // the command then falls back to the times
        }
    }
}

// The platform reads the fixed record from the resource's data whatever the root's header and
// key say, so a damaged wLength, wValueLength or key still gives the record.
TEST(VersionResources, ReadTheRecordWhateverTheRootsHeaderAndKeySay) {
    ImageLayout layout;
    const Bytes whole = BuildImage(quorsel::testing::VersionedDll({1, 2, 3, 4}), &layout);
    const struct {
        const char* name;
        std::uint64_t offset;  // in the root block
        std::uint16_t value;
    } cases[] = {
        {"root length 0", 0, 0},
        {"root length 0xFFFF", 0, 0xFFFF},
        {"value length 0xFFFF, cut at the block's end", 2, 0xFFFF},
        {"another key", 6, 'W'},
    };
    TempDir dir;
    const std::string path = dir.File("image.dll");
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Bytes bytes = whole;
        quorsel::testing::PutU16(bytes, layout.version_data + test.offset, test.value);
        ASSERT_TRUE(WriteBytes(path, bytes));
        const VersionRead read = ReadVersion(path);
        ASSERT_EQ(read.error, ERROR_SUCCESS);
        EXPECT_GE(read.length, kFixedFileInfoBytes);
        EXPECT_EQ(quorsel::testing::FileVersionParts(read.record), (VersionParts{1, 2, 3, 4}));
    }
}

}  // namespace
