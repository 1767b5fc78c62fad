// The frame as character cells of a terminal, and the text that shows them.
#include "platform/term_cells.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace vt {

namespace {

// The xterm 256-colour set: the intensities of the 6x6x6 cube (indices 16
// to 231) and of the 24 greys (232 to 255).
constexpr int cube_levels[6] = {0, 95, 135, 175, 215, 255};

// Upper-half block, U+2580, in UTF-8.
constexpr char upper_half[3] = {'\xe2', '\x96', '\x80'};

// The most bytes of one cell: a cursor move, both colours, the character.
constexpr std::size_t cell_text_max = 64;

// The frame's pixels [begin, end) of one axis for each of count picture pixels.
void axis_map(int frame_size, int count, std::vector<std::uint16_t>& begin,
              std::vector<std::uint16_t>& end) {
    begin.resize(static_cast<std::size_t>(count));
    end.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // The product is taken in long long so that it cannot overflow int before the division.
        // When shrinking, one block ends where the next begins, so no frame pixel is lost or
        // counted twice: 640 pixels onto 80 give [0, 8), [8, 16) and so on.
        const int first = static_cast<int>(static_cast<long long>(i) * frame_size / count);
        const int next = static_cast<int>(static_cast<long long>(i + 1) * frame_size / count);
        begin[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(first);
        // When enlarging, the division can give an empty range, so the end is pushed to one past
        // the start. With 3 frame pixels for 5, the first range would be [0, 0) and becomes [0,
        // 1). The bounds are stored in 16 bits, which limits the frame sizes this can map.
        end[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::max(next, first + 1));
    }
}

// The winner among the colours counted in a block: drawn colours first,
// then the ground between the panes, then the panes'; the most pixels, then
// rank.
std::uint8_t block_winner(const VideoFrame& frame, const std::uint32_t* counts,
                          const std::uint8_t* seen, int seen_count, const std::uint32_t rank[256]) {
    // Starting below the lowest kind makes the first colour seen win at once, whatever its count.
    int kind_best = -1;
    std::uint64_t best_key = 0;
    std::uint8_t best = 0;
    for (int i = 0; i < seen_count; ++i) {
        const std::uint8_t color = seen[i];
        const int kind = color == frame.ground ? 0 : color == frame.ground_between ? 1 : 2;
        // The count sits in the high 32 bits and the rank in the low ones, so one comparison
        // orders by count and then by rank: 5 pixels beat 4 whatever the ranks are.
        const std::uint64_t key = (static_cast<std::uint64_t>(counts[color]) << 32) | rank[color];
        if (kind > kind_best || (kind == kind_best && key > best_key)) {
            kind_best = kind;
            best_key = key;
            best = color;
        }
    }
    return best;
}

// The colour of a mixed block that holds shades (any of the 256 entries).
std::uint8_t shaded_block_color(const VideoFrame& frame, int left, int right, int top, int bottom,
                                const std::uint32_t rank[256]) {
    const std::size_t stride = static_cast<std::size_t>(frame.width);
    // Left unfilled on purpose: a count is set to zero when its colour is first met, and
    // block_winner reads counts just for the colours listed in seen.
    std::uint32_t counts[256];
    std::uint8_t seen[256];
    int seen_count = 0;
    bool counted[256] = {};
    for (int y = top; y < bottom; ++y) {
        const std::uint8_t* row = frame.pixels + stride * static_cast<std::size_t>(y);
        for (int x = left; x < right; ++x) {
            const std::uint8_t color = row[x];
            if (!counted[color]) {
                counted[color] = true;
                counts[color] = 0;
                seen[seen_count++] = color;
            }
            ++counts[color];
        }
    }
    return block_winner(frame, counts, seen, seen_count, rank);
}

// The colour of a block that holds more than one: see the rule in the
// header. rank orders ties.
std::uint8_t mixed_block_color(const VideoFrame& frame, int left, int right, int top, int bottom,
                               const std::uint32_t rank[256]) {
    const std::size_t stride = static_cast<std::size_t>(frame.width);

    // Neighbouring pixels are counted in two tables, so that a run of one
    // colour does not make every count wait for the one before.
    std::uint32_t counts[16] = {};
    std::uint32_t odd[16] = {};
    std::uint8_t all = 0;  // every colour number met, or-ed: above 15 when a shade is there
    for (int y = top; y < bottom; ++y) {
        const std::uint8_t* row = frame.pixels + stride * static_cast<std::size_t>(y);
        int x = left;
        for (; x + 1 < right; x += 2) {
            // The mask keeps the index inside the 16 entries even when the pixel is a shade. The
            // counts are then wrong, but they are thrown away below once all shows that a shade
            // was met.
            ++counts[row[x] & 15];
            ++odd[row[x + 1] & 15];
            all |= static_cast<std::uint8_t>(row[x] | row[x + 1]);
        }
        // A block of odd width leaves one last pixel in the row without a partner.
        if (x < right) {
            ++counts[row[x] & 15];
            all |= row[x];
        }
    }
    // Or-ing numbers up to 15 cannot give more than 15, so a larger value proves that at least one
    // shade is in the block, which is then counted afresh in the full tables.
    if (all > 15) return shaded_block_color(frame, left, right, top, bottom, rank);
    unsigned mask = 0;
    for (int color = 0; color < 16; ++color) {
        counts[color] += odd[color];
        // Bit n of the mask says that colour n occurs in the block, so the choice below can be
        // made on whole sets.
        mask |= (counts[color] != 0 ? 1u : 0u) << color;
    }
    // Drawn colours first, then the ground between the panes, then the panes'.
    const unsigned pane = 1u << (frame.ground & 15);
    const unsigned screen = 1u << (frame.ground_between & 15);
    // A single drawn pixel is enough to beat both grounds. With pane ground 0, ground between 8
    // and one pixel of colour 14, the mask is 0x4101 and the candidates are 0x4000, however few
    // pixels colour 14 has. This keeps thin lines visible when the picture is shrunk.
    unsigned candidates = mask & ~(pane | screen);
    if (candidates == 0) candidates = mask & screen;
    if (candidates == 0) candidates = mask;
    std::uint64_t best_key = 0;
    std::uint8_t best = 0;
    while (candidates != 0) {
        const int color = std::countr_zero(candidates);
        // Clears the lowest set bit, the one just read, so the loop runs once for each candidate.
        candidates &= candidates - 1;
        const std::uint64_t key = (static_cast<std::uint64_t>(counts[color]) << 32) | rank[color];
        // A candidate has a count of at least 1, so its key is above 0 and best gets set. Ranks
        // differ for all colours, so two keys are never equal and the scan order does not matter.
        if (key > best_key) {
            best_key = key;
            best = static_cast<std::uint8_t>(color);
        }
    }
    return best;
}

// Colours of picture row y into out, one per picture column. Most blocks
// hold one colour: the frame's rows of the picture row are compared first,
// so that such a block is known from its first row alone.
void scale_row(TermScale& scale, const VideoFrame& frame, int y, const std::uint32_t rank[256],
               std::uint8_t* out) {
    const std::size_t stride = static_cast<std::size_t>(frame.width);
    const int top = scale.row_begin[static_cast<std::size_t>(y)];
    const int bottom = scale.row_end[static_cast<std::size_t>(y)];
    const std::uint8_t* first = frame.pixels + stride * static_cast<std::size_t>(top);
    std::uint8_t* differ = scale.differ.data();
    // The buffer is shared by all picture rows, so what the row before left in it must go first;
    // otherwise plain blocks would be taken for mixed ones.
    std::fill(scale.differ.begin(), scale.differ.end(), std::uint8_t{0});
    // After this loop differ[x] is zero exactly when frame column x holds one colour from top to
    // bottom. A picture row made of one frame row skips the loop, and the zeros are right for it.
    for (int row = top + 1; row < bottom; ++row) {
        const std::uint8_t* pixel = frame.pixels + stride * static_cast<std::size_t>(row);
        for (std::size_t x = 0; x < stride; ++x)
            differ[x] |= static_cast<std::uint8_t>(pixel[x] ^ first[x]);
    }
    for (int i = 0; i < scale.width; ++i) {
        const int left = scale.column_begin[static_cast<std::size_t>(i)];
        const int right = scale.column_end[static_cast<std::size_t>(i)];
        const std::uint8_t color = first[left];
        std::uint8_t mixed = 0;
        // mixed stays zero when the columns are uniform downwards and the first row matches its
        // leftmost pixel, which together mean that the whole block has one colour.
        for (int x = left; x < right; ++x)
            mixed |= static_cast<std::uint8_t>(differ[x] | (first[x] ^ color));
        out[i] = mixed == 0 ? color : mixed_block_color(frame, left, right, top, bottom, rank);
    }
}

// Ties go to the brighter colour, then to the lower number.
void color_ranks(const VideoFrame& frame, std::uint32_t rank[256]) {
    for (int color = 0; color < 256; ++color) {
        const std::uint32_t value = frame.palette[color];
        // Sums three 6-bit intensities, so the brightness lies between 0 and 189.
        const unsigned brightness = (value & 63) + ((value >> 8) & 63) + ((value >> 16) & 63);
        // Brightness is scaled by 256 so that the colour number decides just between equally
        // bright colours, and no two ranks are the same. Colour 15 at full white gets 189 * 256 +
        // 240 = 48624.
        rank[color] = brightness * 256 + static_cast<unsigned>(255 - color);
    }
}

char* put_number(char* out, unsigned value) {
    return term_cells_number(out, value);
}

char* put_text(char* out, const char* text, std::size_t length) {
    std::memcpy(out, text, length);
    return out + length;
}

// "38;2;r;g;b" style parameters into an entry of TermColors.
std::uint8_t color_parameters(char* out, int kind, std::uint32_t value, bool direct) {
    // 38 selects the foreground and 48 the background. No terminating zero is written, so the
    // returned length is what marks the end of the entry.
    char* at = put_number(out, static_cast<unsigned>(kind));
    if (direct) {
        at = put_text(at, ";2;", 3);
        // Red is in the palette value's lowest byte, then green, then blue, which is the order the
        // sequence wants them in.
        at = put_number(at, video_intensity(value));
        *at++ = ';';
        at = put_number(at, video_intensity(value >> 8));
        *at++ = ';';
        at = put_number(at, video_intensity(value >> 16));
    } else {
        at = put_text(at, ";5;", 3);
        const int index = term_cells_nearest_256(
            video_intensity(value), video_intensity(value >> 8), video_intensity(value >> 16));
        at = put_number(at, static_cast<unsigned>(index));
    }
    return static_cast<std::uint8_t>(at - out);
}

int square(int value) {
    return value * value;
}

}  // namespace

