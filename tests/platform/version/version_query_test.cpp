// The queries of a version block below its root: the translations and the texts, found by their
// names as the platform finds them, and handed back as the narrow query hands them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32.h"
#include "tests/support/ne_writer.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::testing::BlockFormat;
using quorsel::testing::Bytes;
using quorsel::testing::TempDir;
using quorsel::testing::VersionSpec;

constexpr DWORD kRoomSignatureBytes = 4;

// Texts that the conversion must carry whole: Latin letters of two bytes in UTF-8, CJK ones of
// three, and one past the basic plane, a surrogate pair in UTF-16 and four bytes in UTF-8.
const std::string kComments = "\xC3\x9Cn\xC3\xAF \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";

VersionSpec SpecWithTexts() {
    VersionSpec spec({1, 2, 3, 4}, {5, 6, 7, 8});
    spec.string_table_key = "040904B0";
    spec.strings = {{"Comments", kComments}, {"Empty", ""}};
    spec.translations = {{0x0409, 0x04B0}, {0x0407, 0x04E4}};
    return spec;
}

enum class Image { Pe, NeSixteenBit, NeThirtyTwoBit };

// Writes an image of kind with spec's version resource at path.
bool WriteImage(const std::string& path, Image kind, const VersionSpec& spec) {
    if (kind == Image::Pe) {
        quorsel::testing::ImageSpec image;
        image.resources.push_back(quorsel::testing::VersionResource(spec));
        return quorsel::testing::WriteImageFile(path, image);
    }
    quorsel::testing::NeImageSpec image;
    image.resources.push_back(quorsel::testing::NeVersionResource(
        spec, kind == Image::NeSixteenBit ? BlockFormat::SixteenBit : BlockFormat::ThirtyTwoBit));
    return quorsel::testing::WriteBytes(path, quorsel::testing::BuildNeImage(image));
}

// A block filled for path, of exactly the size the size query asks for (so that the sanitizers
// see a byte past it), and guard bytes after it in a vector of its own.
struct FilledBlock {
    std::vector<std::byte> bytes;
    std::uint16_t copied = 0;  // the block's own length once filled
};

bool Fill(const std::string& path, FilledBlock* block) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0) {
        return false;
    }
    block->bytes.assign(size, std::byte{0xEE});
    if (GetFileVersionInfoA(path.c_str(), handle, size, block->bytes.data()) == FALSE) {
        return false;
    }
    block->copied = static_cast<std::uint16_t>(std::to_integer<unsigned>(block->bytes[0]) |
                                               (std::to_integer<unsigned>(block->bytes[1]) << 8));
    return true;
}

std::string TextAt(const void* value, UINT length) { return {static_cast<const char*>(value), length}; }

