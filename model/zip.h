// Zip archives held in memory: the central directory, entries by name, and
// their bytes inflated into a block of the memory account.
//
// zip_open reads the end record (zip64 when the archive has one) and the
// central directory into entries that point into the caller's bytes;
// zip_find looks an entry up by name; zip_take gives its bytes, stored or
// deflated (libdeflate), checked against the sizes and the CRC the
// directory gives. Sizes are trusted only as far as they can hold: a
// directory that runs past the archive, an entry whose data lies outside
// it, or whose inflated size no deflate stream of its packed size could
// reach, is damaged; an entry too large for the memory account is refused
// before anything is inflated.
//
// Callers: the 3MF reader. State: none of its own (the archive record is the caller's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt {

struct ZipEntry {
    const char* name = nullptr;
    std::uint16_t name_length = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t packed = 0;  // bytes in the archive
    std::uint64_t size = 0;    // bytes inflated
    std::uint64_t local = 0;   // offset of its local header
};

struct ZipArchive {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::vector<ZipEntry> entries;
};

// Reads the directory of the archive in [data, data + size); false when
// there is none or it runs past the archive.
bool zip_open(const void* data, std::size_t size, ZipArchive& out);

// The entry of the name (a leading '/' dropped, letters in any case), or null.
const ZipEntry* zip_find(const ZipArchive& archive, const char* name, std::size_t length);

enum ZipTaken { zip_taken, zip_damaged, zip_too_large, zip_unsupported };

// An entry's bytes in a block of the memory account, with a 0 byte behind them.
struct ZipBytes {
    char* data = nullptr;
    std::uint32_t size = 0;  // the entry's bytes (the block holds one more)
};

// Inflates the entry into out: zip_damaged when its sizes or CRC lie or its
// data is not where the directory says, zip_too_large when the memory
// account has no room for it, zip_unsupported for a method other than
// stored and deflated, or an encrypted entry.
ZipTaken zip_take(const ZipArchive& archive, const ZipEntry& entry, ZipBytes& out);

// Gives the block back (nothing for an empty one).
void zip_give(ZipBytes& bytes);

}  // namespace vt
