// Whole screens through the test backend: a sample model loaded as the
// program loads it, the loop run until the picture is complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "display/gfx.h"
#include "display/layout.h"
#include "display/pane_draw.h"
#include "display/redraw.h"
#include "display/shade.h"
#include "display/view_flags.h"
#include "geometry/pane.h"
#include "interaction/commands.h"
#include "interaction/keymap.h"
#include "model/store.h"
#include "platform/test/test_backend.h"
#include "shell/entry.h"
#include "shell/memory.h"
#include "support/png_check.h"
#include "support/process.h"
#include "tools/writers/torus_3ds.h"

namespace vt {
namespace {

struct Rect {
    int left, top, right, bottom;
};

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_backend_reset();
        program_reset();
    }
    void TearDown() override {
        test_backend_reset();
        program_reset();
    }

    // The program's start-up with the options and a sample model, then the
    // loop until the picture is complete (the keys first, then idle passes).
    void show(std::vector<std::string> options, const std::string& sample,
              const std::string& keys = "") {
        words_ = {"/test/varnetide"};
        if (std::find(options.begin(), options.end(), "-m") == options.end())
            words_.insert(words_.end(), {"-m", "60000"});
        for (std::string& option : options)
            words_.push_back(option);
        words_.push_back(
            sample[0] == '/' ? sample : std::string(VARNETIDE_SOURCE_DIR) + "/samples/" + sample);
        std::vector<char*> list;
        for (std::string& word : words_)
            list.push_back(word.data());
        entry_prepare(static_cast<int>(list.size()), list.data());
        graphics_open();
        test_keys_push(keys);
        test_keys_idle(200000);
        run_loop();
    }

    static int count_in(const Rect& r, std::uint8_t color) {
        int n = 0;
        for (int y = r.top; y <= r.bottom; ++y)
            for (int x = r.left; x <= r.right; ++x)
                n += gfx_pixel(x, y) == color;
        return n;
    }

    // The share of the rectangle's outermost pixels that have the colour.
    static double border_share(const Rect& r, std::uint8_t color) {
        int match = 0, all = 0;
        for (int x = r.left; x <= r.right; ++x, all += 2)
            match += (gfx_pixel(x, r.top) == color) + (gfx_pixel(x, r.bottom) == color);
        for (int y = r.top; y <= r.bottom; ++y, all += 2)
            match += (gfx_pixel(r.left, y) == color) + (gfx_pixel(r.right, y) == color);
        return double(match) / all;
    }

    static bool border_is(const Rect& r, std::uint8_t color) { return border_share(r, color) == 1; }

    // Pixels of the model's own colours: neither background, nor border, nor text.
    static int model_pixels(const Rect& r) {
        int n = 0;
        for (int y = r.top; y <= r.bottom; ++y)
            for (int x = r.left; x <= r.right; ++x) {
                const std::uint8_t c = gfx_pixel(x, y);
                n += c != color_black && c != color_white && c != color_dark_grey;
            }
        return n;
    }

    std::vector<std::string> words_;
};