TEST(VersionQuery, FindsTranslationsAndTextsByTheirNamesAsThePlatformDoes) {
    const std::string file_version("1.2.3.4\0", 8);
    const std::string translations("\x09\x04\xB0\x04\x07\x04\xE4\x04", 8);
    const std::string comments = kComments + std::string(1, '\0');
    const struct {
        const char* sub_block;
        BOOL found;
        std::string value;  // the bytes handed back, as many as the length says
    } cases[] = {
        {"\\VarFileInfo\\Translation", TRUE, translations},
        {"\\StringFileInfo\\040904B0\\FileVersion", TRUE, file_version},
        {"\\StringFileInfo\\040904B0\\ProductVersion", TRUE, std::string("5.6.7.8\0", 8)},
        {"\\stringfileinfo\\040904b0\\FILEVERSION", TRUE, file_version},
        {"StringFileInfo\\040904B0\\FileVersion", TRUE, file_version},
        {"\\\\StringFileInfo\\\\040904B0\\FileVersion\\", TRUE, file_version},
        {"\\StringFileInfo\\040904B0\\Comments", TRUE, comments},
        {"\\StringFileInfo\\040904B0\\Empty", TRUE, std::string(1, '\0')},
        {"\\StringFileInfo", TRUE, ""},  // a block with children has an empty value
        {"/StringFileInfo/040904B0/FileVersion", FALSE, ""},
        {"\\StringFileInfo\\040904B0\\FileVersio", FALSE, ""},
        {"\\StringFileInfo\\040904B0\\FileVersionX", FALSE, ""},
        {"\\StringFileInfo\\040904E4\\FileVersion", FALSE, ""},
        {"\\VarFileInfo\\Translation\\More", FALSE, ""},
    };
    for (const Image kind : {Image::Pe, Image::NeSixteenBit, Image::NeThirtyTwoBit}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const TempDir dir;
        const std::string path = dir.File("image.dll");
        ASSERT_TRUE(WriteImage(path, kind, SpecWithTexts()));
        FilledBlock block;
        ASSERT_TRUE(Fill(path, &block));
        const bool sixteen_bit = kind == Image::NeSixteenBit;
        EXPECT_EQ(block.bytes.size(), sixteen_bit ? block.copied : 2u * block.copied + kRoomSignatureBytes);
        for (const auto& test : cases) {
            SCOPED_TRACE(test.sub_block);
            LPVOID value = nullptr;
            UINT length = 0;
            ASSERT_EQ(VerQueryValueA(block.bytes.data(), test.sub_block, &value, &length), test.found);
            if (test.found == FALSE) {
                EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
                continue;
            }
            const auto* at = static_cast<const std::byte*>(value);
            ASSERT_GE(at, block.bytes.data());
            ASSERT_LE(at + length, block.bytes.data() + block.bytes.size());
            EXPECT_EQ(TextAt(value, length), test.value);
            // A text of the 32-bit format is converted into the room after the copy; the rest
            // is handed back where the block holds it.
            const bool converted = !sixteen_bit && test.value != translations;
            const auto offset = static_cast<std::size_t>(at - block.bytes.data());
            EXPECT_EQ(offset >= block.copied + kRoomSignatureBytes, converted);
        }
        // The root is named by backslashes alone, or by nothing.
        for (const char* root : {"\\", "", "\\\\"}) {
            LPVOID value = nullptr;
            UINT length = 0;
            EXPECT_EQ(VerQueryValueA(block.bytes.data(), root, &value, &length), TRUE) << root;
            EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO)) << root;
        }
    }
}

// A text whose conversion needs more bytes than the room holds from its place on is handed back
// with a length of 0, as the platform's is, and nothing is written past the block.
TEST(VersionQuery, HandsBackATextThatDoesNotFitItsRoomWithALengthOfZero) {
    std::string wide;
    for (int character = 0; character < 200; ++character) {
        wide += "\xE6\x97\xA5";  // three bytes in UTF-8, two in UTF-16
    }
    VersionSpec spec = SpecWithTexts();
    spec.strings = {{"Short", "ok"}, {"Wide", wide}};
    const TempDir dir;
    const std::string path = dir.File("image.dll");
    ASSERT_TRUE(WriteImage(path, Image::Pe, spec));
    FilledBlock block;
    ASSERT_TRUE(Fill(path, &block));
    const std::vector<std::byte> filled = block.bytes;
    LPVOID value = nullptr;
    UINT length = 7;
    ASSERT_EQ(VerQueryValueA(block.bytes.data(), "\\StringFileInfo\\040904B0\\Wide", &value, &length), TRUE);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(block.bytes, filled);  // nothing converted where the whole text does not fit
    ASSERT_EQ(VerQueryValueA(block.bytes.data(), "\\StringFileInfo\\040904B0\\Short", &value, &length), TRUE);
    EXPECT_EQ(TextAt(value, length), std::string("ok\0", 3));
}

