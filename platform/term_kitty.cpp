// The frame as Kitty graphics data: 24-bit RGB, zlib, base64 in chunks.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/term_pixels.h"

namespace vt {

namespace {

// Indexed by a six-bit value, 0 to 63. The padding sign '=' is not among the digits, so put_base64
// writes it itself.
constexpr char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 characters per command; the protocol allows at most 4096.
constexpr std::size_t chunk_length = 4096;
// 3072 bytes, a multiple of three. Every chunk but the last therefore encodes without padding, so
// '=' can only stand at the very end of the data.
constexpr std::size_t chunk_bytes = chunk_length / 4 * 3;

// Room for the keys before a chunk's data and the end after it.
constexpr std::size_t chunk_frame_max = 160;

// Checks no room: callers reserve the whole length beforehand and go on from the returned end.
char* put(char* out, const char* text, std::size_t length) {
    std::memcpy(out, text, length);
    return out + length;
}

// Three bytes become four characters, six bits each from the top. With length 0 nothing is read or
// written, so data may then be null.
char* put_base64(char* out, const std::uint8_t* data, std::size_t length) {
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned value = static_cast<unsigned>(data[i]) << 16 |
                               static_cast<unsigned>(data[i + 1]) << 8 | data[i + 2];
        out[0] = base64_digits[value >> 18];
        out[1] = base64_digits[(value >> 12) & 63];
        out[2] = base64_digits[(value >> 6) & 63];
        out[3] = base64_digits[value & 63];
        out += 4;
    }
    // One or two bytes are left. The missing ones count as zero bits and '=' marks them: the
    // single byte 0xff gives the digits 63 and 48, thus "/w==".
    if (i < length) {
        const bool two = i + 1 < length;
        const unsigned value = static_cast<unsigned>(data[i]) << 16 |
                               (two ? static_cast<unsigned>(data[i + 1]) << 8 : 0u);
        out[0] = base64_digits[value >> 18];
        out[1] = base64_digits[(value >> 12) & 63];
        out[2] = two ? base64_digits[(value >> 6) & 63] : '=';
        out[3] = '=';
        out += 4;
    }
    return out;
}

// A PNG chunk of the type at out, its data already there after the 8 bytes
// of length and type; returns its end.
std::uint8_t* end_png_chunk(std::uint8_t* chunk, const char type[4], std::size_t length) {
    // PNG numbers are big-endian, so they are written byte by byte, whatever the machine's own
    // order.
    const std::uint32_t size = static_cast<std::uint32_t>(length);
    const std::uint8_t head[8] = {
        static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
        static_cast<std::uint8_t>(size >> 8),  static_cast<std::uint8_t>(size),
        static_cast<std::uint8_t>(type[0]),    static_cast<std::uint8_t>(type[1]),
        static_cast<std::uint8_t>(type[2]),    static_cast<std::uint8_t>(type[3])};
    std::memcpy(chunk, head, 8);
    // The checksum covers the type and the data but not the length, hence the start at chunk + 4.
    // The inner result is the seed of the outer call; for an empty chunk it is already the final
    // value.
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(crc32(0, chunk + 4, 4), chunk + 8, static_cast<uInt>(length)));
    std::uint8_t* end = chunk + 8 + length;
    end[0] = static_cast<std::uint8_t>(crc >> 24);
    end[1] = static_cast<std::uint8_t>(crc >> 16);
    end[2] = static_cast<std::uint8_t>(crc >> 8);
    end[3] = static_cast<std::uint8_t>(crc);
    return end + 4;
}

