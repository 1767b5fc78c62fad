// The terminal picture: a frame turned into half-block cells and the escape
// text of a terminal, in full and as an update of a few changed cells; and
// the frame as real pixels, Sixel (ours against libsixel's encoder on the
// same frames) and Kitty graphics (compressed or not), in full and as the
// update after a camera move.
//
// The frames are the program's screen at 1024x768 or 640x480 (brown between
// the panes, black panes, yellow borders) holding a dense wireframe (short
// lines of every model colour, as a large model shows from afar),
// flat-shaded polygons, or noise (the worst case: no block of one colour).
// A camera move draws the main pane anew (the same kind of picture, seen
// from elsewhere) and moves the camera's marker in the side panes.
//
// Run by hand: cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
// -DVARNETIDE_BENCH=ON && cmake --build build-bench && build-bench/bench/term_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <sixel.h>

#include "display/layout.h"
#include "platform/term_cells.h"
#include "platform/term_pixels.h"

namespace vt {
namespace {

struct Random {
    std::uint32_t state = 12345;
    int next(int limit) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(limit));
    }
};

enum class Content { wireframe, shaded, noise };

struct Screen {
    int width;
    int height;
    std::vector<std::uint8_t> pixels;
    VideoFrame frame;

    Content content;
    int main_right = 0;  // the main pane's last column and row
    Screen(int w, int h, Content what, std::uint32_t seed = 12345)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 12), content(what) {
        frame.pixels = pixels.data();
        frame.width = w;
        frame.height = h;
        for (int i = 0; i < 16; ++i)
            frame.palette[i] = palette[i];  // the program's
        const int y_max = h - 1;
        const int x_max = w - 1;
        const int d = (x_max - 5) - y_max;
        // The five panes, black with yellow borders.
        const int panes[5][4] = {{5, 5, y_max - 5, y_max - 5},
                                 {y_max, 5, x_max - 5, d},
                                 {y_max, d + 5, x_max - 5, 2 * d + 5},
                                 {y_max, 2 * d + 10, x_max - 5, y_max - 23},
                                 {y_max, y_max - 18, x_max - 5, y_max - 5}};
        for (const auto& p : panes) {
            fill(p[0], p[1], p[2], p[3], 0);
            outline(p[0], p[1], p[2], p[3], 3);
        }
        outline(0, 0, x_max, y_max, 3);
        main_right = y_max - 5;
        draw_main(seed);
        if (content == Content::noise) {
            Random random;
            for (std::uint8_t& pixel : pixels)
                pixel = static_cast<std::uint8_t>(random.next(16));
        }
    }
    // The main pane's picture as seen from the camera the seed stands for.
    void draw_main(std::uint32_t seed) {
        const int y_max = height - 1;
        fill(6, 6, main_right - 1, main_right - 1, 0);
        Random random;
        random.state = seed;
        // The camera's marker in each side pane.
        const int d = (width - 6 - y_max);
        for (int pane = 0; pane < 3; ++pane) {
            const int x = y_max + 20 + random.next(d - 40);
            const int y = 5 + pane * (d + 5) + 20 + random.next(d - 40);
            line(x - 4, y, x + 4, y, 4);
            line(x, y - 4, x, y + 4, 4);
        }
        switch (content) {
            case Content::wireframe:
                for (int i = 0; i < 20000; ++i) {
                    const int x = 20 + random.next(y_max - 60);
                    const int y = 20 + random.next(y_max - 60);
                    line(x, y, x + random.next(30) - 15, y + random.next(30) - 15,
                         static_cast<std::uint8_t>(1 + random.next(14)));
                }
                break;
            case Content::shaded:
                for (int i = 0; i < 3000; ++i) {
                    const int x = 20 + random.next(y_max - 80);
                    const int y = 20 + random.next(y_max - 80);
                    fill(x, y, x + 5 + random.next(40), y + 5 + random.next(40),
                         static_cast<std::uint8_t>(1 + random.next(14)));
                }
                break;
            case Content::noise:
                for (int y = 6; y < main_right; ++y)
                    for (int x = 6; x < main_right; ++x)
                        at(x, y) = static_cast<std::uint8_t>(random.next(16));
                break;
        }
    }
    std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    void fill(int left, int top, int right, int bottom, std::uint8_t color) {
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x)
                at(x, y) = color;
    }
    void outline(int left, int top, int right, int bottom, std::uint8_t color) {
        for (int x = left; x <= right; ++x)
            at(x, top) = at(x, bottom) = color;
        for (int y = top; y <= bottom; ++y)
            at(left, y) = at(right, y) = color;
    }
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

