// The frame as real pixels on a terminal: layout, changes, Sixel images.
#include "platform/term_pixels.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vt {

namespace {

// A Sixel colour intensity: 0 to 63 as a percentage.
unsigned percent(std::uint32_t value) {
    // Rounds to the nearest percent: 63 gives 100, 32 gives 51. The mask lets callers shift the
    // wanted colour down without clearing the bits above it.
    return ((value & 63) * 100 + 31) / 63;
}

// The most bytes a colour's header takes: "#255;2;100;100;100#255".
constexpr std::size_t color_header_max = 32;

char* put(char* out, const char* text, std::size_t length) {
    std::memcpy(out, text, length);
    return out + length;
}

// A run of count equal sixels.
char* put_run(char* out, char sixel, int count) {
    // The repeat form takes at least three bytes, so it pays from four on. A run thus never takes
    // more bytes than it has columns, which the room reserved in term_sixel_encode relies on.
    if (count >= 4) {
        *out++ = '!';
        out = term_cells_number(out, static_cast<unsigned>(count));
        *out++ = sixel;
        return out;
    }
    while (count-- > 0)
        *out++ = sixel;
    return out;
}

// The first column from x on (below end) whose sixel is not empty.
int next_filled(const std::uint8_t* bits, int x, int end) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Sixteen columns at a time, only while all of them lie before end. The mask has a bit for
    // each empty column, so the lowest bit of its inverse is the first filled one. The loop below
    // does the rest, or everything without SSE2.
    while (x + 16 <= end) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + x));
        const int empty = _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, zero));
        if (empty != 0xffff) return x + std::countr_zero(static_cast<unsigned>(~empty & 0xffff));
        x += 16;
    }
#endif
    while (x < end && bits[x] == 0)
        ++x;
    return x;
}

// One colour's sixels of a band; empty ones after the last are left out.
// False when the colour has none.
char* put_sixels(char* out, const std::uint8_t* bits, int width) {
    // Gaps are written as '?' (63 + 0) only once a filled sixel follows, which is how trailing
    // ones drop out. Five empty columns, two of value 1 and three empty give "!5?@@".
    int next = 0;  // the first column not written
    int x = next_filled(bits, 0, width);
    while (x < width) {
        if (x > next) out = put_run(out, '?', x - next);
        const std::uint8_t value = bits[x];
        int end = x + 1;
        while (end < width && bits[end] == value)
            ++end;
        out = put_run(out, static_cast<char>(63 + value), end - x);
        next = end;
        x = next_filled(bits, end, width);
    }
    return out;
}

// The sixels of one colour in a band of six rows (rows past the image's
// last are its last row, masked off by bits).
void band_sixels(const std::uint8_t* const row[6], int width, std::uint8_t color, std::uint8_t bits,
                 std::uint8_t* out) {
    // Bit r of a sixel stands for row r, the top row being the lowest bit. Both loops give the
    // same values; the vector one masks the row bits beforehand, the plain one masks the finished
    // sixel.
    int x = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(color));
    __m128i bit[6];
    for (int r = 0; r < 6; ++r)
        bit[r] = _mm_set1_epi8(static_cast<char>((1u << r) & bits));
    for (; x + 16 <= width; x += 16) {
        __m128i sixel = _mm_setzero_si128();
        for (int r = 0; r < 6; ++r) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[r] + x));
            // The comparison gives 0xff where the pixel has the colour and 0 elsewhere, so the AND
            // leaves just this row's bit.
            sixel = _mm_or_si128(sixel, _mm_and_si128(_mm_cmpeq_epi8(pixels, wanted), bit[r]));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), sixel);
    }
#endif
    for (; x < width; ++x) {
        unsigned sixel = 0;
        for (int r = 0; r < 6; ++r)
            sixel |= static_cast<unsigned>(row[r][x] == color) << r;
        out[x] = static_cast<std::uint8_t>(sixel & bits);
    }
}

}  // namespace

// Makes sure length bytes fit from offset at on. Growth is at least a doubling, so many small
// requests stay cheap. It may move the buffer: pointers into out must be taken again afterwards,
// and only offsets stay valid.
void term_pixels_room(std::vector<char>& out, std::size_t at, std::size_t length) {
    if (out.size() - std::min(at, out.size()) >= length) return;
    out.resize(std::max(out.size() * 2, at + length));
}

