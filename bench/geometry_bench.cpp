// Clipping and projecting triangles, sorting and scrambling the display list.
//
// Run by hand: cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
// -DVARNETIDE_BENCH=ON && cmake --build build-bench && build-bench/bench/geometry_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "geometry/clip.h"
#include "geometry/view.h"
#include "model/ordering.h"
#include "model/store.h"
#include "platform/test/test_backend.h"
#include "shell/entry.h"
#include "shell/memory.h"

namespace vt {
namespace {

// The six polygons of the bounding box are part of this total, so PointModel adds 999,994 of its
// own, and the item counts below match the list that is sorted or scrambled.
constexpr std::int32_t polygon_total = 1000000;

// The fixed seed makes the sequence the same in each run, so timings of two builds are taken on
// equal data.
struct Random {
    std::uint32_t state = 12345;
    float next(float lo, float hi) {
        // The multiplication wraps modulo 2^32, which is well defined for unsigned numbers.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, and dividing by 2^24 gives a fraction from 0 up
        // to but not including 1. With lo -2 and hi 2, a shifted state of 8388608 gives 0.5 and so
        // 0.
        return lo + (hi - lo) * static_cast<float>(state >> 8) / 16777216.0f;
    }
};

// A model of polygons built through the store, each with its corners at
// one point of its own record, and its first order to restore before each run.
struct PointModel {
    std::vector<const Vec3*> original;  // each place's first corner, as built

    explicit PointModel(bool equal_depths) {
        Random random;
        model_share_vertices(false);
        model_stage_take();
        model_state().polygon_count = 0;
        add_bounding_box();
        ModelState& m = model_state();
        const std::int32_t model_polygons = polygon_total - 6;
        // The model goes in by batches of at most stage_capacity; the last takes what is left. A
        // batch's size is cast to 16 bits below, so the capacity has to fit that.
        for (std::int32_t first = 0; first < model_polygons;
             first += static_cast<std::int32_t>(stage_capacity)) {
            const auto count = static_cast<std::uint32_t>(std::min<std::int32_t>(
                static_cast<std::int32_t>(stage_capacity), model_polygons - first));
            for (std::uint32_t i = 0; i < count; ++i) {
                // The point (3, 4, 0) lies at distance 5 from the origin, where sort_run puts the
                // camera, so all these polygons tie.
                const Vec3 point = equal_depths
                                       ? Vec3{3, 4, 0}
                                       : Vec3{random.next(-100, 100), random.next(-100, 100),
                                              random.next(-100, 100)};
                m.stage_x[i] = point.x;
                m.stage_y[i] = point.y;
                m.stage_z[i] = point.z;
                // Corner numbers start at 1 while the stage arrays start at 0. Naming one vertex
                // four times shrinks the polygon to a point, whose depth is then that point's own.
                const auto v = static_cast<std::uint16_t>(i + 1);
                m.stage_faces[i] = StageFace{{v, v, v, v}};
            }
            add_object(static_cast<std::uint16_t>(count), static_cast<std::uint16_t>(count), 1);
        }
        fit_bounding_box();
        model_stage_give();
        // Taken last, once the box is fitted and the stage is given back, so that it records the
        // finished list.
        original = first_corners();
    }

    static std::vector<const Vec3*> first_corners() {
        std::vector<const Vec3*> out;
        for (std::int32_t k = 0; k < model_state().polygon_count; ++k) {
            PolygonRefs p;
            fetch_polygon_refs(k, p);
            out.push_back(p.corner[0]);
        }
        return out;
    }

