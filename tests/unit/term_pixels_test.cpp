// The frame as real pixels on a terminal: the terminal's answers told apart
// from keys, the layout at a whole-number scale, the bands that changed,
// and Sixel and Kitty images decoded back into the pixels they were made of.
#include "platform/term_pixels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/term_query.h"
#include "support/png_check.h"
#include "support/process.h"

namespace vt {
namespace {

// ---------------------------------------------------------------- answers

struct Scanned {
    // As the scanner left them after the last byte; a reply cut between two reads counts once its
    // rest has come.
    TermAnswers answers;
    // The bytes that belong to no reply, in the order they were given back over all the reads.
    std::string keys;
};

// The bytes through the scanner in pieces of the given size (0: at once).
Scanned scan_in_pieces(const std::string& bytes, std::size_t piece) {
    // One scanner serves all the pieces, because it carries a sequence begun in one read over to
    // the next.
    TermQueryScan scan;
    Scanned result;
    // A call can give back bytes held from earlier reads as well as its own, hence the extra room.
    // Each call writes from the start of the buffer again, so its bytes are appended to the result
    // before the next one.
    std::vector<unsigned char> keys(bytes.size() + sizeof scan.held);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t step = piece == 0 ? std::max<std::size_t>(bytes.size(), 1) : piece;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        const std::size_t count = std::min(step, bytes.size() - at);
        const std::size_t got = term_query_scan(scan, data + at, count, keys.data());
        result.keys.append(reinterpret_cast<char*>(keys.data()), got);
    }
    // At the end of the input nothing can complete a held sequence any more, so what is held comes
    // out as keys. The case of a lone Esc gets its key only here.
    const std::size_t got = term_query_finish(scan, keys.data());
    result.keys.append(reinterpret_cast<char*>(keys.data()), got);
    result.answers = scan.answers;
    return result;
}

TEST(TermQuery, RepliesAreTakenApartAndKeysKeptInOrderHoweverTheReadsCut) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string keys;
        bool kitty, sixel, fenced;
        int registers, cell_width, cell_height, area_width;
    };
    // In the size replies the height comes before the width: "6;13;6t" is a cell 6 wide and 13
    // high, and "4;598;720t" gives an area 720 wide. The reply ending in "c" sets fenced, and a 4
    // after its first number sets sixel. In the replies ending in "S" the second number is a
    // status: with 3 instead of 0 the register count stays 0.
    const Case cases[] = {
        {"xterm as a VT340",
         "\x1b[?1;0;1024S\x1b[?2;0;1000;1000S\x1b[4;598;720t\x1b[6;13;6t\x1b[?63;1;2;4;6c", "",
         false, true, true, 1024, 6, 13, 720},
        {"kitty", "\x1b_Gi=31;OK\x1b\\\x1b[?62;c", "", true, false, true, 0, 0, 0, 0},
        {"a Kitty error", "\x1b_Gi=31;EINVAL:bad\x1b\\\x1b[?62;22c", "", false, false, true, 0, 0,
         0, 0},
        // The class of the terminal is no attribute: 4 first is no Sixel.
        {"keys around the replies", "a\x1b[A\x1b[?4;6c\x1bxq", "a\x1b[A\x1bxq", false, false, true,
         0, 0, 0, 0},
        {"an Esc of its own, a double Esc, an F5", "\x1b\x1b\x1b[15~\x1b[?1;0;0S",
         "\x1b\x1b\x1b[15~", false, false, false, 0, 0, 0, 0},
        {"no reply yet: Esc held, then given at the end", "\x1b", "\x1b", false, false, false, 0, 0,
         0, 0},
        {"a failed register query", "\x1b[?1;3;0S", "", false, false, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Pieces of one byte cut each reply at every possible place; pieces of three mix the end
        // of one sequence with the start of the next.
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Scanned scanned = scan_in_pieces(c.bytes, piece);
            EXPECT_EQ(scanned.keys, c.keys);
            EXPECT_EQ(scanned.answers.kitty, c.kitty);
            EXPECT_EQ(scanned.answers.sixel, c.sixel);
            EXPECT_EQ(scanned.answers.fenced, c.fenced);
            EXPECT_EQ(scanned.answers.color_registers, c.registers);
            EXPECT_EQ(scanned.answers.cell_width, c.cell_width);
            EXPECT_EQ(scanned.answers.cell_height, c.cell_height);
            EXPECT_EQ(scanned.answers.area_width, c.area_width);
        }
    }
}