// A block that is smaller than the size asked for keeps its room, and its texts stay within it;
// a block that the fill did not make (no signature after it) has no room and no texts.
TEST(VersionQuery, ConvertsOnlyWithinTheBlockThatTheFillWasGiven) {
    const TempDir dir;
    const std::string path = dir.File("image.dll");
    ASSERT_TRUE(WriteImage(path, Image::Pe, SpecWithTexts()));
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 200u);
    for (const DWORD short_size : {size - 1, size - 100, size / 2}) {
        SCOPED_TRACE(short_size);
        std::vector<std::byte> block(short_size + 16, std::byte{0xEE});
        ASSERT_EQ(GetFileVersionInfoA(path.c_str(), handle, short_size, block.data()), TRUE);
        for (const char* name : {"\\StringFileInfo\\040904B0\\Comments", "\\StringFileInfo\\040904B0\\FileVersion"}) {
            LPVOID value = nullptr;
            UINT length = 0;
            if (VerQueryValueA(block.data(), name, &value, &length) == TRUE) {
                EXPECT_LE(static_cast<std::byte*>(value) + length, block.data() + short_size) << name;
            }
        }
        EXPECT_TRUE(
            std::all_of(block.begin() + short_size, block.end(), [](std::byte b) { return b == std::byte{0xEE}; }));
    }

    Bytes resource = quorsel::testing::BuildVersionInfo(SpecWithTexts());
    resource.resize(2 * resource.size() + kRoomSignatureBytes);
    LPVOID value = nullptr;
    UINT length = 0;
    EXPECT_EQ(VerQueryValueA(resource.data(), "\\StringFileInfo\\040904B0\\FileVersion", &value, &length), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_EQ(VerQueryValueA(resource.data(), "\\VarFileInfo\\Translation", &value, &length), TRUE);
    EXPECT_EQ(length, 8u);
}