    // The address of a first corner serves as the polygon's identity, since it stays the same when
    // the list is reordered. Built as A B C and now standing as C A B, the places are C 0, A 1, B
    // 2, and number becomes 1, 2, 0.
    void restore() const {
        std::unordered_map<const Vec3*, std::uint32_t> place;
        const std::vector<const Vec3*> now = first_corners();
        for (std::size_t k = 0; k < now.size(); ++k)
            place[now[k]] = static_cast<std::uint32_t>(k);
        std::vector<std::uint32_t> number(original.size());
        // The polygons must be the same ones as at construction: an address not found would
        // silently get place 0 from the map's operator[].
        for (std::size_t k = 0; k < original.size(); ++k)
            number[k] = place[original[k]];
        model_reorder(number.data(), 1);
    }
};

void prepare() {
    test_backend_reset();
    program_reset();
    // Set after the resets, so that neither can replace it.
    memory_set_limit(1u << 30);
}

void BM_ClipAndProjectTriangles(benchmark::State& state) {
    prepare();
    // A 470-pixel pane looking at the origin from (2, 2.5, 1.8); triangles
    // spread over a box twice the size of the picture, so that many are cut.
    Vec3 g{-2, -2.5f, -1.8f};
    view_unit(g);
    view_set_center(235, 235);
    view_set_window(-2, -2, 471, 471);
    view_set_zmin(0);
    view_set(ViewParams{0.02f, 800000, {2, 2.5f, 1.8f}, {0, 0, 0}, view_upright(g)});
    // All corners are worked out before the timed loop, which then only copies and clips them.
    std::vector<Vec3> corners(3 * static_cast<std::size_t>(polygon_total));
    Random random;
    for (std::int32_t k = 0; k < polygon_total; ++k) {
        const Vec3 base{random.next(-2, 2), random.next(-2, 2), random.next(-2, 2)};
        for (int i = 0; i < 3; ++i) {
            corners[3 * k + i] =
                Vec3{base.x + random.next(-0.2f, 0.2f), base.y + random.next(-0.2f, 0.2f),
                     base.z + random.next(-0.2f, 0.2f)};
        }
    }
    std::int64_t drawn = 0;
    ClipPolygon c;  // one buffer for every polygon, as the drawing uses it
    for (auto _ : state) {
        for (std::int32_t k = 0; k < polygon_total; ++k) {
            // The count and the points are loaded afresh because clipping works in place and
            // leaves its result in the same buffer.
            c.count = 3;
            c.point[0] = corners[3 * k];
            c.point[1] = corners[3 * k + 1];
            c.point[2] = corners[3 * k + 2];
            clip_polygon(c.count, c.point);
            // Fewer than three points left means that nothing of the triangle remains to draw.
            drawn += c.count >= 3;
            benchmark::DoNotOptimize(c.point[0]);
        }
    }
    state.SetItemsProcessed(state.iterations() * polygon_total);
    state.counters["drawn_share"] =
        static_cast<double>(drawn) / (static_cast<double>(state.iterations()) * polygon_total);
}
BENCHMARK(BM_ClipAndProjectTriangles)->Unit(benchmark::kMillisecond);

void sort_run(benchmark::State& state, bool equal_depths) {
    prepare();
    PointModel list(equal_depths);
    camera().location = Vec3{0, 0, 0};
    for (auto _ : state) {
        state.PauseTiming();
        // Without this the second iteration would sort a list already in order; the pause keeps
        // its cost out of the figure.
        list.restore();
        state.ResumeTiming();
        sort_polygons();
    }
    state.SetItemsProcessed(state.iterations() * polygon_total);
}

void BM_SortRandomDepths(benchmark::State& state) {
    sort_run(state, false);
}
void BM_SortEqualDepths(benchmark::State& state) {
    sort_run(state, true);
}
BENCHMARK(BM_SortRandomDepths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortEqualDepths)->Unit(benchmark::kMillisecond);

void BM_Scramble(benchmark::State& state) {
    prepare();
    PointModel list(false);
    for (auto _ : state) {
        state.PauseTiming();
        // Puts the built order back, so that one iteration does not start from the shuffle of the
        // one before.
        list.restore();
        state.ResumeTiming();
        scramble_polygons();
    }
    state.SetItemsProcessed(state.iterations() * polygon_total);
}
BENCHMARK(BM_Scramble)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