TEST_F(ScreenTest, FivePanesInEveryMode) {
    struct Case {
        std::vector<std::string> options;
        int width, height;
        Rect main, side1, side2, side3, strip;
    };
    const Case cases[] = {
        {{},
         640,
         480,
         {5, 5, 474, 474},
         {479, 5, 634, 155},
         {479, 160, 634, 315},
         {479, 320, 634, 456},
         {479, 461, 634, 474}},
        {{"-v"},
         800,
         600,
         {5, 5, 594, 594},
         {599, 5, 794, 195},
         {599, 200, 794, 395},
         {599, 400, 794, 576},
         {599, 581, 794, 594}},
        {{"-S", "-v"},
         1024,
         768,
         {5, 5, 762, 762},
         {767, 5, 1018, 251},
         {767, 256, 1018, 507},
         {767, 512, 1018, 744},
         {767, 749, 1018, 762}},
    };
    for (const Case& c : cases) {
        SetUp();
        show(c.options, "knot.raw");
        const GfxState& g = gfx_state();
        ASSERT_EQ(g.width, c.width);
        ASSERT_EQ(g.height, c.height);
        EXPECT_EQ(view_flags().redraw_stage, redraw_done);
        // A yellow frame on the outermost pixels, brown between the panes.
        EXPECT_TRUE(border_is({0, 0, c.width - 1, c.height - 1}, color_yellow));
        EXPECT_EQ(gfx_pixel(2, 2), color_brown);
        EXPECT_EQ(gfx_pixel(c.main.right + 2, c.height / 2), color_brown);
        // Every pane has its yellow border (the side panes' markers may cross
        // theirs); the model is drawn in pane 0 and, in dark grey, in the side panes.
        EXPECT_TRUE(border_is(c.main, color_yellow));
        EXPECT_TRUE(border_is(c.strip, color_yellow));
        for (const Rect& side : {c.side1, c.side2, c.side3}) {
            EXPECT_GT(border_share(side, color_yellow), 0.95) << side.top << " in " << c.width;
            EXPECT_GT(count_in(side, color_dark_grey), 100);
        }
        EXPECT_GT(model_pixels(c.main), 1000);
        // The model's name in the strip, in white.
        EXPECT_GT(count_in(c.strip, color_white), 50);
        // The legend in the main pane's own coordinates: target end, location,
        // step point, up end, right end, from the bottom left corner.
        const int y = c.height - 1;
        const int legend[5][2] = {
            {50, y - 50}, {25, y - 25}, {35, y - 35}, {25, y - 45}, {45, y - 25}};
        for (int kind = 0; kind < 5; ++kind) {
            EXPECT_EQ(pane_draw_state().marker_x[kind][0], legend[kind][0]) << kind;
            EXPECT_EQ(pane_draw_state().marker_y[kind][0], legend[kind][1]) << kind;
        }
    }
}

TEST_F(ScreenTest, TheProgramsOwnSixteenColoursAreShown) {
    show({}, "knot.raw");
    // Red, green and blue of colours 0 to 15, intensities 0 to 63.
    const std::uint32_t rgb[16][3] = {{0, 0, 0},    {42, 0, 0},   {63, 21, 21}, {63, 63, 21},
                                      {21, 63, 21}, {21, 63, 63}, {21, 21, 63}, {63, 21, 63},
                                      {0, 42, 0},   {0, 42, 42},  {0, 0, 42},   {42, 0, 42},
                                      {42, 21, 0},  {21, 21, 21}, {42, 42, 42}, {63, 63, 63}};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(gfx_state().frame.palette[i], rgb[i][0] | rgb[i][1] << 8 | rgb[i][2] << 16) << i;
}

TEST_F(ScreenTest, MainViewFirstTakesTheWholeWidth) {
    show({"-f"}, "knot.raw");
    EXPECT_TRUE(border_is({5, 5, 634, 474}, color_yellow));
    // No side panes: the right column is the main view's.
    EXPECT_GT(count_in({479, 5, 634, 474}, color_black), 1000);
    EXPECT_EQ(pane_state().pane_table[4].right, 0);
}

TEST_F(ScreenTest, ABannerNamesTheCommandInTheStrip) {
    show({}, "knot.raw");
    const Rect strip{479, 461, 634, 474};
    const int name_pixels = count_in(strip, color_white);
    // 'q' has no banner; '-' does, and its text differs from the model's name.
    test_keys_push("-");
    test_keys_idle(0);
    key_poll();
    redraw_step();
    execute_command();
    EXPECT_EQ(command_state().last_banner, cmd_move_forward);
    EXPECT_NE(count_in(strip, color_white), name_pixels);
    EXPECT_EQ(view_flags().redraw_stage, 0);
}

TEST_F(ScreenTest, InsAtOnceAfterDelKeepsTheSortingBannerInTheStrip) {
    show({}, "knot.raw");
    const Rect strip{479, 461, 634, 474};
    auto strip_pixels = [&] {
        std::vector<std::uint8_t> pixels;
        for (int y = strip.top; y <= strip.bottom; ++y)
            for (int x = strip.left; x <= strip.right; ++x)
                pixels.push_back(gfx_pixel(x, y));
        return pixels;
    };
    auto pass = [] {
        key_poll();
        redraw_step();
        execute_command();
    };
    // Del, then Ins before the sorted picture is complete: each key is two
    // bytes, one a pass.
    test_keys_push(std::string("\0\x53\0\x52", 4));
    test_keys_idle(0);
    pass();
    pass();
    const std::vector<std::uint8_t> sorting = strip_pixels();
    pass();
    pass();
    EXPECT_TRUE(strip_pixels() == sorting);
    EXPECT_EQ(view_flags().sorted_order, 0);
    EXPECT_NE(view_flags().redraw_stage, redraw_done);
}

