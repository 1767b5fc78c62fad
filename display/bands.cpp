// The batch of polygons made ready in runs and drawn band by band.
#include "display/bands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "display/shade.h"
#include "geometry/clip.h"
#include "model/parallel.h"
#include "platform/machine.h"

namespace vt {

namespace {

// Batches smaller than this are drawn by the caller alone: handing them
// over would cost more than drawing them.
constexpr int shared_batch_least = 128;

// How long an idle worker spins for the next batch before it sleeps: the
// passes of a picture come far quicker than that.
constexpr auto spin_time = std::chrono::microseconds(300);

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// A band: rows top to bottom of one layer's viewport.
struct Band {
    int layer;
    std::int16_t top;
    std::int16_t bottom;
};

// Polygons of the batch made ready as one piece of work.
constexpr int run_polygons = 256;

// What the first phase files for one run of run_polygons polygons: by band,
// the batch numbers of those polygons that touch the band, in the batch's
// order.
struct alignas(64) Run {
    // The polygons filed under band b are filed[start[b]] to
    // filed[start[b + 1] - 1]: one block a run, so that threads filing
    // different runs write to lines of their own.
    std::vector<std::uint32_t> start;  // by band, and one past the last
    std::vector<std::uint32_t> filed;
    std::vector<std::int32_t> span;  // by polygon of the run: first band, or -1 for none
    std::vector<std::int32_t> span_end;
};

// The worker threads and the phase of work they help with. A phase is a
// number of items (runs, then bands) that any thread takes one at a time;
// the caller takes them too and waits only for those taken to be done, so
// a worker the system keeps waiting costs nothing. An item is taken by
// raising claim, which holds the phase's number in its high half: a worker
// that wakes late, after its phase ended, finds another number there and
// takes nothing.
struct Pool {
    std::vector<std::thread> threads;
    std::atomic<std::uint32_t> generation{0};  // the phase's number; raised to wake the workers
    alignas(64) std::atomic<std::uint64_t> claim{0};
    alignas(64) std::atomic<int> done{0};  // items of the phase done
    std::atomic<void (*)(int item, int thread)> job{nullptr};
    std::atomic<int> items{0};
    std::atomic<bool> drawn{false};  // a pixel changed in the phase
    std::atomic<bool> quit{false};
    // The program's end (exit) finds the workers waiting: they are ended
    // and joined, as a thread still running may not be destroyed.
    ~Pool();
};

// A vertex record's projection under one layer's transform in one batch.
struct Corner {
    const Vec3* vertex = nullptr;
    std::uint32_t stamp = 0;  // the layer's stamp; 0 for none
    bool usable = false;      // ahead of the observer and strictly inside the window
    Vec3 screen;
};

// The corners a thread projected lately, by the record's place in its
// array: the faces of a mesh around a vertex come close together in the
// list, so a small table finds most corners again.
constexpr std::size_t corner_slots = 4096;
struct CornerTable {
    std::vector<Corner> slot;  // corner_slots
};

// A transform the corners were projected under lately, and its stamp.
constexpr int known_views = 4;
struct KnownView {
    ViewTransform view;
    std::uint32_t stamp = 0;  // 0: none
};

struct BandsState {
    int threads = 0;  // as set or chosen; 0: to be chosen as the loader chooses
    // The batch being drawn.
    std::vector<BandLayer> layer_copy;
    const BandLayer* layers = nullptr;
    int layer_count = 0;
    std::vector<int> layer_start;       // batch number of each layer's first polygon
    int total = 0;                      // polygons of all layers
    std::vector<ShadedPolygon> ready;   // by batch number
    std::vector<Band> bands;            // of all layers
    std::vector<int> layer_first_band;  // by layer, and one past the last
    std::vector<Run> runs;              // by run
    int run_count = 0;
    std::vector<CornerTable> tables;    // by thread
    KnownView known[known_views];       // the transforms of this picture's batches
    std::uint32_t stamp = 0;            // of the last layer drawn
    std::vector<std::uint32_t> stamps;  // by layer of the batch
};

BandsState state;
Pool pool;

// Truncated towards zero; values beyond 16 bits (or not a number) held at
// the edge, far outside every viewport: as the pane drawing truncates.
std::int16_t to_pixel(float value) {
    if (!(value > -32768.0f)) return -32768;
    if (value > 32767.0f) return 32767;
    return static_cast<std::int16_t>(value);
}

// The corners of polygon number index as fetched: 3 or 4, or 0 when it is
// disabled; the polygon into polygon, its vertex records into refs.
int polygon_corners(std::int32_t index, Vec3* corners, const Vec3** refs, PolygonRefs& polygon) {
    fetch_polygon_refs(index, polygon);
    if (polygon.color == 0) return 0;
    const int count = polygon.count == 3 ? 3 : 4;
    for (int k = 0; k < count; ++k) {
        refs[k] = polygon.corner[k];
        corners[k] = *polygon.corner[k];
    }
    return count;
}

// The projection of a vertex record under the layer, from the table or made now.
const Corner& corner_of(CornerTable& table, const ViewTransform& view, std::uint32_t stamp,
                        const Vec3* vertex) {
    const auto key = reinterpret_cast<std::uintptr_t>(vertex) / sizeof(Vec3);
    Corner& c = table.slot[static_cast<std::size_t>(key) & (corner_slots - 1)];
    if (c.vertex == vertex && c.stamp == stamp) return c;
    c.vertex = vertex;
    c.stamp = stamp;
    Vec3 p = *vertex;
    world_to_view(view, p);
    c.usable = p.z > 0;
    if (c.usable) {
        view_to_screen(view, p);
        c.usable = p.x > view.windowLeft && p.x < view.windowRight && p.y > view.windowTop &&
                   p.y < view.windowBottom;
    }
    c.screen = p;
    return c;
}

// Points left uninitialised, as the clip's working copy is: only those
// written are read (a polygon a call, so zeroing them would cost more than
// much of the rest).
template <int n>
union Points {
    Points() {}
    Vec3 at[n];
};

// A polygon as the clip leaves it.
struct Clipped {
    std::int16_t count = 0;
    Points<clip_capacity> point;
};

// The polygon's corners projected to the screen when every one lies ahead
// of the observer and strictly inside the window, where the clip would
// leave them as they are; otherwise the clip's result.
void project_or_clip(const ViewTransform& view, std::uint32_t stamp, CornerTable& table,
                     int corner_count, const Vec3* const* refs, const Vec3* corners,
                     Clipped& poly) {
    poly.count = static_cast<std::int16_t>(corner_count);
    for (int k = 0; k < corner_count; ++k) {
        const Corner& c = corner_of(table, view, stamp, refs[k]);
        if (!c.usable) break;
        poly.point.at[k] = c.screen;
        if (k + 1 == corner_count) return;
    }
    for (int k = 0; k < corner_count; ++k)
        poly.point.at[k] = corners[k];
    clip_polygon(view, poly.count, poly.point.at);
}

// The polygon made ready for its layer: count 0 when nothing of it shows.
void prepare(const BandLayer& layer, std::uint32_t stamp, CornerTable& table, std::int32_t index,
             ShadedPolygon& out) {
    out.count = 0;
    out.pieces = 0;
    Points<4> world;
    Vec3* const corners = world.at;
    const Vec3* refs[4];
    PolygonRefs polygon;
    const int corner_count = polygon_corners(index, corners, refs, polygon);
    if (corner_count == 0) return;
    Clipped poly;
    project_or_clip(layer.view, stamp, table, corner_count, refs, corners, poly);
    if (poly.count < 3) return;
    const std::int16_t color = layer.color != 0 ? layer.color : polygon.color;
    switch (layer.style) {
        case BandStyle::shaded:
            shade_prepare(layer.view, poly.count, color, poly.point.at, polygon, out);
            return;
        case BandStyle::points:
            out.count = 1;
            out.pixels[0] = GfxPoint{to_pixel(poly.point.at[0].x), to_pixel(poly.point.at[0].y)};
            break;
        case BandStyle::outline:
        case BandStyle::filled: {
            out.count = std::min<std::int16_t>(poly.count, clip_capacity);
            bool one_pixel = true;
            for (int i = 0; i < out.count; ++i) {
                out.pixels[i] =
                    GfxPoint{to_pixel(poly.point.at[i].x), to_pixel(poly.point.at[i].y)};
                one_pixel = one_pixel && out.pixels[i].x == out.pixels[0].x &&
                            out.pixels[i].y == out.pixels[0].y;
            }
            // Within one pixel, the outline is that pixel and the fill adds
            // nothing under it: most polygons of a dense model.
            if (one_pixel) out.count = 1;
            break;
        }
    }
    out.entry = static_cast<std::uint8_t>(color & 15);
}

// Draws a ready polygon of the layer, cut to the region; true when a pixel changed.
bool draw_ready(BandStyle style, const GfxRegion& region, const ShadedPolygon& p) {
    if (p.count == 1 && style != BandStyle::shaded)
        return gfx_region_pixel(region, p.entry, p.pixels[0]);
    switch (style) {
        case BandStyle::outline:
            return gfx_region_polygon(region, gfx_border, p.entry, p.count, p.pixels);
        case BandStyle::filled: {
            const bool filled = gfx_region_polygon(region, gfx_fill, 0, p.count, p.pixels);
            return gfx_region_polygon(region, gfx_border, p.entry, p.count, p.pixels) || filled;
        }
        case BandStyle::points:
            return gfx_region_pixel(region, p.entry, p.pixels[0]);
        case BandStyle::shaded:
            return shade_fill(region, p);
    }
    return false;
}

// The layer a batch number belongs to.
int layer_of(int number) {
    int l = 0;
    while (l + 1 < state.layer_count && number >= state.layer_start[l + 1])
        ++l;
    return l;
}

// The bands of its layer that the ready polygon's rows touch, first to
// last; false for none.
bool band_span(int layer, const ShadedPolygon& p, int& b0, int& b1) {
    if (p.count < 1) return false;
    const GfxRegion& r = state.layers[layer].region;
    int x_low = p.pixels[0].x, x_high = x_low, y_low = p.pixels[0].y, y_high = y_low;
    const auto widen = [&](int count, const GfxPoint* pixels) {
        for (int i = 0; i < count; ++i) {
            x_low = std::min<int>(x_low, pixels[i].x);
            x_high = std::max<int>(x_high, pixels[i].x);
            y_low = std::min<int>(y_low, pixels[i].y);
            y_high = std::max<int>(y_high, pixels[i].y);
        }
    };
    widen(p.count, p.pixels);
    // A shaded polygon's pieces are clipped on their own, and may reach a
    // pixel past its outline.
    for (int k = 0; k < p.pieces; ++k)
        widen(p.piece[k].count, p.piece[k].pixels);
    x_low += r.origin_x;
    x_high += r.origin_x;
    y_low = std::max<int>(y_low + r.origin_y, r.top);
    y_high = std::min<int>(y_high + r.origin_y, r.bottom);
    if (x_high < r.left || x_low > r.right || y_low > y_high) return false;
    const int first = state.layer_first_band[static_cast<std::size_t>(layer)];
    b0 = first + (y_low - r.top) / bands_rows;
    b1 = first + (y_high - r.top) / bands_rows;
    return true;
}

// First phase, item r: the run's polygons made ready and filed by band.
void prepare_run(int r, int thread) {
    CornerTable& table = state.tables[static_cast<std::size_t>(thread)];
    Run& run = state.runs[static_cast<std::size_t>(r)];
    const std::size_t band_count = state.bands.size();
    run.start.assign(band_count + 1, 0);
    const int begin = r * run_polygons;
    const int end = std::min(state.total, begin + run_polygons);
    run.span.resize(static_cast<std::size_t>(run_polygons));
    run.span_end.resize(static_cast<std::size_t>(run_polygons));
    int layer = layer_of(begin);
    std::uint32_t filed = 0;
    for (int g = begin; g < end; ++g) {
        while (layer + 1 < state.layer_count && g >= state.layer_start[layer + 1])
            ++layer;
        const BandLayer& l = state.layers[layer];
        ShadedPolygon& p = state.ready[static_cast<std::size_t>(g)];
        prepare(l, state.stamps[static_cast<std::size_t>(layer)], table,
                l.first + (g - state.layer_start[layer]) * l.stride, p);
        int b0 = 0, b1 = -1;
        const std::size_t i = static_cast<std::size_t>(g - begin);
        if (band_span(layer, p, b0, b1)) {
            for (int b = b0; b <= b1; ++b)
                ++run.start[static_cast<std::size_t>(b) + 1];
            filed += static_cast<std::uint32_t>(b1 - b0 + 1);
        }
        run.span[i] = b0;
        run.span_end[i] = b1;
    }
    for (std::size_t b = 0; b < band_count; ++b)
        run.start[b + 1] += run.start[b];
    if (run.filed.size() < filed) run.filed.resize(filed);
    // Filed in the batch's order: each band's next place moves on as it is used.
    for (int g = begin; g < end; ++g) {
        const std::size_t i = static_cast<std::size_t>(g - begin);
        for (int b = run.span[i]; b <= run.span_end[i]; ++b)
            run.filed[run.start[static_cast<std::size_t>(b)]++] = static_cast<std::uint32_t>(g);
    }
    // The places moved on to the next band's start: back to each band's own.
    for (std::size_t b = band_count; b > 0; --b)
        run.start[b] = run.start[b - 1];
    run.start[0] = 0;
}

// Second phase, item b: the band's polygons of every run, runs in the
// batch's order, each cut to the band.
void draw_band(int b, int) {
    const Band& band = state.bands[static_cast<std::size_t>(b)];
    const BandLayer& layer = state.layers[band.layer];
    GfxRegion region = layer.region;
    region.top = band.top;
    region.bottom = band.bottom;
    bool drawn = false;
    const auto at = static_cast<std::size_t>(b);
    for (int r = 0; r < state.run_count; ++r) {
        const Run& run = state.runs[static_cast<std::size_t>(r)];
        for (std::uint32_t k = run.start[at]; k < run.start[at + 1]; ++k)
            drawn = draw_ready(layer.style, region, state.ready[run.filed[k]]) || drawn;
    }
    if (drawn) pool.drawn.store(true, std::memory_order_relaxed);
}

// Takes and does the items of phase until none is left; false when the
// phase has ended (or never began) for this thread.
void take_items(std::uint32_t phase, void (*job)(int, int), int items, int thread) {
    std::uint64_t c = pool.claim.load(std::memory_order_acquire);
    for (;;) {
        if ((c >> 32) != phase || static_cast<int>(c & 0xFFFFFFFFu) >= items) return;
        if (!pool.claim.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel,
                                              std::memory_order_acquire))
            continue;
        job(static_cast<int>(c & 0xFFFFFFFFu), thread);
        pool.done.fetch_add(1, std::memory_order_release);
        c = pool.claim.load(std::memory_order_acquire);
    }
}

void worker_main(int thread, std::uint32_t seen) {
    for (;;) {
        const auto spin_end = std::chrono::steady_clock::now() + spin_time;
        for (int i = 0; pool.generation.load(std::memory_order_acquire) == seen; ++i) {
            pause_briefly();
            if ((i & 255) == 255 && std::chrono::steady_clock::now() > spin_end)
                pool.generation.wait(seen, std::memory_order_acquire);
        }
        seen = pool.generation.load(std::memory_order_acquire);
        if (pool.quit.load(std::memory_order_acquire)) return;
        take_items(seen, pool.job.load(std::memory_order_acquire),
                   pool.items.load(std::memory_order_acquire), thread);
    }
}

void pool_stop() {
    if (pool.threads.empty()) return;
    pool.quit.store(true, std::memory_order_release);
    pool.generation.fetch_add(1, std::memory_order_release);
    pool.generation.notify_all();
    for (std::thread& t : pool.threads)
        t.join();
    pool.threads.clear();
    pool.quit.store(false, std::memory_order_relaxed);
}

Pool::~Pool() {
    pool_stop();
}

// Does items 0 to items - 1 of job with n - 1 workers helping; returns when
// all are done. True when one of them changed a pixel.
bool pool_run(void (*job)(int, int), int items, int n) {
    pool.drawn.store(false, std::memory_order_relaxed);
    if (n <= 1) {
        for (int i = 0; i < items; ++i)
            job(i, 0);
        return pool.drawn.load(std::memory_order_relaxed);
    }
    if (static_cast<int>(pool.threads.size()) != n - 1) pool_stop();
    while (static_cast<int>(pool.threads.size()) < n - 1)
        pool.threads.emplace_back(worker_main, static_cast<int>(pool.threads.size()) + 1,
                                  pool.generation.load(std::memory_order_relaxed));
    const std::uint32_t phase = pool.generation.load(std::memory_order_relaxed) + 1;
    pool.job.store(job, std::memory_order_relaxed);
    pool.items.store(items, std::memory_order_relaxed);
    pool.done.store(0, std::memory_order_relaxed);
    pool.claim.store(std::uint64_t{phase} << 32, std::memory_order_release);
    pool.generation.store(phase, std::memory_order_release);
    pool.generation.notify_all();
    take_items(phase, job, items, 0);
    while (pool.done.load(std::memory_order_acquire) != items)
        pause_briefly();
    return pool.drawn.load(std::memory_order_relaxed);
}

// The stamp of the projections under a transform: the one it had in this
// picture, or a new one.
std::uint32_t stamp_of(const ViewTransform& view) {
    for (const KnownView& k : state.known)
        if (k.stamp != 0 && std::memcmp(&k.view, &view, sizeof view) == 0) return k.stamp;
    if (++state.stamp == 0) {  // the stamps went round: forget every projection
        for (CornerTable& table : state.tables)
            std::fill(table.slot.begin(), table.slot.end(), Corner{});
        for (KnownView& k : state.known)
            k = KnownView{};
        state.stamp = 1;
    }
    KnownView& k = state.known[state.stamp % known_views];
    k.view = view;
    k.stamp = state.stamp;
    return k.stamp;
}

// As many threads as the loader takes when VARNETIDE_THREADS says; else
// the cores the machine has free, and the caller alone when fewer than two
// are: a batch waits for its slowest thread, and on a busy machine a worker
// that must take turns with others makes every batch wait (one thread drew
// faster than two at a load average of 23 on 15 cores).
int threads_free() {
    if (std::getenv("VARNETIDE_THREADS") != nullptr) return parallel_threads();
    const int free = machine_cores() - machine_busy_cores();
    return free >= 2 ? free : 1;
}

}  // namespace

