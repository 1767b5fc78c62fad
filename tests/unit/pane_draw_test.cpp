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

TEST_F(PaneDrawTest, PointsBeyondSixteenBitsAreHeldFarOutsideThePane) {
    // Beyond 16 bits a plain conversion would wrap round into the pane.
    const float nan = std::nanf("");
    const Vec3 points[] = {{65546, 10, 0}, {10, 65546, 0}, {-65526, 10, 0}, {10, -65526, 0},
                           {1e30f, 10, 0}, {nan, 10, 0},   {10, nan, 0},    {-1e30f, -1e30f, 0}};
    gfx_set_viewport(0, 0, 63, 63);
    for (const Vec3& p : points) {
        draw_point(color_white, &p);
        const Vec3 line[3] = {{5, 5, 0}, p, {5, 5, 0}};
        draw_outline(2, color_white, line);
    }
    EXPECT_EQ(count_in(Rect{0, 0, 63, 63}, color_white), 0);
}

TEST_F(PaneDrawTest, SidePanesShowTheAxesWithTheirLabelsAndTheBorder) {
    build_box_model({-1, -1, -1}, {1, 1, 1});
    side_panes_setup();
    const std::vector<std::uint8_t> screen = gfx_state().pixels;
    const float length = 2 * pane_state().marker_size;
    for (std::int16_t pane = 1; pane <= 3; ++pane) {
        SCOPED_TRACE(pane);
        pane_select(pane);
        const Rect r = pane_rect(pane);
        // The same axes, labels and border alone on a black screen.
        gfx_init(640, 480);
        gfx_set_viewport(r.left, r.top, r.right, r.bottom);
        const Vec3 ends[3] = {{length, 0, 0}, {0, length, 0}, {0, 0, length}};
        for (int axis = 0; axis < 3; ++axis) {
            Vec3 a{0, 0, 0}, b = ends[axis];
            for (Vec3* p : {&a, &b}) {
                world_to_view(*p);
                view_to_screen(*p);
            }
            const auto bx = static_cast<std::int16_t>(b.x), by = static_cast<std::int16_t>(b.y);
            gfx_set_color(color_light_grey);
            gfx_move_to(static_cast<std::int16_t>(a.x), static_cast<std::int16_t>(a.y));
            gfx_line_to(bx, by);
            gfx_set_color(color_white);
            gfx_move_to(static_cast<std::int16_t>(bx - 3), static_cast<std::int16_t>(by - 3));
            gfx_text(axis == 0 ? "X" : axis == 1 ? "Y" : "Z");
        }
        gfx_set_color(color_yellow);
        gfx_rectangle(gfx_border, 0, 0, static_cast<std::int16_t>(r.right - r.left),
                      static_cast<std::int16_t>(r.bottom - r.top));
        // Drawn over the dark grey model: where the axes are, exactly them;
        // elsewhere none of their colours.
        int wrong = 0;
        for (int y = r.top; y <= r.bottom; ++y)
            for (int x = r.left; x <= r.right; ++x) {
                const std::uint8_t shown = screen[static_cast<std::size_t>(y) * 640 + x];
                const std::uint8_t alone = gfx_pixel(x, y);
                wrong +=
                    alone != 0 ? shown != alone : shown == color_light_grey || shown == color_white;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(PaneDrawTest, SideMarkersStandAtTheCameraAndWhereItLooksAndSteps) {
    build_box_model({-1, -1, -1}, {1, 1, 1});
    side_panes_setup();
    for (int pane = 1; pane <= 3; ++pane)
        pane_state().pane_table[pane].scale /= 4;  // the camera inside every pane
    pane_setup(0);
    Camera& cam = camera();
    cam.moveStep = 0.25f;  // one move forward: half the way to the target
    pane_store(0);
    update_side_markers();
    const float size = pane_state().marker_size;
    const Vec3 d{cam.target.x - cam.location.x, cam.target.y - cam.location.y,
                 cam.target.z - cam.location.z};
    // right = forward x up, made a unit vector.
    Vec3 right{d.y * cam.up.z - d.z * cam.up.y, d.z * cam.up.x - d.x * cam.up.z,
               d.x * cam.up.y - d.y * cam.up.x};
    const float r = static_cast<float>(length(right));
    right = Vec3{right.x / r, right.y / r, right.z / r};
    const auto at = [&](float s, const Vec3& v) {
        return Vec3{cam.location.x + s * v.x, cam.location.y + s * v.y, cam.location.z + s * v.z};
    };
    const Vec3 points[marker_kinds] = {cam.target, cam.location, at(0.5f, d), at(2 * size, cam.up),
                                       at(2 * size, right)};
    const PaneDrawState& markers = pane_draw_state();
    for (std::int16_t pane = 1; pane <= 3; ++pane) {
        pane_select(pane);
        for (int kind = 0; kind < marker_kinds; ++kind) {
            Vec3 p = points[kind];
            world_to_view(p);
            view_to_screen(p);
            ASSERT_GT(p.x, 0);
            ASSERT_GT(p.y, 0);
            EXPECT_NEAR(markers.marker_x[kind][pane], std::trunc(p.x), 1) << pane << " " << kind;
            EXPECT_NEAR(markers.marker_y[kind][pane], std::trunc(p.y), 1) << pane << " " << kind;
        }
        // The step point lies well apart from the location.
        EXPECT_GT(std::abs(markers.marker_x[marker_step][pane] -
                           markers.marker_x[marker_location][pane]) +
                      std::abs(markers.marker_y[marker_step][pane] -
                               markers.marker_y[marker_location][pane]),
                  5)
            << pane;
    }
}

TEST_F(PaneDrawTest, ErasingBeforeTheFirstMarkersChangesNothing) {
    build_box_model({-1, -1, -1}, {1, 1, 1});
    side_panes_setup();
    const std::vector<std::uint8_t> before = gfx_state().pixels;
    erase_side_markers();
    EXPECT_TRUE(gfx_state().pixels == before);
}

}  // namespace
}  // namespace vt
