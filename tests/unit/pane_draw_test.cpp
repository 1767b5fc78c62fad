// The side panes, the camera markers and the view traces, in pixels.
#include <gtest/gtest.h>

#include <set>

#include "display/layout.h"
#include "display/pane_draw.h"
#include "display/redraw.h"
#include "geometry/clip.h"
#include "geometry_fixture.h"

namespace vt {
namespace {

class PaneDrawTest : public GeometryTest {
protected:
    struct Rect {
        int left, top, right, bottom;
    };

    static Rect pane_rect(int pane) {
        const Pane& p = pane_state().pane_table[pane];
        return Rect{p.left, p.top, p.right, p.bottom};
    }

    // The colours inside the pane, its border left out.
    static std::set<int> colors_in(const Rect& r) {
        std::set<int> colors;
        for (int y = r.top + 1; y < r.bottom; ++y)
            for (int x = r.left + 1; x < r.right; ++x)
                colors.insert(gfx_pixel(x, y));
        return colors;
    }

    static int count_in(const Rect& r, int color) {
        int n = 0;
        for (int y = r.top; y <= r.bottom; ++y)
            for (int x = r.left; x <= r.right; ++x)
                n += gfx_pixel(x, y) == color;
        return n;
    }
};

TEST_F(PaneDrawTest, SidePanesShowEveryFourthPolygonInItsOwnColour) {
    // Nine triangles side by side, each an object of its own colour 1 to 9.
    start_model();
    for (int i = 0; i < 9; ++i) {
        const float x = static_cast<float>(2 * i);
        add({{x, 0, 0}, {x + 1.5f, 0, 0}, {x, 1.5f, 0.5f}}, {{{1, 2, 3, 3}}},
            static_cast<std::int16_t>(i + 1));
    }
    finish_model();
    viewer_options().colour_side_views = 1;
    side_panes_setup();
    // The 1st, 5th and 9th polygon, besides black, the axes and their labels.
    std::set<int> model_colors;
    for (int c : colors_in(pane_rect(1)))
        if (c >= 1 && c <= 9) model_colors.insert(c);
    EXPECT_EQ(model_colors, (std::set<int>{1, 5, 9}));
    // The axes in light grey with white labels.
    EXPECT_GT(count_in(pane_rect(1), color_light_grey), 10);
    EXPECT_GT(count_in(pane_rect(1), color_white), 5);
}

TEST_F(PaneDrawTest, TheMarkerIsARingADotAndThreeLines) {
    PaneDrawState& d = pane_draw_state();
    // Location (20, 20); target (40, 20); step (25, 20); up (20, 5); right (20, 35).
    const std::int16_t xs[5] = {40, 20, 25, 20, 20};
    const std::int16_t ys[5] = {20, 20, 20, 5, 35};
    for (int kind = 0; kind < marker_kinds; ++kind) {
        d.marker_x[kind][0] = xs[kind];
        d.marker_y[kind][0] = ys[kind];
    }
    gfx_set_viewport(0, 0, 63, 63);
    draw_camera_marker(0);
    // The ring of radius 4 around the location, where no line crosses it.
    EXPECT_EQ(gfx_pixel(16, 20), color_light_red);
    EXPECT_EQ(gfx_pixel(17, 17), color_light_red);
    EXPECT_EQ(gfx_pixel(23, 23), color_light_red);
    EXPECT_EQ(gfx_pixel(18, 20), color_black);  // inside the ring
    // The lines run to their ends: target green, up cyan, right blue.
    EXPECT_EQ(gfx_pixel(40, 20), color_light_green);
    EXPECT_EQ(gfx_pixel(20, 5), color_light_cyan);
    EXPECT_EQ(gfx_pixel(20, 35), color_light_blue);
    EXPECT_EQ(gfx_pixel(41, 20), color_black);
    // The dot of radius 2 at the step point, under the green line but above it too.
    EXPECT_EQ(gfx_pixel(25, 18), color_yellow);
    EXPECT_EQ(gfx_pixel(25, 22), color_yellow);
    EXPECT_EQ(gfx_pixel(25, 23), color_black);
}

TEST_F(PaneDrawTest, TheViewTraceHoldsWhatTheMainViewLooksAt) {
    build_box_model({-1, -1, -1}, {1, 1, 1});
    side_panes_setup();
    pane_setup(0);
    camera().scale *= 6;  // a narrow view, so that the trace lies inside the panes
    pane_store(0);
    update_side_markers();
    for (std::int16_t pane = 1; pane <= 3; ++pane) {
        const ClipPolygon& trace = pane_draw_state().view_trace[pane];
        ASSERT_GE(trace.count, 3) << pane;
        // The target, at the centre of the main view, seen in the side pane.
        pane_select(pane);
        Vec3 target = camera().target;
        Vec3 end = target;
        std::int16_t visible = 0;
        clip_segment(target, end, visible);
        // Inside the trace: on the same side of every edge.
        int positive = 0, negative = 0;
        for (int i = 0; i < trace.count; ++i) {
            const Vec3& a = trace.point[i];
            const Vec3& b = trace.point[(i + 1) % trace.count];
            const double side = (b.x - a.x) * (target.y - a.y) - (b.y - a.y) * (target.x - a.x);
            positive += side > 0;
            negative += side < 0;
        }
        EXPECT_TRUE(positive == 0 || negative == 0) << pane;
        // Drawn in brown, and erased again by the next update.
        EXPECT_GT(count_in(pane_rect(pane), color_brown), 20) << pane;
    }
    erase_side_markers();
    for (std::int16_t pane = 1; pane <= 3; ++pane)
        EXPECT_EQ(count_in(pane_rect(pane), color_brown), 0) << pane;
}

TEST_F(PaneDrawTest, AStepPointOutsideAPaneDrawsNothingThereAndTheEraseGivesThePaneBack) {
    // In the axis views the camera stands a thousand radii away, so the point
    // one forward move leads to lies far outside two side panes; in the
    // perspective view, with the camera moved into the box, inside all three.
    build_box_model({-1, -1, -1}, {1, 1, 1});
    for (std::int16_t mode = 0; mode <= 3; ++mode) {
        gfx_init(640, 480);
        pane_draw_reset();
        side_panes_setup();
        pane_state().main_view_mode = mode;
        pane_setup(0);
        if (mode == 0) {
            camera().location = Vec3{0.3f, 0.2f, 0.1f};
            pane_store(0);
        }
        const std::vector<std::uint8_t> screen = gfx_state().pixels;
        update_side_markers();
        erase_side_markers();
        EXPECT_TRUE(gfx_state().pixels == screen) << mode;

        // The markers alone on black: a step point outside the pane leaves
        // no yellow in it; one inside shows the dot (3, or 7 under the green
        // line) within two pixels of it.
        gfx_init(640, 480);
        gfx_set_plot_action(gfx_xor);
        int dots_drawn = 0;
        for (std::int16_t pane = 1; pane <= 3; ++pane) {
            pane_viewport(pane, 0);
            draw_camera_marker(pane);
            const Rect r = pane_rect(pane);
            const int sx = pane_draw_state().marker_x[marker_step][pane];
            const int sy = pane_draw_state().marker_y[marker_step][pane];
            const bool inside =
                sx >= -2 && sx <= r.right - r.left + 2 && sy >= -2 && sy <= r.bottom - r.top + 2;
            int yellow = 0, near = 0;
            for (int y = r.top; y <= r.bottom; ++y)
                for (int x = r.left; x <= r.right; ++x) {
                    const int c = gfx_pixel(x, y);
                    yellow += c == color_yellow;
                    near += std::abs(x - r.left - sx) <= 2 && std::abs(y - r.top - sy) <= 2 &&
                            (c == color_yellow || c == 7);
                }
            if (inside) {
                EXPECT_GT(near, 0) << "mode " << mode << " pane " << pane;
                ++dots_drawn;
            } else {
                EXPECT_EQ(yellow, 0)
                    << "mode " << mode << " pane " << pane << " step " << sx << ", " << sy;
            }
        }
        gfx_set_plot_action(gfx_replace);
        // In an axis view the dot stays in the pane that looks from the camera's place.
        EXPECT_EQ(dots_drawn, mode == 0 ? 3 : 1) << mode;
    }
}

TEST_F(PaneDrawTest, EveryAxisAndTheCrossDrawInTheirOwnStage) {
    build_box_model({-1, -1, -1}, {1, 1, 1});
    pane_setup(0);
    while (view_flags().redraw_stage < 3)
        redraw_step();
    // X, Y and Z from the centre of the box, then the centre cross: each
    // stage sets pixels of its own colour that were black.
    const int colors[] = {color_light_grey, color_light_grey, color_yellow, color_white};
    for (int stage = 3; stage <= 6; ++stage) {
        const std::vector<std::uint8_t> before = gfx_state().pixels;
        redraw_step();
        int drawn = 0;
        for (std::size_t i = 0; i < before.size(); ++i)
            drawn += before[i] == color_black && gfx_state().pixels[i] == colors[stage - 3];
        EXPECT_GT(drawn, 5) << stage;
    }
}

}  // namespace
}  // namespace vt
