/* The floor of a comparison by version: a static C program that makes only the system calls the
 * answer needs, a stat of each file, then for each an open and three positioned reads (the
 * headers, the resource tree, the version data), and answers as quorsel does (1, 2, 3; 0 when
 * it cannot). It reads the little-endian PE images that the benchmarks write, whose resource
 * tree lies in one page, and checks no more than it must to stay within its buffers: it is a
 * yardstick, not a reader of hostile files. */
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kPageBytes = 4096, kResourceTypeVersion = 16 };
static const uint32_t kFixedSignature = 0xFEEF04BD;
/* The fixed version record follows the version block's header and its key, padded to 32 bits. */
enum { kFixedRecordOffset = 40, kFixedRecordBytes = 52 };

static uint32_t U16(const unsigned char* bytes, uint32_t offset) {
    return (uint32_t)bytes[offset] | (uint32_t)bytes[offset + 1] << 8;
}

static uint32_t U32(const unsigned char* bytes, uint32_t offset) {
    return U16(bytes, offset) | U16(bytes, offset + 2) << 16;
}

/* The offset of the first or the ID-matching entry's target in the directory at directory. */
static int EntryTarget(const unsigned char* tree, uint32_t directory, int by_id, uint32_t id, uint32_t* target) {
    if (directory > kPageBytes - 16) {
        return 0;
    }
    const uint32_t count = U16(tree, directory + 12) + U16(tree, directory + 14);
    for (uint32_t entry = 0; entry < count; ++entry) {
        const uint32_t at = directory + 16 + 8 * entry;
        if (at > kPageBytes - 8) {
            return 0;
        }
        if (!by_id || U32(tree, at) == id) {
            *target = U32(tree, at + 4) & 0x7FFFFFFF;
            return 1;
        }
    }
    return 0;
}

/* The file version of the image at path, major and minor in *high, build and revision in *low. */
static int ReadFileVersion(const char* path, uint32_t* high, uint32_t* low) {
    unsigned char page[kPageBytes];
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || pread(fd, page, sizeof page, 0) != (ssize_t)sizeof page) {
        return 0;
    }
    const uint32_t pe = U32(page, 0x3C);
    if (pe > kPageBytes - 24 - 240) {
        return 0;
    }
    const uint32_t optional = pe + 24;
    const uint32_t directories = optional + (U16(page, optional) == 0x20B ? 112 : 96);
    const uint32_t resource_rva = U32(page, directories + 2 * 8);
    const uint32_t sections = optional + U16(page, pe + 20);
    off_t tree_offset = -1;
    for (uint32_t section = 0; section < U16(page, pe + 6); ++section) {
        const uint32_t at = sections + 40 * section;
        if (at > kPageBytes - 40) {
            return 0;
        }
        const uint32_t rva = U32(page, at + 12);
        if (resource_rva >= rva && resource_rva - rva < U32(page, at + 16)) {
            tree_offset = (off_t)U32(page, at + 20) + (resource_rva - rva);
            break;
        }
    }
    if (tree_offset < 0 || pread(fd, page, sizeof page, tree_offset) <= 0) {
        return 0;
    }
    uint32_t names = 0;
    uint32_t languages = 0;
    uint32_t data_entry = 0;
    if (!EntryTarget(page, 0, 1, kResourceTypeVersion, &names) || !EntryTarget(page, names, 1, 1, &languages) ||
        !EntryTarget(page, languages, 0, 0, &data_entry) || data_entry > kPageBytes - 16) {
        return 0;
    }
    const off_t data = tree_offset + (off_t)(U32(page, data_entry) - resource_rva);
    if (pread(fd, page, kFixedRecordOffset + kFixedRecordBytes, data) != kFixedRecordOffset + kFixedRecordBytes ||
        U32(page, kFixedRecordOffset) != kFixedSignature) {
        return 0;
    }
    *high = U32(page, kFixedRecordOffset + 8);
    *low = U32(page, kFixedRecordOffset + 12);
    return 1;
}

int main(int argc, char** argv) {
    struct stat status;
    if (argc != 3 || stat(argv[1], &status) != 0 || stat(argv[2], &status) != 0) {
        return 0;
    }
    uint32_t high1 = 0;
    uint32_t low1 = 0;
    uint32_t high2 = 0;
    uint32_t low2 = 0;
    if (!ReadFileVersion(argv[1], &high1, &low1) || !ReadFileVersion(argv[2], &high2, &low2)) {
        return 0;
    }
    if (high1 != high2) {
        return high1 > high2 ? 1 : 2;
    }
    return low1 > low2 ? 1 : low1 < low2 ? 2 : 3;
}
