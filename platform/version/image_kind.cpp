// GetImageKindA: the kind of image a file's headers name, read through the bounded reader.
#include "platform/image_kind.h"

#include "platform/last_error.h"
#include "platform/version/byte_reader.h"
#include "platform/version/image_source.h"

// Opens the file, lets ImageKindFromFields pull 16- and 32-bit fields from it through two
// callbacks, and writes *lpKind only on success; on failure the caller's value stays as it was and
// the last error says why.
BOOL GetImageKindA(LPCSTR lpFileName, ImageKind* lpKind) {
    if (lpFileName == nullptr || lpKind == nullptr) {
        quorsel::platform::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ImageKind kind = ImageKindNone;
    const DWORD error = quorsel::platform::ReadImageFile(lpFileName, [&kind](quorsel::platform::ImageSource& image) {
        const quorsel::platform::ByteReader reader(image);
        kind = quorsel::platform::ImageKindFromFields(
            [&reader](std::uint64_t offset, std::uint16_t* value) {
                return reader.ReadU16(offset, value) == ERROR_SUCCESS;
            },
            [&reader](std::uint64_t offset, std::uint32_t* value) {
                return reader.ReadU32(offset, value) == ERROR_SUCCESS;
            });
        // A field that cannot be read reaches ImageKindFromFields as false, its error code
        // dropped, so the kind it settles on still counts as success.
        return ERROR_SUCCESS;
    });
    // Only opening the file can fail here: a directory, for one, gives ERROR_ACCESS_DENIED.
    if (error != ERROR_SUCCESS) {
        quorsel::platform::SetLastError(error);
        return FALSE;
    }
    *lpKind = kind;
    return TRUE;
}