// The region as a PNG file of palette indices into work.packed; its length,
// or 0 when zlib fails.
std::size_t make_png(const PixelRegion& region, const std::uint8_t colors[][3], int count,
                     KittyWork& work) {
    const int width = region.width;
    const int height = region.height;
    // Rows of indices, each after its filter type (none).
    const std::size_t raw_length = static_cast<std::size_t>(width + 1) * height;
    // The buffers only grow, so that encoding again seldom allocates. They may be longer than the
    // current image, which is why the lengths are kept apart from size().
    if (work.rgb.size() < raw_length) work.rgb.resize(raw_length);
    std::uint8_t* raw = work.rgb.data();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = region.pixels + static_cast<std::size_t>(y) * region.stride;
        *raw++ = 0;
        // An index past the palette would make the PNG invalid, so it wraps: with 16 colours,
        // pixel 18 becomes 2.
        for (int x = 0; x < width; ++x)
            *raw++ = static_cast<std::uint8_t>(row[x] < count ? row[x] : row[x] % count);
    }
    const std::size_t palette_length = static_cast<std::size_t>(count) * 3;
    uLongf packed_length = compressBound(static_cast<uLong>(raw_length));
    // The parts in file order: signature 8, IHDR 12 + 13, PLTE 12 + 3 per colour, IDAT 12 + the
    // compressed rows, IEND 12. The 12 is length, type and checksum. All is reserved before a
    // pointer into packed is taken, as a resize could move it.
    const std::size_t most = 8 + 25 + 12 + palette_length + 12 + packed_length + 12;
    if (work.packed.size() < most) work.packed.resize(most);
    std::uint8_t* at = work.packed.data();
    constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::memcpy(at, signature, 8);
    at += 8;
    std::uint8_t* data = at + 8;
    const std::uint32_t w = static_cast<std::uint32_t>(width);
    const std::uint32_t h = static_cast<std::uint32_t>(height);
    const std::uint8_t header[13] = {static_cast<std::uint8_t>(w >> 24),
                                     static_cast<std::uint8_t>(w >> 16),
                                     static_cast<std::uint8_t>(w >> 8),
                                     static_cast<std::uint8_t>(w),
                                     static_cast<std::uint8_t>(h >> 24),
                                     static_cast<std::uint8_t>(h >> 16),
                                     static_cast<std::uint8_t>(h >> 8),
                                     static_cast<std::uint8_t>(h),
                                     8,  // bits per index
                                     3,  // palette colours
                                     0,
                                     0,
                                     0};
    std::memcpy(data, header, sizeof header);
    at = end_png_chunk(at, "IHDR", sizeof header);
    std::memcpy(at + 8, colors, palette_length);
    at = end_png_chunk(at, "PLTE", palette_length);
    // Compresses straight into the IDAT chunk's data place, so end_png_chunk needs no copy.
    // packed_length goes in as the room there and comes out as the bytes used. Level 1 favours
    // speed over size.
    if (compress2(at + 8, &packed_length, work.rgb.data(), static_cast<uLong>(raw_length), 1) !=
        Z_OK)
        return 0;
    at = end_png_chunk(at, "IDAT", packed_length);
    at = end_png_chunk(at, "IEND", 0);
    return static_cast<std::size_t>(at - work.packed.data());
}

}  // namespace

