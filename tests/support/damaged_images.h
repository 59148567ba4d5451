// Damaged and crafted images, PE and NE, each a small change to a valid one with a version of
// kDamagedVersion, and what reading their version gives: that version, or a code.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/win32.h"
#include "tests/support/ne_writer.h"
#include "tests/support/pe_writer.h"

namespace quorsel::testing {

constexpr VersionParts kDamagedVersion{1, 2, 3, 4};

// Where the structures of one written image lie.
struct Image;

// One damage: what it changes in the image (and, if anything, in its description first) and
// the code its version read ends with, ERROR_SUCCESS where the version still reads as
// kDamagedVersion.
struct Damage {
    const char* name;
    std::function<void(Image)> change;
    DWORD error;
    std::function<void(ImageSpec&)> spec_change = nullptr;
};

// Every damage.
const std::vector<Damage>& Damages();

// The bytes of the image damage makes, in PE32+ or PE32.
Bytes DamagedImage(const Damage& damage, bool pe32_plus);

// Where the structures of one written NE image lie.
struct NeImage;

// One damage to an NE image with a version of kDamagedVersion, as Damage is to a PE one.
struct NeDamage {
    const char* name;
    std::function<void(NeImage)> change;
    DWORD error;
    std::function<void(NeImageSpec&)> spec_change = nullptr;
};

// Every damage to an NE image.
const std::vector<NeDamage>& NeDamages();

// The bytes of the NE image damage makes, its version block in the given format.
Bytes DamagedNeImage(const NeDamage& damage, BlockFormat format);

}  // namespace quorsel::testing
