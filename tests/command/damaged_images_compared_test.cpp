// The command on damaged and crafted images, PE and NE: where the version still reads it decides, and
// where it does not the last-write times do, with nothing written either way.
#include <gtest/gtest.h>

#include <string>

#include "command/compare.h"
#include "tests/support/damaged_images.h"
#include "tests/support/files.h"
#include "tests/support/pe_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using quorsel::testing::Damage;

TEST(DamagedImagesCompared, ByVersionWhereItReadsElseByLastWriteTime) {
    const quorsel::testing::TempDir dir;
    const std::string damaged = dir.File("damaged.dll");
    const std::string reference = dir.File("reference.dll");
    for (const bool pe32_plus : {false, true}) {
        SCOPED_TRACE(pe32_plus ? "PE32+" : "PE32");
        // Older by its last-write time and newer by its version than any damaged image.
        ASSERT_TRUE(quorsel::testing::WriteImageFile(reference, quorsel::testing::VersionedDll({9, 9, 9, 9}, pe32_plus),
                                                     quorsel::testing::kEarlier));
        for (const Damage& damage : quorsel::testing::Damages()) {
            SCOPED_TRACE(damage.name);
            ASSERT_TRUE(quorsel::testing::WriteBytes(damaged, quorsel::testing::DamagedImage(damage, pe32_plus)));
            ASSERT_TRUE(quorsel::testing::SetLastWriteTime(damaged, quorsel::testing::kLater));
            quorsel::testing::RunAndExpect({damaged, reference},
                                           damage.error == ERROR_SUCCESS ? SecondNewer : FirstNewer, "");
        }
    }
}

TEST(DamagedImagesCompared, NeImagesByVersionWhereItReadsElseByLastWriteTime) {
    const quorsel::testing::TempDir dir;
    const std::string damaged = dir.File("damaged.dll");
    const std::string reference = dir.File("reference.dll");
    for (const auto format : {quorsel::testing::BlockFormat::SixteenBit, quorsel::testing::BlockFormat::ThirtyTwoBit}) {
        SCOPED_TRACE(format == quorsel::testing::BlockFormat::SixteenBit ? "16-bit block" : "32-bit block");
        // Older by its last-write time and newer by its version than any damaged image.
        ASSERT_TRUE(quorsel::testing::WriteBytes(
            reference, quorsel::testing::BuildNeImage(quorsel::testing::VersionedNeDll({9, 9, 9, 9}, format))));
        ASSERT_TRUE(quorsel::testing::SetLastWriteTime(reference, quorsel::testing::kEarlier));
        for (const quorsel::testing::NeDamage& damage : quorsel::testing::NeDamages()) {
            SCOPED_TRACE(damage.name);
            ASSERT_TRUE(quorsel::testing::WriteBytes(damaged, quorsel::testing::DamagedNeImage(damage, format)));
            ASSERT_TRUE(quorsel::testing::SetLastWriteTime(damaged, quorsel::testing::kLater));
            quorsel::testing::RunAndExpect({damaged, reference},
                                           damage.error == ERROR_SUCCESS ? SecondNewer : FirstNewer, "");
        }
    }
}

}  // namespace
