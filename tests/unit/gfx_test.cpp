// The graphics operations: the viewport and the pane viewports over it, and
// the pixels of lines, polygons, rectangles, ellipses and text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "display/gfx.h"
#include "display/layout.h"
#include "geometry_fixture.h"
#include "platform/test/test_backend.h"

namespace vt {
namespace {

// Draws into an in-memory framebuffer and compares the pixels read back with what they should be.
// The expected pixels come from hand-drawn rows, from independent models that decide pixel by
// pixel, or from a second drawing of the same shape done another way, such as exclusive-or against
// replace or bands against the whole viewport. GfxTest runs on the 640x480 fixture with its panes,
// GfxPixelTest on a small frame of its own. All drawing shares one graphics state, so a test sets
// viewport, plot action and colour before it draws. Drawing calls take coordinates relative to the
// viewport's origin; gfx_pixel takes screen coordinates.
class GfxTest : public GeometryTest {};

TEST_F(GfxTest, ViewportIsTrimmedToTheScreen) {
    struct Case {
        std::int16_t x1, y1, x2, y2;
        std::int16_t left, top, right, bottom, origin_x, origin_y;
    };
    // Each row holds the four arguments, the clip rectangle expected from them and the expected
    // origin. In the third row the clip starts at (0, 0) but the origin stays at (-10, -20), so a
    // point drawn at (10, 20) lands on the screen's top left pixel.
    const Case cases[] = {
        {5, 5, 474, 474, 5, 5, 474, 474, 5, 5},
        {474, 474, 5, 5, 5, 5, 474, 474, 5, 5},  // corners in either order
        {-10, -20, 5, 3, 0, 0, 5, 3, -10, -20},  // origin stays off screen
        {600, 400, 900, 700, 600, 400, 639, 479, 600, 400},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // one pixel
    };
    for (const Case& c : cases) {
        gfx_set_viewport(c.x1, c.y1, c.x2, c.y2);
        const GfxState& g = gfx_state();
        EXPECT_EQ(g.clip_left, c.left);
        EXPECT_EQ(g.clip_top, c.top);
        EXPECT_EQ(g.clip_right, c.right);
        EXPECT_EQ(g.clip_bottom, c.bottom);
        EXPECT_EQ(g.origin_x, c.origin_x);
        EXPECT_EQ(g.origin_y, c.origin_y);
    }
    // Wholly off the screen: nothing to clear, and clearing is harmless.
    gfx_set_viewport(700, 500, 800, 600);
    // An empty viewport is stored as crossed bounds, left greater than right, so a loop from left
    // to right over it makes no step.
    EXPECT_GT(gfx_state().clip_left, gfx_state().clip_right);
    gfx_clear(1);
    gfx_clear(0);
    EXPECT_EQ(gfx_pixel(639, 479), 0);
    EXPECT_EQ(gfx_pixel(640, 0), 0);
}

TEST_F(GfxTest, PaneViewportUsesThePaneRectangle) {
    // Panes are numbered from zero: 2 is the third row of the fixture's table, {479, 160, 634,
    // 315}.
    pane_viewport(2, 1);
    const GfxState& g = gfx_state();
    EXPECT_EQ(g.clip_left, 479);
    EXPECT_EQ(g.clip_top, 160);
    EXPECT_EQ(g.clip_right, 634);
    EXPECT_EQ(g.clip_bottom, 315);
    pane_viewport(9, 1);  // no such pane: the viewport stays
    EXPECT_EQ(g.clip_left, 479);
}

// Pixel tests on small framebuffers. Pictures are rows of characters: '.'
// for colour 0, a hexadecimal digit for the others.
class GfxPixelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_backend_reset();
        // A 16 by 12 frame has pixels (0, 0) to (15, 11). Tests that need more room call gfx_init
        // again with their own size before drawing.
        gfx_init(16, 12);
    }
    void TearDown() override { gfx_reset(); }

    // Reads in screen coordinates whatever the viewport is. Each row ends in a newline, so in a
    // picture of the whole frame the pixel (x, y) is character y * (width + 1) + x, which the
    // random test relies on.
    static std::string picture(int left, int top, int width, int height) {
        std::string s;
        for (int y = top; y < top + height; ++y) {
            for (int x = left; x < left + width; ++x) {
                const int c = gfx_pixel(x, y);
                // The colour indexes a literal of sixteen digits, so this works for colours 0 to
                // 15 only.
                s += c == 0 ? '.' : "0123456789ABCDEF"[c];
            }
            s += '\n';
        }
        return s;
    }
    static std::string picture() { return picture(0, 0, gfx_state().width, gfx_state().height); }

    static std::string rows(std::initializer_list<const char*> lines) {
        std::string s;
        for (const char* line : lines)
            s += std::string(line) + '\n';
        return s;
    }
    // Takes the position of the first newline as the width, so the picture needs at least one row.
    static int picture_width(const std::string& p) { return static_cast<int>(p.find('\n')); }
    // Each row takes its width plus one character for the newline: three rows of four are 15
    // characters, and 15 / 5 gives 3.
    static int picture_height(const std::string& p) {
        return static_cast<int>(p.size()) / (picture_width(p) + 1);
    }

    // Every pixel in colour (x * 3 + y) % 16, as a background that shows
    // what exclusive-or drawing leaves behind.
    static void paint_pattern() {
        // The plot action and colour are saved here and put back at the end, so a caller can paint
        // the pattern while exclusive-or is set and go on drawing with it. The pen is not put
        // back.
        const GfxState& g = gfx_state();
        const std::int16_t action = g.action, color = g.color;
        gfx_set_plot_action(gfx_replace);
        for (int y = g.clip_top; y <= g.clip_bottom; ++y)
            for (int x = g.clip_left; x <= g.clip_right; ++x) {
                // Screen pixel (5, 2) gets (15 + 2) % 16 = 1. Neighbours differ by 3 along a row
                // and by 1 down a column, so a shifted pixel shows as well as a lost one.
                gfx_set_color(static_cast<std::int16_t>((x * 3 + y) % 16));
                // The loops run in screen coordinates but drawing adds the origin, so it is taken
                // off first. A line to the pen's own position sets exactly one pixel.
                gfx_move_to(static_cast<std::int16_t>(x - g.origin_x),
                            static_cast<std::int16_t>(y - g.origin_y));
                gfx_line_to(static_cast<std::int16_t>(x - g.origin_x),
                            static_cast<std::int16_t>(y - g.origin_y));
            }
        gfx_set_plot_action(action);
        gfx_set_color(color);
    }

