// CompareFileBytes on Windows: both files opened and read through the system's file services,
// each failure with the system's own code.
#include "platform/file_bytes.h"

#include "platform/quorsel_services.h"

namespace {

// Closes the file when its owner goes out of scope.
class OpenedFile {
public:
    explicit OpenedFile(LPCSTR path)
        : handle_(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)) {}
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    [[nodiscard]] bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

    // Reads the next bytes into block, as far as the file holds them; the offset is where the
    // last read ended.
    DWORD ReadNext(std::span<std::byte> block, std::size_t* count) const {
        std::size_t done = 0;
        while (done < block.size()) {
            DWORD read = 0;
            if (ReadFile(handle_, block.data() + done, static_cast<DWORD>(block.size() - done), &read, nullptr) ==
                FALSE) {
                return LastFailure();
            }
            if (read == 0) {
                break;
            }
            done += read;
        }
        *count = done;
        return ERROR_SUCCESS;
    }

    // The code of the call that just failed, never 0.
    static DWORD LastFailure() {
        const DWORD error = GetLastError();
        return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    }

private:
    HANDLE handle_;
};

}  // namespace

DWORD CompareFileBytes(LPCSTR first_path, LPCSTR second_path, bool* differ) {
    if (first_path == nullptr || second_path == nullptr || differ == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const OpenedFile first(first_path);
    if (!first.IsOpen()) {
        return OpenedFile::LastFailure();
    }
    const OpenedFile second(second_path);
    if (!second.IsOpen()) {
        return OpenedFile::LastFailure();
    }
    return quorsel::platform::CompareBlocks([&first](std::uint64_t, std::span<std::byte> block,
                                                     std::size_t* count) { return first.ReadNext(block, count); },
                                            [&second](std::uint64_t, std::span<std::byte> block, std::size_t* count) {
                                                return second.ReadNext(block, count);
                                            },
                                            differ);
}
