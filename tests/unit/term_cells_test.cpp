// The frame as terminal cells: layout, scaling that keeps thin lines, the two
// colours of a cell, 24-bit and 256-colour text, and updates that rewrite
// only the cells that changed.
#include "platform/term_cells.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vt {
namespace {

// The program's palette (intensities 0 to 63).
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r | g << 8 | b << 16;
}
constexpr std::uint32_t program_palette[16] = {
    rgb(0, 0, 0),    rgb(42, 0, 0),   rgb(63, 21, 21), rgb(63, 63, 21),
    rgb(21, 63, 21), rgb(21, 63, 63), rgb(21, 21, 63), rgb(63, 21, 63),
    rgb(0, 42, 0),   rgb(0, 42, 42),  rgb(0, 0, 42),   rgb(42, 0, 42),
    rgb(42, 21, 0),  rgb(21, 21, 21), rgb(42, 42, 42), rgb(63, 63, 63)};

// A frame with its own pixels.
struct Frame {
    std::vector<std::uint8_t> pixels;
    VideoFrame frame;
    Frame(int width, int height, std::uint8_t color = 0)
        : pixels(static_cast<std::size_t>(width) * height, color) {
        frame.pixels = pixels.data();
        frame.width = width;
        frame.height = height;
        for (int i = 0; i < 16; ++i)
            frame.palette[i] = program_palette[i];
    }
    std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * frame.width + x]; }
    // A line one pixel wide (both ends set).
    void line(int x0, int y0, int x1, int y1, std::uint8_t color) {
        const int dx = std::abs(x1 - x0);
        const int dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1;
        const int sy = y0 < y1 ? 1 : -1;
        int error = dx + dy;
        for (;;) {
            at(x0, y0) = color;
            if (x0 == x1 && y0 == y1) return;
            const int twice = 2 * error;
            if (twice >= dy) {
                error += dy;
                x0 += sx;
            }
            if (twice <= dx) {
                error += dx;
                y0 += sy;
            }
        }
    }
};

// A frame turned into cells for a terminal of the size.
struct Converted {
    TermLayout layout;
    TermScale scale;
    TermCells cells;
    Converted(const VideoFrame& frame, int columns, int rows) {
        layout = term_cells_layout(frame.width, frame.height, columns, rows);
        term_cells_scale(scale, cells, frame.width, frame.height, layout);
        term_cells_convert(scale, frame, cells);
    }
    // The colour of picture pixel (x, y); two pixel rows a cell.
    int pixel(int x, int y) const {
        const std::uint16_t cell = cells.cells[static_cast<std::size_t>(y / 2) * cells.width + x];
        return y % 2 == 0 ? cell >> 8 : cell & 255;
    }
};

TEST(TermCells, LayoutFitsTheTerminalWithTheFramesProportions) {
    struct Case {
        int frame_width, frame_height, columns, rows;
        int left, top, width, height;
    };
    const Case cases[] = {
        {640, 480, 80, 24, 8, 0, 64, 24},      // as high as the terminal, centred
        {1024, 768, 200, 60, 20, 0, 160, 60},  // the benchmark's terminal
        {800, 600, 200, 30, 60, 0, 80, 30},    // a wide terminal
        {640, 480, 40, 100, 0, 42, 40, 15},    // a tall one: as wide as it
        {640, 480, 1, 1, 0, 0, 1, 1},          // never less than a cell
    };
    for (const Case& c : cases) {
        TermLayout layout = term_cells_layout(c.frame_width, c.frame_height, c.columns, c.rows);
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        EXPECT_EQ(layout.left, c.left);
        EXPECT_EQ(layout.top, c.top);
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, c.height);
    }
}

TEST(TermCells, LinesOnePixelWideSurviveScalingTo80x24) {
    // The program's screen: brown between the panes, black panes, a yellow
    // frame; in the main pane a wireframe of white lines one pixel wide.
    Frame screen(640, 480, 12);
    for (int y = 5; y <= 474; ++y)
        for (int x = 5; x <= 474; ++x)
            screen.at(x, y) = 0;
    for (int x = 0; x < 640; ++x)
        screen.at(x, 0) = screen.at(x, 479) = 3;
    for (int y = 0; y < 480; ++y)
        screen.at(0, y) = screen.at(639, y) = 3;
    screen.line(20, 30, 450, 400, 15);
    screen.line(30, 440, 460, 60, 15);
    screen.line(100, 237, 400, 237, 15);
    screen.line(240, 10, 240, 470, 15);
    Converted picture(screen.frame, 80, 24);
    ASSERT_EQ(picture.scale.width, 64);
    ASSERT_EQ(picture.scale.height, 48);
    // Every picture pixel whose block holds a line pixel is white (or the
    // frame's yellow, where that covers more of the block); inside the pane
    // the others stay black.
    int white = 0;
    for (int py = 0; py < picture.scale.height; ++py) {
        for (int px = 0; px < picture.scale.width; ++px) {
            bool covers_line = false;
            for (int y = picture.scale.row_begin[py]; y < picture.scale.row_end[py]; ++y)
                for (int x = picture.scale.column_begin[px]; x < picture.scale.column_end[px]; ++x)
                    covers_line = covers_line || screen.at(x, y) == 15;
            const int color = picture.pixel(px, py);
            if (covers_line) {
                EXPECT_TRUE(color == 15 || color == 3) << px << "," << py << ": " << color;
                white += color == 15;
            } else if (picture.scale.column_begin[px] >= 10 &&
                       picture.scale.column_end[px] <= 470 && picture.scale.row_begin[py] >= 10 &&
                       picture.scale.row_end[py] <= 470) {
                EXPECT_EQ(color, 0) << px << "," << py;
            }
        }
    }
    EXPECT_GT(white, 150);
    // The yellow frame one pixel wide shows on all four sides.
    EXPECT_EQ(picture.pixel(0, 20), 3);
    EXPECT_EQ(picture.pixel(63, 20), 3);
    EXPECT_EQ(picture.pixel(30, 0), 3);
    EXPECT_EQ(picture.pixel(30, 47), 3);
}