    // The line's pixels without any clipping: one per step along the longer
    // axis (x on a tie) from the end with the smaller coordinate there, the
    // other coordinate rounded to the nearest with halves away from that end.
    static std::vector<std::pair<int, int>> reference_line(int x0, int y0, int x1, int y1) {
        // From here a is the coordinate along the longer axis and b the other one, so a single
        // loop serves flat and steep lines. The pair is turned back into x and y when each pixel
        // is stored.
        const bool x_major = std::abs(x1 - x0) >= std::abs(y1 - y0);
        int a0 = x_major ? x0 : y0, b0 = x_major ? y0 : x0;
        int a1 = x_major ? x1 : y1, b1 = x_major ? y1 : x1;
        // Starting from the smaller end makes the result independent of the direction the line was
        // given in, also where a half has to be rounded.
        if (a1 < a0) {
            std::swap(a0, a1);
            std::swap(b0, b1);
        }
        // Coordinates may lie 65535 apart, and 2 * k * minor then reaches about 8.6 thousand
        // million, too much for 32 bits.
        const long long major = a1 - a0, minor = std::abs(b1 - b0);
        const int sign = b1 >= b0 ? 1 : -1;
        std::vector<std::pair<int, int>> pixels;
        for (long long k = 0; k <= major; ++k) {
            // This is k * minor / major rounded to the nearest, halves up, in whole numbers. For
            // (1, 1) to (9, 4), major is 8 and minor 3; at k = 4 the exact offset is 1.5 and (24 +
            // 8) / 16 gives 2, hence pixel (5, 3). The sign is applied afterwards, so rising and
            // falling lines round alike. A single point has major 0 and must skip the division.
            const long long offset = major == 0 ? 0 : (2 * k * minor + major) / (2 * major);
            const int a = static_cast<int>(a0 + k), b = static_cast<int>(b0 + sign * offset);
            pixels.push_back(x_major ? std::make_pair(a, b) : std::make_pair(b, a));
        }
        return pixels;
    }

    // The picture of the screen pixels for which inside(x, y) holds, within
    // the viewport, in colour c.
    static std::string picture_where(const std::function<bool(int, int)>& inside, char c) {
        const GfxState& g = gfx_state();
        std::string s;
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) {
                // The viewport in force when this is called is the one applied, so it must still
                // be the one the shape was drawn with. The predicate is only asked about pixels in
                // view.
                const bool in_view =
                    x >= g.clip_left && x <= g.clip_right && y >= g.clip_top && y <= g.clip_bottom;
                s += in_view && inside(x, y) ? c : '.';
            }
            s += '\n';
        }
        return s;
    }
    static std::string picture_of(const std::vector<std::pair<int, int>>& pixels, char c) {
        return picture_where(
            [&](int x, int y) {
                // The list is searched once for each pixel in view, so points of a long line that
                // lie off the screen need no clipping here; they are simply never looked for.
                return std::find(pixels.begin(), pixels.end(), std::make_pair(x, y)) !=
                       pixels.end();
            },
            c);
    }

    static void polygon(std::int16_t control, const std::vector<GfxPoint>& points) {
        gfx_polygon(control, static_cast<std::int16_t>(points.size()), points.data());
    }
};

TEST_F(GfxPixelTest, LinesSetBothEndsTheSameEitherWay) {
    struct Case {
        std::int16_t x0, y0, x1, y1;
        std::string expected;
    };
    const Case cases[] = {
        {1, 1, 9, 4, rows({"..........", ".11.......", "...11.....", ".....111..", "........11"})},
        {2, 0, 0, 4, rows({"..1", ".1.", ".1.", "1..", "1.."})},
        {0, 0, 4, 4, rows({"1....", ".1...", "..1..", "...1.", "....1"})},
        {3, 2, 3, 2, rows({"....", "....", "...1"})},  // a line to the pen's own position
        {0, 1, 4, 1, rows({".....", "11111"})},
    };
    for (const Case& c : cases) {
        // The second pass draws from the other end and must give the same picture, since the
        // expected rows do not depend on the direction.
        for (int reversed = 0; reversed < 2; ++reversed) {
            gfx_clear(0);
            gfx_set_color(1);
            gfx_move_to(reversed ? c.x1 : c.x0, reversed ? c.y1 : c.y0);
            gfx_line_to(reversed ? c.x0 : c.x1, reversed ? c.y0 : c.y1);
            EXPECT_EQ(picture(0, 0, picture_width(c.expected), picture_height(c.expected)),
                      c.expected)
                << c.x0 << "," << c.y0 << " reversed " << reversed;
            // The check above sees only the corner that the expected rows cover. This one compares
            // the whole frame, so a stray pixel further out fails too.
            EXPECT_EQ(picture(), picture_of(reference_line(c.x0, c.y0, c.x1, c.y1), '1'));
        }
        // The reversed pass came last, and it draws towards (x0, y0).
        EXPECT_EQ(gfx_state().pen_x, c.x0);  // the pen ends where the line ends
        EXPECT_EQ(gfx_state().pen_y, c.y0);
    }
}