// The keys, then passes without a key until the picture is complete again.
void press(const std::string& keys) {
    test_keys_push(keys);
    test_keys_idle(200000);
    for (int pass = 0; pass < 200000; ++pass) {
        key_poll();
        redraw_step();
        execute_command();
        if (!kbd_hit() && view_flags().redraw_stage == redraw_done) return;
    }
}

TEST_F(ScreenTest, ASortGovernsOnePictureOfBlackFills) {
    show({"-f"}, "knot.raw");
    const Rect main{6, 6, 633, 473};
    const int wireframe = model_pixels(main);
    press("S");
    const int sorted = model_pixels(main);
    // Near polygons hide what lies behind them.
    EXPECT_LT(sorted, wireframe * 8 / 10);
    EXPECT_EQ(view_flags().sorted_order, 0);
    press("pp");  // the same camera drawn again: a wireframe once more
    EXPECT_EQ(model_pixels(main), wireframe);
}

TEST_F(ScreenTest, PointsAndNoExtrasLeaveOnlyTheModelAndTheBorders) {
    show({"-f"}, "knot.raw");
    const Rect main{6, 6, 633, 473};
    press("c");
    // Without extras: no box, axes, cross or legend; the strip has the name.
    const std::uint8_t extras[] = {color_white,     color_light_grey,  color_dark_grey,
                                   color_light_red, color_light_green, color_light_cyan,
                                   color_light_blue};
    for (std::uint8_t c : extras)
        EXPECT_EQ(count_in(main, c), 0) << int(c);
    EXPECT_TRUE(border_is({5, 5, 634, 474}, color_yellow));
    const int outlines = model_pixels(main);
    press("p");
    // One pixel per polygon at most: 1926 faces of the knot.
    const int points = model_pixels(main);
    EXPECT_GT(points, 100);
    EXPECT_LE(points, 1926);
    EXPECT_LT(points, outlines / 4);
}

// The pixels of the whole screen.
std::vector<std::uint8_t> screen_pixels() {
    const GfxState& g = gfx_state();
    return g.pixels;
}

// Pixels of the shades, beyond the 16 colours.
int shade_pixels(const Rect& r) {
    int n = 0;
    for (int y = r.top; y <= r.bottom; ++y)
        for (int x = r.left; x <= r.right; ++x)
            n += gfx_pixel(x, y) >= shade_first_entry;
    return n;
}

// The bit depth in a PNG file's header.
int png_bit_depth(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char header[25] = {};
    file.read(header, sizeof header);
    return file ? header[24] : -1;
}

TEST_F(ScreenTest, F5ShadesTheMainViewAndAgainGivesThePlainPictureBack) {
    show({}, "knot.raw");
    const Rect main{6, 6, 473, 473};
    const std::vector<std::uint8_t> plain = screen_pixels();
    EXPECT_EQ(shade_pixels(main), 0);
    press(std::string("\0?", 2));  // F5
    EXPECT_EQ(view_flags().shade, 1);
    // The knot filled: far more of the pane covered than by its outlines,
    // in shades of its colours, at more than a few levels.
    const int shaded = shade_pixels(main);
    EXPECT_GT(shaded, model_pixels(main) * 9 / 10);
    std::vector<int> seen(256, 0);
    for (int y = main.top; y <= main.bottom; ++y)
        for (int x = main.left; x <= main.right; ++x)
            ++seen[gfx_pixel(x, y)];
    int levels = 0;
    for (int e = shade_first_entry; e < 256; ++e)
        levels += seen[e] > 0;
    EXPECT_GE(levels, 8);
    // Outside the main pane nothing changed: side panes, strip, frame.
    const std::vector<std::uint8_t> now = screen_pixels();
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if (x < 5 || x > 474 || y < 5 || y > 474) {
                ASSERT_EQ(now[y * 640 + x], plain[y * 640 + x]) << x << "," << y;
            }
    // Home leaves the shading on; '?' as typed is F5 too, and switches it off.
    press("G");
    EXPECT_EQ(view_flags().shade, 1);
    EXPECT_EQ(shade_pixels(main), shaded);
    press("?");
    EXPECT_EQ(view_flags().shade, 0);
    EXPECT_EQ(screen_pixels(), plain);
}

