// The side panes, the camera markers and the view traces, in pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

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

TEST_F(PaneDrawTest, BoxFacesAreOutlinedWhenTheirWindingMatchesTheSign) {
    // (v > 0 for the first winding in the face test's sum, v < 0 for the second.)
    const Vec3 one_way[3] = {{10, 10, 0}, {30, 10, 0}, {10, 30, 0}};
    const Vec3 other_way[3] = {{10, 10, 0}, {10, 30, 0}, {30, 10, 0}};
    const Vec3 edge_on[3] = {{10, 10, 0}, {20, 20, 0}, {30, 30, 0}};
    struct Case {
        const char* name;
        const Vec3* points;
        std::int16_t count;
        float sign;
        bool drawn;
    };
    const Case cases[] = {
        {"one way, away", one_way, 3, -1, true},
        {"one way, towards", one_way, 3, +1, false},
        {"other way, towards", other_way, 3, +1, true},
        {"other way, away", other_way, 3, -1, false},
        {"edge-on, towards", edge_on, 3, +1, true},
        {"edge-on, away", edge_on, 3, -1, true},
        {"two points", one_way, 2, -1, false},
    };
    gfx_set_viewport(0, 0, 63, 63);
    for (const Case& c : cases) {
        gfx_clear(0);
        draw_box_face(c.sign, c.count, color_white, c.points);
        // The outline's corners and a point on its first side, or nothing at all.
        const int expected = c.drawn ? color_white : color_black;
        EXPECT_EQ(gfx_pixel(10, 10), expected) << c.name;
        EXPECT_EQ(gfx_pixel(30, 30) | gfx_pixel(30, 10) | gfx_pixel(10, 30),
                  c.drawn ? color_white : color_black)
            << c.name;
        EXPECT_EQ(count_in(Rect{0, 0, 63, 63}, color_white) > 0, c.drawn) << c.name;
    }
}

TEST_F(PaneDrawTest, TheViewTraceIsTheModelsExtentWidenedByItsRadius) {
    // A box off the origin, longest along x (radius 2); the side panes
    // zoomed out so that the whole widened extent fits in them, and the main
    // camera far off so that it sees all of it.
    const Vec3 lo{-1, -2, -0.5f}, hi{3, 1, 1.5f};
    build_box_model(lo, hi);
    side_panes_setup();
    for (int pane = 1; pane <= 3; ++pane)
        pane_state().pane_table[pane].scale /= 4;
    pane_setup(0);
    Camera& cam = camera();
    cam.location = Vec3{cam.target.x + 40, cam.target.y + 32, cam.target.z + 24};
    // Nearly parallel rays, so that depths come back from the screen exactly.
    cam.perspective = 60;
    cam.scale = 200;
    cam.up = view_upright(Vec3{-0.7071068f, -0.5656854f, -0.4242641f});
    pane_store(0);
    update_side_markers();
    const float m = pane_state().model_radius;
    ASSERT_EQ(m, 2.0f);
    const float xs[2] = {lo.x - m, hi.x + m}, ys[2] = {lo.y - m, hi.y + m},
                zs[2] = {lo.z - m, hi.z + m};
    for (std::int16_t pane = 1; pane <= 3; ++pane) {
        const ClipPolygon& trace = pane_draw_state().view_trace[pane];
        ASSERT_EQ(trace.count, 4) << pane;
        pane_select(pane);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                // The corner on the pane's two axes; the third coordinate
                // (on the plane of sight) moves it by well under a pixel.
                Vec3 corner = pane == 1   ? Vec3{xs[i], ys[j], cam.target.z}
                              : pane == 2 ? Vec3{cam.target.x, ys[i], zs[j]}
                                          : Vec3{xs[i], cam.target.y, zs[j]};
                world_to_view(corner);
                view_to_screen(corner);
                double nearest = 1e9;
                for (int k = 0; k < trace.count; ++k)
                    nearest = std::min(nearest, std::hypot(double(trace.point[k].x) - corner.x,
                                                           double(trace.point[k].y) - corner.y));
                EXPECT_LT(nearest, 1.0) << "pane " << pane << " corner " << i << j;
            }
    }
}

TEST_F(PaneDrawTest, AMainViewAlongAPanesAxisLeavesThatPaneWithoutATrace) {
    // Views 1, 2 and 3 look along the axes that panes 1, 2 and 3 look along.
    for (std::int16_t view = 1; view <= 3; ++view) {
        reset_all();
        build_box_model({-1, -1, -1}, {1, 1, 1});
        side_panes_setup();
        pane_state().main_view_mode = view;
        pane_setup(0);
        pane_store(0);
        update_side_markers();
        for (std::int16_t pane = 1; pane <= 3; ++pane) {
            const ClipPolygon& trace = pane_draw_state().view_trace[pane];
            if (pane == view) {
                EXPECT_EQ(trace.count, 0) << "view " << view;
            } else {
                EXPECT_GE(trace.count, 3) << "view " << view << " pane " << pane;
            }
        }
    }
}

TEST_F(PaneDrawTest, SideMarkersLeaveTheMainPaneAndItsLegendAlone) {
    build_box_model({-1, -1, -1}, {1, 1, 1});
    side_panes_setup();
    pane_setup(0);
    PaneDrawState& d = pane_draw_state();
    for (int kind = 0; kind < marker_kinds; ++kind) {
        d.marker_x[kind][0] = static_cast<std::int16_t>(20 + kind);
        d.marker_y[kind][0] = static_cast<std::int16_t>(40 + kind);
    }
    draw_camera_marker(0);
    const std::vector<std::uint8_t> before = gfx_state().pixels;
    pane_store(0);
    update_side_markers();
    update_side_markers();
    for (int kind = 0; kind < marker_kinds; ++kind) {
        EXPECT_EQ(d.marker_x[kind][0], 20 + kind);
        EXPECT_EQ(d.marker_y[kind][0], 40 + kind);
    }
    const int width = gfx_state().width;
    const Rect main = pane_rect(0);
    for (int y = main.top; y <= main.bottom; ++y)
        for (int x = main.left; x <= main.right; ++x)
            ASSERT_EQ(gfx_pixel(x, y), before[static_cast<std::size_t>(y * width + x)])
                << x << "," << y;
}

}  // namespace
}  // namespace vt