TEST_F(GfxPixelTest, LinesAreCutExactlyToTheViewportAtAnyCoordinates) {
    struct Case {
        std::int16_t x0, y0, x1, y1;
    };
    const Case cases[] = {
        {-32768, -32768, 32767, 32767},
        {32767, -32768, -32768, 32767},
        {-32768, 32767, 32767, -32768},
        {-32768, 5, 32767, 3},
        {5, -32768, 6, 32767},
        {-1000, 3, 20000, 7},
        {-32768, -32768, -32768, 32767},
        {32767, 32767, 32767, 32767},
        {0, 0, 9, 7},
        {-3, 20, 14, -9},
        {-32768, -32767, 32767, 32766},  // a slope just off one: rounding along the whole length
        {-20000, 32767, 32767, -1},
    };
    // The viewport's origin is now (3, 2), and it shows columns 3 to 12 and rows 2 to 9, ten by
    // eight pixels.
    gfx_set_viewport(3, 2, 12, 9);
    for (const Case& c : cases) {
        gfx_clear(0);
        gfx_set_color(1);
        gfx_move_to(c.x0, c.y0);
        gfx_line_to(c.x1, c.y1);
        // The reference works in screen coordinates, so the origin is added first. The sum is made
        // in int because 32767 + 3 does not fit in 16 bits.
        const auto pixels = reference_line(c.x0 + 3, c.y0 + 2, c.x1 + 3, c.y1 + 2);
        EXPECT_EQ(picture(), picture_of(pixels, '1'))
            << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
    }
    // The long diagonal is the viewport's own diagonal from its origin.
    gfx_clear(0);
    gfx_move_to(-32768, -32768);
    gfx_line_to(32767, 32767);
    // The crop takes one pixel more than the viewport on every side, so a line running past the
    // edge would show. With a slope of one the line passes through (0, 0), which is screen pixel
    // (3, 2), and leaves at the bottom after eight rows.
    EXPECT_EQ(
        picture(2, 1, 12, 10),
        rows({"............", ".1..........", "..1.........", "...1........", "....1.......",
              ".....1......", "......1.....", ".......1....", "........1...", "............"}));
}

