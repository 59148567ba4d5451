// ReadImageKind: the kind of image a file's headers name, read through the bounded reader.
#include "platform/version/image_kind.h"

#include "platform/last_error.h"
#include "platform/quorsel_services.h"
#include "platform/version/byte_reader.h"
#include "platform/version/image_source.h"

// Runs the shared header rule inside a callback given to ReadImageFile, over a bounds-checked
// reader, and holds the answer in a local, so the caller's kind is written only on success.
BOOL ReadImageKind(LPCSTR path, ImageKind* kind) {
    if (path == nullptr || kind == nullptr) {
        quorsel::platform::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ImageKind found = ImageKindNone;
    const DWORD error = quorsel::platform::ReadImageFile(path, [&found](quorsel::platform::ImageSource& image) {
        // The view spans the whole image, so an e_lfanew of 0xFFFFFFFF in a 1,000-byte file fails
        // the bounds check and gives ImageKindNone.
        const quorsel::platform::ByteReader reader(image);
        found = quorsel::platform::ImageKindFromFields(
            [&reader](std::uint64_t offset, std::uint16_t* value) {
                // Success is code 0, so it must be compared to give the rule its true.
                return reader.ReadU16(offset, value) == ERROR_SUCCESS;
            },
            [&reader](std::uint64_t offset, std::uint32_t* value) {
                return reader.ReadU32(offset, value) == ERROR_SUCCESS;
            });
        return ERROR_SUCCESS;
    });
    if (error != ERROR_SUCCESS) {
        quorsel::platform::SetLastError(error);
        return FALSE;
    }
    *kind = found;
    return TRUE;
}