// Damaged children, walked as the platform walks them (as measured under Wine): each child is
// stepped over by its wLength, whatever it is, and one of wLength 0 ends the walk; a child is
// found by its key and its value read whatever its own wLength and its parent's say; the root's
// own wLength bounds the walk; and a value is cut only at the end of the copied block.
TEST(VersionQuery, WalksDamagedChildrenAsThePlatformDoes) {
    const Bytes resource = quorsel::testing::BuildVersionInfo(SpecWithTexts());
    const auto find = [&resource](std::u16string_view key) {
        for (std::size_t offset = 0; offset + 2 * key.size() <= resource.size(); offset += 2) {
            bool same = true;
            for (std::size_t index = 0; index < key.size() && same; ++index) {
                same = quorsel::testing::U16At(resource, offset + 2 * index) == key[index];
            }
            if (same) {
                return offset - 6;  // the key follows wLength, wValueLength and wType
            }
        }
        return std::size_t{0};
    };
    const std::size_t string_table = find(u"040904B0");
    const std::size_t file_version = find(u"FileVersion");
    const std::size_t product_version = find(u"ProductVersion");
    const std::size_t var_file_info = find(u"VarFileInfo");
    const std::size_t translation = find(u"Translation");
    ASSERT_NE(file_version, 0u);
    ASSERT_NE(translation, 0u);
    constexpr std::size_t kWLength = 0;
    constexpr std::size_t kWValueLength = 2;
    constexpr std::size_t kWType = 4;
    // wType of FileVersion made the distance from it to ProductVersion: read as the wLength of a
    // child that a short FileVersion's step lands on, it steps on to ProductVersion.
    const auto to_product_version = static_cast<std::uint16_t>(product_version - (file_version + kWType));
    const struct {
        const char* name;
        std::vector<std::pair<std::size_t, std::uint16_t>> patches;  // offset in the resource, value
        const char* sub_block;
        BOOL found;
        UINT length;
    } cases[] = {
        {.name = "a child of wLength 0 is found by its key",
         .patches = {{file_version + kWLength, 0}},
         .sub_block = "\\StringFileInfo\\040904B0\\FileVersion",
         .found = TRUE,
         .length = 8},
        {.name = "a child of wLength 0 ends the walk",
         .patches = {{file_version + kWLength, 0}},
         .sub_block = "\\StringFileInfo\\040904B0\\ProductVersion",
         .found = FALSE,
         .length = 0},
        {.name = "a child of wLength 1 is stepped over",
         .patches = {{file_version + kWLength, 1}, {file_version + kWType, to_product_version}},
         .sub_block = "\\StringFileInfo\\040904B0\\ProductVersion",
         .found = TRUE,
         .length = 8},
        {.name = "a child of wLength 4 is stepped over",
         .patches = {{file_version + kWLength, 4}, {file_version + kWType, to_product_version}},
         .sub_block = "\\StringFileInfo\\040904B0\\ProductVersion",
         .found = TRUE,
         .length = 8},
        {.name = "a child of wLength 5 steps to the next multiple of 32 bits, into its key",
         .patches = {{file_version + kWLength, 5}, {file_version + kWType, to_product_version}},
         .sub_block = "\\StringFileInfo\\040904B0\\ProductVersion",
         .found = FALSE,
         .length = 0},
        {.name = "a child that runs past its parent's end is found whole",
         .patches = {{string_table + kWLength, static_cast<std::uint16_t>(file_version - string_table + 8)}},
         .sub_block = "\\StringFileInfo\\040904B0\\FileVersion",
         .found = TRUE,
         .length = 8},
        {.name = "a child that begins past its parent's end is not found",
         .patches = {{string_table + kWLength, static_cast<std::uint16_t>(file_version - string_table + 8)}},
         .sub_block = "\\StringFileInfo\\040904B0\\ProductVersion",
         .found = FALSE,
         .length = 0},
        {.name = "a key that ends its node's wLength leaves its value whole",
         .patches = {{file_version + kWLength, 30}},
         .sub_block = "\\StringFileInfo\\040904B0\\FileVersion",
         .found = TRUE,
         .length = 8},
        {.name = "a text that runs past its node is read on, into the next",
         .patches = {{file_version + kWValueLength, 20}},
         .sub_block = "\\StringFileInfo\\040904B0\\FileVersion",
         .found = TRUE,
         .length = 20},
        {.name = "a text that runs past the copy is found, of length 0",
         .patches = {{file_version + kWValueLength, 0x7FFF}},
         .sub_block = "\\StringFileInfo\\040904B0\\FileVersion",
         .found = TRUE,
         .length = 0},
        {.name = "a binary value longer than the copy is cut at its end",
         .patches = {{translation + kWValueLength, 0xFFFF}},
         .sub_block = "\\VarFileInfo\\Translation",
         .found = TRUE,
         .length = 8},
        {.name = "the root's own wLength bounds the walk",
         .patches = {{kWLength, static_cast<std::uint16_t>(var_file_info)}},
         .sub_block = "\\VarFileInfo\\Translation",
         .found = FALSE,
         .length = 0},
        {.name = "but not the root's value or the texts before its end",
         .patches = {{kWLength, static_cast<std::uint16_t>(var_file_info)}},
         .sub_block = "\\StringFileInfo\\040904B0\\ProductVersion",
         .found = TRUE,
         .length = 8},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Bytes damaged = resource;
        for (const auto& [offset, value] : test.patches) {
            quorsel::testing::PutU16(damaged, offset, value);
        }
        quorsel::testing::ImageSpec image;
        image.resources.push_back(
            quorsel::testing::ResourceSpec{quorsel::testing::kResourceTypeVersion, 1, 1033, damaged});
        const TempDir dir;
        const std::string path = dir.File("image.dll");
        ASSERT_TRUE(quorsel::testing::WriteImageFile(path, image));
        FilledBlock block;
        ASSERT_TRUE(Fill(path, &block));
        LPVOID value = nullptr;
        UINT length = 0;
        const BOOL found = VerQueryValueA(block.bytes.data(), test.sub_block, &value, &length);
        EXPECT_EQ(found, test.found);
        if (found == TRUE && test.found == TRUE) {
            EXPECT_EQ(length, test.length);
            EXPECT_LE(static_cast<std::byte*>(value) + length, block.bytes.data() + block.bytes.size());
        }
    }
}

}  // namespace