TEST_F(GfxPixelTest, RectanglesIncludeTheirCornersInEitherOrder) {
    struct Case {
        std::int16_t control, x1, y1, x2, y2;
        std::string expected;
    };
    // Both corners belong to the rectangle: columns 2 to 9 and rows 1 to 4 make 8 by 4 pixels. The
    // first two rows name that same span from different corners.
    const Case cases[] = {
        {gfx_border, 9, 4, 2, 1,
         rows({"...........", "..11111111.", "..1......1.", "..1......1.", "..11111111.",
               "..........."})},
        {gfx_fill, 2, 4, 9, 1,
         rows({"...........", "..11111111.", "..11111111.", "..11111111.", "..11111111.",
               "..........."})},
        {gfx_border, 3, 1, 3, 3, rows({"....", "...1", "...1", "...1", "...."})},
        {gfx_border, 1, 1, 1, 1, rows({"...", ".1.", "..."})},
    };
    for (const Case& c : cases) {
        gfx_clear(0);
        gfx_set_color(1);
        gfx_rectangle(c.control, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(picture(0, 0, picture_width(c.expected), picture_height(c.expected)), c.expected);
    }
}

TEST_F(GfxPixelTest, EllipsesAreRoundAndFitTheirRectangle) {
    struct Case {
        std::int16_t control, x1, y1, x2, y2;
        std::string expected;
    };
    // The corners are included here as well, so 0 to 8 is nine pixels with a middle one at 4,
    // while 0 to 5 by 0 to 3 is six by four with its centre between pixels. Both kinds must come
    // out symmetric.
    const Case cases[] = {
        {gfx_border, 0, 0, 8, 8,  // the marker's ring
         rows({"...111...", ".11...11.", ".1.....1.", "1.......1", "1.......1", "1.......1",
               ".1.....1.", ".11...11.", "...111..."})},
        {gfx_fill, 8, 8, 0, 0,
         rows({"...111...", ".1111111.", ".1111111.", "111111111", "111111111", "111111111",
               ".1111111.", ".1111111.", "...111..."})},
        {gfx_fill, 0, 0, 4, 4,  // the marker's dot
         rows({".111.", "11111", "11111", "11111", ".111."})},
        {gfx_border, 0, 0, 4, 4, rows({".111.", "1...1", "1...1", "1...1", ".111."})},
        {gfx_fill, 0, 0, 5, 3, rows({".1111.", "111111", "111111", ".1111."})},
        {gfx_border, 0, 0, 5, 3, rows({".1111.", "1....1", "1....1", ".1111."})},
        {gfx_border, 0, 0, 9, 2, rows({".11111111.", "1........1", ".11111111."})},
        {gfx_border, 0, 1, 6, 1, rows({".......", "1111111", "......."})},  // one row high
        {gfx_fill, 2, 0, 2, 3, rows({"..1", "..1", "..1", "..1", "..."})},  // one column wide
        {gfx_border, 1, 1, 1, 1, rows({"...", ".1.", "..."})},              // one pixel
    };
    for (const Case& c : cases) {
        gfx_clear(0);
        gfx_set_color(1);
        gfx_ellipse(c.control, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(picture(0, 0, picture_width(c.expected), picture_height(c.expected)), c.expected)
            << c.control << ": " << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    }
}

// Shapes reaching over the edges of a viewport whose origin is not the screen's.
struct Shape {
    const char* name;
    // Draws with whatever viewport, colour and action are set at the time. It is called several
    // times per shape and has to draw the same each time, which is why the text entry moves the
    // pen itself.
    std::function<void()> draw;
};

std::vector<Shape> xor_shapes() {
    // The returned function outlives this call, so it keeps its own copy of the points; a captured
    // reference would dangle.
    const auto polygon = [](std::int16_t control, std::vector<GfxPoint> points) {
        return [control, points] {
            gfx_polygon(control, static_cast<std::int16_t>(points.size()), points.data());
        };
    };
    const std::vector<GfxPoint> triangle = {{-1, 0}, {18, 4}, {7, 16}};
    const std::vector<GfxPoint> crossed = {{0, 0}, {19, 15}, {19, 0}, {0, 15}};
    const std::vector<GfxPoint> arrow = {{0, 0}, {18, 7}, {0, 14}, {6, 7}};
    const std::vector<GfxPoint> star = {{2, 2}, {12, 12}, {2, 12}, {12, 2}, {7, -5}};
    // Two sides cross the view, and each other inside it.
    const std::vector<GfxPoint> huge = {{-32768, 3}, {32767, 12}, {10, -32768}, {4, 32767}};
    // The folded outline runs along row 8 from 1 to 18, back to 9 and home to 1, so its sides lie
    // on top of one another. Flipping side by side would hit most of its pixels twice and wipe
    // them out again.
    return {
        {"triangle outline", polygon(gfx_border, triangle)},
        {"crossed outline", polygon(gfx_border, crossed)},
        {"folded outline", polygon(gfx_border, {{1, 8}, {18, 8}, {9, 8}})},
        {"star outline", polygon(gfx_border, star)},
        {"huge outline", polygon(gfx_border, huge)},
        {"filled triangle", polygon(gfx_fill, triangle)},
        {"filled arrow", polygon(gfx_fill, arrow)},
        {"filled crossing", polygon(gfx_fill, crossed)},
        {"filled star", polygon(gfx_fill, star)},
        {"huge fill", polygon(gfx_fill, huge)},
        {"rectangle border", [] { gfx_rectangle(gfx_border, 15, 12, -3, 1); }},
        {"rectangle fill", [] { gfx_rectangle(gfx_fill, 15, 12, -3, 1); }},
        {"column border", [] { gfx_rectangle(gfx_border, 3, 5, 3, 9); }},
        {"row border", [] { gfx_rectangle(gfx_border, 1, 4, 10, 4); }},
        {"ring", [] { gfx_ellipse(gfx_border, 1, 1, 9, 9); }},
        {"dot", [] { gfx_ellipse(gfx_fill, 12, 3, 16, 7); }},
        {"wide ellipse border", [] { gfx_ellipse(gfx_border, -4, 2, 21, 12); }},
        {"flat ellipse border", [] { gfx_ellipse(gfx_border, 0, 5, 15, 6); }},
        {"text",
         [] {
             // Four cells of eight columns from -3 reach column 28, past both sides of the 20
             // columns that the test's viewport shows.
             gfx_move_to(-3, 5);
             gfx_text("Ag\x01\xdb");
         }},
    };
}

TEST_F(GfxPixelTest, ExclusiveOrSetsEachPixelOnceAndTwiceRestores) {
    gfx_init(24, 20);
    gfx_set_viewport(2, 2, 21, 17);
    for (const Shape& shape : xor_shapes()) {
        SCOPED_TRACE(shape.name);
        gfx_clear(0);
        gfx_set_plot_action(gfx_replace);
        gfx_set_color(9);
        shape.draw();
        const std::string replaced = picture();
        // Guards the comparisons below: a shape that drew nothing would pass all of them.
        EXPECT_NE(replaced.find('9'), std::string::npos);

        // On black, exclusive-or shows what replace shows: no corner, crossing
        // or closing point is flipped twice.
        gfx_clear(0);
        gfx_set_plot_action(gfx_xor);
        shape.draw();
        EXPECT_EQ(picture(), replaced);
        shape.draw();
        EXPECT_EQ(picture().find_first_not_of(".\n"), std::string::npos);

        // On a black ground exclusive-or cannot be told from replace, so the same shape is also
        // flipped over mixed colours. The action is still exclusive-or after this call.
        paint_pattern();
        const std::string pattern = picture();
        shape.draw();
        EXPECT_NE(picture(), pattern);
        shape.draw();
        EXPECT_EQ(picture(), pattern);
    }
}

TEST_F(GfxPixelTest, RandomShapesStayInTheViewportAndFlipEachPixelOnce) {
    gfx_init(20, 14);
    // The fixed seed repeats the same sequence of numbers, so a failing round can be run again.
    std::uint32_t seed = 7;
    const auto next = [&seed](int lo, int hi) {
        // A linear congruential step that relies on unsigned arithmetic wrapping at 32 bits. The
        // low bits of such a generator repeat quickly, so the lowest eight are dropped before the
        // remainder is taken. Both lo and hi can come up.
        seed = seed * 1664525u + 1013904223u;
        return lo + static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(hi - lo + 1));
    };
    // Coordinates near the view, or anywhere in 16 bits.
    const auto coordinate = [&] {
        // About one coordinate in four is drawn from the full 16-bit range. The rest lie from -8
        // to 28, around a frame of 20 by 14, so that shapes often cross its edges.
        return static_cast<std::int16_t>(next(0, 3) == 0 ? next(-32768, 32767) : next(-8, 28));
    };
    for (int round = 0; round < 400; ++round) {
        GfxPoint points[20];
        const int count = next(3, 20);
        for (int i = 0; i < count; ++i)
            points[i] = {coordinate(), coordinate()};
        const int kind = next(0, 4);
        const std::int16_t control = next(0, 1) ? gfx_fill : gfx_border;
        // Called up to five times a round on the same points. Lines and text move the pen, so
        // those cases place it first; otherwise a second call would start elsewhere and not undo
        // the first.
        const auto draw = [&] {
            switch (kind) {
                case 0:
                    gfx_move_to(points[0].x, points[0].y);
                    gfx_line_to(points[1].x, points[1].y);
                    break;
                case 1:
                    gfx_polygon(control, static_cast<std::int16_t>(count), points);
                    break;
                case 2:
                    gfx_rectangle(control, points[0].x, points[0].y, points[1].x, points[1].y);
                    break;
                case 3:
                    gfx_ellipse(control, points[0].x, points[0].y, points[1].x, points[1].y);
                    break;
                default:
                    gfx_move_to(points[0].x, points[0].y);
                    gfx_text("\x01Wg\xdb");
                    break;
            }
        };
        SCOPED_TRACE(testing::Message() << "round " << round << " kind " << kind);
        // The viewport is opened to the whole frame so that the pattern also covers the pixels
        // that will lie outside the next viewport.
        gfx_set_viewport(0, 0, 19, 13);
        gfx_set_plot_action(gfx_replace);
        paint_pattern();
        const std::string pattern = picture();
        gfx_set_viewport(
            static_cast<std::int16_t>(next(-5, 12)), static_cast<std::int16_t>(next(-5, 8)),
            static_cast<std::int16_t>(next(5, 25)), static_cast<std::int16_t>(next(3, 18)));
        const GfxState& g = gfx_state();
        // Colour 0 is left out because exclusive-or with it changes nothing, and the flipping
        // checks would then hold for any drawing.
        gfx_set_color(static_cast<std::int16_t>(next(1, 15)));
        draw();
        const std::string drawn = picture();
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                const bool outside =
                    x < g.clip_left || x > g.clip_right || y < g.clip_top || y > g.clip_bottom;
                // The position in the picture's text, with the newline counted: in a frame 20
                // wide, pixel (3, 2) is character 2 * 21 + 3 = 45.
                const std::size_t at = static_cast<std::size_t>(y * (g.width + 1) + x);
                if (outside) {
                    ASSERT_EQ(drawn[at], pattern[at]) << x << "," << y;
                }
            }
        gfx_set_plot_action(gfx_xor);
        draw();
        draw();
        EXPECT_EQ(picture(), drawn);
        // On black, one exclusive-or drawing shows what replace shows.
        gfx_clear(0);
        gfx_set_plot_action(gfx_replace);
        draw();
        const std::string replaced = picture();
        // Clearing touches only the viewport, so the pattern around it is the same in both
        // pictures and only the shape is compared.
        gfx_clear(0);
        gfx_set_plot_action(gfx_xor);
        draw();
        EXPECT_EQ(picture(), replaced);
    }
}