// Tries a PNG first when compress is set, and falls back to raw RGB. The result is cut into
// commands written from offset at in out, and the returned offset is their end. control goes only
// into the first command and is followed by a comma, so it must hold keys without a trailing one.
std::size_t term_kitty_encode(const PixelRegion& region, const std::uint32_t* palette, int count,
                              const char* control, bool compress, KittyWork& work,
                              std::vector<char>& out, std::size_t at) {
    count = std::clamp(count, 1, 256);
    const int width = std::max(region.width, 0);
    const int height = std::max(region.height, 0);
    // The colours as RGB bytes.
    std::uint8_t colors[256][3];
    for (int i = 0; i < count; ++i) {
        colors[i][0] = video_intensity(palette[i]);
        colors[i][1] = video_intensity(palette[i] >> 8);
        colors[i][2] = video_intensity(palette[i] >> 16);
    }
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    if (compress && width > 0 && height > 0) {
        length = make_png(region, colors, count, work);
        data = work.packed.data();
        // A zlib failure is not an error for the caller: compress turns false and the raw branch
        // below overwrites work.rgb with RGB bytes.
        compress = length > 0;
    }
    if (!compress) {
        const std::size_t raw_length = static_cast<std::size_t>(width) * height * 3;
        if (work.rgb.size() < raw_length) work.rgb.resize(raw_length);
        std::uint8_t* rgb = work.rgb.data();
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = region.pixels + static_cast<std::size_t>(y) * region.stride;
            for (int x = 0; x < width; ++x, rgb += 3) {
                const int color = row[x] < count ? row[x] : row[x] % count;
                std::memcpy(rgb, colors[color], 3);
            }
        }
        data = work.rgb.data();
        length = raw_length;
    }
    // Rounded up, and at least one so that empty data still makes a complete command. 7000 bytes
    // give three chunks of 3072, 3072 and 856 bytes.
    const std::size_t chunks = std::max<std::size_t>((length + chunk_bytes - 1) / chunk_bytes, 1);
    term_pixels_room(out, at, chunks * (chunk_length + chunk_frame_max) + std::strlen(control));
    // Taken only after the room is made, since growing out can move its bytes.
    char* put_at = out.data() + at;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        const bool more = chunk + 1 < chunks;
        put_at = put(put_at, "\x1b_G", 3);
        if (chunk == 0) {
            put_at = put(put_at, control, std::strlen(control));
            if (compress) {
                put_at = put(put_at, ",f=100", 6);
            } else {
                put_at = put(put_at, ",f=24,s=", 8);
                put_at = term_cells_number(put_at, static_cast<unsigned>(width));
                put_at = put(put_at, ",v=", 3);
                put_at = term_cells_number(put_at, static_cast<unsigned>(height));
            }
            put_at = put(put_at, ",q=2,", 5);
        }
        if (chunk > 0) put_at = put(put_at, "q=2,", 4);
        // The data belongs together until a chunk says m=0, so exactly the last one must say it.
        put_at = put(put_at, more ? "m=1;" : "m=0;", 4);
        const std::size_t begin = chunk * chunk_bytes;
        put_at = put_base64(put_at, data + begin, std::min(chunk_bytes, length - begin));
        put_at = put(put_at, "\x1b\\", 2);
    }
    return static_cast<std::size_t>(put_at - out.data());
}

// Starts the bookkeeping afresh with one image owning every cell. Must come before
// term_kitty_place, which relies on the grid and on first set here.
std::uint32_t term_kitty_whole(KittyImages& images, int columns, int rows) {
    // Ids start again once far along (every older image is gone now).
    if (images.next > (1u << 30)) images.next = 1;
    const std::uint32_t id = images.next++;
    images.columns = std::max(columns, 0);
    const std::size_t count = static_cast<std::size_t>(images.columns) * std::max(rows, 0);
    images.owner.assign(count, id);
    // cells[i] counts the cells still owned by image first + i. That index needs consecutive ids,
    // so numbering restarts only here, where the list is renewed too.
    images.cells.assign(1, static_cast<std::uint32_t>(count));
    images.first = id;
    return id;
}

// Gives the rectangle's cells to a new image and appends to gone the ids of images left without
// any cell. On a 10 x 4 grid, placing 3 x 2 cells leaves the whole image 34 of its 40; placing the
// same rectangle again takes the second image's 6 and reports it as gone.
std::uint32_t term_kitty_place(KittyImages& images, int column, int row, int width, int height,
                               std::vector<std::uint32_t>& gone) {
    const std::uint32_t id = images.next++;
    images.cells.push_back(0);
    const int rows =
        images.columns > 0 ? static_cast<int>(images.owner.size()) / images.columns : 0;
    // The rectangle is clipped to the grid on all sides, so parts outside it own nothing.
    const int right = std::min(column + width, images.columns);
    const int bottom = std::min(row + height, rows);
    for (int y = std::max(row, 0); y < bottom; ++y) {
        std::uint32_t* owner = images.owner.data() + static_cast<std::size_t>(y) * images.columns;
        for (int x = std::max(column, 0); x < right; ++x) {
            const std::uint32_t old = owner[x];
            if (old == id) continue;
            if (--images.cells[old - images.first] == 0) gone.push_back(old);
            owner[x] = id;
            ++images.cells[id - images.first];
        }
    }
    return id;
}

}  // namespace vt