// Fits the picture into the terminal with two picture pixels to a cell, one above the other, both
// taken as square. A 640x480 frame on 80x24 cells would need 60 pixel rows at full width, but
// there are 48, so the height becomes 48 and the width 64: a layout of 64x24 cells with left 8 and
// top 0.
TermLayout term_cells_layout(int frame_width, int frame_height, int columns, int rows) {
    TermLayout layout;
    // Sizes of zero or less become 1, which keeps the divisions below defined.
    layout.columns = std::max(columns, 1);
    layout.rows = std::max(rows, 1);
    frame_width = std::max(frame_width, 1);
    frame_height = std::max(frame_height, 1);
    // Picture pixels: as wide as the terminal, or as high, whichever fits.
    const long long pixel_rows = 2LL * layout.rows;
    long long width = layout.columns;
    long long height = (width * frame_height + frame_width / 2) / frame_width;
    if (height > pixel_rows) {
        height = pixel_rows;
        width = (height * frame_width + frame_height / 2) / frame_height;
    }
    layout.width = static_cast<int>(std::clamp<long long>(width, 1, layout.columns));
    // An odd number of pixel rows is rounded up to a whole cell, and a very flat frame still gets
    // one row.
    layout.height = static_cast<int>(std::clamp<long long>((height + 1) / 2, 1, layout.rows));
    // When the free columns are odd in number, the extra one falls on the right; likewise the
    // extra row falls at the bottom.
    layout.left = (layout.columns - layout.width) / 2;
    layout.top = (layout.rows - layout.height) / 2;
    return layout;
}