TEST_F(GfxPixelTest, FilledPolygonsCoverTheirOutline) {
    gfx_init(24, 20);
    gfx_set_viewport(2, 2, 21, 17);
    const std::vector<std::vector<GfxPoint>> polygons = {
        {{-1, 0}, {18, 4}, {7, 16}},
        {{0, 0}, {18, 7}, {0, 14}, {6, 7}},
        {{0, 0}, {19, 15}, {19, 0}, {0, 15}},
        {{0, 0}, {19, 1}, {0, 2}},
        {{2, 2}, {12, 12}, {2, 12}, {12, 2}, {7, -5}},
        {{-32768, 3}, {32767, 12}, {10, -32768}, {4, 32767}},
    };
    for (const auto& points : polygons) {
        gfx_clear(0);
        gfx_set_color(1);
        polygon(gfx_border, points);
        // The fill goes over the outline in another colour, so a 1 that remains is an outline
        // pixel the fill missed.
        gfx_set_color(2);
        polygon(gfx_fill, points);
        EXPECT_EQ(picture().find('1'), std::string::npos) << points[1].x << "," << points[1].y;
    }
    // Inside as well: the triangle's centre and the arrow's shaft.
    gfx_clear(0);
    polygon(gfx_fill, polygons[0]);
    // The triangle's corners average to about (8, 7). The viewport's origin of (2, 2) is added
    // because gfx_pixel reads screen coordinates.
    EXPECT_EQ(gfx_pixel(2 + 8, 2 + 7), 2);
    gfx_clear(0);
    polygon(gfx_fill, polygons[1]);
    EXPECT_EQ(gfx_pixel(2 + 10, 2 + 7), 2);
    EXPECT_EQ(gfx_pixel(2 + 3, 2 + 7), 0);  // in the notch
}

TEST_F(GfxPixelTest, HugePolygonsFillExactlyTheirVisiblePart) {
    gfx_set_viewport(2, 1, 13, 10);
    gfx_set_color(4);
    // Half the plane, below the viewport's diagonal.
    polygon(gfx_fill, {{-30000, -30000}, {30000, 30000}, {-30000, 30000}});
    // Relative to the viewport the triangle covers everything on or below its diagonal, v >= u.
    // With the origin at (2, 1) that becomes y - 1 >= x - 2, the diagonal included.
    EXPECT_EQ(picture(), picture_where([](int x, int y) { return y - 1 >= x - 2; }, '4'));
    gfx_clear(1);
    polygon(gfx_fill, {{-32768, -32768}, {32767, -32768}, {0, 32767}});
    EXPECT_EQ(picture(), picture_where([](int, int) { return true; }, '4'));
    // A viewport one row high: that row is filled, not only where the sides cross it.
    gfx_clear(0);
    gfx_set_viewport(2, 5, 13, 5);
    polygon(gfx_fill, {{-30000, -30000}, {30000, -29000}, {0, 30000}});
    // On this row the sides pass about 15000 columns to the left and right of the view, so no side
    // and no corner is visible and the whole row has to come from the inside.
    EXPECT_EQ(picture(), picture_where([](int, int) { return true; }, '4'));
}

TEST_F(GfxPixelTest, ManySidedPolygonsFillAsTheirCorners) {
    gfx_init(32, 32);
    // Each side cut at the whole-pixel points on it and each corner repeated:
    // more sides than the edge table holds, the same outline and the same inside.
    const auto many = [](const std::vector<GfxPoint>& corners) {
        std::vector<GfxPoint> points;
        for (std::size_t i = 0; i < corners.size(); ++i) {
            const GfxPoint a = corners[i], b = corners[(i + 1) % corners.size()];
            for (int r = 0; r < 16; ++r)
                points.push_back(a);
            const int dx = b.x - a.x, dy = b.y - a.y;
            // The greatest common divisor is the number of whole-pixel steps on the side. From (2,
            // 2) to (29, 8) the differences are 27 and 6, so there are 3 pieces of (9, 2), cut at
            // (11, 4) and (20, 6). The cuts lie exactly on the side and leave its shape unchanged.
            int pieces = std::gcd(std::abs(dx), std::abs(dy));
            for (int k = 1; k < pieces; ++k)
                points.push_back({static_cast<std::int16_t>(a.x + dx / pieces * k),
                                  static_cast<std::int16_t>(a.y + dy / pieces * k)});
        }
        // The list starts on a side of some length, not on a repeated corner.
        std::rotate(points.begin(), points.begin() + 15, points.end());
        // After the rotation by 15 the list begins with the last copy of the first corner, and the
        // other fifteen copies stand at its end.
        return points;
    };
    const std::vector<std::vector<GfxPoint>> shapes = {
        {{2, 2}, {29, 8}, {17, 14}, {29, 29}, {2, 23}, {9, 14}},
        {{1, 1}, {30, 28}, {30, 1}, {1, 28}},
        {{-300, 3}, {16, -600}, {700, 30}, {15, 15}},
    };
    for (const auto& corners : shapes) {
        for (std::int16_t action : {gfx_replace, gfx_xor}) {
            gfx_set_plot_action(action);
            gfx_clear(0);
            gfx_set_color(3);
            polygon(gfx_fill, corners);
            const std::string expected = picture();
            gfx_clear(0);
            const auto points = many(corners);
            // Four corners repeated sixteen times make exactly 64 points, so the four-cornered
            // shapes pass this only through the cut points on their sides.
            ASSERT_GT(points.size(), 64u);
            polygon(gfx_fill, points);
            EXPECT_EQ(picture(), expected) << corners[1].x << "," << corners[1].y;
        }
    }
}

