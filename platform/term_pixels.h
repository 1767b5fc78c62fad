// The frame as real pixels on a terminal: Sixel images or Kitty graphics.
//
// term_pixels_layout fits the frame into the terminal's pixel area at the
// largest whole-number scale (nearest neighbour), or, when the area is
// smaller than the frame, shrunk with the half-block picture's rule that
// keeps thin lines (platform/term_cells.h). The picture starts at a cell
// (images are placed at the cursor), centred to the nearest cell; the
// terminal's last row stays free, so that an image never scrolls the screen.
// term_pixels_make turns the frame into the picture's colour numbers.
//
// term_pixels_changes compares a new picture with the one the terminal
// shows and finds the bands that changed: runs of cell rows, each with the
// cell columns that changed in it, so that each band can go out as an image
// placed at its cell.
//
// term_sixel_encode writes a region of the picture as one Sixel image: the
// colours it uses in colour registers, numbered afresh per image and each
// defined once (a terminal may repaint every pixel of a register that is
// defined anew), bands of six rows, run lengths. An image with more colours
// than the terminal has registers keeps the most used of them, and shows
// every other one in the nearest of those.
// term_kitty_encode writes a region as Kitty graphics data, base64 in
// chunks: a PNG file of palette indices (a third of the RGB data to
// compress, so zlib takes a third of the time), or plain 24-bit RGB.
//
// Palettes are arrays of 0x00BBGGRR entries (intensities 0 to 63) with their
// count, so that entries above 15 work as the first 16 do.
//
// Pure: no state, no system calls; the work spaces grow to the largest
// picture and are kept. Callers: the terminal picture of the real backend
// (platform/real/term_picture.h), the tests and the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "platform/term_cells.h"

namespace vt {

// Where the picture goes, in pixels and cells.
struct PixelLayout {
    int cell_width = 0;  // one cell in pixels
    int cell_height = 0;
    int width = 0;  // the picture in pixels
    int height = 0;
    int scale = 0;  // the whole-number scale; 0 when shrunk
    int left = 0;   // its first cell, counted from 0
    int top = 0;
    int columns = 0;  // the cells it covers
    int rows = 0;
};

// The layout for a frame in a terminal of columns x rows cells of the given
// pixel size; an image no larger than max_width x max_height (0: no bound).
PixelLayout term_pixels_layout(int frame_width, int frame_height, int columns, int rows,
                               int cell_width, int cell_height, int max_width, int max_height);

// The frame as the layout's picture.
struct PixelPicture {
    PixelLayout layout;
    TermScale scale;                   // for a shrunk picture
    std::vector<std::uint8_t> pixels;  // width * height colour numbers
};

// Prepares picture for frames of the size in the layout.
void term_pixels_prepare(PixelPicture& picture, int frame_width, int frame_height,
                         const PixelLayout& layout);

// The frame into picture.pixels.
void term_pixels_make(PixelPicture& picture, const VideoFrame& frame);

// A rectangle of the picture, in pixels, that starts at a cell.
struct PixelBand {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The bands where now differs from shown (both the layout's size), at most
// max_bands (the rest merged into the last); shown is made equal to now.
// Returns how many.
int term_pixels_changes(const PixelLayout& layout, const std::uint8_t* now, std::uint8_t* shown,
                        PixelBand* bands, int max_bands);

// An indexed image: width x height colour numbers, rows stride apart.
struct PixelRegion {
    const std::uint8_t* pixels = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
};

// The Sixel encoder's work space.
struct SixelWork {
    std::vector<std::uint8_t> bits;      // one colour's sixels of a band, one per column
    std::int16_t slot[256] = {};         // a colour's place in the band's list, -1 when not in it
    std::int16_t register_of[256] = {};  // a colour's register, -1 without one
    std::uint8_t slot_color[256] = {};
    std::uint8_t color_of[256] = {};   // the colour a pixel is shown in, when fitted
    std::vector<std::uint8_t> fitted;  // the region in those colours
};

// Writes the Sixel image of region into out from at, growing out as needed
// (out's size is its room; what counts ends at the returned offset). Colours
// are numbers below count (larger ones are taken modulo count); at most
// registers of them in one image, the others shown in the nearest of those.
std::size_t term_sixel_encode(const PixelRegion& region, const std::uint32_t* palette, int count,
                              int registers, SixelWork& work, std::vector<char>& out,
                              std::size_t at);

// The Kitty encoder's work space.
struct KittyWork {
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> packed;
};

// Writes Kitty graphics commands for region into out from at, as
// term_sixel_encode does: the control keys (as "a=T,i=1,C=1") come first,
// then the format (and the size of plain RGB) and the data: a PNG file when
// compress is set, else RGB. Returns the end.
std::size_t term_kitty_encode(const PixelRegion& region, const std::uint32_t* palette, int count,
                              const char* control, bool compress, KittyWork& work,
                              std::vector<char>& out, std::size_t at);

// Which Kitty image shows each cell of the picture: a change goes out as an
// image of its own over the older ones (a larger id is drawn above), and an
// image that no cell shows any more can be deleted.
struct KittyImages {
    int columns = 0;
    std::vector<std::uint32_t> owner;  // per cell, row by row: the image it shows
    std::vector<std::uint32_t> cells;  // per image from first on: the cells it still shows
    std::uint32_t first = 1;
    std::uint32_t next = 1;
};

// The most images KittyImages keeps count of; past it, the picture should
// go out whole again.
constexpr std::size_t term_kitty_max_images = 4096;

// A new image over the whole picture of columns x rows cells; every older
// image is gone. Returns its id.
std::uint32_t term_kitty_whole(KittyImages& images, int columns, int rows);

// A new image over the cells [column, column + width) x [row, row + height);
// the ids of images no longer shown are added to gone. Returns its id.
std::uint32_t term_kitty_place(KittyImages& images, int column, int row, int width, int height,
                               std::vector<std::uint32_t>& gone);

// Makes room in out for length more bytes after at.
void term_pixels_room(std::vector<char>& out, std::size_t at, std::size_t length);

}  // namespace vt