PixelLayout term_pixels_layout(int frame_width, int frame_height, int columns, int rows,
                               int cell_width, int cell_height, int max_width, int max_height) {
    PixelLayout layout;
    frame_width = std::max(frame_width, 1);
    frame_height = std::max(frame_height, 1);
    columns = std::max(columns, 1);
    layout.cell_width = std::max(cell_width, 1);
    layout.cell_height = std::max(cell_height, 1);
    // The last row stays free: an image that reaches it scrolls the screen.
    const int usable_rows = std::max(rows - 1, 1);
    long long area_width = static_cast<long long>(columns) * layout.cell_width;
    long long area_height = static_cast<long long>(usable_rows) * layout.cell_height;
    if (max_width > 0) area_width = std::min<long long>(area_width, max_width);
    if (max_height > 0) area_height = std::min<long long>(area_height, max_height);
    // Whole-number enlargement is preferred, as it keeps all frame pixels the same size. A frame
    // of 640 x 480 in an area of 1000 x 800 gets scale 1 and margins, not a stretch to 1000 x 750.
    const long long scale = std::min(area_width / frame_width, area_height / frame_height);
    long long width = 0;
    long long height = 0;
    if (scale >= 1) {
        layout.scale = static_cast<int>(scale);
        width = scale * frame_width;
        height = scale * frame_height;
    } else {
        // The frame is larger than the area, so it is shrunk to the full width, or to the full
        // height if that would be too tall. For 1600 x 1200 in 1000 x 600, the width asks for 750
        // rows, so the height becomes 600 and the width 800. Adding half the divisor rounds to
        // nearest.
        width = area_width;
        height = (width * frame_height + frame_width / 2) / frame_width;
        if (height > area_height) {
            height = area_height;
            width = (height * frame_width + frame_height / 2) / frame_height;
        }
    }
    // A very long or flat frame can round to zero pixels on one side; it still gets one.
    layout.width = static_cast<int>(std::clamp<long long>(width, 1, area_width));
    layout.height = static_cast<int>(std::clamp<long long>(height, 1, area_height));
    // Rounded up, so a cell the picture covers only partly counts as the picture's when it is
    // centred.
    layout.columns = (layout.width + layout.cell_width - 1) / layout.cell_width;
    layout.rows = (layout.height + layout.cell_height - 1) / layout.cell_height;
    layout.left = std::max((columns - layout.columns) / 2, 0);
    layout.top = std::max((usable_rows - layout.rows) / 2, 0);
    return layout;
}

// Must run for each new frame size or layout before term_pixels_make, which compares frames with
// the size stored here. The scaling tables are needed only for shrinking, marked by scale 0;
// enlarging just repeats pixels.
void term_pixels_prepare(PixelPicture& picture, int frame_width, int frame_height,
                         const PixelLayout& layout) {
    picture.layout = layout;
    picture.pixels.assign(static_cast<std::size_t>(layout.width) * layout.height, 0);
    picture.scale.frame_width = frame_width;
    picture.scale.frame_height = frame_height;
    if (layout.scale == 0)
        term_cells_pixel_scale(picture.scale, frame_width, frame_height, layout.width,
                               layout.height);
}

void term_pixels_make(PixelPicture& picture, const VideoFrame& frame) {
    // A frame of another size leaves the picture as it was, since the buffer and the tables fit
    // only the prepared size.
    if (frame.pixels == nullptr || frame.width != picture.scale.frame_width ||
        frame.height != picture.scale.frame_height)
        return;
    const PixelLayout& layout = picture.layout;
    if (layout.scale == 0) {
        term_cells_pixels(picture.scale, frame, picture.pixels.data());
        return;
    }
    const int scale = layout.scale;
    const std::size_t width = static_cast<std::size_t>(layout.width);
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* source = frame.pixels + static_cast<std::size_t>(y) * frame.width;
        std::uint8_t* row = picture.pixels.data() + static_cast<std::size_t>(y) * scale * width;
        if (scale == 1) {
            std::memcpy(row, source, width);
            continue;
        }
        // Widens the frame row once, then copies the finished row for the remaining scale - 1
        // rows. At scale 3, frame row 2 fills picture rows 6 to 8.
        std::uint8_t* at = row;
        for (int x = 0; x < frame.width; ++x, at += scale)
            std::memset(at, source[x], static_cast<std::size_t>(scale));
        for (int copy = 1; copy < scale; ++copy)
            std::memcpy(row + copy * width, row, width);
    }
}

