// The progressive redraw, slice by slice.
#include "display/redraw.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "display/gfx.h"
#include "display/layout.h"
#include "display/pane_draw.h"
#include "display/shade.h"
#include "display/view_flags.h"
#include "geometry/clip.h"
#include "geometry/pane.h"
#include "geometry/view.h"
#include "model/ordering.h"
#include "model/store.h"
#include "platform/platform.h"
#include "shell/entry.h"

namespace vt {

namespace {

// A vertex record's projection in the current picture.
struct ProjectedCorner {
    const Vec3* vertex = nullptr;
    std::uint32_t picture = 0;  // the picture it was projected for; 0 for none
    bool usable = false;        // ahead of the observer and inside the clip window
    Vec3 screen;                // its screen point when usable
};

constexpr std::size_t corner_slots = std::size_t{1} << 16;

// The projections kept for one picture: the loop's own, and one per worker.
struct CornerTable {
    std::vector<ProjectedCorner> corners;  // corner_slots, once the first picture needs them
    std::uint32_t picture = 0;             // of the current picture, from 1
};

// One place of the ring, one cache line: a polygon made ready for the
// rasteriser, fetched, clipped and projected. ready holds the polygon's
// number in the walk plus one once it is in place. A polygon whose clip
// leaves more than four points has count -1: the loop clips it itself,
// under the same snapshot. The shaded fill reads a polygon's corners from
// the model.
struct alignas(64) RingSlot {
    std::atomic<std::uint32_t> ready{0};
    std::int16_t count = 0;
    std::int16_t color = 0;
    std::int32_t polygon = -1;  // the polygon's number; -1: the list ended here
    Vec3 point[4];
};
static_assert(sizeof(RingSlot) == 64);

constexpr std::uint64_t ring_slots = 8192;    // a power of two
constexpr std::uint64_t chunk_polygons = 64;  // consecutive polygons one worker makes ready

// Workers that make the model's polygons ready ahead of the loop, which only
// rasterises them, in order. They read the model and their own snapshot of
// the transform; the loop stops them before any command runs.
struct Pipeline {
    std::vector<std::thread> threads;
    std::vector<CornerTable> tables;  // one per worker
    std::unique_ptr<RingSlot[]> ring;
    std::atomic<bool> cancel{false};
    alignas(64) std::atomic<std::uint64_t> consumed{0};  // polygons the loop has taken
    char after_consumed[56] = {};                        // nothing else on its line
    ViewTransform view;
    std::int32_t first = 0;  // where the walk began
    std::int32_t end = 0;    // the list's polygon count
    std::uint64_t next = 0;  // the loop's next polygon number
    bool running = false;
    bool share = true;
};

struct RedrawState {
    CornerTable table;
    bool share = true;
    int workers = 0;
};

RedrawState state;
Pipeline pipeline;

// A new picture: its transform differs, so no stored projection holds.
void corners_new_picture(CornerTable& table) {
    if (table.corners.empty()) table.corners.resize(corner_slots);
    if (++table.picture == 0) {  // the numbers went round: forget the old ones
        std::fill(table.corners.begin(), table.corners.end(), ProjectedCorner{});
        table.picture = 1;
    }
}

// The projection of a vertex record, from the table or made now.
const ProjectedCorner& corner_of(CornerTable& table, const ViewTransform& v, const Vec3* vertex) {
    const auto key = reinterpret_cast<std::uintptr_t>(vertex);
    // Vertex records lie in arrays and a mesh names its neighbours' records:
    // the record's place in its array keeps neighbours in neighbouring slots,
    // so that the table is read in runs rather than at random.
    const std::size_t slot = static_cast<std::size_t>(key / sizeof(Vec3)) & (corner_slots - 1);
    ProjectedCorner& c = table.corners[slot];
    if (c.vertex == vertex && c.picture == table.picture) return c;
    c.vertex = vertex;
    c.picture = table.picture;
    c.screen = *vertex;
    world_to_view(v, c.screen);
    c.usable = clip_front_inside(c.screen) != 0;
    if (c.usable) {
        view_to_screen(v, c.screen);
        c.usable = c.screen.x > v.windowLeft && c.screen.x < v.windowRight &&
                   c.screen.y > v.windowTop && c.screen.y < v.windowBottom;
    }
    return c;
}

// The polygon of number index fetched and clipped into poly, its world
// corners into corners and their count into corner_count; table is null
// when corners are not shared.
void fetch_and_clip(std::int32_t index, CornerTable* table, const ViewTransform& view,
                    ClipPolygon& poly, Vec3* corners, std::int16_t& corner_count) {
    PolygonRefs polygon;
    fetch_polygon_refs(index, polygon);
    const std::int16_t count = polygon.count;
    poly.color = polygon.color;
    corner_count = count;
    if (polygon.color == 0) {
        poly.count = 0;
        return;
    }
    for (int k = 0; k < count; ++k)
        corners[k] = *polygon.corner[k];
    if (table != nullptr) {
        bool usable = true;
        for (int k = 0; k < count && usable; ++k) {
            const ProjectedCorner& c = corner_of(*table, view, polygon.corner[k]);
            usable = c.usable;
            poly.point[k] = c.screen;
        }
        if (usable) {
            poly.count = count;
            return;
        }
    }
    poly.count = count;
    std::copy(corners, corners + count, poly.point);
    clip_polygon(view, poly.count, poly.point);
}

// Worker w of n: chunks w, w + n, w + 2n, ... of the walk from first.
void pipeline_work(int w, int n) {
    CornerTable* table = pipeline.share ? &pipeline.tables[static_cast<std::size_t>(w)] : nullptr;
    if (table != nullptr) corners_new_picture(*table);
    const ViewTransform& view = pipeline.view;
    const std::int32_t first = pipeline.first;
    const std::int32_t end = pipeline.end;
    std::uint64_t number = 0;
    const std::uint64_t stride = chunk_polygons * static_cast<std::uint64_t>(n);
    std::uint64_t chunk_start = chunk_polygons * static_cast<std::uint64_t>(w);
    std::uint64_t limit = 0;  // the ring is free below this number
    ClipPolygon poly;
    Vec3 corners[4];
    std::int16_t corner_count = 0;
    for (;;) {
        // On to this worker's next chunk; the list may end before it.
        if (first + chunk_start > static_cast<std::uint64_t>(end)) return;
        number = chunk_start;
        for (std::uint64_t k = 0; k < chunk_polygons; ++k) {
            // Wait for the place in the ring, giving way at once to a cancel.
            while (number >= limit) {
                if (pipeline.cancel.load(std::memory_order_relaxed)) return;
                limit = pipeline.consumed.load(std::memory_order_acquire) + ring_slots;
                if (number >= limit) std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            if ((number & 15) == 0 && pipeline.cancel.load(std::memory_order_relaxed)) return;
            RingSlot& slot = pipeline.ring[number & (ring_slots - 1)];
            const bool listed = first + number < static_cast<std::uint64_t>(end);
            const auto polygon = static_cast<std::int32_t>(first + number);
            slot.polygon = listed ? polygon : -1;
            if (listed) {
                fetch_and_clip(polygon, table, view, poly, corners, corner_count);
                slot.color = poly.color;
                if (poly.count > 4) {
                    slot.count = -1;
                } else {
                    slot.count = poly.count;
                    std::copy(poly.point, poly.point + 4, slot.point);
                }
            }
            slot.ready.store(static_cast<std::uint32_t>(number + 1), std::memory_order_release);
            if (!listed) return;  // the end is marked
            ++number;
        }
        chunk_start += stride;
    }
}

void pipeline_stop() {
    if (!pipeline.running) return;
    pipeline.cancel.store(true, std::memory_order_relaxed);
    for (std::thread& t : pipeline.threads)
        t.join();
    pipeline.threads.clear();
    pipeline.running = false;
}

// Workers for the walk from first under the current transform, numbering from 0.
void pipeline_start(std::int32_t first) {
    pipeline_stop();
    const int n = state.workers;
    if (!pipeline.ring) pipeline.ring = std::make_unique<RingSlot[]>(ring_slots);
    for (std::uint64_t i = 0; i < ring_slots; ++i)
        pipeline.ring[i].ready.store(0, std::memory_order_relaxed);
    pipeline.tables.resize(static_cast<std::size_t>(n));
    pipeline.view = view_transform();
    pipeline.first = first;
    pipeline.end = model_state().polygon_count;
    pipeline.next = 0;
    pipeline.share = state.share;
    pipeline.consumed.store(0, std::memory_order_relaxed);
    pipeline.cancel.store(false, std::memory_order_relaxed);
    pipeline.running = true;
    for (int w = 0; w < n; ++w)
        pipeline.threads.emplace_back(pipeline_work, w, n);
}

void advance() {
    ModelState& model = model_state();
    if (model.current_polygon < model.polygon_count) ++model.current_polygon;
}

// The six box faces whose winding matches sign; leaves the cursor on the model.
void draw_box(float sign, std::int16_t color) {
    ModelState& model = model_state();
    model.current_polygon = 0;
    ClipPolygon poly;
    for (int i = 0; i < 6 && model.current_polygon < model.polygon_count; ++i) {
        fetch_polygon_points(poly.count, poly.color, poly.point);
        clip_polygon(poly.count, poly.point);
        if (poly.count > 2) draw_box_face(sign, poly.count, color, poly.point);
        advance();
    }
}

void draw_axis(const Vec3& end, const char* label, std::int16_t line_color,
               std::int16_t label_color) {
    Vec3 a{0, 0, 0};
    Vec3 b = end;
    std::int16_t visible = 0;
    clip_segment(a, b, visible);
    if (!visible) return;
    draw_axis_line(line_color, a, b);
    gfx_set_color(label_color);
    gfx_text(label);
}

void draw_ready(const ClipPolygon& poly, std::int32_t polygon, bool points, bool shaded) {
    if (poly.count <= 2) return;
    if (points)
        draw_point(poly.color, poly.point);
    else if (shaded)
        draw_shaded_polygon(poly.count, poly.color, poly.point, polygon);
    else
        draw_polygon(poly.count, poly.color, poly.point);
}

// The next nine polygons the workers make ready, in order. The loop waits
// for one that is not ready yet (the workers are far ahead but at the start
// of the walk), so that every pass draws what one thread draws and the
// frames between keys are the same. True when the list has ended.
bool draw_ready_slice(bool points, bool shaded) {
    ModelState& model = model_state();
    if (!pipeline.running) pipeline_start(model.current_polygon);
    ClipPolygon poly;
    Vec3 corners[4];
    std::int16_t corner_count = 0;
    bool ended = false;
    for (int i = 0; i < redraw_polygons_per_pass; ++i) {
        const RingSlot& slot = pipeline.ring[pipeline.next & (ring_slots - 1)];
        const auto wanted = static_cast<std::uint32_t>(pipeline.next + 1);
        while (slot.ready.load(std::memory_order_acquire) != wanted)
            std::this_thread::yield();
        const std::int32_t polygon = slot.polygon;
        if (polygon < 0) {
            ended = true;
            break;
        }
        if (slot.count < 0) {
            fetch_and_clip(polygon, nullptr, pipeline.view, poly, corners, corner_count);
        } else {
            poly.count = slot.count;
            poly.color = slot.color;
            std::copy(slot.point, slot.point + 4, poly.point);
        }
        draw_ready(poly, polygon, points, shaded);
        model.current_polygon = polygon + 1;
        ++pipeline.next;
        if (model.current_polygon >= model.polygon_count) {
            ended = true;
            break;
        }
    }
    pipeline.consumed.store(pipeline.next, std::memory_order_release);
    if (ended) {
        model.current_polygon = model.polygon_count;
        pipeline_stop();
    }
    return ended;
}

// Up to nine model polygons; true when the list has ended.
bool draw_model_slice() {
    ModelState& model = model_state();
    const bool points = view_flags().draw_points != 0;
    const bool shaded = view_flags().shade != 0 && !points;
    if (state.workers > 0) return draw_ready_slice(points, shaded);
    CornerTable* table = state.share && state.table.picture != 0 ? &state.table : nullptr;
    ClipPolygon poly;
    Vec3 corners[4];
    for (int i = 0; i < redraw_polygons_per_pass; ++i) {
        if (model.current_polygon >= model.polygon_count) return true;
        std::int16_t corner_count = 0;
        fetch_and_clip(model.current_polygon, table, view_transform(), poly, corners, corner_count);
        draw_ready(poly, model.current_polygon, points, shaded);
        advance();
    }
    return model.current_polygon >= model.polygon_count;
}

void finish() {
    ViewFlags& flags = view_flags();
    if (flags.draw_extra) draw_camera_marker(0);
    if (flags.sorted_order) {
        // A sort governs one complete picture.
        flags.sorted_order = 0;
        scramble_polygons();
    }
    draw_pane_border();
    pane_viewport(4, 1);
    PaneState& panes = pane_state();
    const Pane& strip = panes.pane_table[4];
    panes.pane_width = static_cast<std::int16_t>(strip.right - strip.left + 1);
    panes.pane_height = static_cast<std::int16_t>(strip.bottom - strip.top + 1);
    gfx_set_color(color_white);
    gfx_move_to(3, 3);
    gfx_text(viewer_options().model_path.c_str());
    video_strip_text(viewer_options().model_path.c_str());
    draw_pane_border();
    banner_forget();
    pane_select(0);
    pane_viewport(0, 0);
}

}  // namespace

void redraw_share_corners(bool on) {
    pipeline_stop();
    state.share = on;
    state.table = CornerTable{};
}

void redraw_set_workers(int count) {
    pipeline_stop();
    state.workers = std::clamp(count, 0, redraw_workers_most);
}

void redraw_stop_workers() {
    pipeline_stop();
}

void redraw_reset() {
    pipeline_stop();
    pipeline.tables.clear();
    state = RedrawState{};
}

void redraw_step() {
    ViewFlags& flags = view_flags();
    // The side pictures come first, a slice a pass, the keys read between.
    if (side_panes_pending()) {
        gfx_set_busy(true);
        side_panes_step();
        return;
    }
    // Until the picture is complete the loop's key tests must not wait.
    gfx_set_busy(flags.redraw_stage < redraw_done);
    const PaneState& panes = pane_state();
    const float size = panes.marker_size;
    RedrawStage& stage = flags.redraw_stage;
    switch (stage) {
        case 0:
            break;
        case 1:
            pane_store(0);
            if (flags.draw_extra) update_side_markers();
            pane_select(0);
            break;
        case 2:
            pane_viewport(0, 1);
            if (flags.shade) {
                shade_prepare();
                gfx_depth_clear();
            }
            if (state.share) corners_new_picture(state.table);
            pipeline_stop();
            if (flags.draw_extra) {
                draw_camera_marker(0);
            } else {
                start_model_walk();
                stage = 9;
                return;
            }
            break;
        case 3:
            draw_axis(Vec3{size, 0, 0}, "X", color_light_grey, color_white);
            break;
        case 4:
            draw_axis(Vec3{0, size, 0}, "Y", color_light_grey, color_white);
            break;
        case 5:
            if (flags.z_lock)
                draw_axis(Vec3{0, 0, size}, "Z", color_yellow, color_yellow);
            else
                draw_axis(Vec3{0, 0, size}, "Z", color_light_grey, color_white);
            break;
        case 6: {
            const std::int16_t cx = panes.pane_half_width;
            const std::int16_t cy = panes.pane_half_height;
            gfx_set_color(color_white);
            gfx_move_to(cx, static_cast<std::int16_t>(cy - 10));
            gfx_line_to(cx, static_cast<std::int16_t>(cy + 10));
            gfx_move_to(static_cast<std::int16_t>(cx - 10), cy);
            gfx_line_to(static_cast<std::int16_t>(cx + 10), cy);
            break;
        }
        case 7:
            draw_box(-1, color_dark_grey);
            break;
        case 8:
            draw_box(+1, color_white);
            break;
        case 9:
            if (!draw_model_slice()) return;  // the stage stays 9
            break;
        case 10:
            if (flags.draw_extra) draw_box(+1, color_white);
            break;
        case 11:
            finish();
            break;
        default:
            // 12 and beyond: the picture is complete.
            return;
    }
    ++stage;
}

}  // namespace vt
