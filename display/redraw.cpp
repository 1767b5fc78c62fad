// The progressive redraw, slice by slice.
#include "display/redraw.h"

#include <algorithm>
#include <cstdint>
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

struct RedrawState {
    std::vector<ProjectedCorner> corners;  // corner_slots, once the first picture needs them
    std::uint32_t picture = 0;             // of the current picture, from 1
    bool share = true;
};

RedrawState state;

// A new picture: its transform differs, so no stored projection holds.
void corners_new_picture() {
    if (!state.share) return;
    if (state.corners.empty()) state.corners.resize(corner_slots);
    if (++state.picture == 0) {  // the numbers went round: forget the old ones
        std::fill(state.corners.begin(), state.corners.end(), ProjectedCorner{});
        state.picture = 1;
    }
}

// The projection of a vertex record, from the table or made now.
const ProjectedCorner& corner_of(const Vec3* vertex) {
    const auto key = reinterpret_cast<std::uintptr_t>(vertex);
    const std::size_t slot =
        static_cast<std::size_t>(((key >> 2) * 0x9E3779B97F4A7C15ull) >> 48) & (corner_slots - 1);
    ProjectedCorner& c = state.corners[slot];
    if (c.vertex == vertex && c.picture == state.picture) return c;
    c.vertex = vertex;
    c.picture = state.picture;
    c.screen = *vertex;
    world_to_view(c.screen);
    c.usable = clip_front_inside(c.screen) != 0;
    if (c.usable) {
        view_to_screen(c.screen);
        const ViewTransform& v = view_transform();
        c.usable = c.screen.x > v.windowLeft && c.screen.x < v.windowRight &&
                   c.screen.y > v.windowTop && c.screen.y < v.windowBottom;
    }
    return c;
}

// The polygon at current_polygon fetched and clipped into poly, its world
// corners into corners (when asked) and their count into corner_count.
void fetch_and_clip(ClipPolygon& poly, Vec3* corners, std::int16_t& corner_count) {
    const Polygon* polygon = model_state().current_polygon;
    if (state.share && state.picture != 0 && polygon->color != 0) {
        const std::int16_t count = polygon->vertex[2] == polygon->vertex[3] ? 3 : 4;
        bool usable = true;
        for (int k = 0; k < count && usable; ++k) {
            const ProjectedCorner& c = corner_of(polygon->vertex[k]);
            usable = c.usable;
            poly.point[k] = c.screen;
        }
        if (usable) {
            poly.count = count;
            poly.color = polygon->color;
            corner_count = count;
            if (corners != nullptr)
                for (int k = 0; k < count; ++k)
                    corners[k] = *polygon->vertex[k];
            return;
        }
    }
    fetch_polygon_points(poly.count, poly.color, poly.point);
    corner_count = poly.count;
    if (corners != nullptr) std::copy(poly.point, poly.point + 4, corners);
    clip_polygon(poly.count, poly.point);
}

void advance() {
    ModelState& model = model_state();
    if (model.current_polygon != nullptr) model.current_polygon = model.current_polygon->next;
}

// The six box faces whose winding matches sign; leaves the cursor on the model.
void draw_box(float sign, std::int16_t color) {
    ModelState& model = model_state();
    model.current_polygon = model.first_polygon;
    ClipPolygon poly;
    for (int i = 0; i < 6 && model.current_polygon != nullptr; ++i) {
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

// Up to nine model polygons; true when the list has ended.
bool draw_model_slice() {
    ModelState& model = model_state();
    const bool points = view_flags().draw_points != 0;
    const bool shaded = view_flags().shade != 0 && !points;
    ClipPolygon poly;
    Vec3 corners[4];  // the world corners, for the brightness of a shaded polygon
    for (int i = 0; i < redraw_polygons_per_pass; ++i) {
        if (model.current_polygon == nullptr) return true;
        std::int16_t corner_count = 0;
        fetch_and_clip(poly, shaded ? corners : nullptr, corner_count);
        if (poly.count > 2) {
            if (points)
                draw_point(poly.color, poly.point);
            else if (shaded)
                draw_shaded_polygon(poly.count, poly.color, poly.point, corner_count, corners);
            else
                draw_polygon(poly.count, poly.color, poly.point);
        }
        advance();
    }
    return model.current_polygon == nullptr;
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
    state.share = on;
    state.picture = 0;
    state.corners.clear();
}

void redraw_reset() {
    state = RedrawState{};
}

void redraw_step() {
    ViewFlags& flags = view_flags();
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
            if (flags.shade) gfx_depth_clear();
            corners_new_picture();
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