// Prepares scale and cells together, and must run again when the frame's size or the layout
// changes. All buffers get their size here, so that term_cells_convert has nothing to allocate for
// a frame.
void term_cells_scale(TermScale& scale, TermCells& cells, int frame_width, int frame_height,
                      const TermLayout& layout) {
    scale.frame_width = frame_width;
    scale.frame_height = frame_height;
    scale.width = layout.width;
    scale.height = 2 * layout.height;
    axis_map(frame_width, scale.width, scale.column_begin, scale.column_end);
    axis_map(frame_height, scale.height, scale.row_begin, scale.row_end);
    scale.differ.assign(static_cast<std::size_t>(frame_width), 0);
    scale.upper.assign(static_cast<std::size_t>(scale.width), 0);
    scale.lower.assign(static_cast<std::size_t>(scale.width), 0);
    cells.width = layout.width;
    cells.height = layout.height;
    cells.cells.assign(static_cast<std::size_t>(cells.width) * cells.height, 0);
}

void term_cells_convert(TermScale& scale, const VideoFrame& frame, TermCells& cells) {
    // A frame that does not fit the prepared maps leaves the cells as they were, since the maps
    // would point at the wrong pixels or past the end.
    if (frame.pixels == nullptr || frame.width != scale.frame_width ||
        frame.height != scale.frame_height)
        return;
    std::uint32_t rank[256];
    color_ranks(frame, rank);
    std::uint8_t* upper = scale.upper.data();
    for (int row = 0; row < cells.height; ++row) {
        std::uint16_t* out = cells.cells.data() + static_cast<std::size_t>(row) * cells.width;
        std::uint8_t* lower = scale.lower.data();
        scale_row(scale, frame, 2 * row, rank, upper);
        scale_row(scale, frame, 2 * row + 1, rank, lower);
        // The upper pixel goes into the high byte and the lower one into the low byte, as
        // term_cells_text takes them apart: 14 above 1 is stored as 0x0E01.
        for (int i = 0; i < cells.width; ++i)
            out[i] = static_cast<std::uint16_t>(upper[i] << 8 | lower[i]);
    }
}