TEST(TermQuery, AnEndlessApplicationCommandIsSwallowedUntilItsEnd) {
    const std::string bytes = "\x1b_G" + std::string(1000, 'A') + "\x1b\\z";
    EXPECT_EQ(scan_in_pieces(bytes, 7).keys, "z");
}

// ---------------------------------------------------------------- layout

TEST(TermQuery, TextForTheTerminalOutsideTmuxHasEveryEscDoubled) {
    const std::string text = "\x1b[2;3H\x1bPq#0!4~\x1b\\";
    std::vector<char> out(term_query_tmux_room(text.size()));
    const std::size_t length = term_query_tmux_wrap(text.data(), text.size(), out.data());
    EXPECT_EQ(std::string(out.data(), length),
              "\x1bPtmux;\x1b\x1b[2;3H\x1b\x1bPq#0!4~\x1b\x1b\\\x1b\\");
}

TEST(TermPixels, TheLayoutIsTheLargestWholeScaleCentredOnCells) {
    struct Case {
        int frame_width, frame_height, columns, rows, cell_width, cell_height;
        int scale, width, height, left, top;
    };
    // Left and top count cells. In the first case 640 pixels take 107 columns of 6 and 480 take 37
    // rows of 13; of 120 columns and 45 usable rows, 13 and 8 stay free, and half of each, rounded
    // down, gives 6 and 4. Scale 0 stands for a picture shrunk below the frame's size: 220 pixels
    // of height allow 220 * 640 / 480 = 293 of width.
    const Case cases[] = {
        // 720 x 585 pixels above the last row: the frame at its own size.
        {640, 480, 120, 46, 6, 13, 1, 640, 480, 6, 4},
        // 1000 x 780: three times 320 x 200, 96 x 30 cells.
        {320, 200, 100, 40, 10, 20, 3, 960, 600, 2, 4},
        // 400 x 220: shrunk to the height, proportions kept.
        {640, 480, 40, 12, 10, 20, 0, 293, 220, 5, 0},
        // One pixel short of twice the frame: still once.
        {640, 480, 213, 76, 6, 13, 1, 640, 480, 53, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        // The last two arguments bound the picture's width and height in pixels, and 0 sets no
        // bound. Below, 2000 x 1580 pixels would hold 320 x 200 six times, but a width of 700
        // allows only two.
        const PixelLayout layout = term_pixels_layout(c.frame_width, c.frame_height, c.columns,
                                                      c.rows, c.cell_width, c.cell_height, 0, 0);
        EXPECT_EQ(layout.scale, c.scale);
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, c.height);
        EXPECT_EQ(layout.left, c.left);
        EXPECT_EQ(layout.top, c.top);
    }
    // The terminal's largest Sixel image bounds the picture too.
    EXPECT_EQ(term_pixels_layout(320, 200, 200, 80, 10, 20, 700, 0).scale, 2);
}

// A frame with its own pixels and a palette.
struct Frame {
    std::vector<std::uint8_t> pixels;
    // Points into the vector above, so writes through at() show in it at once. The vector must
    // keep its size, and a copy of this struct would still point at the first one's pixels.
    VideoFrame frame;
    Frame(int width, int height) : pixels(static_cast<std::size_t>(width) * height, 0) {
        frame.pixels = pixels.data();
        frame.width = width;
        frame.height = height;
        // Red rises by 4 an entry while green falls by 4, so the 16 entries all differ and stay
        // within 0 to 63.
        for (int i = 0; i < 16; ++i)
            frame.palette[i] = static_cast<std::uint32_t>(i * 4 | (63 - i * 4) << 8 | i << 16);
    }
    std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * frame.width + x]; }
};