TEST_F(ScreenTest, AScreenshotOfTheShadedViewHoldsItsShades) {
    TempDir shots;
    test_screenshot_directory(shots.path);
    show({}, "sphere.raw");
    press(std::string("\0\x86", 2));  // F12 of the plain picture: 16 colours, 4 bits
    press(std::string("\0?", 2));
    press(std::string("\0\x86", 2));
    const std::string plain = shots.at("screen001.png"), shaded = shots.at("screen002.png");
    EXPECT_EQ(png_bit_depth(plain), 4);
    EXPECT_EQ(png_bit_depth(shaded), 8);
    // The file shows exactly what the frame shows, shades included.
    const RgbImage image = png_read_rgb(shaded);
    EXPECT_EQ(image, frame_rgb(*test_video_frame()));
    EXPECT_GT(shade_pixels({6, 6, 473, 473}), 10000);
    EXPECT_NE(image, png_read_rgb(plain));
}

// One pass of the loop.
void press_once() {
    key_poll();
    redraw_step();
    execute_command();
}

// The main view drawn again for the same camera, up to its finish (which
// would scramble a sorted list).
void draw_again() {
    view_flags().redraw_stage = 0;
    for (int guard = 0; guard < 1000000 && view_flags().redraw_stage != 11; ++guard)
        redraw_step();
}

// The same picture with every model polygon fetched, clipped and drawn by
// the pane drawing's primitives, one after another, in place of stage 9.
void draw_reference() {
    RedrawStage& stage = view_flags().redraw_stage;
    stage = 0;
    for (int guard = 0; guard < 100 && stage != 9; ++guard)
        redraw_step();
    ModelState& model = model_state();
    const bool points = view_flags().draw_points != 0, shaded = view_flags().shade != 0;
    for (std::int32_t i = model.current_polygon; i < model.polygon_count; ++i) {
        PolygonCopy copy;
        fetch_polygon_at(i, copy);
        ClipPolygon poly;
        poly.count = copy.count;
        poly.color = copy.color;
        std::copy(copy.corner, copy.corner + 4, poly.point);
        clip_polygon(poly.count, poly.point);
        if (poly.count <= 2) continue;
        if (points)
            draw_point(poly.color, poly.point);
        else if (shaded)
            draw_shaded_polygon(poly.count, poly.color, poly.point, i);
        else
            draw_polygon(poly.count, poly.color, poly.point);
    }
    model.current_polygon = model.polygon_count;
    stage = 10;
    for (int guard = 0; guard < 100 && stage != 11; ++guard)
        redraw_step();
}

TEST_F(ScreenTest, OneThreadAndManyDrawTheKnotAlike) {
    // Seen from afar, zoomed in (polygons cut by the pane's edges) and from
    // inside the model (polygons cut by the observer's plane); outlined,
    // shaded, filled in the sorted order and as points: every byte of the
    // screen alike with the loop drawing alone, with workers, and with the
    // polygons drawn one by one through the pane drawing's primitives.
    show({}, "knot.raw");
    const std::string moves[] = {"",
                                 "IIIIIIII",
                                 std::string(14, '-'),
                                 std::string(14, '-'),
                                 std::string(14, '-'),
                                 std::string(14, '-')};
    struct Style {
        std::int16_t shade, sorted, points;
    };
    const Style styles[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const std::string& keys : moves) {
        press(keys);
        for (const Style& style : styles) {
            std::vector<std::uint8_t> screens[2];
            for (int many = 0; many < 2; ++many) {
                redraw_set_workers(many ? 7 : 0);
                view_flags().shade = style.shade;
                view_flags().sorted_order = style.sorted;
                view_flags().draw_points = style.points;
                draw_again();
                screens[many] = screen_pixels();
            }
            EXPECT_TRUE(screens[0] == screens[1])
                << keys.size() << " " << style.shade << style.sorted << style.points;
            // And both as the primitives draw it, polygon after polygon.
            draw_reference();
            EXPECT_TRUE(screen_pixels() == screens[0])
                << keys.size() << " " << style.shade << style.sorted << style.points;
        }
    }
    view_flags().sorted_order = 0;
}

// The screen after each of a run of passes, keys pushed at the passes given.
std::vector<std::vector<std::uint8_t>> frames_of(
    const std::vector<std::pair<int, std::string>>& keys, int passes, int every) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (int pass = 0; pass < passes; ++pass) {
        for (const auto& [at, key] : keys)
            if (at == pass) test_keys_push(key);
        key_poll();
        redraw_step();
        execute_command();
        if (pass % every == 0) frames.push_back(screen_pixels());
    }
    return frames;
}

