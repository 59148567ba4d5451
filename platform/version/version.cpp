// The version-resource services: the size and copy of a file's version block, and the query
// of its values: the root's, the fixed version record, and those below it, the translations and
// the texts, which a block of the 32-bit format hands back converted into the ANSI code page. Each checks its
// arguments, makes one call into the image readers and sets the last error; the fill takes the block that the size
// query read while the file is still the one it read, else reads the file again, and leaves the record in the host's
// byte order.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

#include "platform/last_error.h"
#include "platform/version/byte_reader.h"
#include "platform/version/image_layouts.h"
#include "platform/version/image_source.h"
#include "platform/version/version_block.h"
#include "platform/win32.h"

namespace {

using quorsel::platform::FileStamp;
using quorsel::platform::ImageSource;
using quorsel::platform::MemoryImageSource;

struct FreeBlock {
    void operator()(std::byte* bytes) const { std::free(bytes); }
};

// The block that the size query copied from the file it read, kept for the fill that callers
// make next with the size it gave, so that a comparison opens and reads each file once. The
// fill takes it only while the path names the file in the state that was read (its stamp):
// a file replaced, rewritten or cut since is read anew. One block at a time, at most the
// largest block (twice 64 KiB and the signature), released when the fill takes it or the next
// size query begins; each thread has its own, and nothing outlives the process.
struct KeptBlock {
    FileStamp stamp;
    std::byte* bytes = nullptr;  // allocated with malloc
    DWORD size = 0;              // what the size query answered
    std::size_t written = 0;     // the bytes of it that the copy wrote
};

// Trivially destroyed, so that a thread's block needs no destructor registered at its first use:
// the C library aborts the process where it has no memory to register one.
static_assert(std::is_trivially_destructible_v<KeptBlock>);
thread_local KeptBlock kept_block;

// What kept_block held, which it no longer holds; freed when the owner goes.
std::unique_ptr<std::byte, FreeBlock> TakeKeptBlock(KeptBlock* taken) {
    *taken = kept_block;
    kept_block = KeptBlock{};
    return std::unique_ptr<std::byte, FreeBlock>(taken->bytes);
}

void ReleaseKeptBlock() {
    KeptBlock released;
    static_cast<void>(TakeKeptBlock(&released));
}

// Copies the version block of image, the file of the given stamp, into kept_block; a block that
// cannot be kept is read again by the fill.
void KeepVersionBlock(ImageSource& image, const FileStamp& stamp, DWORD size) {
    std::unique_ptr<std::byte, FreeBlock> bytes(static_cast<std::byte*>(std::malloc(size)));
    // The copy writes the block's bytes and, in the 32-bit format, its signature and the root's
    // length after them; the room beyond is the caller's, and stays as the caller has it.
    std::size_t written = 0;
    if (!bytes || quorsel::platform::CopyVersionBlock(image, std::span(bytes.get(), size), &written) != ERROR_SUCCESS) {
        return;
    }
    ReleaseKeptBlock();
    kept_block.written = written;
    kept_block.stamp = stamp;
    kept_block.size = size;
    kept_block.bytes = bytes.release();
}

// Fills block from kept_block when it was kept for a block of this size and path still names
// the file in the state it was read in; whatever it holds is released.
bool FillFromKeptBlock(LPCSTR path, std::span<std::byte> block) {
    KeptBlock kept;
    const auto bytes = TakeKeptBlock(&kept);
    FileStamp now;
    if (!bytes || kept.size != block.size() || quorsel::platform::StampFile(path, &now) != ERROR_SUCCESS ||
        now != kept.stamp) {
        return false;
    }
    std::memcpy(block.data(), bytes.get(), kept.written);
    return true;
}

// The file holds the fixed version record little-endian; the caller reads it as a
// VS_FIXEDFILEINFO, DWORDs in the host's order. Each whole DWORD of the record in the filled
// block is rewritten in the host's order, once, as the fill leaves it; the query then hands out
// the block as it stands, and every other byte of the block stays as the file has it. Both find
// the record by the one lookup of either block format, so the record turned is the one handed
// out.
void PutFixedRecordInHostOrder(std::span<std::byte> block) {
    quorsel::platform::RootValue value;
    if (quorsel::platform::FindRootValue(block.data(), &value) != ERROR_SUCCESS) {
        return;  // no record, which the query finds again and reports
    }
    if (value.offset > block.size()) {
        return;
    }
    // Both within the block, which lies in memory, so each fits a std::size_t.
    const auto record_offset = static_cast<std::size_t>(value.offset);
    const std::size_t record_bytes =
        std::min<std::size_t>({value.length, sizeof(VS_FIXEDFILEINFO), block.size() - record_offset});
    const std::span record = block.subspan(record_offset, record_bytes);
    // A copy of the record to read from, so that no write goes through the reader's view.
    std::byte file_order[sizeof(VS_FIXEDFILEINFO)]{};
    std::copy(record.begin(), record.end(), file_order);
    quorsel::platform::MemoryImageSource source(std::span(file_order, record.size()));
    const quorsel::platform::ByteReader reader(source);
    for (std::uint64_t offset = 0; reader.Holds(offset, sizeof(DWORD)); offset += sizeof(DWORD)) {
        std::uint32_t field = 0;
        if (reader.ReadU32(offset, &field) != ERROR_SUCCESS) {
            return;
        }
        std::memcpy(record.data() + offset, &field, sizeof field);
    }
}

// Whether a sub-block name names the root: nothing but backslashes, or nothing.
bool IsRootName(std::string_view sub_block) { return sub_block.find_first_not_of('\\') == std::string_view::npos; }

// A text of the 32-bit format, handed back as the narrow query of the platform does: converted
// into the ANSI code page, which on this system is UTF-8 (the narrow calls take and give paths
// as the file system's bytes, which are UTF-8 text, and the Windows programs' manifest chooses
// the same code page), at the text's place in the room after the block. A text whose
// conversion does not fit the room is handed back with a length of 0, as the platform's is.
BOOL HandOutText(std::byte* block, const quorsel::platform::BlockValue& value, LPVOID* text, PUINT length) {
    using quorsel::platform::VersionBlock;
    using quorsel::platform::VsVersionInfo;
    MemoryImageSource header(std::span<const std::byte>(block, VsVersionInfo::kHeaderBytes));
    std::uint16_t copied = 0;
    if (const DWORD error = quorsel::platform::ByteReader(header).ReadU16(VsVersionInfo::wLength, &copied);
        error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    // The fill wrote the signature after the copy, within the block it was given; a block that
    // lacks it has no room to convert into.
    MemoryImageSource signature_bytes(
        std::span<const std::byte>(block + copied, VersionBlock::kTextRoomSignatureBytes));
    std::uint32_t signature = 0;
    if (quorsel::platform::ByteReader(signature_bytes).ReadU32(0, &signature) != ERROR_SUCCESS ||
        signature != VersionBlock::kTextRoomSignature) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // A text that runs past the copy the platform reads on past its block, and its conversion
    // does not fit the room: found, of length 0.
    if (value.past_block) {
        *text = block + value.offset;
        *length = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return TRUE;
    }
    // Both within the room of copied bytes after the signature, so each fits a std::size_t.
    const std::uint64_t room_start = copied + VersionBlock::kTextRoomSignatureBytes;
    const auto text_offset = static_cast<std::size_t>(room_start + value.offset);
    const auto room_end = static_cast<std::size_t>(room_start + copied);
    const std::span<const std::byte> units(block + value.offset, std::size_t{value.length} * 2);
    const std::span<std::byte> out(block + text_offset, room_end - std::min(text_offset, room_end));
    const std::uint64_t needed = quorsel::platform::ConvertToUtf8(units, out);
    *text = block + text_offset;
    *length = needed <= out.size() ? static_cast<UINT>(needed) : 0;
    if (*length == 0 && needed != 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    }
    return TRUE;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle != nullptr) {
        *lpdwHandle = 0;
    }
    if (lptstrFilename == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ReleaseKeptBlock();
    quorsel::platform::FileImageSource file;
    DWORD error = quorsel::platform::OpenImageFile(lptstrFilename, &file);
    DWORD size = 0;
    if (error == ERROR_SUCCESS) {
        error = quorsel::platform::ReadImage(file, [&file, &size](ImageSource& image) {
            if (const DWORD found = quorsel::platform::GetVersionBlockSize(image, &size); found != ERROR_SUCCESS) {
                return found;
            }
            KeepVersionBlock(image, file.Stamp(), size);
            return DWORD{ERROR_SUCCESS};
        });
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    return size;
}

BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD /*dwHandle*/, DWORD dwLen, LPVOID lpData) {
    if (lptstrFilename == nullptr || lpData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::span block(static_cast<std::byte*>(lpData), dwLen);
    if (!FillFromKeptBlock(lptstrFilename, block)) {
        const DWORD error = quorsel::platform::ReadImageFile(
            lptstrFilename, [block](ImageSource& image) { return quorsel::platform::CopyVersionBlock(image, block); });
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return FALSE;
        }
    }
    PutFixedRecordInHostOrder(block);
    return TRUE;
}

BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr || puLen == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string_view sub_block(lpSubBlock);
    if (IsRootName(sub_block)) {
        quorsel::platform::RootValue value;
        if (const DWORD error = quorsel::platform::FindRootValue(pBlock, &value); error != ERROR_SUCCESS) {
            SetLastError(error);
            return FALSE;
        }
        // The platform's signature hands a pointer into the caller's own block back as writable.
        *lplpBuffer = const_cast<std::byte*>(static_cast<const std::byte*>(pBlock) + value.offset);
        *puLen = value.length;
        return TRUE;
    }
    quorsel::platform::BlockValue value;
    if (const DWORD error = quorsel::platform::FindValue(pBlock, sub_block, &value); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    auto* block = const_cast<std::byte*>(static_cast<const std::byte*>(pBlock));
    if (!value.unicode_text) {
        *lplpBuffer = block + value.offset;
        *puLen = value.length;
        return TRUE;
    }
    return HandOutText(block, value, lplpBuffer, puLen);
}