TEST(TermPixels, ThePictureRepeatsPixelsOrKeepsAThinLineWhenShrunk) {
    Frame frame(8, 6);
    frame.at(3, 2) = 5;
    PixelPicture picture;
    // 10 columns of 3 pixels and the 9 rows above the last give 30 x 27, which holds 8 x 6 three
    // times. Frame pixel (3, 2) then fills columns 9 to 11 and rows 6 to 8 of the picture.
    term_pixels_prepare(picture, 8, 6, term_pixels_layout(8, 6, 10, 10, 3, 3, 0, 0));
    ASSERT_EQ(picture.layout.scale, 3);
    term_pixels_make(picture, frame.frame);
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 24; ++x)
            EXPECT_EQ(picture.pixels[static_cast<std::size_t>(y) * 24 + x],
                      (x / 3 == 3 && y / 3 == 2) ? 5 : 0);
    // A line one pixel high in a frame shrunk to a third still shows.
    Frame wide(90, 60);
    for (int x = 0; x < 90; ++x)
        wide.at(x, 31) = 7;
    term_pixels_prepare(picture, 90, 60, term_pixels_layout(90, 60, 10, 11, 3, 2, 0, 0));
    ASSERT_EQ(picture.layout.scale, 0);
    ASSERT_EQ(picture.layout.width, 30);
    term_pixels_make(picture, wide.frame);
    EXPECT_EQ(picture.pixels[static_cast<std::size_t>(10) * 30 + 15], 7);
}

// ---------------------------------------------------------------- changes

TEST(TermPixels, TheChangedBandsCoverEveryChangeAndStartAtCells) {
    // Cells of 4 x 5 pixels: a band's edges are multiples of 4 across and of 5 down.
    PixelLayout layout = term_pixels_layout(64, 40, 20, 10, 4, 5, 0, 0);
    ASSERT_EQ(layout.scale, 1);
    const std::size_t size = 64 * 40;
    std::vector<std::uint8_t> shown(size, 0);
    std::vector<std::uint8_t> now(size, 0);
    // Two changes in cell row 1, one in cell row 2 (a band of two rows),
    // one in cell row 6.
    now[static_cast<std::size_t>(5) * 64 + 9] = 1;
    now[static_cast<std::size_t>(9) * 64 + 30] = 2;
    now[static_cast<std::size_t>(12) * 64 + 2] = 3;
    now[static_cast<std::size_t>(33) * 64 + 63] = 4;
    PixelBand bands[8];
    // The first band joins the changes at x = 9, 30 and 2. Their outermost cells are columns 0 and
    // 7, so it runs from 0 to 32, and cell rows 1 and 2 make it 10 high. The last change, at (63,
    // 33), has only its own cell, from (60, 30).
    const int count = term_pixels_changes(layout, now.data(), shown.data(), bands, 8);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(bands[0].x, 0);
    EXPECT_EQ(bands[0].y, 5);
    EXPECT_EQ(bands[0].width, 32);
    EXPECT_EQ(bands[0].height, 10);
    EXPECT_EQ(bands[1].x, 60);
    EXPECT_EQ(bands[1].y, 30);
    EXPECT_EQ(bands[1].width, 4);
    EXPECT_EQ(bands[1].height, 5);
    // The call also brings shown up to date, which is why the same call again finds nothing.
    EXPECT_EQ(shown, now);
    // Nothing changed since: no band. Past the most bands: merged into the last.
    EXPECT_EQ(term_pixels_changes(layout, now.data(), shown.data(), bands, 8), 0);
    // Changes in cell rows 0, 2, 4 and 6, with an unchanged row between each two, would make four
    // bands. With room for two, the second stretches from row 10 to the end of cell row 6 at 35,
    // so it is 25 high and no change is lost.
    for (int y = 0; y < 40; y += 10)
        now[static_cast<std::size_t>(y) * 64] = 9;
    ASSERT_EQ(term_pixels_changes(layout, now.data(), shown.data(), bands, 2), 2);
    EXPECT_EQ(bands[1].y, 10);
    EXPECT_EQ(bands[1].height, 25);
}

TEST(TermPixels, KittyImagesWhollyCoveredAreGone) {
    KittyImages images;
    std::vector<std::uint32_t> gone;
    // Positions and sizes are in cells. The whole image stays in use while the left half alone
    // covers it, and goes once the right half hides its last two columns.
    const std::uint32_t whole = term_kitty_whole(images, 4, 3);
    const std::uint32_t left = term_kitty_place(images, 0, 0, 2, 3, gone);
    EXPECT_TRUE(gone.empty());
    const std::uint32_t right = term_kitty_place(images, 2, 0, 2, 3, gone);
    EXPECT_EQ(gone, std::vector<std::uint32_t>{whole});
    gone.clear();
    // Half of each side covered: both stay; then the rest of the left one.
    term_kitty_place(images, 1, 1, 2, 1, gone);
    EXPECT_TRUE(gone.empty());
    // The small image in the middle hid one of the left image's six cells; this one hides all six.
    // The small one still shows its cell in column 2, so it is not reported.
    term_kitty_place(images, 0, 0, 2, 3, gone);
    EXPECT_EQ(gone, std::vector<std::uint32_t>{left});
    EXPECT_NE(right, left);
}