void bands_new_picture() {
    for (KnownView& k : state.known)
        k = KnownView{};
}

void bands_take(BandLayer& layer, std::int32_t& cursor, int most, std::int32_t stride) {
    const std::int32_t end = model_state().polygon_count;
    layer.first = cursor;
    layer.stride = stride;
    layer.count = 0;
    if (cursor >= end) return;
    const std::int64_t left = (std::int64_t{end} - cursor + stride - 1) / stride;
    layer.count = static_cast<int>(std::min<std::int64_t>(most, left));
    cursor = static_cast<std::int32_t>(
        std::min<std::int64_t>(end, cursor + std::int64_t{layer.count} * stride));
}

bool bands_draw(const BandLayer* given, int count) {
    // The layers as given, each viewport within the framebuffer as it is now.
    state.layer_copy.assign(given, given + count);
    const GfxState& g = gfx_state();
    for (BandLayer& l : state.layer_copy) {
        l.region.left = std::max<std::int16_t>(l.region.left, 0);
        l.region.top = std::max<std::int16_t>(l.region.top, 0);
        l.region.right = std::min<std::int16_t>(l.region.right, g.width - 1);
        l.region.bottom = std::min<std::int16_t>(l.region.bottom, g.height - 1);
        if (l.region.left > l.region.right || l.region.top > l.region.bottom) l.count = 0;
    }
    const BandLayer* layers = state.layer_copy.data();
    state.layers = layers;
    state.layer_count = count;
    state.layer_start.assign(static_cast<std::size_t>(count) + 1, 0);
    state.total = 0;
    for (int l = 0; l < count; ++l) {
        state.layer_start[static_cast<std::size_t>(l)] = state.total;
        state.total += layers[l].count;
    }
    state.layer_start[static_cast<std::size_t>(count)] = state.total;
    if (state.total == 0) return false;
    if (state.ready.size() < static_cast<std::size_t>(state.total))
        state.ready.resize(static_cast<std::size_t>(state.total));

    const int threads = bands_threads();
    // A stamp for each layer's transform: the projections made under it
    // serve every batch of the picture.
    if (state.tables.size() < static_cast<std::size_t>(threads))
        state.tables.resize(static_cast<std::size_t>(threads));
    for (CornerTable& table : state.tables)
        if (table.slot.empty()) table.slot.resize(corner_slots);
    state.stamps.resize(static_cast<std::size_t>(count));
    for (int l = 0; l < count; ++l)
        state.stamps[static_cast<std::size_t>(l)] = stamp_of(layers[l].view);
    if (threads <= 1 || state.total < shared_batch_least) {
        // One thread: each polygon made ready and drawn whole, in order.
        bool drawn = false;
        for (int l = 0; l < count; ++l)
            for (int i = 0; i < layers[l].count; ++i) {
                ShadedPolygon& p = state.ready[0];
                prepare(layers[l], state.stamps[static_cast<std::size_t>(l)], state.tables[0],
                        layers[l].first + i * layers[l].stride, p);
                if (p.count > 0) drawn = draw_ready(layers[l].style, layers[l].region, p) || drawn;
            }
        return drawn;
    }

    state.bands.clear();
    state.layer_first_band.assign(static_cast<std::size_t>(count) + 1, 0);
    for (int l = 0; l < count; ++l) {
        state.layer_first_band[static_cast<std::size_t>(l)] = static_cast<int>(state.bands.size());
        const GfxRegion& r = layers[l].region;
        if (r.left > r.right) continue;
        for (int top = r.top; top <= r.bottom; top += bands_rows)
            state.bands.push_back(
                Band{l, static_cast<std::int16_t>(top),
                     static_cast<std::int16_t>(std::min<int>(top + bands_rows - 1, r.bottom))});
    }
    state.layer_first_band[static_cast<std::size_t>(count)] = static_cast<int>(state.bands.size());
    state.run_count = (state.total + run_polygons - 1) / run_polygons;
    if (state.runs.size() < static_cast<std::size_t>(state.run_count))
        state.runs.resize(static_cast<std::size_t>(state.run_count));
    pool_run(prepare_run, state.run_count, threads);
    return pool_run(draw_band, static_cast<int>(state.bands.size()), threads);
}

int bands_default_threads() {
    return std::clamp(threads_free(), 1, bands_threads_most);
}

void bands_set_threads(int count) {
    pool_stop();
    state.threads = std::clamp(count, 0, bands_threads_most);
}

int bands_threads() {
    // Chosen once, so that the workers stay the same from batch to batch.
    if (state.threads == 0) state.threads = bands_default_threads();
    return state.threads;
}

void bands_reset() {
    pool_stop();
    state.threads = 0;
    state.ready.clear();
    state.runs.clear();
    state.bands.clear();
    state.tables.clear();
    state.stamp = 0;
    bands_new_picture();
}

}  // namespace vt
