// ReadImageKind on Windows: the file's headers read through the system's file services.
#include "platform/version/image_kind.h"
#include "platform/quorsel_services.h"

namespace {

// Reads count bytes at offset of file, little-endian, into value; false where the file does not
// hold them.
template <typename Unsigned>
bool ReadField(HANDLE file, std::uint64_t offset, Unsigned* value) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    unsigned char bytes[sizeof(Unsigned)]{};
    DWORD read = 0;
    // An offset above the largest signed 64-bit value would be negative in position, so it is
    // refused before the seek. ReadFile also succeeds at the end of the file with fewer bytes,
    // hence the count check: a 4-byte field with 2 bytes left gives false.
    if (offset > 0x7FFFFFFFFFFFFFFF || SetFilePointerEx(file, position, nullptr, FILE_BEGIN) == FALSE ||
        ReadFile(file, bytes, sizeof bytes, &read, nullptr) == FALSE || read != sizeof bytes) {
        return false;
    }
    Unsigned result = 0;
    // The first byte is the lowest: 0x34, 0x12 give 0x34 | 0x1200 = 0x1234.
    for (std::size_t index = 0; index < sizeof bytes; ++index) {
        result =
            static_cast<Unsigned>(result | static_cast<Unsigned>(static_cast<Unsigned>(bytes[index]) << (8 * index)));
    }
    *value = result;
    return true;
}

}  // namespace

BOOL ReadImageKind(LPCSTR path, ImageKind* kind) {
    if (path == nullptr || kind == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The last error stays as CreateFileA set it, for the caller.
    if (file == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    *kind = quorsel::platform::ImageKindFromFields(
        [file](std::uint64_t offset, std::uint16_t* value) { return ReadField(file, offset, value); },
        [file](std::uint64_t offset, std::uint32_t* value) { return ReadField(file, offset, value); });
    CloseHandle(file);
    // TRUE says that the file was opened: a field that could not be read reaches
    // ImageKindFromFields as false and leaves this result unchanged.
    return TRUE;
}
