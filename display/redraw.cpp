// The progressive redraw, slice by slice.
#include "display/redraw.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "display/bands.h"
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

struct RedrawState {
    // The side markers of stage 1 wait for the side pictures (whose pixels
    // they change) while those are still being drawn.
    bool markers_owed = false;
};

RedrawState state;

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

BandStyle model_style() {
    const ViewFlags& flags = view_flags();
    if (flags.draw_points) return BandStyle::points;
    if (flags.shade) return BandStyle::shaded;
    return flags.sorted_order ? BandStyle::filled : BandStyle::outline;
}

// The layer of the next model polygons, from current_polygon on, which it
// leaves on the first polygon of the next pass (polygon_count at the end).
void model_layer(BandLayer& layer) {
    bands_take(layer, model_state().current_polygon, redraw_pass_polygons(), 1);
    layer.view = view_transform();
    layer.region = gfx_region();
    layer.style = model_style();
    layer.color = 0;
}

// The side markers owed since stage 1, once the side pictures are complete;
// the transform, the pane sizes and the viewport stay the main pane's. A
// command since (the stage back at 0 or 1) leaves them to the next stage 1.
void pay_markers() {
    if (!state.markers_owed || side_panes_pending() || view_flags().redraw_stage < 2) return;
    state.markers_owed = false;
    PaneState& panes = pane_state();
    const ViewTransform live = view_transform();
    const std::int16_t width = panes.pane_width;
    const std::int16_t height = panes.pane_height;
    const GfxRegion viewport = gfx_region();
    update_side_markers();
    view_transform_restore(live);
    panes.pane_width = width;
    panes.pane_height = height;
    gfx_set_region(viewport);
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

void redraw_set_workers(int count) {
    bands_set_threads(std::clamp(count, 0, redraw_workers_most) + 1);
}

int redraw_pass_polygons() {
    return bands_threads() > 1 ? redraw_polygons_per_pass : redraw_polygons_alone;
}

int redraw_default_workers() {
    return bands_default_threads() - 1;
}

void redraw_reset() {
    bands_reset();
    state = RedrawState{};
}

void redraw_step() {
    ViewFlags& flags = view_flags();
    RedrawStage& stage = flags.redraw_stage;
    // Until the pictures are complete the loop's key tests must not wait.
    gfx_set_busy(side_panes_pending() || stage < redraw_done);
    // A slice of the side pictures while they are pending, and the main
    // pane's model polygons at stage 9, drawn together.
    BandLayer layers[2];
    int layer_count = 0;
    if (side_panes_layer(layers[layer_count])) ++layer_count;
    const bool model_pass = stage == 9;
    if (model_pass) model_layer(layers[layer_count++]);
    if (layer_count > 0 && bands_draw(layers, layer_count)) gfx_touch();
    side_panes_drawn();
    pay_markers();
    const PaneState& panes = pane_state();
    const float size = panes.marker_size;
    switch (stage) {
        case 0:
            break;
        case 1:
            pane_store(0);
            state.markers_owed = flags.draw_extra && side_panes_pending();
            if (flags.draw_extra && !state.markers_owed) update_side_markers();
            pane_select(0);
            break;
        case 2:
            pane_viewport(0, 1);
            if (flags.shade) {
                shade_prepare();
                gfx_depth_clear();
            }
            bands_new_picture();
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
            if (model_state().current_polygon < model_state().polygon_count)
                return;  // the stage stays 9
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
