// The frame as character cells of a terminal, and the text that shows them.
//
// A terminal shows the frame with upper-half blocks (U+2580): every cell is
// two picture pixels, the upper one its foreground colour, the lower one its
// background colour (a cell whose two pixels agree is a space in that
// background). A cell is about twice as high as it is wide, so picture pixels
// are about square, and the picture keeps the frame's proportions.
//
// term_cells_layout fits the picture into the terminal, centred.
// term_cells_scale prepares the scaling of one frame size to one layout
// (its buffers are sized there, never while converting); term_cells_convert
// then turns the frame into cells. Scaling down, a picture pixel stands for a
// block of frame pixels and takes one colour of that block:
//   - drawn colours win over the ground colours the frame names, so that a
//     line one pixel wide, a marker or a text pixel always shows. The frame's
//     ground (the panes' background) gives way to every other colour; its
//     ground_between (the screen's background between the panes) gives way
//     to every colour but ground: the display draws with it too (a model
//     colour, the view traces'), so such a line on a pane stays, while the
//     pane borders win over the gaps between panes;
//   - among the colours of the winning kind, the one covering the most
//     pixels of the block wins;
//   - a tie goes to the brighter colour of the palette (the sum of its three
//     intensities), then to the lower colour number.
// The shades of the shaded view (palette entries above 15) are drawn colours
// like any other.
// Scaling up, pixels are repeated (nearest neighbour).
//
// term_cells_colors turns the palette into the colour parameters of the
// escape sequences: 24-bit colour, or the nearest colour of the xterm
// 256-colour set (its 6x6x6 cube and 24 greys, not the 16 system colours,
// which every terminal theme changes). term_cells_text writes the escape text
// that takes the terminal from the cells it shows to the new cells: only the
// cells that differ (every cell when asked), and updates the shown cells.
//
// Pure: no state, no system calls. Callers: the terminal picture of the real
// backend (platform/real/term_picture.h), the tests and the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace vt {

// Where the picture goes in a terminal of columns x rows cells.
struct TermLayout {
    int columns = 0;  // the terminal's size in cells
    int rows = 0;
    int left = 0;  // the picture's first cell, counted from 0
    int top = 0;
    int width = 0;  // the picture's size in cells; it is width x 2*height pixels
    int height = 0;
};

// The picture in cells: each cell is the upper pixel's colour number times
// 256 plus the lower pixel's.
struct TermCells {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> cells;  // width * height, row by row
};

// How frame pixels map to picture pixels, with the conversion's work space.
struct TermScale {
    int frame_width = 0;
    int frame_height = 0;
    int width = 0;  // picture pixels
    int height = 0;
    // The frame's columns [column_begin[i], column_end[i]) make picture column i.
    std::vector<std::uint16_t> column_begin;
    std::vector<std::uint16_t> column_end;
    std::vector<std::uint16_t> row_begin;  // the same for rows
    std::vector<std::uint16_t> row_end;
    // Per frame column, while a picture row is made: nonzero where the
    // frame's rows of that picture row differ.
    std::vector<std::uint8_t> differ;
    std::vector<std::uint8_t> upper;  // the two picture rows of a cell row, while it is made
    std::vector<std::uint8_t> lower;
};

// The escape parameters of each colour number, as foreground and background.
struct TermColors {
    char foreground[256][20] = {};  // "38;2;r;g;b" or "38;5;n", no terminator
    char background[256][20] = {};
    std::uint8_t foreground_length[256] = {};
    std::uint8_t background_length[256] = {};
};

// The largest picture that fits the terminal with the frame's proportions,
// centred; at least one cell.
TermLayout term_cells_layout(int frame_width, int frame_height, int columns, int rows);

// Prepares scale for frames of the size shown in cells of the layout, and
// sizes cells to match.
void term_cells_scale(TermScale& scale, TermCells& cells, int frame_width, int frame_height,
                      const TermLayout& layout);

// The frame (of the size scale was prepared for) into cells.
void term_cells_convert(TermScale& scale, const VideoFrame& frame, TermCells& cells);

// Prepares scale for frames of the size shrunk (or grown) to width x height
// pixels by the same rule, for pictures made of real pixels.
void term_cells_pixel_scale(TermScale& scale, int frame_width, int frame_height, int width,
                            int height);

// The frame (of the size scale was prepared for) as scale.width x
// scale.height colour numbers, row by row, into out.
void term_cells_pixels(TermScale& scale, const VideoFrame& frame, std::uint8_t* out);

// Writes value in decimal at out; returns the end.
char* term_cells_number(char* out, unsigned value);

// The index in the xterm 256-colour set nearest to the colour (0 to 255 each).
int term_cells_nearest_256(int red, int green, int blue);

// The escape parameters of the palette's 256 entries (0x00BBGGRR,
// intensities 0 to 63).
void term_cells_colors(TermColors& colors, const std::uint32_t palette[256], bool direct);

// The most bytes term_cells_text writes for a picture of that many cells.
std::size_t term_cells_text_capacity(int width, int height);

// Writes into out the text that turns the terminal from shown into now, for
// a picture whose first cell is (left, top), and makes shown equal now. Only
// cells that differ are written, every cell with everything. The text
// assumes nothing of the cursor or the colours the terminal has. Returns
// the number of bytes written (at most term_cells_text_capacity).
std::size_t term_cells_text(const TermCells& now, TermCells& shown, const TermColors& colors,
                            int left, int top, bool everything, char* out);

}  // namespace vt
