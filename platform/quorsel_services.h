// The services that are quorsel's own, the same on every system: what the copy checks of the file
// it replaces, a file time as one number, the kind of image a file holds, and the C runtime's standard streams. Their
// names are not the platform's: the platform's operations are in platform/win32.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win32.h"

// ---------------------------------------------------------------------------------------------
// File times.
// ---------------------------------------------------------------------------------------------

// Ticks of 100 ns since 1601-01-01 UTC, the one number that a FILETIME's two halves make.
constexpr std::uint64_t FileTimeTicks(const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// ---------------------------------------------------------------------------------------------
// The copy's check that it replaces the file that was compared.
// ---------------------------------------------------------------------------------------------

// Which file a path named when it was looked at, and its state then: its volume and file number,
// its size, and its last-write and change times, each in the system's own units. Only the copy
// reads it; a zero-filled one describes no file.
struct FileIdentity {
    std::uint64_t volume;
    std::uint64_t file_number;
    std::uint64_t size;
    std::int64_t last_write_time;
    std::int64_t change_time;
};

// Whether two identities are of the same file in the same state: every field alike.
inline bool SameFileIdentity(const FileIdentity& first, const FileIdentity& second) {
    return first.volume == second.volume && first.file_number == second.file_number && first.size == second.size &&
           first.last_write_time == second.last_write_time && first.change_time == second.change_time;
}

// Whether an identity describes no file: file number 0, which no file has on either system (a
// zero-filled identity, as ReadFileIdentity leaves on failure).
inline bool DescribesNoFile(const FileIdentity& identity) { return identity.file_number == 0; }

// Non-zero with identity describing the file at path (through symbolic links, the file they
// name); zero on failure, with the last error set and identity zero-filled.
BOOL ReadFileIdentity(LPCSTR path, FileIdentity* identity);

// CopyFileA of source_path over an existing target_path, which is replaced only while it is still
// the file that compared describes, unchanged; otherwise nothing is replaced and the copy fails
// with ERROR_SHARING_VIOLATION.
BOOL CopyOverUnchangedFile(LPCSTR source_path, LPCSTR target_path, const FileIdentity* compared);

// ---------------------------------------------------------------------------------------------
// Two files' bytes.
// ---------------------------------------------------------------------------------------------

// 0 with *differ telling whether the bytes of the two files differ, read a block at a time, or
// the system's code of the open or read that failed (on Linux, a file that is not a regular file
// is refused as the version reader refuses it).
DWORD CompareFileBytes(LPCSTR first_path, LPCSTR second_path, bool* differ);

// ---------------------------------------------------------------------------------------------
// The kind of image a file holds, as its headers name it.
// ---------------------------------------------------------------------------------------------

enum ImageKind { ImageKindNone = 0, ImageKindPe32 = 1, ImageKindPe32Plus = 2, ImageKindNe = 3 };

// Non-zero with kind set from the file's headers: PE32 or PE32+ by the optional header's Magic
// after a PE signature, NE by the signature at e_lfanew, ImageKindNone for any other file;
// zero when the file cannot be opened or read, with the last error set.
BOOL ReadImageKind(LPCSTR path, ImageKind* kind);

// ---------------------------------------------------------------------------------------------
// The C runtime's standard output and standard error.
// ---------------------------------------------------------------------------------------------

// The runtime's standard output in text mode: each line feed goes out as carriage return and
// line feed. Written at once on a terminal; else buffered, and written whenever the buffer fills
// and at FlushStandardOutput. A write that fails is ignored.
void WriteStandardOutput(std::string_view text);
void FlushStandardOutput();

// The runtime's standard error in text mode, unbuffered: written at once.
void WriteStandardError(std::string_view text);

// Whether standard error is a terminal (a console on Windows), where a program may show its
// progress.
bool StandardErrorIsTerminal();
