// Pane set-up, store and select.
#include "geometry/pane.h"

#include <cfloat>
#include <cmath>

#include "display/layout.h"
#include "display/pane_draw.h"
#include "display/view_flags.h"
#include "geometry/view.h"
#include "model/store.h"
#include "shell/entry.h"

namespace vt {

namespace {

PaneState state;

constexpr float trial_scale = 0.001f;
constexpr float fit_step = 1.01f;
constexpr std::int32_t fit_bound = 65000;
constexpr std::int32_t fit_limit = 60000;
constexpr float unbounded_scale = 1000;
const Vec3 default_factors{1.0f, 1.25f, 0.9f};

// The fixed cameras: the axis the camera stands on and the up vector.
struct AxisView {
    Vec3 axis;
    Vec3 up;
};

// Indexed by view: 1 from above, 2 from +X, 3 from +Y (0 is the perspective view).
const AxisView axis_views[4] = {
    {{0, 0, 0}, {0, 0, 0}}, {{0, 0, 1}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}}};

struct Box {
    const Vec3* corner[8] = {};
    std::int16_t corners = 0;  // 8, or 0 without a display list
    double largest_extent = 0;
};

// The eight corners from the first (minimum z) and sixth (maximum z) box
// polygons, and the largest of the extents measured on them.
Box model_box() {
    Box box;
    if (model_state().polygon_count < 6) return box;
    PolygonRefs bottom;
    PolygonRefs top;
    fetch_polygon_refs(0, bottom);
    fetch_polygon_refs(5, top);
    for (int i = 0; i < 4; ++i) {
        box.corner[i] = bottom.corner[i];
        box.corner[4 + i] = top.corner[i];
    }
    box.corners = 8;
    const Vec3& first = *bottom.corner[0];
    const double y_extent = std::fabs(double(bottom.corner[3]->y) - first.y);
    const double x_extent = std::fabs(double(bottom.corner[1]->x) - first.x);
    const double z_extent = std::fabs(double(top.corner[3]->z) - first.z);
    box.largest_extent = std::fmax(std::fmax(x_extent, y_extent), z_extent);
    return box;
}

// A radius the cameras can stand off from: positive, and small enough that
// a thousand times it is still a float. Anything else is measured as 1.
bool radius_is_usable(float radius) {
    return radius > 0 && radius <= FLT_MAX / 2000;
}

Vec3 offset(const Vec3& base, double distance, const Vec3& direction) {
    return Vec3{static_cast<float>(base.x + distance * direction.x),
                static_cast<float>(base.y + distance * direction.y),
                static_cast<float>(base.z + distance * direction.z)};
}

Vec3 unit_towards(const Vec3& from, const Vec3& to) {
    Vec3 g{to.x - from.x, to.y - from.y, to.z - from.z};
    if (!view_unit(g)) g = Vec3{};
    return g;
}

// The perspective main view: location from location_factors, and the
// world's +Z made perpendicular to the viewing direction as up.
void place_perspective(Camera& cam, float distance) {
    Vec3 factors = viewer_options().location_factors;
    cam.location = offset(cam.target, distance, factors);
    Vec3 g = unit_towards(cam.location, cam.target);
    if (g.x == 0 && g.y == 0 && g.z == 0) {
        // No viewing direction (factors of zero length or not finite).
        factors = default_factors;
        cam.location = offset(cam.target, distance, factors);
        g = unit_towards(cam.location, cam.target);
    }
    const double t = -500.0 * g.z / (double(g.x) * g.x + double(g.y) * g.y + double(g.z) * g.z);
    Vec3 up{static_cast<float>(t * g.x), static_cast<float>(t * g.y),
            static_cast<float>(t * g.z + 500)};
    // Looking along Z the construction cancels to nothing or to rounding noise.
    const bool usable = view_unit(up) && std::fabs(double(up.x) * g.x + double(up.y) * g.y +
                                                   double(up.z) * g.z) < 0.5;
    cam.up = usable ? up : view_upright(g);
}

// Largest trial scale with every corner inside the middle half of the pane,
// doubled; 1000 when the fit reaches no limit.
float fitted_scale(const Box& box, float perspective) {
    const double half_width = state.pane_half_width * 0.5;
    const double half_height = state.pane_half_height * 0.5;
    float scale = trial_scale;
    std::int32_t k = 0;
    while (k < fit_bound) {
        bool outside = false;
        for (std::int16_t c = 0; c < box.corners && !outside; ++c) {
            Vec3 p = *box.corner[c];
            world_to_view(p);
            const double f = 1.0 / ((p.z * (1.0 / perspective) + 1.0) * (1.0 / (scale / 20.0)));
            const float x = static_cast<float>(p.x * f);
            const float y = static_cast<float>(p.y * f);
            outside = !(std::fabs(x) <= half_width) || !(std::fabs(y) <= half_height);
        }
        if (outside) break;
        const float next = scale * fit_step;
        if (!std::isfinite(next)) {
            k = fit_bound;  // grows past every float without reaching a limit
            break;
        }
        scale = next;
        ++k;
    }
    if (k > fit_limit) return unbounded_scale;
    return 2 * (scale / fit_step);
}

}  // namespace