TEST(TermCells, ABlockShowsItsMostFrequentColourOfTheWinningKind) {
    // Four frame pixels (one row) make one picture pixel; two rows, one cell.
    struct Case {
        const char* name;
        std::uint8_t pixels[4];
        int color;
    };
    const Case cases[] = {
        {"one colour", {9, 9, 9, 9}, 9},
        {"any drawn pixel beats the backgrounds", {0, 0, 12, 1}, 1},
        {"the most frequent drawn colour", {1, 1, 2, 0}, 1},
        {"a tie goes to the brighter colour", {1, 2, 0, 12}, 2},
        {"a drawn colour beats the screen's background", {12, 12, 12, 9}, 9},
        {"the screen's background beats the panes'", {0, 0, 0, 12}, 12},
        {"the panes' background alone", {0, 0, 0, 0}, 0},
        {"equally bright: the lower number", {5, 7, 7, 5}, 5},
        {"a drawn colour one bit from the background", {12, 13, 12, 12}, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame(4, 2);
        // 5 and 7 made equally bright for the last case.
        frame.frame.palette[7] = program_palette[5];
        for (int x = 0; x < 4; ++x) {
            frame.at(x, 0) = c.pixels[x];
            frame.at(x, 1) = 14;
        }
        TermLayout layout{1, 1, 0, 0, 1, 1};
        TermScale scale;
        TermCells cells;
        term_cells_scale(scale, cells, 4, 2, layout);
        term_cells_convert(scale, frame.frame, cells);
        EXPECT_EQ(cells.cells[0], c.color << 8 | 14);
    }
}

TEST(TermCells, ScalingUpRepeatsPixels) {
    Frame frame(2, 2);
    frame.at(0, 0) = 1;
    frame.at(1, 0) = 2;
    frame.at(0, 1) = 3;
    frame.at(1, 1) = 4;
    Converted picture(frame.frame, 4, 2);  // 4 x 4 picture pixels
    ASSERT_EQ(picture.cells.width, 4);
    ASSERT_EQ(picture.cells.height, 2);
    const std::vector<std::uint16_t> expected = {0x101, 0x101, 0x202, 0x202,
                                                 0x303, 0x303, 0x404, 0x404};
    EXPECT_EQ(picture.cells.cells, expected);
}

// The text of a whole picture, as a terminal that showed nothing gets it.
std::string whole_text(const TermCells& cells, const TermColors& colors, int left, int top) {
    TermCells shown = cells;
    std::string text(term_cells_text_capacity(cells.width, cells.height), '\0');
    text.resize(term_cells_text(cells, shown, colors, left, top, true, text.data()));
    return text;
}

TEST(TermCells, ACellShowsItsUpperPixelInFrontAndItsLowerBehind) {
    // Top red (1), bottom dark green (8): one cell, then a uniform one.
    Frame frame(2, 2);
    frame.at(0, 0) = 1;
    frame.at(0, 1) = 8;
    frame.at(1, 0) = frame.at(1, 1) = 12;
    TermLayout layout{2, 1, 0, 0, 2, 1};
    TermScale scale;
    TermCells cells;
    term_cells_scale(scale, cells, 2, 2, layout);
    term_cells_convert(scale, frame.frame, cells);
    EXPECT_EQ(cells.cells, (std::vector<std::uint16_t>{0x108, 0xc0c}));

    TermColors direct;
    term_cells_colors(direct, frame.frame.palette, true);
    EXPECT_EQ(whole_text(cells, direct, 3, 4),
              "\x1b[5;4H\x1b[38;2;170;0;0;48;2;0;170;0m\xe2\x96\x80"
              "\x1b[48;2;170;85;0m ");
    TermColors indexed;
    term_cells_colors(indexed, frame.frame.palette, false);
    EXPECT_EQ(whole_text(cells, indexed, 0, 0),
              "\x1b[1;1H\x1b[38;5;124;48;5;34m\xe2\x96\x80\x1b[48;5;130m ");
}

TEST(TermCells, ShadesShowAsTheirOwnColours) {
    // A shade (entry 200) beside the pane's black in a scaled-down block wins
    // as a drawn colour; beside a drawn colour, the one covering more wins.
    Frame frame(4, 4);
    frame.frame.palette[200] = rgb(63, 32, 0);
    frame.frame.palette[201] = rgb(10, 20, 30);
    frame.frame.palette_size = 202;
    frame.at(0, 0) = 200;
    frame.at(0, 2) = frame.at(1, 2) = frame.at(0, 3) = 201;
    frame.at(1, 3) = 7;
    TermLayout layout{1, 1, 0, 0, 1, 1};
    TermScale scale;
    TermCells cells;
    term_cells_scale(scale, cells, 4, 4, layout);
    term_cells_convert(scale, frame.frame, cells);
    ASSERT_EQ(cells.cells.size(), 1u);
    EXPECT_EQ(cells.cells[0], 200 << 8 | 201);
    TermColors direct;
    term_cells_colors(direct, frame.frame.palette, true);
    EXPECT_EQ(whole_text(cells, direct, 0, 0),
              "\x1b[1;1H\x1b[38;2;255;130;0;48;2;40;81;121m\xe2\x96\x80");
}

TEST(TermCells, NearestOfThe256ColourSet) {
    struct Case {
        int r, g, b, index;
    };
    const Case cases[] = {
        {0, 0, 0, 16},        {255, 255, 255, 231}, {170, 85, 0, 130}, {255, 85, 255, 207},
        {128, 128, 128, 244}, {85, 85, 85, 240},    {8, 8, 8, 232},    {0, 170, 170, 37},
    };
    for (const Case& c : cases)
        EXPECT_EQ(term_cells_nearest_256(c.r, c.g, c.b), c.index)
            << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(video_intensity(63), 255);
    EXPECT_EQ(video_intensity(42), 170);
    EXPECT_EQ(video_intensity(21), 85);
}

TEST(TermCells, AnUpdateRewritesOnlyTheCellsThatChanged) {
    Frame screen(640, 480);
    screen.line(20, 30, 450, 400, 15);
    TermLayout layout = term_cells_layout(640, 480, 80, 24);
    TermScale scale;
    TermCells cells;
    term_cells_scale(scale, cells, 640, 480, layout);
    TermCells shown = cells;
    TermColors colors;
    term_cells_colors(colors, screen.frame.palette, true);
    std::vector<char> text(term_cells_text_capacity(cells.width, cells.height));
    auto update = [&](bool everything) {
        term_cells_convert(scale, screen.frame, cells);
        return std::string(text.data(), term_cells_text(cells, shown, colors, layout.left,
                                                        layout.top, everything, text.data()));
    };
    EXPECT_GT(update(true).size(), 64u * 24u);
    EXPECT_EQ(update(false), "");
    // One pixel of picture pixel (30, 7), the lower half of cell (30, 3):
    // the text moves there and writes that cell alone.
    screen.at(305, 75) = 4;
    EXPECT_EQ(update(false), "\x1b[4;39H\x1b[38;2;0;0;0;48;2;85;255;85m\xe2\x96\x80");
    EXPECT_EQ(update(false), "");
    // Two cells in a row: the second follows without a cursor move; one
    // further along the row is reached by moving right.
    screen.at(315, 75) = 4;
    screen.at(325, 75) = 4;
    screen.at(355, 75) = 4;
    EXPECT_EQ(update(false),
              "\x1b[4;40H\x1b[38;2;0;0;0;48;2;85;255;85m\xe2\x96\x80\xe2\x96\x80"
              "\x1b[2C\xe2\x96\x80");
}

TEST(TermCells, TheTextOfTheBusiestPictureFitsItsCapacity) {
    // Every cell two colours unlike its neighbours', in 24-bit colour, in a
    // terminal with positions of four digits.
    Frame frame(1000, 1000);
    std::srand(7);
    for (std::uint8_t& pixel : frame.pixels)
        pixel = static_cast<std::uint8_t>(std::rand() % 16);
    for (int i = 0; i < 16; ++i)
        frame.frame.palette[i] = rgb(63 - i, 60 - i, 59 - i);
    TermLayout layout = term_cells_layout(1000, 1000, 1000, 500);
    layout.left = layout.top = 9000;
    TermScale scale;
    TermCells cells;
    term_cells_scale(scale, cells, 1000, 1000, layout);
    term_cells_convert(scale, frame.frame, cells);
    TermColors colors;
    term_cells_colors(colors, frame.frame.palette, true);
    EXPECT_LE(whole_text(cells, colors, layout.left, layout.top).size(),
              term_cells_text_capacity(cells.width, cells.height));
}

}  // namespace
}  // namespace vt