// Finds the changed pixels one cell row at a time and returns them as bands from top to bottom,
// widened to whole cells. shown is brought up to date on the way, so the caller has to draw every
// returned band: a second call would not report it again. max_bands must be at least 1.
int term_pixels_changes(const PixelLayout& layout, const std::uint8_t* now, std::uint8_t* shown,
                        PixelBand* bands, int max_bands) {
    const int width = layout.width;
    const int cell_width = layout.cell_width;
    const int cell_height = layout.cell_height;
    const std::size_t stride = static_cast<std::size_t>(width);
    int count = 0;
    bool open = false;  // the last band reaches the cell row before this one
    for (int y0 = 0; y0 < layout.height; y0 += cell_height) {
        const int y1 = std::min(y0 + cell_height, layout.height);
        int low = width;
        int high = -1;
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* a = now + stride * static_cast<std::size_t>(y);
            std::uint8_t* b = shown + stride * static_cast<std::size_t>(y);
            // Once the rows are known to differ, the two searches below need no bounds: both are
            // sure to stop at a differing pixel.
            if (std::memcmp(a, b, stride) == 0) continue;
            int first = 0;
            while (a[first] == b[first])
                ++first;
            int last = width - 1;
            while (a[last] == b[last])
                --last;
            low = std::min(low, first);
            high = std::max(high, last);
            std::memcpy(b, a, stride);
        }
        if (high < 0) {
            open = false;
            continue;
        }
        // Outward to cell borders: with cells 10 pixels wide, changes in columns 13 to 27 give 10
        // to 30. The right side stops at the picture's edge, which may lie inside a cell.
        const int x0 = low / cell_width * cell_width;
        const int x1 = std::min((high / cell_width + 1) * cell_width, width);
        if (!open && count < max_bands) {
            bands[count++] = PixelBand{x0, y0, x1 - x0, y1 - y0};
        } else {
            // Joins the band directly above, widening it to hold both. When the bands have run
            // out, the last one also stretches down across unchanged rows, so no change is lost,
            // only more is drawn.
            PixelBand& band = bands[count - 1];
            const int right = std::max(band.x + band.width, x1);
            band.x = std::min(band.x, x0);
            band.width = right - band.x;
            band.height = y1 - band.y;
        }
        open = true;
    }
    return count;
}

namespace {

// A colour's distance from another, both palette entries (0x00BBGGRR).
int color_distance(std::uint32_t a, std::uint32_t b) {
    int sum = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>(a >> shift & 63) - static_cast<int>(b >> shift & 63);
        sum += d * d;
    }
    return sum;
}

// The colour each pixel value is shown in (colours past the palette taken
// modulo its size); when the region has more colours than registers, the
// most used of them keep their own and every other one takes the nearest
// of those. True when a pixel is not shown in its own colour.
bool fit_colors(const PixelRegion& region, const std::uint32_t* palette, int count, int registers,
                SixelWork& work) {
    if (count <= registers) return false;
    std::uint32_t used[256] = {};
    const std::size_t width = static_cast<std::size_t>(std::max(region.width, 0));
    for (int y = 0; y < region.height; ++y) {
        const std::uint8_t* row = region.pixels + static_cast<std::size_t>(y) * region.stride;
        for (std::size_t x = 0; x < width; ++x)
            ++used[row[x]];
    }
    bool mapped = false;
    for (int pixel = 0; pixel < 256; ++pixel) {
        const int color = pixel < count ? pixel : pixel % count;
        work.color_of[pixel] = static_cast<std::uint8_t>(color);
        if (color != pixel && used[pixel] > 0) {
            used[color] += used[pixel];
            used[pixel] = 0;
            mapped = true;
        }
    }
    int colors = 0;
    for (int color = 0; color < count; ++color)
        colors += used[color] > 0;
    if (colors <= registers) return mapped;
    // The most used colours first, the lower number first among equals.
    std::uint8_t order[256];
    int kept = 0;
    for (int color = 0; color < count; ++color)
        if (used[color] > 0) order[kept++] = static_cast<std::uint8_t>(color);
    std::stable_sort(order, order + kept,
                     [&](std::uint8_t a, std::uint8_t b) { return used[a] > used[b]; });
    kept = registers;
    for (int pixel = 0; pixel < 256; ++pixel) {
        const std::uint32_t value = palette[work.color_of[pixel]];
        int best = 0;
        int best_distance = color_distance(value, palette[order[0]]);
        for (int i = 1; i < kept && best_distance > 0; ++i) {
            const int distance = color_distance(value, palette[order[i]]);
            if (distance < best_distance) {
                best = i;
                best_distance = distance;
            }
        }
        work.color_of[pixel] = order[best];
    }
    return true;
}

}  // namespace

