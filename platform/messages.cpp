// The message services: the system's text for an error code, from a table of our own, in the
// user's default language, which here is English.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/last_error.h"
#include "platform/win32.h"

namespace {

// Looks an error code up in a fixed table and hands its text over in one of two ways: copied into
// the caller's buffer, or in a block from malloc that the caller later gives to LocalFree. A call
// is checked in order for its flags, its language, its code and then the room for the text; the
// first check that fails sets the calling thread's last error and returns 0. The table is
// constant, so calls share nothing else that changes.
struct SystemMessage {
    DWORD code;
    std::string_view text;
};

// Holds a row for each code that ErrorCodeFromErrno can return; a code added there needs one here
// too, or its text is refused with ERROR_MR_MID_NOT_FOUND. Each text ends in a newline, which
// counts towards the returned length, and a %1 reaches the caller as it stands.
constexpr SystemMessage kSystemMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\n"},
    {ERROR_INVALID_FUNCTION, "The function is not supported here.\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open.\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\n"},
    {ERROR_INVALID_HANDLE, "The handle is not valid.\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory to complete the operation.\n"},
    {ERROR_INVALID_DATA, "The data is not valid.\n"},
    {ERROR_NOT_SAME_DEVICE, "The file cannot be moved to a different disk.\n"},
    {ERROR_NO_MORE_FILES, "There are no more files.\n"},
    {ERROR_WRITE_PROTECT, "The medium is write-protected.\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not working.\n"},
    {ERROR_SHARING_VIOLATION, "The file is being used by another process.\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\n"},
    {ERROR_FILE_EXISTS, "The file exists.\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is not valid.\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\n"},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system.\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\n"},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect.\n"},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty.\n"},
    {ERROR_BUSY, "The requested resource is in use.\n"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\n"},
    {ERROR_BAD_EXE_FORMAT, "%1 is not a valid executable image.\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The file name or extension is too long.\n"},
    {ERROR_FILE_TOO_LARGE, "The file is larger than the limit allows.\n"},
    {ERROR_DIRECTORY, "The directory name is invalid.\n"},
    {ERROR_MR_MID_NOT_FOUND, "No text is found for message number 0x%1.\n"},
    {ERROR_ARITHMETIC_OVERFLOW, "The arithmetic result is wider than 32 bits.\n"},
    {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error.\n"},
    {ERROR_DISK_QUOTA_EXCEEDED, "The disk quota has been exceeded.\n"},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "The image file holds no resource section.\n"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "The resource type cannot be found in the image file.\n"},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "The resource name cannot be found in the image file.\n"},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "The resource language cannot be found in the image file.\n"},
    {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved.\n"},
};

constexpr DWORD kLanguageNeutral = 0;
constexpr DWORD kLanguageEnglishUs = 0x0409;

// The pointer is into the static table, so it stays valid and is not the caller's to free; nullptr
// means the code has no row.
const SystemMessage* FindSystemMessage(DWORD code) {
    for (const SystemMessage& message : kSystemMessages) {
        if (message.code == code) {
            return &message;
        }
    }
    return nullptr;
}

}  // namespace

// Returns the length of the text without its terminator. No text is empty, so 0 always means
// failure, with the reason in the last error.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, void* /*Arguments*/) {
    // The system's table with inserts left as they stand is all this layer offers.
    constexpr DWORD kRequiredFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    constexpr DWORD kOtherSources = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE;
    // Both required flags must be set, hence the comparison with the whole mask and not with 0.
    // lpBuffer is needed in either mode, since with FORMAT_MESSAGE_ALLOCATE_BUFFER it is where the
    // pointer goes.
    if ((dwFlags & kRequiredFlags) != kRequiredFlags || (dwFlags & kOtherSources) != 0 || lpSource != nullptr ||
        lpBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Tested before the code is looked up, so an unknown code asked for in another language
    // reports the language.
    if (dwLanguageId != kLanguageNeutral && dwLanguageId != LANG_USER_DEFAULT && dwLanguageId != kLanguageEnglishUs) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return 0;
    }
    const SystemMessage* message = FindSystemMessage(dwMessageId);
    if (message == nullptr) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    const std::size_t length = message->text.size();
    if ((dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        // lpBuffer is the address of the caller's pointer, which receives the text.
        auto* text = static_cast<char*>(std::malloc(length + 1));
        if (text == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(text, message->text.data(), length);
        text[length] = '\0';
        // lpBuffer is typed as characters but addresses a pointer, so the pointer's own bytes are
        // copied there. From here the block belongs to the caller.
        std::memcpy(lpBuffer, &text, sizeof text);
    } else {
        // Equality fails too, as the terminator needs a byte: "Access is denied.\n" has 18
        // characters, so an nSize of 18 is refused and 19 is enough. The buffer is left untouched
        // on failure.
        if (nSize <= length) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(lpBuffer, message->text.data(), length);
        lpBuffer[length] = '\0';
    }
    return static_cast<DWORD>(length);
}

// Pairs with the malloc in FormatMessageA, so only memory from malloc may come here; null is
// accepted and does nothing. The null result is the platform's sign of success.
HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}