PaneState& pane_state() {
    return state;
}

void pane_reset() {
    state = PaneState{};
}

void pane_setup(std::int16_t pane) {
    if (pane < 0 || pane > 3) return;
    pane_viewport(pane, 1);
    const Pane& rect = state.pane_table[pane];
    state.pane_width = static_cast<std::int16_t>(rect.right - rect.left + 1);
    state.pane_height = static_cast<std::int16_t>(rect.bottom - rect.top + 1);
    state.pane_half_width = static_cast<std::int16_t>(state.pane_width / 2);
    state.pane_half_height = static_cast<std::int16_t>(state.pane_height / 2);

    view_set_center(state.pane_half_width, state.pane_half_height);
    view_set_window(0, 0, state.pane_width - 1, state.pane_height - 1);
    view_set_zmin(0);

    ViewFlags& flags = view_flags();
    flags.z_lock = 1;
    flags.draw_points = 0;
    flags.draw_extra = 1;
    flags.redraw_stage = 0;

    Camera& cam = camera();
    cam.target = model_state().model_center;

    const Box box = model_box();
    const bool has_extent = radius_is_usable(static_cast<float>(0.5 * box.largest_extent));
    state.model_radius = has_extent ? static_cast<float>(0.5 * box.largest_extent) : 1.0f;
    state.marker_size = static_cast<float>(0.2 * state.model_radius);

    std::int16_t view = pane == 0 ? state.main_view_mode : pane;
    if (view < 0 || view > 3) view = 0;
    float perspective = 0;
    if (view == 0) {
        const float distance = static_cast<float>(2.0 * state.model_radius);
        place_perspective(cam, distance);
        perspective = static_cast<float>(distance / 100.0);
    } else {
        const AxisView& axis_view = axis_views[view];
        const float distance = static_cast<float>(1000.0 * state.model_radius);
        cam.location = offset(cam.target, distance, axis_view.axis);
        cam.up = axis_view.up;
        perspective = distance;
    }
    if (pane == 0) {
        const bool near = view == 0;
        cam.moveStep = near ? 0.01f : 0.0001f;
        cam.turnStep = near ? 0.01f : 0.0001f;
        cam.rotateStep = near ? 0.03f : 0.0003f;
    }

    view_set(ViewParams{perspective, trial_scale, cam.location, cam.target, cam.up});
    cam.scale = has_extent ? fitted_scale(box, perspective) : unbounded_scale;
    cam.perspective = perspective;
    pane_store(pane);
}

void pane_store(std::int16_t pane) {
    if (pane < 0 || pane >= pane_count) return;
    Pane& p = state.pane_table[pane];
    const Camera& cam = camera();
    p.observer = cam.location;
    p.target = cam.target;
    p.up = cam.up;
    p.perspective = cam.perspective;
    p.scale = cam.scale;
    p.centerX = state.pane_half_width;
    p.centerY = state.pane_half_height;
    p.windowRight = static_cast<float>(state.pane_width + 1);
    p.windowBottom = static_cast<float>(state.pane_height + 1);
}

void pane_select(std::int16_t pane) {
    if (pane < 0 || pane >= pane_count) return;
    const Pane& p = state.pane_table[pane];
    view_set_center(p.centerX, p.centerY);
    view_set_window(-2, -2, p.windowRight, p.windowBottom);
    view_set(ViewParams{p.perspective, p.scale, p.observer, p.target, p.up});
    state.pane_width = static_cast<std::int16_t>(p.right - p.left + 1);
    state.pane_height = static_cast<std::int16_t>(p.bottom - p.top + 1);
}

void side_panes_start() {
    side_panes_cancel();
    if (viewer_options().main_view_first) return;
    for (std::int16_t pane = 1; pane <= 3; ++pane) {
        pane_setup(pane);
        camera().scale = static_cast<float>(camera().scale * 0.95);
        pane_store(pane);
        side_pane_queue(pane);
    }
}

void side_panes_setup() {
    side_panes_start();
    side_panes_finish();
}

}  // namespace vt
