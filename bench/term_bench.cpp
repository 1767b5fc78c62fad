// The terminal picture: a frame turned into half-block cells and the escape
// text of a terminal, in full and as an update of a few changed cells.
//
// The frames are the program's screen at 1024x768 (brown between the panes,
// black panes, yellow borders) holding a dense wireframe (short lines of
// every model colour, as a large model shows from afar), flat-shaded
// polygons, or noise (the worst case: no block of one colour).
//
// Run by hand: cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
// -DVARNETIDE_BENCH=ON && cmake --build build-bench && build-bench/bench/term_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "display/layout.h"
#include "platform/term_cells.h"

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

    Screen(int w, int h, Content content)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 12) {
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
        Random random;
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
                for (std::uint8_t& pixel : pixels)
                    pixel = static_cast<std::uint8_t>(random.next(16));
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

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
