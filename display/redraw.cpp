// The progressive redraw, slice by slice.
#include "display/redraw.h"

#include "display/gfx.h"
#include "display/layout.h"
#include "display/pane_draw.h"
#include "display/view_flags.h"
#include "geometry/clip.h"
#include "geometry/pane.h"
#include "model/ordering.h"
#include "model/store.h"
#include "platform/platform.h"
#include "shell/entry.h"

namespace vt {

namespace {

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
    ClipPolygon poly;
    for (int i = 0; i < redraw_polygons_per_pass; ++i) {
        if (model.current_polygon == nullptr) return true;
        fetch_polygon_points(poly.count, poly.color, poly.point);
        clip_polygon(poly.count, poly.point);
        if (poly.count > 2) {
            if (points)
                draw_point(poly.color, poly.point);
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
