// Zip archives in memory: the directory, and entries inflated by libdeflate.
#include "model/zip.h"

#include <libdeflate.h>

#include <cstring>

#include "shell/memory.h"

namespace vt {

namespace {

// Reads a zip archive that lies wholly in memory. zip_open finds the end record at the tail,
// follows it to the central directory and turns each directory record into a ZipEntry. zip_find
// picks an entry by name, and zip_take checks it against the archive's bounds and unpacks it into
// a block that zip_give returns. Entry names point into the caller's bytes, so those bytes must
// outlive the archive and its entries.
constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t directory_signature = 0x02014b50;
constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::size_t end_size = 22;
constexpr std::size_t locator_size = 20;
constexpr std::size_t zip64_end_size = 56;
constexpr std::size_t directory_size = 46;
constexpr std::size_t local_size = 30;

// No deflate stream inflates more than 1032 bytes for each of its own.
constexpr std::uint64_t deflate_most_ratio = 1032;

// Zip numbers are little-endian and may start at odd addresses, so they are put together byte by
// byte: 50 4b gives 0x4b50.
std::uint16_t u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t u32(const unsigned char* p) {
    // The casts come before the shifts because a top byte of 0x80 or more, shifted by 24 as an
    // int, would reach the sign bit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t u64(const unsigned char* p) {
    return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
}

// The zip64 extra field of a directory entry: the values its 32-bit
// fields leave at 0xFFFFFFFF, in their order. False when it is cut short.
bool read_zip64_extra(const unsigned char* extra, std::size_t length, ZipEntry& entry,
                      bool size_wide, bool packed_wide, bool local_wide) {
    // The extra area is a chain of fields, each with a two-byte id and a two-byte length before
    // its data.
    while (length >= 4) {
        const std::uint16_t id = u16(extra);
        const std::size_t field = u16(extra + 2);
        if (field > length - 4) return false;
        if (id == 0x0001) {
            const unsigned char* p = extra + 4;
            std::size_t left = field;
            for (auto [wide, value] :
                 {std::pair{size_wide, &entry.size}, std::pair{packed_wide, &entry.packed},
                  std::pair{local_wide, &entry.local}}) {
                // A value is present only if its 32-bit field was full. With size and local wide
                // but packed not, size is in bytes 0 to 7 and local in bytes 8 to 15.
                if (!wide) continue;
                if (left < 8) return false;
                *value = u64(p);
                p += 8;
                left -= 8;
            }
            return true;
        }
        extra += 4 + field;
        length -= 4 + field;
    }
    // Without a zip64 field the entry is good only if none of its values needed one.
    return !(size_wide || packed_wide || local_wide);
}

}  // namespace

bool zip_open(const void* data, std::size_t size, ZipArchive& out) {
    out = ZipArchive{};
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size < end_size) return false;
    // The end record, searched backwards over the longest comment it may carry.
    std::size_t end = size - end_size + 1;
    // The comment length is a 16-bit number, so the end record starts at most 22 + 65535 bytes
    // before the end of the data.
    const std::size_t lowest = size > end_size + 0xFFFF ? size - end_size - 0xFFFF : 0;
    bool found = false;
    while (end-- > lowest) {
        // The record's own comment must fit in the data too, which rejects most chance matches of
        // the signature inside a comment. Bytes after the comment are tolerated.
        if (u32(bytes + end) == end_signature && end + end_size + u16(bytes + end + 20) <= size) {
            found = true;
            break;
        }
    }
    if (!found) return false;
    std::uint64_t count = u16(bytes + end + 10);
    std::uint64_t directory_bytes = u32(bytes + end + 12);
    std::uint64_t directory = u32(bytes + end + 16);
    // A zip64 archive puts a 20-byte locator directly before the end record; its 64-bit value at
    // offset 8 is the position of the zip64 end record, whose wider numbers replace the three just
    // read.
    if (end >= locator_size && u32(bytes + end - locator_size) == zip64_locator_signature) {
        const std::uint64_t at = u64(bytes + end - locator_size + 8);
        if (at > size || size - at < zip64_end_size || u32(bytes + at) != zip64_end_signature)
            return false;
        count = u64(bytes + at + 32);
        directory_bytes = u64(bytes + at + 40);
        directory = u64(bytes + at + 48);
    }
    // Subtracting after the first test keeps the sum of two 64-bit values from the file from
    // wrapping round.
    if (directory > size || directory_bytes > size - directory) return false;
    const unsigned char* p = bytes + directory;
    const unsigned char* const stop = p + directory_bytes;
    // The count is only believed as far as the directory's bytes hold entries.
    for (std::uint64_t i = 0; i < count; ++i) {
        if (static_cast<std::size_t>(stop - p) < directory_size || u32(p) != directory_signature)
            return false;
        const std::size_t name = u16(p + 28), extra = u16(p + 30), comment = u16(p + 32);
        if (static_cast<std::size_t>(stop - p) - directory_size < name + extra + comment)
            return false;
        ZipEntry entry;
        entry.flags = u16(p + 8);
        entry.method = u16(p + 10);
        entry.crc = u32(p + 16);
        entry.packed = u32(p + 20);
        entry.size = u32(p + 24);
        entry.local = u32(p + 42);
        entry.name = reinterpret_cast<const char*>(p + directory_size);
        entry.name_length = static_cast<std::uint16_t>(name);
        // The three flags are worked out from the 32-bit values before the call overwrites them.
        if (!read_zip64_extra(p + directory_size + name, extra, entry, entry.size == 0xFFFFFFFFu,
                              entry.packed == 0xFFFFFFFFu, entry.local == 0xFFFFFFFFu))
            return false;
        out.entries.push_back(entry);
        p += directory_size + name + extra + comment;
    }
    out.data = bytes;
    out.size = size;
    return true;
}

