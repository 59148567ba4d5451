// The sample files: one app at two versions, and a DLL without a version resource.
#include "tests/support/examples.h"

namespace quorsel::testing {

std::vector<ExampleFile> BuildExamples() {
    ImageSpec unversioned;
    unversioned.resources.push_back(OtherResource(kResourceTypeManifest, 1, Bytes(48, std::byte{' '})));
    return {
        {"app-2.0.0.0.dll", BuildImage(VersionedDll({2, 0, 0, 0}))},
        {"app-1.9.9.9.dll", BuildImage(VersionedDll({1, 9, 9, 9}))},
        {"no-version.dll", BuildImage(unversioned)},
    };
}

}  // namespace quorsel::testing
