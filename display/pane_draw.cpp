// Drawing the panes.
#include "display/pane_draw.h"

#include <algorithm>
#include <cmath>

#include "display/bands.h"
#include "display/gfx.h"
#include "display/layout.h"
#include "display/view_flags.h"
#include "geometry/pane.h"
#include "geometry/view.h"
#include "model/ordering.h"
#include "model/store.h"
#include "shell/entry.h"

namespace vt {

namespace {

// Turns projected polygons and segments into pixels, draws the side pictures in slices, and keeps
// the camera markers that lie over them. A queued side picture carries its own transform and size,
// so side_panes_step can swap them in, draw a slice and put the live ones back. Markers work by
// exclusive-or: the pixel positions and view traces last drawn are stored, and drawing the same
// ones again removes them. Stored values may therefore change only between an erase and the next
// draw, and a side picture has to be complete before markers go over it.
PaneDrawState state;

// The side pictures still to be drawn: each queued pane's transform and
// size as its set-up left them, and where the walk of the first one stands.
struct SideDrawing {
    bool queued[4] = {};
    ViewTransform transform[4];
    GfxRegion region[4];
    std::int16_t width[4] = {};
    std::int16_t height[4] = {};
    std::int16_t pane = 0;  // the pane being drawn; 0: none pending
    std::int32_t next = 0;  // a polygon's number
};

SideDrawing side;

// Truncated towards zero; values beyond 16 bits (or not a number) are held
// at the edge, far outside every viewport.
std::int16_t to_pixel(float value) {
    // The negated comparison also catches a NaN, for which the comparison is false; converting it
    // or an out-of-range float to an integer would be undefined. Within range 12.9 gives 12 and
    // -0.7 gives 0.
    if (!(value > -32768.0f)) return -32768;
    if (value > 32767.0f) return 32767;
    return static_cast<std::int16_t>(value);
}

// At most 15 points come from the clipping; one more for safety.
struct PixelList {
    GfxPoint point[clip_capacity + 1];
    std::int16_t count = 0;
};

PixelList truncate(std::int16_t count, const Vec3* points) {
    PixelList list;
    if (count < 0) count = 0;
    if (count > clip_capacity) count = clip_capacity;
    for (std::int16_t i = 0; i < count; ++i)
        list.point[i] = GfxPoint{to_pixel(points[i].x), to_pixel(points[i].y)};
    list.count = count;
    return list;
}

void outline(const PixelList& list, std::int16_t color) {
    gfx_set_color(color);
    gfx_polygon(gfx_border, list.count, list.point);
}

void line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    gfx_move_to(x1, y1);
    gfx_line_to(x2, y2);
}

Vec3 along(const Vec3& base, float length, const Vec3& direction) {
    return Vec3{base.x + length * direction.x, base.y + length * direction.y,
                base.z + length * direction.z};
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The segment's end points as the clip leaves them, truncated.
void clip_ends(Vec3 a, Vec3 b, GfxPoint& first, GfxPoint& second) {
    std::int16_t visible = 0;
    // clip_segment changes a and b in place, so they are taken by value. The visible result is
    // ignored: a marker point needs a stored position even when its segment misses the pane.
    clip_segment(a, b, visible);
    first = GfxPoint{to_pixel(a.x), to_pixel(a.y)};
    second = GfxPoint{to_pixel(b.x), to_pixel(b.y)};
}

void set_marker(std::int16_t kind, std::int16_t pane, const GfxPoint& p) {
    state.marker_x[kind][pane] = p.x;
    state.marker_y[kind][pane] = p.y;
}

// The ellipse of the given radius about (x, y). A centre held at the edge
// of the 16-bit range lies far outside every pane: its box would run past
// that range, wrap round and sweep across the screen, so it draws nothing.
void marker_ellipse(std::int16_t control, std::int16_t x, std::int16_t y, int radius) {
    // Computed in int so that nothing wraps before the test: x = 32767 with radius 4 gives right =
    // 32771 and is rejected.
    const int left = x - radius, top = y - radius, right = x + radius, bottom = y + radius;
    if (left < INT16_MIN || top < INT16_MIN || right > INT16_MAX || bottom > INT16_MAX) return;
    gfx_ellipse(control, static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                static_cast<std::int16_t>(right), static_cast<std::int16_t>(bottom));
}

// The trace's corners on the pane's two axes, the in-plane vector e, and the
// solved coordinate (x 0, y 1, z 2) of panes 1 to 3.
struct TraceFrame {
    Vec3 corner[4];
    Vec3 e;
    int solved;
};

// Lays a rectangle around the model's extent, widened by m, in the pane's plane: x and y for pane
// 1, y and z for pane 2, otherwise x and z. The corners go round it in order because they become a
// polygon. The constant zero in each is a placeholder that update_view_trace replaces with the
// solved coordinate.
TraceFrame trace_frame(std::int16_t pane, const Vec3& n, float m) {
    const Vec3& lo = model_state().model_min;
    const Vec3& hi = model_state().model_max;
    TraceFrame f{};
    switch (pane) {
        case 1:
            f.corner[0] = Vec3{lo.x - m, hi.y + m, 0};
            f.corner[1] = Vec3{hi.x + m, hi.y + m, 0};
            f.corner[2] = Vec3{hi.x + m, lo.y - m, 0};
            f.corner[3] = Vec3{lo.x - m, lo.y - m, 0};
            // The line of sight flattened into the pane's plane and turned a quarter: n = (0.6, 0,
            // -0.8) gives e = (0, 0.6, 0).
            f.e = Vec3{-n.y, n.x, 0};
            f.solved = 2;
            break;
        case 2:
            f.corner[0] = Vec3{0, hi.y + m, lo.z - m};
            f.corner[1] = Vec3{0, hi.y + m, hi.z + m};
            f.corner[2] = Vec3{0, lo.y - m, hi.z + m};
            f.corner[3] = Vec3{0, lo.y - m, lo.z - m};
            f.e = Vec3{0, n.z, -n.y};
            f.solved = 0;
            break;
        default:
            f.corner[0] = Vec3{lo.x - m, 0, hi.z + m};
            f.corner[1] = Vec3{hi.x + m, 0, hi.z + m};
            f.corner[2] = Vec3{hi.x + m, 0, lo.z - m};
            f.corner[3] = Vec3{lo.x - m, 0, lo.z - m};
            f.e = Vec3{n.z, 0, -n.x};
            f.solved = 1;
            break;
    }
    return f;
}

}  // namespace

PaneDrawState& pane_draw_state() {
    return state;
}

void pane_draw_reset() {
    state = PaneDrawState{};
    side = SideDrawing{};
}

void draw_box_face(float sign, std::int16_t count, std::int16_t color, const Vec3* points) {
    if (count < 3) return;
    // Twice the signed area of the first three points. With y growing downwards, (0, 0), (10, 0),
    // (10, 10) gives 100: skipped for sign +1, outlined for -1.
    const float v = (points[2].y - points[0].y) * points[1].x +
                    (points[1].y - points[2].y) * points[0].x +
                    (points[0].y - points[1].y) * points[2].x;
    if (v * sign > 0) return;
    outline(truncate(count, points), color);
}

void draw_polygon(std::int16_t count, std::int16_t color, const Vec3* points) {
    const PixelList list = truncate(count, points);
    // In sorted order the black fill covers outlines drawn earlier inside this polygon, so later
    // polygons hide those behind them. In an unsorted list it would blot out lines regardless of
    // depth.
    if (view_flags().sorted_order) {
        gfx_set_color(color_black);
        gfx_polygon(gfx_fill, list.count, list.point);
    }
    outline(list, color);
}

void draw_outline(std::int16_t count, std::int16_t color, const Vec3* points) {
    outline(truncate(count, points), color);
}

void draw_point(std::int16_t color, const Vec3* points) {
    gfx_set_color(color);
    const std::int16_t x = to_pixel(points[0].x);
    const std::int16_t y = to_pixel(points[0].y);
    line(x, y, x, y);
}

void draw_axis_line(std::int16_t color, const Vec3& a, const Vec3& b) {
    gfx_set_color(color);
    const std::int16_t bx = to_pixel(b.x);
    const std::int16_t by = to_pixel(b.y);
    line(to_pixel(a.x), to_pixel(a.y), bx, by);
    gfx_move_to(static_cast<std::int16_t>(bx - 3), static_cast<std::int16_t>(by - 3));
}

namespace {

// The layer of the side picture's next slice: up to most of its polygons
// from walk on, every fourth; walk is left on the next to draw (null at the
// end).
void side_layer(BandLayer& layer, std::int32_t& walk, const ViewTransform& view,
                const GfxRegion& region) {
    bands_take(layer, walk, side_polygons_per_pass, 4);
    layer.view = view;
    layer.region = region;
    layer.style = view_flags().sorted_order ? BandStyle::filled : BandStyle::outline;
    layer.color =
        viewer_options().colour_side_views != 0 ? std::int16_t{0} : std::int16_t{color_dark_grey};
}

// The whole side picture of the current viewport and transform, from the
// model's first polygon, a slice at a time.
void draw_side_polygons() {
    ModelState& model = model_state();
    start_model_walk();
    std::int32_t walk = model.current_polygon;
    const ViewTransform view = view_transform();
    const GfxRegion region = gfx_region();
    while (walk < model.polygon_count) {
        BandLayer layer;
        side_layer(layer, walk, view, region);
        if (bands_draw(&layer, 1)) gfx_touch();
    }
    model.current_polygon = model.polygon_count;
}

void draw_side_axes_and_border();

// The first queued pane from pane on, its walk at the model's first polygon.
void side_begin_from(std::int16_t pane) {
    while (pane <= 3 && !side.queued[pane])
        ++pane;
    side.pane = pane <= 3 ? pane : 0;
    if (side.pane == 0) return;
    const std::int32_t kept = model_state().current_polygon;
    start_model_walk();
    side.next = model_state().current_polygon;
    model_state().current_polygon = kept;
}

}  // namespace

void side_pane_queue(std::int16_t pane) {
    if (pane < 1 || pane > 3) return;
    const Camera& cam = camera();
    view_set(ViewParams{cam.perspective, cam.scale, cam.location, cam.target, cam.up});
    side.queued[pane] = true;
    side.transform[pane] = view_transform();
    side.width[pane] = pane_state().pane_width;
    side.height[pane] = pane_state().pane_height;
    side.region[pane] = gfx_region();
    bands_new_picture();
    if (side.pane == 0) side_begin_from(pane);
}

bool side_panes_pending() {
    return side.pane != 0;
}

void side_panes_cancel() {
    side = SideDrawing{};
}

bool side_panes_layer(BandLayer& layer) {
    if (side.pane == 0) return false;
    side_layer(layer, side.next, side.transform[side.pane], side.region[side.pane]);
    return true;
}

void side_panes_drawn() {
    if (side.pane == 0 || side.next < model_state().polygon_count) return;
    // The picture's polygons are all drawn: its axes and border over them,
    // under its own transform and viewport; everything as it was after.
    const std::int16_t pane = side.pane;
    PaneState& panes = pane_state();
    const ViewTransform live = view_transform();
    const std::int16_t width = panes.pane_width;
    const std::int16_t height = panes.pane_height;
    const GfxRegion viewport = gfx_region();
    const GfxState& g = gfx_state();
    const std::int16_t color = g.color, pen_x = g.pen_x, pen_y = g.pen_y;

    view_transform_restore(side.transform[pane]);
    panes.pane_width = side.width[pane];
    panes.pane_height = side.height[pane];
    pane_viewport(pane, 0);
    draw_side_axes_and_border();
    side.queued[pane] = false;
    side_begin_from(static_cast<std::int16_t>(pane + 1));

    view_transform_restore(live);
    panes.pane_width = width;
    panes.pane_height = height;
    gfx_set_region(viewport);
    gfx_set_color(color);
    gfx_move_to(pen_x, pen_y);
}

void side_panes_step() {
    BandLayer layer;
    if (!side_panes_layer(layer)) return;
    if (bands_draw(&layer, 1)) gfx_touch();
    side_panes_drawn();
}

void side_panes_finish() {
    while (side.pane != 0)
        side_panes_step();
}

void draw_side_pane() {
    bands_new_picture();
    const Camera& cam = camera();
    view_set(ViewParams{cam.perspective, cam.scale, cam.location, cam.target, cam.up});
    draw_side_polygons();
    draw_side_axes_and_border();
}

namespace {

// The axes from the model's centre and the border, over a side picture.
void draw_side_axes_and_border() {
    const float length = 2 * pane_state().marker_size;
    const Vec3 ends[3] = {{length, 0, 0}, {0, length, 0}, {0, 0, length}};
    const char* labels[3] = {"X", "Y", "Z"};
    for (int axis = 0; axis < 3; ++axis) {
        Vec3 a{0, 0, 0};
        Vec3 b = ends[axis];
        std::int16_t visible = 0;
        // Clipping rewrites both ends, so the label sits at the end of the visible part rather
        // than off the pane.
        clip_segment(a, b, visible);
        if (!visible) continue;
        draw_axis_line(color_light_grey, a, b);
        gfx_set_color(color_white);
        gfx_text(labels[axis]);
    }

    draw_pane_border();
}

}  // namespace

void draw_pane_border() {
    const std::int16_t w = pane_state().pane_width;
    const std::int16_t h = pane_state().pane_height;
    gfx_set_color(color_yellow);
    gfx_move_to(0, 0);
    gfx_line_to(static_cast<std::int16_t>(w - 1), 0);
    gfx_line_to(static_cast<std::int16_t>(w - 1), static_cast<std::int16_t>(h - 1));
    gfx_line_to(0, static_cast<std::int16_t>(h - 1));
    gfx_line_to(0, 0);
}

void start_model_walk() {
    ModelState& model = model_state();
    model.current_polygon = std::min(model.polygon_count, std::int32_t{6});
}

void draw_camera_marker(std::int16_t pane) {
    if (pane < 0 || pane > 3) return;
    // Draws from the table without projecting anything, so a second call with the same entries
    // touches the same pixels; under exclusive-or that removes the marker.
    const std::int16_t lx = state.marker_x[marker_location][pane];
    const std::int16_t ly = state.marker_y[marker_location][pane];
    gfx_set_color(color_light_red);
    marker_ellipse(gfx_border, lx, ly, 4);
    gfx_set_color(color_yellow);
    marker_ellipse(gfx_fill, state.marker_x[marker_step][pane], state.marker_y[marker_step][pane],
                   2);
    const std::int16_t ends[3] = {marker_target, marker_up, marker_right};
    const std::int16_t colors[3] = {color_light_green, color_light_cyan, color_light_blue};
    for (int i = 0; i < 3; ++i) {
        gfx_set_color(colors[i]);
        line(lx, ly, state.marker_x[ends[i]][pane], state.marker_y[ends[i]][pane]);
    }
}

void update_view_trace(std::int16_t pane) {
    if (pane < 1 || pane > 3) return;
    ClipPolygon& trace = state.view_trace[pane];
    // Cleared first, so that after an early return draw_view_trace finds nothing to draw instead
    // of the previous camera's trace.
    trace.count = 0;
    // The first clip below needs the main view's transform. Early returns leave pane 0 selected;
    // update_side_markers selects its own pane at each turn.
    pane_select(0);
    const Camera& cam = camera();
    Vec3 n{cam.target.x - cam.location.x, cam.target.y - cam.location.y,
           cam.target.z - cam.location.z};
    if (!view_unit(n)) return;
    const TraceFrame f = trace_frame(pane, n, pane_state().model_radius);
    // The plane holds both n and e. For pane 1, n = (0.6, 0, -0.8) gives the normal (-0.48, 0,
    // -0.36), while looking straight down, (0, 0, -1), makes e zero and the normal with it.
    const Vec3 normal = cross(f.e, n);
    const float solved_component = f.solved == 0 ? normal.x : f.solved == 1 ? normal.y : normal.z;
    // Looking along the solved axis there is no plane to cut: no trace.
    if (solved_component == 0 || !std::isfinite(solved_component)) return;
    for (int i = 0; i < 4; ++i) {
        trace.point[i] = f.corner[i];
        switch (f.solved) {
            case 0:
                plane_solve_x(normal, trace.point[i]);
                break;
            case 1:
                plane_solve_y(normal, trace.point[i]);
                break;
            default:
                plane_solve_z(normal, trace.point[i]);
                break;
        }
    }
    trace.count = 4;
    clip_polygon(trace.count, trace.point);
    if (trace.count < 3) return;
    // The first clip left the piece in the main view's pixels. It has to return to world
    // coordinates while pane 0 is still selected; the second clip then projects it into the side
    // pane.
    unproject_polygon(trace.count, trace.point);
    pane_select(pane);
    clip_polygon(trace.count, trace.point);
    if (trace.count >= 3) draw_outline(trace.count, color_brown, trace.point);
}

void draw_view_trace(std::int16_t pane) {
    if (pane < 1 || pane > 3) return;
    const ClipPolygon& trace = state.view_trace[pane];
    if (trace.count >= 3) draw_outline(trace.count, color_brown, trace.point);
}

// Toggles from the stored positions without changing them or the flag, so a second call brings
// everything back. Hidden markers need that call before update_side_markers, whose own erase would
// otherwise redraw the old ones.
void erase_side_markers() {
    // Before the first markers were drawn there is nothing to toggle: drawing
    // here would leave markers that no update ever erases.
    if (state.side_markers_none) return;
    gfx_set_plot_action(gfx_xor);
    for (std::int16_t pane = 1; pane <= 3; ++pane) {
        pane_select(pane);
        pane_viewport(pane, 0);
        draw_camera_marker(pane);
        draw_view_trace(pane);
    }
    gfx_set_plot_action(gfx_replace);
}

void update_side_markers() {
    if (viewer_options().main_view_first) return;
    gfx_set_plot_action(gfx_xor);
    const Camera& cam = camera();
    const float size = pane_state().marker_size;
    Vec3 right;
    camera_right(right);
    const Vec3 d{cam.target.x - cam.location.x, cam.target.y - cam.location.y,
                 cam.target.z - cam.location.z};
    for (std::int16_t pane = 1; pane <= 3; ++pane) {
        pane_select(pane);
        pane_viewport(pane, 0);
        // The old marker must go before set_marker overwrites its positions; afterwards nothing
        // records which pixels to toggle.
        if (!state.side_markers_none) {
            draw_camera_marker(pane);
            draw_view_trace(pane);
        }
        GfxPoint first, second;
        clip_ends(cam.target, cam.location, first, second);
        set_marker(marker_target, pane, first);
        set_marker(marker_location, pane, second);
        // d is not normalised, so moveStep acts as a share of the distance to the target: with the
        // target 100 away and moveStep 0.05 the dot sits 10 from the camera.
        clip_ends(cam.location, along(cam.location, 2 * cam.moveStep, d), first, second);
        set_marker(marker_step, pane, second);
        clip_ends(cam.location, along(cam.location, 2 * size, cam.up), first, second);
        set_marker(marker_up, pane, second);
        clip_ends(cam.location, along(cam.location, 2 * size, right), first, second);
        set_marker(marker_right, pane, second);
        draw_camera_marker(pane);
        update_view_trace(pane);
    }
    gfx_set_plot_action(gfx_replace);
    // Set after the loop: cleared inside it, panes 2 and 3 would on the first run toggle markers
    // that were never drawn.
    state.side_markers_none = 0;
}

}  // namespace vt