// Compares names without regard to ASCII case or one leading slash on either side. Among equal
// names the first in directory order wins, and the result points into archive.entries.
const ZipEntry* zip_find(const ZipArchive& archive, const char* name, std::size_t length) {
    if (length > 0 && name[0] == '/') ++name, --length;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (const ZipEntry& entry : archive.entries) {
        const char* entry_name = entry.name;
        std::size_t entry_length = entry.name_length;
        if (entry_length > 0 && entry_name[0] == '/') ++entry_name, --entry_length;
        if (entry_length != length) continue;
        std::size_t i = 0;
        while (i < length && lower(entry_name[i]) == lower(name[i]))
            ++i;
        if (i == length) return &entry;
    }
    return nullptr;
}

// Replaces out without giving back a block it holds, so the caller must do that first.
ZipTaken zip_take(const ZipArchive& archive, const ZipEntry& entry, ZipBytes& out) {
    out = ZipBytes{};
    // Flag bit 0 marks an encrypted entry; method 0 is stored, 8 is deflate.
    if ((entry.flags & 1) != 0 || (entry.method != 0 && entry.method != 8)) return zip_unsupported;
    const std::size_t size = archive.size;
    if (entry.local > size || size - entry.local < local_size ||
        u32(archive.data + entry.local) != local_signature)
        return zip_damaged;
    const unsigned char* local = archive.data + entry.local;
    // The local header has its own name and extra lengths, which may differ from the directory's,
    // so the data's start is computed from these.
    const std::uint64_t start = entry.local + local_size + u16(local + 26) + u16(local + 28);
    if (start > size || entry.packed > size - start) return zip_damaged;
    // Refuses impossible sizes before any memory is taken: 10 packed bytes may claim at most 10 *
    // 1032 + 1024 = 11344.
    if (entry.method == 0 ? entry.size != entry.packed
                          : entry.size > entry.packed * deflate_most_ratio + 1024)
        return zip_damaged;
    // Keeps length + 1 within 32 bits.
    if (entry.size >= 0xFFFFFFFFu) return zip_too_large;
    const auto length = static_cast<std::uint32_t>(entry.size);
    char* block = static_cast<char*>(block_take(length + 1, ""));
    if (block == nullptr) return zip_too_large;
    const unsigned char* packed = archive.data + start;
    bool whole = true;
    if (entry.method == 0) {
        std::memcpy(block, packed, length);
    } else {
        libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
        // Exactly the size the directory gives, neither a byte more nor less.
        whole = inflater != nullptr &&
                libdeflate_deflate_decompress(inflater, packed, entry.packed, block, length,
                                              nullptr) == LIBDEFLATE_SUCCESS;
        libdeflate_free_decompressor(inflater);
    }
    // The checksum covers the unpacked bytes, so stored entries are checked as well.
    if (!whole || libdeflate_crc32(0, block, length) != entry.crc) {
        block_give(block, length + 1, "");
        return zip_damaged;
    }
    block[length] = '\0';
    out.data = block;
    out.size = length;
    return zip_taken;
}

void zip_give(ZipBytes& bytes) {
    // The size given back must include the terminating zero that zip_take added.
    if (bytes.data != nullptr) block_give(bytes.data, bytes.size + 1, "");
    bytes = ZipBytes{};
}

}  // namespace vt