// What the terminal picture keeps for one terminal.
struct Picture {
    TermLayout layout;
    TermScale scale;
    TermCells cells;
    TermCells shown;
    TermColors colors;
    std::vector<char> text;
    Picture(const Screen& screen, int columns, int rows, bool direct) {
        layout = term_cells_layout(screen.width, screen.height, columns, rows);
        term_cells_scale(scale, cells, screen.width, screen.height, layout);
        shown = cells;
        term_cells_colors(colors, screen.frame.palette, direct);
        text.resize(term_cells_text_capacity(cells.width, cells.height));
    }
    std::size_t update(const VideoFrame& frame, bool everything) {
        term_cells_convert(scale, frame, cells);
        return term_cells_text(cells, shown, colors, layout.left, layout.top, everything,
                               text.data());
    }
};

// Arguments: content, columns, rows, 24-bit colour.
void full_repaint(benchmark::State& state) {
    Screen screen(1024, 768, static_cast<Content>(state.range(0)));
    Picture picture(screen, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
                    state.range(3) != 0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = picture.update(screen.frame, true);
        benchmark::DoNotOptimize(picture.text.data());
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
}

void conversion_only(benchmark::State& state) {
    Screen screen(1024, 768, static_cast<Content>(state.range(0)));
    Picture picture(screen, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
                    true);
    for (auto _ : state) {
        term_cells_convert(picture.scale, screen.frame, picture.cells);
        benchmark::DoNotOptimize(picture.cells.cells.data());
    }
}

// A frame that differs from the one shown by a few new lines (a key's
// worth of drawing), against a terminal that shows the previous frame.
void incremental_update(benchmark::State& state) {
    Screen screen(1024, 768, static_cast<Content>(state.range(0)));
    Picture picture(screen, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
                    state.range(3) != 0);
    picture.update(screen.frame, true);
    Random random;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 20; ++i) {
            const int x = 40 + random.next(600);
            const int y = 40 + random.next(600);
            screen.line(x, y, x + random.next(80) - 40, y + random.next(80) - 40,
                        static_cast<std::uint8_t>(1 + random.next(14)));
        }
        state.ResumeTiming();
        bytes = picture.update(screen.frame, false);
        benchmark::DoNotOptimize(picture.text.data());
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
}

void arguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"content", "columns", "rows", "direct"});
    for (int content = 0; content < 3; ++content) {
        b->Args({content, 200, 60, 1});
        b->Args({content, 200, 60, 0});
        b->Args({content, 80, 24, 1});
    }
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(full_repaint)->Apply(arguments);
BENCHMARK(conversion_only)->Apply(arguments);
BENCHMARK(incremental_update)->Apply(arguments);

// ------------------------------------------------------------ real pixels

// The frame at its own size in a terminal of 10x20-pixel cells, as the
// terminal picture makes it, with what the terminal was last sent.
struct Pixels {
    PixelPicture picture;
    std::vector<std::uint8_t> shown;
    SixelWork sixel;
    KittyWork kitty;
    std::vector<char> text;
    explicit Pixels(const Screen& screen) {
        const PixelLayout layout =
            term_pixels_layout(screen.width, screen.height, screen.width / 10 + 1,
                               screen.height / 20 + 2, 10, 20, 0, 0);
        term_pixels_prepare(picture, screen.width, screen.height, layout);
        term_pixels_make(picture, screen.frame);
        shown = picture.pixels;
    }
    PixelRegion whole() const {
        const PixelLayout& layout = picture.layout;
        return PixelRegion{picture.pixels.data(), layout.width, layout.width, layout.height};
    }
    std::size_t sixel_text(const PixelRegion& region, std::size_t at) {
        return term_sixel_encode(region, picture_palette, 16, 256, sixel, text, at);
    }
    std::size_t kitty_text(const PixelRegion& region, bool compress, std::size_t at) {
        return term_kitty_encode(region, picture_palette, 16, "a=T,i=1,C=1", compress, kitty, text,
                                 at);
    }
    // The frame's bands that changed since the last call, each encoded.
    std::size_t update(const VideoFrame& frame, int kind) {
        term_pixels_make(picture, frame);
        PixelBand bands[64];
        const int count =
            term_pixels_changes(picture.layout, picture.pixels.data(), shown.data(), bands, 64);
        std::size_t at = 0;
        for (int i = 0; i < count; ++i) {
            PixelRegion region = whole();
            region.pixels += static_cast<std::size_t>(bands[i].y) * region.stride + bands[i].x;
            region.width = bands[i].width;
            region.height = bands[i].height;
            at = kind == 0 ? sixel_text(region, at) : kitty_text(region, kind == 1, at);
        }
        return at;
    }
    static const std::uint32_t* const picture_palette;
};
const std::uint32_t* const Pixels::picture_palette = palette;

// Arguments: content, frame width (its height is three quarters of it).
Screen make_screen(const benchmark::State& state) {
    const int width = static_cast<int>(state.range(1));
    return Screen(width, width * 3 / 4, static_cast<Content>(state.range(0)));
}