// The counterpart of term_cells_scale for pictures given as pixels. It leaves the upper and lower
// row buffers alone, as term_cells_pixels writes its rows straight to the output;
// term_cells_convert needs a scale made by term_cells_scale.
void term_cells_pixel_scale(TermScale& scale, int frame_width, int frame_height, int width,
                            int height) {
    scale.frame_width = frame_width;
    scale.frame_height = frame_height;
    scale.width = width;
    scale.height = height;
    axis_map(frame_width, width, scale.column_begin, scale.column_end);
    axis_map(frame_height, height, scale.row_begin, scale.row_end);
    scale.differ.assign(static_cast<std::size_t>(frame_width), 0);
}

// Writes one colour number per picture pixel, row after row without gaps, so out must hold width
// times height bytes of the scale. A frame of another size leaves out untouched.
void term_cells_pixels(TermScale& scale, const VideoFrame& frame, std::uint8_t* out) {
    if (frame.pixels == nullptr || frame.width != scale.frame_width ||
        frame.height != scale.frame_height)
        return;
    std::uint32_t rank[256];
    color_ranks(frame, rank);
    for (int y = 0; y < scale.height; ++y)
        scale_row(scale, frame, y, rank, out + static_cast<std::size_t>(y) * scale.width);
}

// Writes the decimal digits without a terminating zero and returns the place after them. Ten
// digits are enough for the largest 32-bit value, 4294967295.
char* term_cells_number(char* out, unsigned value) {
    char digits[10];
    int count = 0;
    // The test comes last so that 0 still gives one digit. The digits come out lowest first, so
    // the second loop copies them backwards.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

// Answers with an index from 16 to 255; the first 16 colours are left out because terminals let
// users redefine them.
int term_cells_nearest_256(int red, int green, int blue) {
    // The nearest level of the cube on each axis gives the nearest cube colour.
    auto nearest_level = [](int value) {
        int best = 0;
        // The strict comparison leaves a tie with the lower level: 115 is 20 away from both 95 and
        // 135 and becomes 95.
        for (int i = 1; i < 6; ++i)
            if (std::abs(cube_levels[i] - value) < std::abs(cube_levels[best] - value)) best = i;
        return best;
    };
    const int r = nearest_level(red);
    const int g = nearest_level(green);
    const int b = nearest_level(blue);
    int best = 16 + 36 * r + 6 * g + b;
    int best_distance = square(cube_levels[r] - red) + square(cube_levels[g] - green) +
                        square(cube_levels[b] - blue);
    // The greys lie closer together than the cube's levels, so they often fit better. For 128,
    // 128, 128 the cube offers 135 on each axis (index 102, distance 147), while grey 12 is
    // exactly 128, so the answer is 244. On equal distance the cube colour stays.
    for (int i = 0; i < 24; ++i) {
        const int level = 8 + 10 * i;
        const int distance = square(level - red) + square(level - green) + square(level - blue);
        if (distance < best_distance) {
            best_distance = distance;
            best = 232 + i;
        }
    }
    return best;
}

// Builds the parameters of all colours ahead, so that term_cells_text just copies bytes. It must
// run again when the palette or the colour mode changes.
void term_cells_colors(TermColors& colors, const std::uint32_t palette[256], bool direct) {
    for (int color = 0; color < 256; ++color) {
        colors.foreground_length[color] =
            color_parameters(colors.foreground[color], 38, palette[color], direct);
        colors.background_length[color] =
            color_parameters(colors.background[color], 48, palette[color], direct);
    }
}

// The bound per cell covers the worst case: 24 bytes for a cursor move with two ten-digit numbers,
// 36 for both colours with three-digit intensities, and 3 for the block character make 63.
std::size_t term_cells_text_capacity(int width, int height) {
    return static_cast<std::size_t>(std::max(width, 0)) *
           static_cast<std::size_t>(std::max(height, 0)) * cell_text_max;
}

// Writes the cells that differ from shown and brings shown up to date, so the text must really
// reach the terminal or the two drift apart. Both must have the same size, and out must have the
// room term_cells_text_capacity gives. Cells hold colour numbers, so a changed palette goes
// unnoticed unless everything is set. Without changes the result is 0 bytes.
std::size_t term_cells_text(const TermCells& now, TermCells& shown, const TermColors& colors,
                            int left, int top, bool everything, char* out) {
    char* at = out;
    // Minus one matches no colour or position, so the first cell written sets its own and nothing
    // is assumed about what the terminal was left with.
    int foreground = -1;  // the colours and the cursor the text has set so far
    int background = -1;
    int cursor_row = -1;
    int cursor_column = -1;
    const std::uint16_t* cell = now.cells.data();
    std::uint16_t* old = shown.cells.data();
    for (int row = 0; row < now.height; ++row) {
        for (int column = 0; column < now.width; ++column, ++cell, ++old) {
            if (!everything && *old == *cell) continue;
            *old = *cell;
            const int upper = *cell >> 8;
            const int lower = *cell & 255;
            const int screen_row = top + row;
            const int screen_column = left + column;
            if (screen_row != cursor_row || screen_column != cursor_column) {
                *at++ = '\x1b';
                *at++ = '[';
                // Further right in the same row, a relative move is shorter. From column 5 to
                // column 9 it is ESC [ 4 C; a move by one leaves the number out, as the terminal
                // then takes 1.
                if (screen_row == cursor_row && screen_column > cursor_column) {
                    const int skip = screen_column - cursor_column;
                    if (skip > 1) at = put_number(at, static_cast<unsigned>(skip));
                    *at++ = 'C';
                } else {
                    // The terminal counts rows and columns from 1, while left, top and the cell
                    // indices count from 0.
                    at = put_number(at, static_cast<unsigned>(screen_row + 1));
                    *at++ = ';';
                    at = put_number(at, static_cast<unsigned>(screen_column + 1));
                    *at++ = 'H';
                }
            }
            // One colour: a space in it. Two: the upper half in the upper one.
            const bool two = upper != lower;
            // A space shows nothing of the foreground, so a cell of one colour leaves it unset,
            // and a later two-coloured cell can still use the old one.
            const bool set_foreground = two && foreground != upper;
            const bool set_background = background != lower;
            if (set_foreground || set_background) {
                *at++ = '\x1b';
                *at++ = '[';
                if (set_foreground)
                    at = put_text(at, colors.foreground[upper], colors.foreground_length[upper]);
                // Both changes share one escape sequence, with the separator needed just when both
                // are there.
                if (set_foreground && set_background) *at++ = ';';
                if (set_background)
                    at = put_text(at, colors.background[lower], colors.background_length[lower]);
                *at++ = 'm';
            }
            // The foreground is noted only when it was sent, as the terminal still has the old one
            // otherwise. The background equals lower here in either case.
            if (set_foreground) foreground = upper;
            background = lower;
            if (two) {
                at = put_text(at, upper_half, sizeof upper_half);
            } else {
                *at++ = ' ';
            }
            // The character moved the cursor one column on, so a changed neighbour needs no move.
            // After the last column the next cell is in another row and gets a full position, so
            // nothing depends on how the terminal wraps lines.
            cursor_row = screen_row;
            cursor_column = screen_column + 1;
        }
    }
    return static_cast<std::size_t>(at - out);
}

}  // namespace vt