TEST_F(GfxPixelTest, FewerThanThreePointsDrawNothing) {
    const GfxPoint points[3] = {{1, 1}, {8, 2}, {4, 9}};
    // Kept to show that a refused polygon not only leaves the pixels alone but also reports no
    // change of the frame.
    const std::uint32_t serial = gfx_state().frame.serial;
    for (std::int16_t count : {0, 1, 2, -1}) {
        polygon(gfx_border, {});
        gfx_polygon(gfx_border, count, points);
        gfx_polygon(gfx_fill, count, points);
    }
    EXPECT_EQ(picture().find_first_not_of(".\n"), std::string::npos);
    EXPECT_EQ(gfx_state().frame.serial, serial);
}

TEST_F(GfxPixelTest, TextSetsOnlyGlyphPixelsAndMovesThePen) {
    gfx_init(24, 12);
    gfx_set_color(5);
    // The ground is colour 5 rather than black, so that the gaps in a glyph show whether text
    // paints its background.
    gfx_rectangle(gfx_fill, 0, 0, 23, 11);
    gfx_set_color(15);
    gfx_move_to(2, 2);
    gfx_text("A\x01");
    // Each character moves the pen eight columns: 2 + 8 + 8 = 18. The row stays.
    EXPECT_EQ(gfx_state().pen_x, 18);
    EXPECT_EQ(gfx_state().pen_y, 2);
    EXPECT_EQ(picture(1, 1, 18, 10),
              rows({"555555555555555555", "555FFF5555FFFFFF55", "55FF5FF55F555555F5",
                    "5FF555FF5F5F55F5F5", "5FFFFFFF5F555555F5", "5FF555FF5F5FFFF5F5",
                    "5FF555FF5F55FF55F5", "5FF555FF5F555555F5", "5555555555FFFFFF55",
                    "555555555555555555"}));
    // Text cut by the viewport's corner: the glyph's bits that fall inside.
    gfx_clear(0);
    gfx_set_viewport(3, 1, 12, 10);
    gfx_set_color(1);
    gfx_move_to(-4, -2);
    gfx_text("A");
    EXPECT_EQ(gfx_state().pen_x, 4);
    const std::uint8_t* a = gfx_glyph('A');
    EXPECT_EQ(picture(), picture_where(
                             [a](int x, int y) {
                                 // The highest bit of a glyph byte is its leftmost pixel. In this
                                 // viewport the columns 4 to 7 and rows 2 to 7 of the cell are
                                 // visible. The bounds are tested before the byte is read, so
                                 // nothing past the eighth row is touched.
                                 const int col = x + 1, row = y + 1;  // the cell starts at (-1, -1)
                                 return col < 8 && row < 8 && (a[row] & (0x80 >> col)) != 0;
                             },
                             '1'));
}

TEST_F(GfxPixelTest, EveryControlCodeHasItsSymbol) {
    // Codes 1 to 31 and 127 show the PC's graphic symbols, not blanks.
    for (int code = 1; code < 256; code = code == 31 ? 127 : code == 127 ? 256 : code + 1) {
        // The loop's step goes from 31 to 127 and from there to 256, which ends it.
        const std::uint8_t* g = gfx_glyph(static_cast<std::uint8_t>(code));
        EXPECT_NE(g[0] | g[1] | g[2] | g[3] | g[4] | g[5] | g[6] | g[7], 0) << code;
    }
    const std::uint8_t* blank = gfx_glyph(' ');
    EXPECT_EQ(blank[0] | blank[3] | blank[7], 0);
}

TEST_F(GfxPixelTest, SerialMovesOncePerChangeOfPixelsOrPalette) {
    const GfxPoint triangle[3] = {{1, 1}, {8, 2}, {4, 9}};
    const std::uint32_t colors[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x3F3F3F};
    struct Case {
        const char* name;
        std::function<void()> run;
        // How far the frame's serial is expected to move during one run; 0 means that the call
        // changes state but neither pixels nor palette.
        std::uint32_t moves;
    };
    // The cases run in this order on one shared state. The pen position, colour, action and
    // viewport that one leaves are what the next starts with, so a new case can affect those after
    // it.
    const Case cases[] = {
        {"line", [] { gfx_line_to(10, 10); }, 1},
        {"point",
         [] {
             gfx_move_to(4, 4);
             gfx_line_to(4, 4);
         },
         1},
        {"outline", [&] { gfx_polygon(gfx_border, 3, triangle); }, 1},
        {"fill", [&] { gfx_polygon(gfx_fill, 3, triangle); }, 1},
        {"rectangle", [] { gfx_rectangle(gfx_fill, 1, 1, 5, 5); }, 1},
        {"ellipse", [] { gfx_ellipse(gfx_border, 1, 1, 9, 9); }, 1},
        {"text", [] { gfx_text("Hi"); }, 1},
        {"clear", [] { gfx_clear(1); }, 1},
        {"palette", [&] { gfx_remap_palette(colors); }, 1},
        {"colour", [] { gfx_set_color(3); }, 0},
        {"pen", [] { gfx_move_to(3, 3); }, 0},
        {"action", [] { gfx_set_plot_action(gfx_xor); }, 0},
        {"viewport", [] { gfx_set_viewport(0, 0, 15, 11); }, 0},
        {"off the view", [] { gfx_rectangle(gfx_fill, 100, 100, 200, 200); }, 0},
        {"blank text", [] { gfx_text("  "); }, 0},
    };
    for (const Case& c : cases) {
        const std::uint32_t before = gfx_state().frame.serial;
        c.run();
        EXPECT_EQ(gfx_state().frame.serial - before, c.moves) << c.name;
    }
    EXPECT_EQ(gfx_state().frame.palette[15], 0x3F3F3Fu);
    EXPECT_EQ(gfx_state().frame.palette[4], 4u);
}

