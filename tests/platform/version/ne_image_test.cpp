// The version-resource services on 16-bit NE images: which resource they choose, and the root
// value of both block formats, whatever kind of image the block came from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/damaged_images.h"
#include "tests/support/image_format.h"
#include "tests/support/ne_writer.h"
#include "tests/support/pe_writer.h"
#include "tests/support/version_services.h"

namespace {

using quorsel::testing::BlockFormat;
using quorsel::testing::Bytes;
using quorsel::testing::kNeTypeFont;
using quorsel::testing::kNeTypeFontDirectory;
using quorsel::testing::kNeTypeIcon;
using quorsel::testing::kNeTypeString;
using quorsel::testing::kNeTypeVersion;
using quorsel::testing::NeDamage;
using quorsel::testing::NeImageSpec;
using quorsel::testing::NeIntegerId;
using quorsel::testing::NeOtherResource;
using quorsel::testing::NeResourceSpec;
using quorsel::testing::NeVersionResource;
using quorsel::testing::Pattern;
using quorsel::testing::ReadImageVersion;
using quorsel::testing::VersionParts;
using quorsel::testing::VersionRead;
using quorsel::testing::VersionSpec;
namespace fmt = quorsel::testing::format;

// The length the root query must report, in bytes, for a block of either format.
constexpr DWORD kFixedFileInfoBytes = sizeof(VS_FIXEDFILEINFO);

// Wraps a version record as an NE resource. The ID defaults to 1, the one the services choose, so
// the rows name an ID just where they want another.
NeResourceSpec Version(VersionParts file_version, BlockFormat format = BlockFormat::SixteenBit,
                       std::uint16_t id = NeIntegerId(1)) {
    return NeVersionResource(VersionSpec{file_version}, format, id);
}

void ExpectReads(const VersionRead& read, const VersionParts& parts) {
    // A failed ASSERT leaves this helper but not the test that called it; the record is not looked
    // at after a failed read.
    ASSERT_EQ(read.error, ERROR_SUCCESS);
    EXPECT_EQ(read.length, kFixedFileInfoBytes);
    EXPECT_EQ(quorsel::testing::FileVersionParts(read.record), parts);
}

// The parameter is the format of the version block inside the NE image. The choice of resource
// must come out the same for both.
class NeVersionResources : public ::testing::TestWithParam<BlockFormat> {};

TEST_P(NeVersionResources, ReadResourceId1OfTheFirstVersionType) {
    const BlockFormat format = GetParam();
    const struct {
        const char* name;
        std::vector<NeResourceSpec> resources;
        // NE resource offsets count in units of two to the power of this shift: single bytes for
        // 0, 16 bytes for 4, 512 for 9 and 1 MiB for 20. A reader has to scale them in a type wide
        // enough for the last.
        std::uint16_t alignment_shift;
        VersionParts chosen;
    } cases[] = {
        {"alone", {Version({1, 2, 3, 4}, format)}, 4, {1, 2, 3, 4}},
        {"shift 0", {Version({1, 0, 0, 0}, format)}, 0, {1, 0, 0, 0}},
        {"shift 9",
         {NeOtherResource(kNeTypeIcon, NeIntegerId(1), Pattern(700)), Version({9, 0, 0, 0}, format)},
         9,
         {9, 0, 0, 0}},
        {"shift 20",
         {Version({20, 0, 0, 0}, format), NeOtherResource(kNeTypeString, NeIntegerId(7), Pattern(40))},
         20,
         {20, 0, 0, 0}},
        {"among other types",
         {NeOtherResource(kNeTypeIcon, NeIntegerId(1), Pattern(64)),
          NeOtherResource(kNeTypeString, NeIntegerId(7), Pattern(64)), Version({3, 3, 3, 3}, format),
          NeOtherResource(kNeTypeFont, NeIntegerId(1), Pattern(3000))},
         4,
         {3, 3, 3, 3}},
        {"ID 1 after ID 2",
         {Version({2, 0, 0, 0}, format, NeIntegerId(2)), Version({1, 0, 0, 0}, format)},
         4,
         {1, 0, 0, 0}},
        {"the first of two ID 1s", {Version({1, 0, 0, 1}, format), Version({1, 0, 0, 2}, format)}, 4, {1, 0, 0, 1}},
        {"after named types and resources",
         {NeResourceSpec{kNeTypeFontDirectory, 0, Pattern(30), "FONTDIR", ""},
          NeResourceSpec{kNeTypeVersion, 0, Pattern(90), "", "VERSION"}, Version({4, 0, 0, 0}, format)},
         4,
         {4, 0, 0, 0}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        NeImageSpec spec;
        spec.alignment_shift = test.alignment_shift;
        spec.resources = test.resources;
        ExpectReads(ReadImageVersion(quorsel::testing::BuildNeImage(spec)), test.chosen);
    }
    // An executable as well as a library, and whatever its target system.
    for (const std::uint8_t target_os : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{4}}) {
        SCOPED_TRACE(target_os);
        NeImageSpec spec = quorsel::testing::VersionedNeDll({5, 0, 0, target_os}, format);
        // The target system is also the last part of the expected version, so each pass looks for
        // a record of its own.
        spec.target_os = target_os;
        // Of the values 0, 1, 2 and 4, the even ones build a library and 1 builds an executable,
        // so both kinds are covered.
        spec.dll = target_os % 2 == 0;
        ExpectReads(ReadImageVersion(quorsel::testing::BuildNeImage(spec)), {5, 0, 0, target_os});
    }
}

TEST_P(NeVersionResources, FindNoVersionWhereThePlatformFindsNone) {
    const BlockFormat format = GetParam();
    // The code tells how far the search got. Without a version type it is the type that was not
    // found; with one that lacks the integer ID 1 it is the name. A resource known by a string
    // does not stand in for ID 1, and a type whose name is the text "16" is not the integer type
    // 16.
    const struct {
        const char* name;
        std::vector<NeResourceSpec> resources;
        DWORD error;
    } cases[] = {
        {"no resources", {}, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"other types only",
         {NeOtherResource(kNeTypeIcon, NeIntegerId(1), Pattern(64))},
         ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"ID 2 alone", {Version({1, 0, 0, 0}, format, NeIntegerId(2))}, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"IDs 2 and 5",
         {Version({2, 0, 0, 0}, format, NeIntegerId(2)), Version({5, 0, 0, 0}, format, NeIntegerId(5))},
         ERROR_RESOURCE_NAME_NOT_FOUND},
        {"a named version alone",
         {NeResourceSpec{kNeTypeVersion, 0, quorsel::testing::BuildVersionInfo16(VersionSpec{{1, 0, 0, 0}}), "",
                         "VS_VERSION_INFO"}},
         ERROR_RESOURCE_NAME_NOT_FOUND},
        {"the version under a type named 16",
         {NeResourceSpec{0, NeIntegerId(1), quorsel::testing::BuildVersionInfo16(VersionSpec{{1, 0, 0, 0}}), "16", ""}},
         ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        NeImageSpec spec;
        spec.resources = test.resources;
        // The search fails before any version block is read, so the error is all there is to
        // compare.
        EXPECT_EQ(ReadImageVersion(quorsel::testing::BuildNeImage(spec)).error, test.error);
    }
}

TEST_P(NeVersionResources, ReadTheRightVersionOrFailWithTheirCodeWhenDamaged) {
    // Each damage states the code to expect, which may be success: some changes leave the version
    // readable, and then it must be the right one.
    for (const NeDamage& damage : quorsel::testing::NeDamages()) {
        SCOPED_TRACE(damage.name);
        const VersionRead read = ReadImageVersion(quorsel::testing::DamagedNeImage(damage, GetParam()));
        EXPECT_EQ(quorsel::testing::RecordReadError(read), damage.error);
        // The record means something just after a successful read, so its version is compared in
        // that case alone.
        if (quorsel::testing::RecordReadError(read) == ERROR_SUCCESS) {
            EXPECT_EQ(quorsel::testing::FileVersionParts(read.record), quorsel::testing::kDamagedVersion);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothBlockFormats, NeVersionResources,
                         ::testing::Values(BlockFormat::SixteenBit, BlockFormat::ThirtyTwoBit), [](const auto& info) {
                             // GoogleTest puts this text into the test's name, which must be
                             // unique and made of letters, digits and underscores.
                             return info.param == BlockFormat::SixteenBit ? "SixteenBit" : "ThirtyTwoBit";
                         });

// The root query decides a block's format by the byte where the 32-bit format has wType and the
// 16-bit one its key: printable ASCII is a key. The value follows the key at the next multiple
// of 32 bits, whatever the key says.
TEST(VersionBlockFormats, FindTheRootValueOfEitherFormat) {
    const Bytes sixteen_bit = quorsel::testing::BuildVersionInfo16(VersionSpec{{1, 2, 3, 4}});
    const Bytes thirty_two_bit = quorsel::testing::BuildVersionInfo(VersionSpec{{1, 2, 3, 4}});
    // A 16-bit block whose key is the given bytes, the record after it.
    const auto with_key = [](const Bytes& key) {
        Bytes block;
        // The 16-bit header is two 16-bit fields, wLength and wValueLength. Writing the second
        // into the empty block makes it 4 bytes long, so the key appended next starts at offset 4.
        quorsel::testing::PutU16(block, fmt::VersionBlock::wValueLength, fmt::FixedFileInfo::kBytes);
        block.insert(block.end(), key.begin(), key.end());
        // Adds one byte for the terminator and rounds up to a multiple of 4, the new bytes being
        // zero. A key of one byte gives 4 + 1 + 1 = 6, rounded to 8; three bytes give exactly 8;
        // five give 10, rounded to 12.
        block.resize((block.size() + 1 + 3) / 4 * 4);  // the terminator and the padding
        const Bytes record = quorsel::testing::BuildFixedFileInfo(VersionSpec{{1, 2, 3, 4}});
        block.insert(block.end(), record.begin(), record.end());
        // Written last, since the total length is known just when the record is in place.
        quorsel::testing::PutU16(block, fmt::VersionBlock::wLength, static_cast<std::uint16_t>(block.size()));
        return block;
    };
    const auto key = [](std::initializer_list<std::uint8_t> characters) {
        Bytes bytes;
        for (const std::uint8_t character : characters) {
            bytes.push_back(static_cast<std::byte>(character));
        }
        return bytes;
    };
    // The key's first byte decides: 0x20 and 0x7F are the outermost values taken as a key, and
    // 0x1F and 0x80 lie just outside them. The empty key puts the value at 8 either way: 4 + 1
    // rounded up in the 16-bit format, and a 6-byte header with a 2-byte terminator in the 32-bit
    // one. Where found is FALSE the offset is not used.
    const struct {
        const char* name;
        Bytes block;
        BOOL found;
        std::uint64_t value_offset;
    } cases[] = {
        {"16-bit", sixteen_bit, TRUE, fmt::VersionBlock::kAnsiFixedRecord},
        {"32-bit", thirty_two_bit, TRUE, fmt::VersionBlock::kFixedRecord},
        {"a key of a space", with_key(key({0x20})), TRUE, 8},
        {"a key of three letters", with_key(key({'A', 'B', 'C'})), TRUE, 8},
        {"a key of DEL and four letters", with_key(key({0x7F, 'A', 'B', 'C', 'D'})), TRUE, 12},
        {"an empty key, which reads alike in both formats", with_key({}), TRUE, 8},
        // Not printable: a 32-bit block whose wType is not binary, which the platform converts.
        {"a key starting with 0x1F", with_key(key({0x1F, 'A', 'B'})), FALSE, 0},
        {"a key starting with 0x80", with_key(key({0x80, 'A', 'B'})), FALSE, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        LPVOID value = nullptr;
        UINT length = 0;
        ASSERT_EQ(VerQueryValueA(test.block.data(), "\\", &value, &length), test.found);
        if (test.found == TRUE) {
            // The query returns a pointer into the caller's block, not a copy, so the value can be
            // used for as long as the block lives.
            EXPECT_EQ(static_cast<const std::byte*>(value), test.block.data() + test.value_offset);
            EXPECT_EQ(length, kFixedFileInfoBytes);
            // Checks the expected offset against the block itself: the record's signature must
            // really stand there.
            EXPECT_EQ(quorsel::testing::U32At(test.block, test.value_offset), fmt::FixedFileInfo::kSignature);
        }
    }
}

// A PE image's resource may hold a block of either format: the platform reads the 16-bit one's
// record, and takes a 32-bit one whose wType is printable for a 16-bit one, reading its value
// after the one-letter key that wType's low byte then is.
TEST(VersionBlockFormats, ReadEitherFormatFromAPeImage) {
    // A 16-bit block under the usual version type and ID of a PE image, where a 32-bit block would
    // normally be.
    quorsel::testing::ImageSpec sixteen_bit;
    sixteen_bit.resources = {
        quorsel::testing::ResourceSpec{quorsel::testing::kResourceTypeVersion, 1, quorsel::testing::kLanguageEnglishUs,
                                       quorsel::testing::BuildVersionInfo16(VersionSpec{{7, 0, 0, 1}})}};
    ExpectReads(ReadImageVersion(quorsel::testing::BuildImage(sixteen_bit)), {7, 0, 0, 1});

    quorsel::testing::ImageLayout layout;
    // The layout receives the file offset of the version data, which the change below and the
    // expected values are counted from.
    Bytes letter_type = quorsel::testing::BuildImage(quorsel::testing::VersionedDll({1, 2, 3, 4}), &layout);
    // In little-endian order this writes the bytes 0x56 and 0x00 at offset 4 of the block, which
    // read as the key "V" and its terminator. The rest of the 32-bit block is left as it was.
    quorsel::testing::PutU16(letter_type, layout.version_data + fmt::VersionBlock::wType, 'V');
    const VersionRead read = ReadImageVersion(letter_type);
    // The read succeeds although the bytes at the value's place are no real version record: the
    // length still comes from the block's unchanged wValueLength.
    ASSERT_EQ(read.error, ERROR_SUCCESS);
    ASSERT_EQ(read.length, kFixedFileInfoBytes);
    // The value starts at 8: "V", its terminator, two bytes of padding. Its record is the key's
    // UTF-16 text, as the platform reads it.
    constexpr std::uint64_t kValueOffset = 8;
    // The 32-bit key VS_VERSION_INFO starts at offset 6 in UTF-16, so offset 8 falls on its second
    // letter. The signature is then the characters 'S' and '_', or 0x005F0053.
    EXPECT_EQ(read.record.dwSignature, quorsel::testing::U32At(letter_type, layout.version_data + kValueOffset));
    // The file version lies 8 bytes into the record, at offset 16 of the block, still inside the
    // key's text. Comparing it with the image's own bytes shows that the whole record was taken
    // from offset 8, not just its first field.
    EXPECT_EQ(
        read.record.dwFileVersionMS,
        quorsel::testing::U32At(letter_type, layout.version_data + kValueOffset + fmt::FixedFileInfo::dwFileVersionMS));
    EXPECT_EQ(
        read.record.dwFileVersionLS,
        quorsel::testing::U32At(letter_type, layout.version_data + kValueOffset + fmt::FixedFileInfo::dwFileVersionLS));
}

}  // namespace