// ---------------------------------------------------------------- encoders

// A Sixel image decoded as a VT340 shows it: a pixel keeps its register,
// and shows the colour the register has at the end of the image. Colours as
// percentages; unpainted pixels are -1.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<long> pixels;  // red * 1000000 + green * 1000 + blue, percentages
    // Must stay 0: a pixel keeps its register, not its colour, so a second definition would
    // recolour what was painted before it.
    int redefined = 0;         // definitions of a register defined before
    int registers = 0;         // registers defined
};

Decoded decode_sixel(const std::string& text) {
    Decoded image;
    EXPECT_EQ(text.rfind("\x1bP0;1;0q\"1;1;", 0), 0u) << text.substr(0, 20);
    std::size_t at = text.find('"') + 1;
    // Reads digits from the current place and stops at the first other character; without any
    // digit it gives 0 and does not move.
    auto number = [&]() {
        long value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            value = value * 10 + (text[at++] - '0');
        return value;
    };
    // The first two numbers, the pixel's proportions, were checked with the prefix above, so they
    // are only stepped over.
    number();
    ++at;
    number();
    ++at;
    image.width = static_cast<int>(number());
    ++at;
    image.height = static_cast<int>(number());
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, -1);
    long registers[256] = {};
    bool defined[256] = {};
    long color = 0;
    int x = 0;
    int band = 0;
    while (at < text.size() && text[at] != '\x1b') {
        const char c = text[at];
        if (c == '#') {
            ++at;
            const long index = number();
            // "#3;2;100;0;50" defines register 3 as percentages of red, green and blue; "#3" alone
            // selects it for painting. A definition does not select here, so the text must name
            // the register again before it paints.
            if (text[at] == ';') {
                ++at;
                EXPECT_EQ(number(), 2);
                ++at;
                const long r = number();
                ++at;
                const long g = number();
                ++at;
                const long b = number();
                registers[index] = r * 1000000 + g * 1000 + b;
                image.redefined += defined[index];
                image.registers += !defined[index];
                defined[index] = true;
            } else {
                color = index;
            }
            continue;
        }
        // "!12~" paints the same six-pixel column 12 times; without "!" a character counts once.
        int repeat = 1;
        if (c == '!') {
            ++at;
            repeat = static_cast<int>(number());
        }
        const char sixel = text[at++];
        // Back to the left edge of the same band, so that another colour can fill in the pixels
        // the last one left out; "-" goes on to the next six rows.
        if (sixel == '$') {
            x = 0;
            continue;
        }
        if (sixel == '-') {
            x = 0;
            ++band;
            continue;
        }
        EXPECT_GE(sixel, '?');
        EXPECT_LE(sixel, '~');
        // The character less '?' is a mask of six pixels, the lowest bit on top. In band 3, 'A'
        // gives 65 - 63 = 2, so only bit 1 is set and row 3 * 6 + 1 = 19 is painted.
        for (int i = 0; i < repeat; ++i, ++x)
            for (int bit = 0; bit < 6; ++bit)
                if ((sixel - '?') >> bit & 1) {
                    const int y = band * 6 + bit;
                    EXPECT_LT(x, image.width);
                    EXPECT_LT(y, image.height);
                    // A failed EXPECT does not stop the function, so this keeps a stray pixel from
                    // being written outside the vector.
                    if (x < image.width && y < image.height)
                        image.pixels[static_cast<std::size_t>(y) * image.width + x] = color;
                }
    }
    EXPECT_EQ(text.substr(at), "\x1b\\");
    // Only now are registers turned into colours, when all the definitions have been read.
    // Unpainted pixels keep their -1, which equals no colour and so counts as wrong in the test.
    for (long& pixel : image.pixels)
        if (pixel >= 0) pixel = registers[pixel];
    return image;
}