TEST_F(GfxPixelTest, ClearBlanksTheViewportAndKeepsColourAndAction) {
    gfx_set_color(7);
    gfx_rectangle(gfx_fill, 0, 0, 15, 11);
    gfx_set_viewport(2, 2, 5, 4);
    gfx_set_color(9);
    gfx_set_plot_action(gfx_xor);
    // Colour 9 with exclusive-or would turn the 7s into other digits. The cleared part must be 0
    // instead, whatever colour and action are set.
    gfx_clear(1);
    EXPECT_EQ(picture(0, 0, 8, 6),
              rows({"77777777", "77777777", "77....77", "77....77", "77....77", "77777777"}));
    EXPECT_EQ(gfx_state().color, 9);
    EXPECT_EQ(gfx_state().action, gfx_xor);
}

TEST_F(GfxPixelTest, ModesMakeTheFrameThePlatformShows) {
    struct Case {
        std::int16_t mode;
        int width, height;
    };
    const Case cases[] = {
        {gfx_mode_640, 640, 480}, {gfx_mode_1024, 1024, 768}, {gfx_mode_800, 800, 600}};
    for (const Case& c : cases) {
        // An action and a viewport left over from other work, which every mode change must
        // replace; the checks below look for a full-frame clip, origin (0, 0) and replace.
        gfx_set_plot_action(gfx_xor);
        gfx_set_viewport(10, 10, 20, 20);
        const std::uint32_t serial = gfx_state().frame.serial;
        EXPECT_NE(gfx_set_mode(c.mode), 0);
        const GfxState& g = gfx_state();
        EXPECT_EQ(g.mode, c.mode);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        // The frame holds a plain pointer into the pixel vector, so it has to be set anew whenever
        // the vector gets new storage for another size.
        EXPECT_EQ(g.frame.pixels, g.pixels.data());
        EXPECT_EQ(g.frame.width, c.width);
        EXPECT_EQ(g.frame.height, c.height);
        EXPECT_NE(g.frame.serial, serial);
        EXPECT_EQ(g.clip_left, 0);
        EXPECT_EQ(g.clip_top, 0);
        EXPECT_EQ(g.clip_right, c.width - 1);
        EXPECT_EQ(g.clip_bottom, c.height - 1);
        EXPECT_EQ(g.origin_x, 0);
        EXPECT_EQ(g.origin_y, 0);
        EXPECT_EQ(g.action, gfx_replace);
        EXPECT_EQ(gfx_pixel(c.width - 1, c.height - 1), 0);
        // Drawing reaches the far corner.
        gfx_rectangle(gfx_fill, 0, 0, 2000, 2000);
        // This test sets no colour, so 15 is the drawing colour in force after the mode change.
        // The rectangle reaches far past every mode and is cut at the frame's edge.
        EXPECT_EQ(gfx_pixel(c.width - 1, c.height - 1), 15);
        // Just outside the frame on every side there is nothing, not a neighbouring row.
        EXPECT_EQ(gfx_pixel(c.width, 0) | gfx_pixel(-1, 1) | gfx_pixel(0, c.height) |
                      gfx_pixel(0, -1) | gfx_pixel(c.width, c.height - 1),
                  0);
    }
    // An unknown mode returns 0 and leaves the frame alone, so the width is still the 800 of the
    // last case in the table.
    EXPECT_EQ(gfx_set_mode(99), 0);
    EXPECT_EQ(gfx_state().width, 800);
    // Text mode succeeds but has no framebuffer: the width is 0 and the frame's pixel pointer is
    // null.
    EXPECT_NE(gfx_set_mode(gfx_mode_text), 0);
    EXPECT_EQ(gfx_state().mode, gfx_mode_text);
    EXPECT_EQ(gfx_state().width, 0);
    EXPECT_EQ(gfx_state().frame.pixels, nullptr);
    gfx_line_to(5, 5);  // harmless without a framebuffer
    gfx_text("x");
}

TEST_F(GfxPixelTest, AnUnknownControlDrawsNothing) {
    const GfxPoint triangle[3] = {{1, 1}, {8, 2}, {4, 9}};
    const std::uint32_t serial = gfx_state().frame.serial;
    for (std::int16_t control : {0, 1, 4, -1}) {
        gfx_polygon(control, 3, triangle);
        gfx_rectangle(control, 1, 1, 8, 8);
        gfx_ellipse(control, 1, 1, 8, 8);
    }
    EXPECT_EQ(picture().find_first_not_of(".\n"), std::string::npos);
    EXPECT_EQ(gfx_state().frame.serial, serial);
}

TEST_F(GfxPixelTest, ExclusiveOrPolygonsKeepFlippingPastTheStampsWrappingRound) {
    // The overlap marks are numbered per polygon in 16 bits: more polygons
    // than that, each of which must still flip the pixel.
    const GfxPoint triangle[3] = {{0, 0}, {6, 0}, {0, 6}};
    gfx_set_plot_action(gfx_xor);
    gfx_set_color(5);
    for (int i = 1; i <= 70000; ++i) {
        gfx_polygon(gfx_fill, 3, triangle);
        // After an odd number of polygons the pixel is 5, after an even number 0. A mark left from
        // a polygon with the same number, 65536 earlier, would make the pixel look already flipped
        // and break the alternation.
        ASSERT_EQ(gfx_pixel(1, 1), i % 2 ? 5 : 0) << i;
    }
}

