// Drawing into the 1024x768 framebuffer: outline and filled triangles of the
// sizes a model's polygons have, and long lines cut to the viewport.
//
// Run by hand: cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
// -DVARNETIDE_BENCH=ON && cmake --build build-bench && build-bench/bench/gfx_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "display/gfx.h"

namespace vt {
namespace {

constexpr int triangle_total = 4096;

struct Random {
    std::uint32_t state = 12345;
    int next(int lo, int hi) {
        state = state * 1664525u + 1013904223u;
        return lo + static_cast<int>((state >> 8) % static_cast<std::uint32_t>(hi - lo + 1));
    }
};

// Triangles with corners within size pixels of a point on the screen.
std::vector<GfxPoint> triangles(int size) {
    Random random;
    std::vector<GfxPoint> points;
    for (int k = 0; k < triangle_total; ++k) {
        const int x = random.next(0, 1023), y = random.next(0, 767);
        for (int c = 0; c < 3; ++c)
            points.push_back({static_cast<std::int16_t>(x + random.next(-size, size)),
                              static_cast<std::int16_t>(y + random.next(-size, size))});
    }
    return points;
}

void draw_triangles(benchmark::State& state, std::int16_t control, std::int16_t action) {
    gfx_init(1024, 768);
    gfx_set_plot_action(action);
    const std::vector<GfxPoint> points = triangles(static_cast<int>(state.range(0)));
    std::int16_t color = 1;
    for (auto _ : state) {
        for (int k = 0; k < triangle_total; ++k) {
            gfx_set_color(color);
            color = static_cast<std::int16_t>(color % 14 + 1);
            gfx_polygon(control, 3, &points[3 * k]);
        }
    }
    benchmark::DoNotOptimize(gfx_pixel(512, 384));
    state.SetItemsProcessed(state.iterations() * triangle_total);
}

void BM_OutlineTriangles(benchmark::State& state) {
    draw_triangles(state, gfx_border, gfx_replace);
}
void BM_OutlineTrianglesXor(benchmark::State& state) {
    draw_triangles(state, gfx_border, gfx_xor);
}
void BM_FilledTriangles(benchmark::State& state) {
    draw_triangles(state, gfx_fill, gfx_replace);
}
void BM_FilledTrianglesXor(benchmark::State& state) {
    draw_triangles(state, gfx_fill, gfx_xor);
}
BENCHMARK(BM_OutlineTriangles)->Arg(4)->Arg(16)->Arg(100);
BENCHMARK(BM_OutlineTrianglesXor)->Arg(4)->Arg(100);
BENCHMARK(BM_FilledTriangles)->Arg(4)->Arg(16)->Arg(100);
BENCHMARK(BM_FilledTrianglesXor)->Arg(4)->Arg(100);

// Lines between random points anywhere in the 16-bit plane, drawn in a
// viewport of the main pane's size: most miss it, the rest cross it.
void BM_LongClippedLines(benchmark::State& state) {
    gfx_init(1024, 768);
    gfx_set_viewport(5, 5, 762, 762);
    Random random;
    std::vector<GfxPoint> ends;
    for (int k = 0; k < 2 * triangle_total; ++k)
        ends.push_back({static_cast<std::int16_t>(random.next(-32768, 32767)),
                        static_cast<std::int16_t>(random.next(-32768, 32767))});
    for (auto _ : state) {
        for (int k = 0; k < triangle_total; ++k) {
            gfx_move_to(ends[2 * k].x, ends[2 * k].y);
            gfx_line_to(ends[2 * k + 1].x, ends[2 * k + 1].y);
        }
    }
    state.SetItemsProcessed(state.iterations() * triangle_total);
}
BENCHMARK(BM_LongClippedLines);

// Lines across the whole viewport: every one sets about 760 pixels.
void BM_CrossingLines(benchmark::State& state) {
    gfx_init(1024, 768);
    gfx_set_viewport(5, 5, 762, 762);
    Random random;
    std::vector<GfxPoint> ends;
    for (int k = 0; k < triangle_total; ++k) {
        ends.push_back({static_cast<std::int16_t>(random.next(-20000, -10000)),
                        static_cast<std::int16_t>(random.next(0, 757))});
        ends.push_back({static_cast<std::int16_t>(random.next(10000, 20000)),
                        static_cast<std::int16_t>(random.next(0, 757))});
    }
    for (auto _ : state) {
        for (int k = 0; k < triangle_total; ++k) {
            gfx_move_to(ends[2 * k].x, ends[2 * k].y);
            gfx_line_to(ends[2 * k + 1].x, ends[2 * k + 1].y);
        }
    }
    state.SetItemsProcessed(state.iterations() * triangle_total);
}
BENCHMARK(BM_CrossingLines);

// Filled triangles far larger than the screen, cut to it.
void BM_HugeFilledTriangles(benchmark::State& state) {
    gfx_init(1024, 768);
    Random random;
    std::vector<GfxPoint> points;
    for (int k = 0; k < 3 * 256; ++k)
        points.push_back({static_cast<std::int16_t>(random.next(-32768, 32767)),
                          static_cast<std::int16_t>(random.next(-32768, 32767))});
    for (auto _ : state)
        for (int k = 0; k < 256; ++k)
            gfx_polygon(gfx_fill, 3, &points[3 * k]);
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_HugeFilledTriangles);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