long percent_color(std::uint32_t value) {
    // Adding 31, half of 63, rounds to the nearest: 42 gives 4231 / 63 = 67. The three percentages
    // are packed as in Decoded, so the two can be compared directly.
    auto percent = [](std::uint32_t v) { return static_cast<long>(((v & 63) * 100 + 31) / 63); };
    return percent(value) * 1000000 + percent(value >> 8) * 1000 + percent(value >> 16);
}

// 7 and 64 have no common factor, so the red values of up to 64 entries all differ, and a decoded
// colour names exactly one entry.
std::vector<std::uint32_t> test_palette(int count) {
    std::vector<std::uint32_t> palette(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        palette[static_cast<std::size_t>(i)] =
            static_cast<std::uint32_t>((i * 7) % 64 | ((i * 13) % 64) << 8 | ((i * 29) % 64) << 16);
    return palette;
}

// An image of noise with runs in it, width x height inside a larger one.
std::vector<std::uint8_t> noise(int stride, int rows, int colors, unsigned seed) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * rows);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Unsigned arithmetic wraps round, so the same seed gives the same image on each run.
        // About one pixel in four repeats its neighbour, which makes the runs.
        seed = seed * 1664525u + 1013904223u;
        pixels[i] = static_cast<std::uint8_t>((seed >> 24) % 4 == 0 && i > 0
                                                  ? pixels[i - 1]
                                                  : (seed >> 8) % static_cast<unsigned>(colors));
    }
    return pixels;
}

// The sum of the squared differences of the three intensities: (63, 0, 0) and (60, 4, 0) are 9 +
// 16 = 25 apart.
int palette_distance(std::uint32_t a, std::uint32_t b) {
    int sum = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>(a >> shift & 63) - static_cast<int>(b >> shift & 63);
        sum += d * d;
    }
    return sum;
}

TEST(TermPixels, SixelImagesDecodeToTheirPixelsWithEachRegisterDefinedOnce) {
    struct Case {
        const char* name;
        int width, height, colors, registers;
    };
    const Case cases[] = {
        {"16 colours, a last band of 5 rows", 37, 23, 16, 256},
        {"one row", 9, 1, 3, 16},
        {"40 colours beyond the first 16", 50, 12, 40, 256},
        {"as many colours as registers", 30, 14, 16, 16},
        {"more colours than registers", 40, 18, 12, 4},
        {"shades in 16 registers", 64, 30, 60, 16},
        {"one colour", 600, 6, 1, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The region starts one row down and three pixels in, with two more pixels at its right
        // and a row below. An encoder that took the width for the stride, or read past an edge,
        // would pick up foreign noise.
        const int stride = c.width + 5;
        const std::vector<std::uint8_t> pixels = noise(stride, c.height + 2, c.colors, 7);
        const std::vector<std::uint32_t> palette = test_palette(c.colors);
        PixelRegion region{pixels.data() + stride + 3, stride, c.width, c.height};
        SixelWork work;
        // Encoding starts at offset 2 of a buffer that is far too small: the two bytes before it
        // must survive, and the encoder must grow the vector itself. What it returns is the end
        // position in the buffer, not a length.
        std::vector<char> out(4, 'x');
        const std::size_t end =
            term_sixel_encode(region, palette.data(), c.colors, c.registers, work, out, 2);
        EXPECT_EQ(std::string(out.data(), 2), "xx");
        const Decoded decoded = decode_sixel(std::string(out.data() + 2, end - 2));
        ASSERT_EQ(decoded.width, c.width);
        ASSERT_EQ(decoded.height, c.height);
        EXPECT_EQ(decoded.redefined, 0);
        EXPECT_LE(decoded.registers, c.registers);
        // The colours the image shows; every pixel in the nearest of them
        // to its own, which is its own when it has enough registers.
        std::vector<int> shown;
        for (int color = 0; color < c.colors; ++color)
            if (std::find(decoded.pixels.begin(), decoded.pixels.end(),
                          percent_color(palette[color])) != decoded.pixels.end())
                shown.push_back(color);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const std::uint32_t own = palette[region.pixels[y * stride + x]];
                const long got = decoded.pixels[static_cast<std::size_t>(y) * c.width + x];
                // With a register for each colour, every pixel must come back exactly; the search
                // for the nearest colour is for the other cases.
                if (c.colors <= c.registers) {
                    wrong += got != percent_color(own);
                    continue;
                }
                // Above any possible distance, as three differences of 63 give only 11907.
                int nearest = 1 << 30;
                for (int color : shown)
                    nearest = std::min(nearest, palette_distance(own, palette[color]));
                bool fits = false;
                // Two shown colours can be equally near, and either is accepted.
                for (int color : shown)
                    fits = fits || (palette_distance(own, palette[color]) == nearest &&
                                    got == percent_color(palette[color]));
                wrong += !fits;
            }
        EXPECT_EQ(wrong, 0);
        // A reduced palette has to use all its registers, or a poor choice of few colours would
        // still pass the check for the nearest.
        if (c.colors > c.registers) {
            EXPECT_EQ(static_cast<int>(shown.size()), c.registers);
        }
    }
}