TEST_F(GfxPixelTest, ARegionDrawsExactlyThePixelsOfTheWholeViewportWithinIt) {
    // Polygons of 3 to 15 corners, many reaching past the viewport, drawn
    // outlined, filled, depth-tested and shaded once over the viewport and
    // once a band of rows at a time: the same pixels and depths, band heights
    // of 1 to 8 alike, and a band writes no pixel beyond its rows.
    gfx_init(64, 48);
    std::srand(29);
    auto coordinate = [](int low, int span) {
        return static_cast<std::int16_t>(low + std::rand() % span);
    };
    for (int shape = 0; shape < 300; ++shape) {
        const int count = 3 + shape % 13;
        GfxPoint points[16];
        // Every third shape has its corners in a 4 by 4 square, where corners often coincide and
        // sides shrink to nothing.
        const bool tiny = shape % 3 == 0;
        for (int i = 0; i < count; ++i)
            points[i] = tiny ? GfxPoint{coordinate(20, 4), coordinate(20, 4)}
                             : GfxPoint{coordinate(-30, 120), coordinate(-30, 110)};
        // The settings are derived from the shape's number with the remainders by 7, 5 and 11.
        // These repeat together only after 385 shapes, so no two of the 300 share the same plane.
        const GfxDepthPlane plane{0.01f * (shape % 7 - 3), -0.02f * (shape % 5 - 2),
                                  static_cast<float>(shape % 11), -100, 100};
        // Levels sloping both ways, dithered or not, some held at their bounds.
        const GfxShadePlane shade{0.13f * static_cast<float>(shape % 5 - 2),
                                  0.07f * static_cast<float>(shape % 3 - 1),
                                  static_cast<float>(3 + shape % 4),
                                  1.5f,
                                  7.5f,
                                  shape % 2 ? 1.0f : 0.3f,
                                  10};
        const int rows = 1 + shape % 8;
        std::vector<std::uint8_t> whole, banded;
        // The first pass draws over the whole viewport, the second band by band. Both set up
        // frame, viewport, depths and ground again, so that the split is the only difference
        // between them.
        for (int split = 0; split < 2; ++split) {
            gfx_init(64, 48);
            gfx_set_viewport(3, 4, 58, 41);
            gfx_depth_clear();
            // Something under the shape for the depth test to keep or replace.
            const GfxPoint under[4] = {{0, 0}, {50, 2}, {40, 30}, {2, 35}};
            gfx_polygon_depth(4, under, GfxDepthPlane{0, 0, 4, 4, 4}, 20);
            const GfxRegion viewport = gfx_region();
            // The viewport has 38 rows, so a step of 1000 makes the unsplit pass run once.
            for (int top = viewport.top; top <= viewport.bottom; top += split ? rows : 1000) {
                GfxRegion r = viewport;
                r.top = static_cast<std::int16_t>(top);
                // The last band is cut at the viewport's bottom. With 8 rows the bands start at 4,
                // 12, 20, 28 and 36, and the last ends at 41 rather than 43.
                r.bottom = static_cast<std::int16_t>(split ? std::min(top + rows - 1, int{r.bottom})
                                                           : r.bottom);
                // A copy, because the drawing below changes the pixels in place.
                const std::vector<std::uint8_t> before = gfx_state().pixels;
                // A band gets all four polygons before the next band starts. Each pixel still
                // meets them in the same order as in the unsplit pass, which holds only as long as
                // no band writes outside its own rows.
                gfx_region_polygon(r, gfx_fill, 5, static_cast<std::int16_t>(count), points);
                gfx_region_polygon(r, gfx_border, 9, static_cast<std::int16_t>(count), points);
                // Moved aside, so that the depth fill meets both the fill and the ground.
                GfxPoint moved[16];
                for (int i = 0; i < count; ++i)
                    moved[i] = GfxPoint{static_cast<std::int16_t>(points[i].x + 7),
                                        static_cast<std::int16_t>(points[i].y + 3)};
                gfx_region_polygon_depth(r, static_cast<std::int16_t>(count), moved, plane, 30);
                // Moved from the original points again, not from the last position, so the shaded
                // polygon lies 12 columns left of the depth fill and 3 rows below it, and the two
                // can overlap.
                for (int i = 0; i < count; ++i)
                    moved[i] = GfxPoint{static_cast<std::int16_t>(points[i].x - 5),
                                        static_cast<std::int16_t>(points[i].y + 6)};
                gfx_region_polygon_shaded(r, static_cast<std::int16_t>(count), moved, plane, shade,
                                          40);
                // Nothing outside the band's rows changes (another thread's).
                const std::vector<std::uint8_t>& after = gfx_state().pixels;
                for (int y = 0; y < 48; ++y) {
                    if (y >= r.top && y <= r.bottom) continue;
                    for (int x = 0; x < 64; ++x)
                        ASSERT_EQ(after[y * 64 + x], before[y * 64 + x]) << shape;
                }
            }
            std::vector<std::uint8_t>& out = split ? banded : whole;
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x)
                    out.push_back(gfx_pixel(x, y));
        }
        // Depths are not read back. A wrong one shows only through the pixels, where a later
        // depth-tested polygon wins or loses against it.
        ASSERT_EQ(whole, banded) << "shape " << shape;
    }
    // The whole-viewport regions give what gfx_polygon gives.
    const GfxPoint triangle[3] = {{-10, 2}, {70, 20}, {5, 60}};
    gfx_init(64, 48);
    gfx_set_viewport(3, 4, 58, 41);
    gfx_set_color(9);
    gfx_polygon(gfx_fill, 3, triangle);
    const std::string drawn = picture();
    gfx_init(64, 48);
    gfx_set_viewport(3, 4, 58, 41);
    // The colour is an argument here and is not set in the graphics state beforehand, unlike for
    // gfx_polygon above.
    EXPECT_TRUE(gfx_region_polygon(gfx_region(), gfx_fill, 9, 3, triangle));
    EXPECT_EQ(picture(), drawn);
}

}  // namespace
}  // namespace vt