void sixel_full(benchmark::State& state) {
    Screen screen = make_screen(state);
    Pixels pixels(screen);
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = pixels.sixel_text(pixels.whole(), 0);
        benchmark::DoNotOptimize(pixels.text.data());
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
}

// libsixel's encoder on the same picture, its palette given, as fast as it goes.
int count_bytes(char*, int size, void* bytes) {
    *static_cast<std::size_t*>(bytes) += static_cast<std::size_t>(size);
    return 0;
}

void libsixel_full(benchmark::State& state) {
    Screen screen = make_screen(state);
    Pixels pixels(screen);
    std::size_t bytes = 0;
    sixel_output_t* output = nullptr;
    sixel_dither_t* dither = nullptr;
    if (SIXEL_FAILED(sixel_output_new(&output, count_bytes, &bytes, nullptr)) ||
        SIXEL_FAILED(sixel_dither_new(&dither, 16, nullptr))) {
        state.SkipWithError("libsixel did not start");
        return;
    }
    unsigned char palette[16 * 3];
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c)
            palette[i * 3 + c] = video_intensity(palette[i] >> (8 * c));
    sixel_dither_set_palette(dither, palette);
    sixel_dither_set_pixelformat(dither, SIXEL_PIXELFORMAT_PAL8);
    sixel_output_set_palette_type(output, SIXEL_PALETTETYPE_RGB);
    sixel_output_set_encode_policy(output, SIXEL_ENCODEPOLICY_FAST);
    const PixelRegion region = pixels.whole();
    std::size_t last = 0;
    for (auto _ : state) {
        bytes = 0;
        sixel_encode(pixels.picture.pixels.data(), region.width, region.height, 8, dither, output);
        last = bytes;
    }
    state.counters["text_bytes"] = static_cast<double>(last);
    sixel_dither_unref(dither);
    sixel_output_unref(output);
}

// Argument 2: compressed.
void kitty_full(benchmark::State& state) {
    Screen screen = make_screen(state);
    Pixels pixels(screen);
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = pixels.kitty_text(pixels.whole(), state.range(2) != 0, 0);
        benchmark::DoNotOptimize(pixels.text.data());
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
}

// Camera moves, each followed by the update that shows it (timed alone):
// the main pane drawn anew, the markers moved.
template <typename Update>
void camera_moves(benchmark::State& state, Screen& screen, Update update) {
    std::uint32_t seed = 1;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        screen.draw_main(++seed);
        state.ResumeTiming();
        bytes = update();
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
}

// Argument 2: 0 Sixel, 1 Kitty compressed, 2 Kitty plain.
void camera_move(benchmark::State& state) {
    Screen screen = make_screen(state);
    Pixels pixels(screen);
    camera_moves(state, screen, [&] {
        const std::size_t bytes = pixels.update(screen.frame, static_cast<int>(state.range(2)));
        benchmark::DoNotOptimize(pixels.text.data());
        return bytes;
    });
}

// Half blocks after the same camera move, for 200x60 cells in 24-bit colour.
void cells_camera_move(benchmark::State& state) {
    Screen screen = make_screen(state);
    Picture picture(screen, 200, 60, true);
    picture.update(screen.frame, true);
    camera_moves(state, screen, [&] {
        const std::size_t bytes = picture.update(screen.frame, false);
        benchmark::DoNotOptimize(picture.text.data());
        return bytes;
    });
}

void cells_full(benchmark::State& state) {
    Screen screen = make_screen(state);
    Picture picture(screen, 200, 60, true);
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = picture.update(screen.frame, true);
        benchmark::DoNotOptimize(picture.text.data());
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
}

void pixel_arguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"content", "width"});
    for (int width : {640, 1024})
        for (int content = 0; content < 3; ++content)
            b->Args({content, width});
    b->Unit(benchmark::kMicrosecond);
}

void kind_arguments(benchmark::internal::Benchmark* b, int kinds) {
    b->ArgNames({"content", "width", "kind"});
    for (int width : {640, 1024})
        for (int content = 0; content < 3; ++content)
            for (int kind = 0; kind < kinds; ++kind)
                b->Args({content, width, kind});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(sixel_full)->Apply(pixel_arguments);
BENCHMARK(libsixel_full)->Apply(pixel_arguments);
BENCHMARK(kitty_full)->Apply([](benchmark::internal::Benchmark* b) { kind_arguments(b, 2); });
BENCHMARK(cells_full)->Apply(pixel_arguments);
BENCHMARK(camera_move)->Apply([](benchmark::internal::Benchmark* b) { kind_arguments(b, 3); });
BENCHMARK(cells_camera_move)->Apply(pixel_arguments);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