TEST_F(ScreenTest, WorkerThreadsDrawTheFramesOneThreadDraws) {
    // A 1M-triangle torus from the start, side pictures and all: the frames
    // between keys, mid-picture moves, F5 on and off, a sort, points, every
    // view mode and a picture left to finish, alike byte for byte with one
    // worker and with more (which take the same polygons a pass); and the
    // last picture as the loop draws it alone, nine polygons a pass.
    TempDir dir;
    const std::string path = dir.path + "/torus.3ds";
    ASSERT_TRUE(write_torus(1000000, path.c_str()));
    const std::string f5("\0?", 2);
    const std::vector<std::pair<int, std::string>> keys = {
        {20, "I"},     {60, f5},   {100, "-"},  {140, "+"},  {180, f5},
        {220, "IIII"}, {300, "S"}, {560, "p"},  {620, "p"},  {700, "q"},
        {820, "q"},    {940, "q"}, {1060, "q"}, {1100, "c"}, {1160, f5}};
    std::vector<std::vector<std::uint8_t>> one;
    for (int workers : {1, 3, 7}) {
        program_reset();
        test_backend_reset();
        // Esc at the first pass: the side pictures are left to the passes below.
        show({"-m", "1500000"}, path, "\x1b");
        ASSERT_GT(model_state().polygon_count, 990000);
        ASSERT_TRUE(side_panes_pending());
        redraw_set_workers(workers);
        test_keys_idle(1000000);
        const auto frames = frames_of(keys, 1600, 10);
        if (workers == 1) {
            one = frames;
            continue;
        }
        ASSERT_EQ(frames.size(), one.size());
        for (std::size_t i = 0; i < frames.size(); ++i)
            ASSERT_TRUE(frames[i] == one[i]) << workers << " workers, frame " << i;
    }
    // The pictures grew pass by pass and the last one was finished.
    EXPECT_TRUE(one[1] != one[2]);
    EXPECT_TRUE(one.back() != one.front());
    EXPECT_EQ(view_flags().redraw_stage, redraw_done);
    draw_again();
    const std::vector<std::uint8_t> many = screen_pixels();
    redraw_set_workers(0);
    draw_again();
    EXPECT_TRUE(screen_pixels() == many);
}

TEST_F(ScreenTest, SidePicturesDrawAPassAtATimeWithKeysReadBetween) {
    // A torus of 200,000 triangles: each side picture takes about thirteen
    // passes, the main view's picture growing beside them.
    TempDir dir;
    const std::string path = dir.path + "/torus.3ds";
    ASSERT_TRUE(write_torus(200000, path.c_str()));
    // The passes the side pictures take, the first (which reads Esc) included.
    int side_passes = 1;
    show({}, path, "\x1b");
    for (; side_panes_pending() && side_passes < 1000; ++side_passes)
        press_once();
    // A zoom, and the extras hidden, after the main view's first stages have
    // passed (its side markers waiting for the side pictures): early on, and
    // just before the side pictures end.
    for (const std::string key : {"I", "c"}) {
        for (const int at : {4, side_passes - 2}) {
            for (const std::vector<std::string>& options :
                 {std::vector<std::string>{}, std::vector<std::string>{"-c"}}) {
                // Drawn in one go, or a slice a pass with the key read and
                // carried out while they draw: the same screen to the byte.
                std::vector<std::uint8_t> screens[2];
                for (int progressive = 0; progressive < 2; ++progressive) {
                    program_reset();
                    test_backend_reset();
                    // Esc is read at the first pass and ends the loop, the side
                    // pictures not yet drawn.
                    show(options, path, "\x1b");
                    ASSERT_TRUE(side_panes_pending());
                    if (!progressive) {
                        side_panes_setup();
                        pane_setup(0);
                    }
                    for (int pass = 1; pass < at; ++pass)
                        press_once();
                    test_keys_push(key);
                    press_once();
                    EXPECT_FALSE(kbd_hit());
                    EXPECT_EQ(side_panes_pending(), progressive == 1);
                    press("");
                    EXPECT_FALSE(side_panes_pending());
                    screens[progressive] = screen_pixels();
                }
                EXPECT_TRUE(screens[1] == screens[0]) << key << " " << at << " " << options.size();
            }
        }
    }
}

}  // namespace
}  // namespace vt