std::size_t term_sixel_encode(const PixelRegion& given, const std::uint32_t* palette, int count,
                              int registers, SixelWork& work, std::vector<char>& out,
                              std::size_t at) {
    count = std::clamp(count, 1, 256);
    registers = std::clamp(registers, 1, 256);
    PixelRegion region = given;
    const int width = std::max(region.width, 0);
    const int height = std::max(region.height, 0);
    const std::size_t row_length = static_cast<std::size_t>(width);
    if (work.bits.size() < row_length) work.bits.resize(row_length);
    std::fill(work.slot, work.slot + 256, std::int16_t{-1});
    std::fill(work.register_of, work.register_of + 256, std::int16_t{-1});
    int registers_used = 0;
    // Each register is defined once in an image: a terminal may show every
    // pixel of a register in the colour it had last, what was drawn before
    // included. Pixels not in a colour of their own go through a copy.
    if (fit_colors(region, palette, count, registers, work)) {
        work.fitted.resize(row_length * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* from = region.pixels + static_cast<std::size_t>(y) * region.stride;
            std::uint8_t* to = work.fitted.data() + static_cast<std::size_t>(y) * row_length;
            for (std::size_t x = 0; x < row_length; ++x)
                to[x] = work.color_of[from[x]];
        }
        region.pixels = work.fitted.data();
        region.stride = width;
    }

    term_pixels_room(out, at, 64);
    char* put_at = out.data() + at;
    // 1:1 pixels, zero bits left as they are, the image's size.
    put_at = put(put_at, "\x1bP0;1;0q\"1;1;", 13);
    put_at = term_cells_number(put_at, static_cast<unsigned>(width));
    *put_at++ = ';';
    put_at = term_cells_number(put_at, static_cast<unsigned>(height));
    at = static_cast<std::size_t>(put_at - out.data());

    for (int top = 0; top < height; top += 6) {
        const int rows = std::min(6, height - top);
        const std::uint8_t* row[6];
        for (int r = 0; r < 6; ++r)
            row[r] = region.pixels + static_cast<std::size_t>(top + std::min(r, rows - 1)) *
                                         static_cast<std::size_t>(region.stride);
        // The colours of the band, in the order they come.
        int slots = 0;
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < width; ++x) {
                const std::uint8_t color = row[r][x];
                if (work.slot[color] >= 0) continue;
                work.slot[color] = static_cast<std::int16_t>(slots);
                work.slot_color[slots++] = color;
            }
        const std::uint8_t band_bits = static_cast<std::uint8_t>((1u << rows) - 1);
        // Each colour's sixels, the carriage return between them, a new band after.
        term_pixels_room(out, at,
                         static_cast<std::size_t>(slots) * (row_length * 2 + color_header_max) + 2);
        put_at = out.data() + at;
        for (int slot = 0; slot < slots; ++slot) {
            const std::uint8_t pixel = work.slot_color[slot];
            work.slot[pixel] = -1;
            // Colours past the palette are taken modulo its size.
            const int color = pixel < count ? pixel : pixel % count;
            *put_at++ = '#';
            if (work.register_of[color] >= 0) {
                put_at = term_cells_number(put_at, static_cast<unsigned>(work.register_of[color]));
            } else {
                // A colour first used: a register of its own.
                const int number = registers_used++;
                work.register_of[color] = static_cast<std::int16_t>(number);
                const std::uint32_t value = palette[color];
                put_at = term_cells_number(put_at, static_cast<unsigned>(number));
                put_at = put(put_at, ";2;", 3);
                put_at = term_cells_number(put_at, percent(value));
                *put_at++ = ';';
                put_at = term_cells_number(put_at, percent(value >> 8));
                *put_at++ = ';';
                put_at = term_cells_number(put_at, percent(value >> 16));
                // A definition does not select the register everywhere: selected anew.
                *put_at++ = '#';
                put_at = term_cells_number(put_at, static_cast<unsigned>(number));
            }
            band_sixels(row, width, work.slot_color[slot], band_bits, work.bits.data());
            put_at = put_sixels(put_at, work.bits.data(), width);
            if (slot + 1 < slots) *put_at++ = '$';
        }
        if (top + 6 < height) *put_at++ = '-';
        at = static_cast<std::size_t>(put_at - out.data());
    }
    term_pixels_room(out, at, 2);
    out[at++] = '\x1b';
    out[at++] = '\\';
    return at;
}

}  // namespace vt