TEST(TermPixels, KittyDataDecodesToTheRgbOfItsPixelsInChunks) {
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        const int width = 70;
        const int height = 33;
        const std::vector<std::uint8_t> pixels = noise(width, height, 20, 3);
        const std::vector<std::uint32_t> palette = test_palette(20);
        PixelRegion region{pixels.data(), width, width, height};
        KittyWork work;
        std::vector<char> out;
        const std::size_t end =
            term_kitty_encode(region, palette.data(), 20, "a=T,i=7,C=1", compress, work, out, 0);
        const std::string text(out.data(), end);
        // A PNG carries its own size, while plain RGB needs it in the s and v keys.
        const std::string first =
            std::string("\x1b_Ga=T,i=7,C=1,") + (compress ? "f=100" : "f=24,s=70,v=33") + ",q=2,m=";
        ASSERT_EQ(text.rfind(first, 0), 0u) << text.substr(0, 60);
        // The chunks' data, each at most 4096 characters, every one but the last with m=1.
        std::string base64;
        std::size_t at = 0;
        int chunks = 0;
        bool last = false;
        while (at < text.size()) {
            // The keys are separated by commas, so the first semicolon is where the data starts.
            // The three characters before it are the m key, which therefore has to come last.
            const std::size_t semicolon = text.find(';', at);
            const std::size_t stop = text.find("\x1b\\", semicolon);
            ASSERT_NE(stop, std::string::npos);
            EXPECT_FALSE(last);
            last = text.compare(semicolon - 3, 3, "m=0") == 0;
            EXPECT_LE(stop - semicolon - 1, 4096u);
            base64 += text.substr(semicolon + 1, stop - semicolon - 1);
            at = stop + 2;
            ++chunks;
        }
        EXPECT_TRUE(last);
        // The RGB is 70 * 33 * 3 = 6930 bytes, or 9240 characters of base64: two full chunks of
        // 4096 and one of 1048.
        EXPECT_EQ(chunks > 1, !compress);  // the PNG is one chunk, the RGB three
        std::string bytes;
        unsigned value = 0;
        int bits = 0;
        for (char c : base64) {
            if (c == '=') break;
            const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            // Older bits shift out at the top, which does no harm: at most the lowest 12 are still
            // needed. Four characters give 24 bits, thus three bytes.
            value = value << 6 | static_cast<unsigned>(std::strchr(digits, c) - digits);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes += static_cast<char>(value >> bits & 255);
            }
        }
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
        if (compress) {
            // A PNG file, read back as any other.
            TempDir directory;
            write_whole_file(directory.at("image.png"), bytes);
            const RgbImage image = png_read_rgb(directory.at("image.png"));
            ASSERT_EQ(image.width, width);
            ASSERT_EQ(image.height, height);
            rgb = image.rgb;
        } else {
            // Must stop the test on a difference, since the copy below relies on equal sizes.
            ASSERT_EQ(bytes.size(), rgb.size());
            std::memcpy(rgb.data(), bytes.data(), bytes.size());
        }
        int wrong = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const std::uint32_t value = palette[pixels[i]];
            // The palette's 0 to 63 become 0 to 255 in the image, for example 42 becomes 170.
            wrong += rgb[i * 3] != video_intensity(value) ||
                     rgb[i * 3 + 1] != video_intensity(value >> 8) ||
                     rgb[i * 3 + 2] != video_intensity(value >> 16);
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
}  // namespace vt
