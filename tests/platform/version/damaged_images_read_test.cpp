// Damaged and crafted images, each a small change to a valid one: the version services either
// find the right version record or fail with the image's code.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "tests/support/damaged_images.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_services.h"

namespace {

using quorsel::testing::Damage;

class DamagedImages : public ::testing::TestWithParam<bool> {};

TEST_P(DamagedImages, ReadTheRightVersionOrFailWithTheirCode) {
    const quorsel::testing::TempDir dir;
    const std::string damaged = dir.File("damaged.dll");
    for (const Damage& damage : quorsel::testing::Damages()) {
        SCOPED_TRACE(damage.name);
        ASSERT_TRUE(quorsel::testing::WriteBytes(damaged, quorsel::testing::DamagedImage(damage, GetParam())));
        const quorsel::testing::VersionRead read = quorsel::testing::ReadVersion(damaged);
        EXPECT_EQ(quorsel::testing::RecordReadError(read), damage.error);
        if (quorsel::testing::RecordReadError(read) == ERROR_SUCCESS) {
            EXPECT_EQ(quorsel::testing::FileVersionParts(read.record), quorsel::testing::kDamagedVersion);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, DamagedImages, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pe32Plus" : "Pe32"; });

}  // namespace
