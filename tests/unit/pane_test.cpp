// Pane set-up: default cameras, the scale fit, store and select, the side panes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry_fixture.h"

namespace vt {
namespace {

// Fixture for pane set-up. The code under test works on shared state reached through accessors
// such as camera(), pane_state() and view_transform(), so order matters: build the model and set
// the options first, then call pane_setup or side_panes_setup, then read the results. Tests that
// loop over cases call reset_all before each one, so that nothing carries over.
class PaneTest : public GeometryTest {
protected:
    // How far the box reaches from the pane's centre under the pane's stored
    // camera, as a share of half the pane's width and of half its height.
    struct Reach {
        // Both start at zero and only grow, so each ends as the largest share found over the
        // measured corners.
        double x = 0;
        double y = 0;
    };

    // Selects the pane and leaves it selected, so the active view transform is that pane's stored
    // one after the call.
    static Reach reach_of(std::int16_t pane) {
        pane_select(pane);
        const Pane& p = pane_state().pane_table[pane];
        // The pane edges are integers and both belong to the pane, so this is an integer division:
        // the main pane from 5 to 474 gives 470 / 2 = 235. An odd size rounds down to a whole
        // pixel.
        const double half_width = (p.right - p.left + 1) / 2;
        const double half_height = (p.bottom - p.top + 1) / 2;
        Reach reach;
        for (int f = 0; f < 6; ++f) {
            // Only polygons 0 and 5 are measured. The result covers the whole box only as long as
            // these two faces hold all its corners between them, so a new face order in the box
            // model needs a change here.
            if (f != 0 && f != 5) continue;
            PolygonRefs face;
            fetch_polygon_refs(f, face);
            for (const Vec3* corner : face.corner) {
                // The two transforms below rewrite their argument in place, so they work on a copy
                // and the model's own corner stays as it was.
                Vec3 s = *corner;
                world_to_view(s);
                view_to_screen(s);
                EXPECT_TRUE(finite(s));
                // A corner on the pane's edge gives 1: in the main pane, a screen x of 470 lies
                // 235 from the centre, and 235 / 235 = 1. Above 1 the box would stick out.
                reach.x = std::max(reach.x, std::fabs(s.x - p.centerX) / half_width);
                reach.y = std::max(reach.y, std::fabs(s.y - p.centerY) / half_height);
            }
        }
        return reach;
    }

    // Checks the current camera, so it belongs right after pane_setup. A division by a zero length
    // or extent during set-up would show up here as an infinity or a NaN.
    static void expect_camera_finite() {
        const Camera& c = camera();
        EXPECT_TRUE(finite(c.location));
        EXPECT_TRUE(finite(c.target));
        EXPECT_TRUE(finite(c.up));
        EXPECT_NEAR(length(c.up), 1, 1e-6);
        EXPECT_TRUE(std::isfinite(c.perspective) && c.perspective > 0);
        EXPECT_TRUE(std::isfinite(c.scale) && c.scale > 0);
        EXPECT_TRUE(std::isfinite(pane_state().model_radius));
    }

    // Unit vector from the camera to its target. Its dot product with the up vector is zero when
    // the two are perpendicular.
    static Vec3 view_direction() {
        const Camera& c = camera();
        Vec3 g{c.target.x - c.location.x, c.target.y - c.location.y, c.target.z - c.location.z};
        view_unit(g);
        return g;
    }
};

TEST_F(PaneTest, CubeInTheMainView) {
    build_box_model({-1, -1, -1}, {1, 1, 1});
    ViewFlags& flags = view_flags();
    // Known values before the set-up, so that the checks below can tell the flags pane_setup
    // writes from sorted_order, which has to keep its 1.
    flags = ViewFlags{0, 1, 0, 1, 12};
    pane_setup(0);

    const PaneState& s = pane_state();
    // Half the largest extent of the box: 2 / 2 = 1.
    EXPECT_FLOAT_EQ(s.model_radius, 1);
    EXPECT_FLOAT_EQ(s.marker_size, 0.2f);
    EXPECT_EQ(s.pane_width, 470);
    EXPECT_EQ(s.pane_height, 470);
    EXPECT_EQ(s.pane_half_width, 235);

    const Camera& c = camera();
    EXPECT_FLOAT_EQ(c.target.x, 0);
    // The largest extent is 2, so this place corresponds to location factors of 1, 1.25 and 0.9
    // times that extent, measured from the centre.
    EXPECT_FLOAT_EQ(c.location.x, 2);
    EXPECT_FLOAT_EQ(c.location.y, 2.5f);
    EXPECT_FLOAT_EQ(c.location.z, 1.8f);
    EXPECT_FLOAT_EQ(c.perspective, 0.02f);
    EXPECT_NEAR(length(c.up), 1, 1e-6);
    EXPECT_NEAR(dot(c.up, view_direction()), 0, 1e-6);
    EXPECT_GT(c.up.z, 0);
    EXPECT_FLOAT_EQ(c.moveStep, 0.01f);
    EXPECT_FLOAT_EQ(c.turnStep, 0.01f);
    EXPECT_FLOAT_EQ(c.rotateStep, 0.03f);

    EXPECT_EQ(flags.z_lock, 1);
    EXPECT_EQ(flags.draw_points, 0);
    EXPECT_EQ(flags.draw_extra, 1);
    EXPECT_EQ(flags.redraw_stage, 0);
    EXPECT_EQ(flags.sorted_order, 1);  // not a set-up default

    // The pane was made the viewport.
    const GfxState& g = gfx_state();
    EXPECT_EQ(g.origin_x, 5);
    // The last column of the pane: origin 5 plus width 470 minus 1.
    EXPECT_EQ(g.clip_right, 474);
    EXPECT_EQ(g.clip_bottom, 474);

    // The record follows the camera.
    const Pane& p = s.pane_table[0];
    EXPECT_FLOAT_EQ(p.observer.y, 2.5f);
    EXPECT_FLOAT_EQ(p.up.z, c.up.z);
    EXPECT_FLOAT_EQ(p.scale, c.scale);
    EXPECT_FLOAT_EQ(p.perspective, 0.02f);
    EXPECT_FLOAT_EQ(p.centerX, 235);
    // The stored window reaches two pixels past the pane on each side: the last column 469 plus 2
    // gives 471, and the left edge is -2.
    EXPECT_FLOAT_EQ(p.windowRight, 471);

    // The transform keeps the trial scale and the pane's own window until a select.
    const ViewTransform& t = view_transform();
    EXPECT_FLOAT_EQ(t.screenScale, 0.001f / 20);
    EXPECT_FLOAT_EQ(t.windowLeft, 0);
    EXPECT_FLOAT_EQ(t.windowRight, 469);
    EXPECT_FLOAT_EQ(t.windowBottom, 469);
    EXPECT_FLOAT_EQ(t.centerX, 235);
    // Selecting loads the stored record into the transform: screenScale goes from the trial value
    // to the fitted scale / 20, and the window widens from 0..469 to -2..471.
    pane_select(0);
    EXPECT_FLOAT_EQ(t.screenScale, c.scale / 20);
    EXPECT_FLOAT_EQ(t.windowLeft, -2);
    EXPECT_FLOAT_EQ(t.windowTop, -2);
    EXPECT_FLOAT_EQ(t.windowRight, 471);
    EXPECT_FLOAT_EQ(t.windowBottom, 471);
}

// The doubled fit brings the box to the pane's half size, within 1 %, on the
// axis that reaches it first.
TEST_F(PaneTest, FitStopsAtTheFirstLimit) {
    // The limit names a screen axis, not a world axis; radius is the expected half of the largest
    // world extent.
    struct Case {
        const char* name;
        Vec3 lo, hi;
        std::int16_t pane;
        std::int16_t mode;
        char limit;  // 'x' or 'y'
        float radius;
    };
    // In the last case the camera looks along X, so the box spans y from -1 to 1 across the screen
    // and has no height: screen x limits the fit. The radius is still 2, from the x extent of 4
    // that lies along the line of sight.
    const Case cases[] = {
        {"long in x, from above", {-4, -0.5f, -0.5f}, {4, 0.5f, 0.5f}, 0, 1, 'x', 4},
        {"long in y, from above", {-0.5f, -4, -0.5f}, {0.5f, 4, 0.5f}, 0, 1, 'y', 4},
        {"cube, perspective", {-1, -1, -1}, {1, 1, 1}, 0, 0, 'y', 1},
        {"cube, pane wider than high", {-1, -1, -1}, {1, 1, 1}, 1, 0, 'y', 1},
        {"long in z, from +X", {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 9}, 2, 0, 'y', 4.5f},
        {"long in x, from +Y", {-5, -1, -1}, {5, 1, 1}, 3, 0, 'x', 5},
        {"flat, from +X edge-on", {-2, -1, 0}, {2, 1, 0}, 2, 0, 'x', 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        build_box_model(c.lo, c.hi);
        // The mode has to be in place before pane_setup, which picks the camera from it.
        pane_state().main_view_mode = c.mode;
        pane_setup(c.pane);
        EXPECT_FLOAT_EQ(pane_state().model_radius, c.radius);
        const Reach reach = reach_of(c.pane);
        const double limiting = c.limit == 'x' ? reach.x : reach.y;
        const double other = c.limit == 'x' ? reach.y : reach.x;
        // The full fit applies to the side panes here too, because pane_setup stores it unreduced;
        // the 0.95 margin comes from side_panes_setup.
        EXPECT_GE(limiting, 0.99);
        EXPECT_LE(limiting, 1.0);
        EXPECT_LE(other, limiting);
    }
}

TEST_F(PaneTest, AxisViewsOfTheMainPane) {
    struct Case {
        std::int16_t mode;
        Vec3 location;
        Vec3 up;
    };
    // Modes 1, 2 and 3 look from +Z, +X and +Y, a thousand radii from the centre. For mode 2 that
    // is 1 + 1000 * 1 = 1001 in x.
    const Case cases[] = {
        {1, {1, 0, 1000}, {0, 1, 0}},
        {2, {1001, 0, 0}, {0, 0, 1}},
        {3, {1, 1000, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        reset_all();
        build_box_model({0, -1, -1}, {2, 1, 1});  // centre (1, 0, 0), radius 1
        pane_state().main_view_mode = c.mode;
        pane_setup(0);
        const Camera& cam = camera();
        EXPECT_FLOAT_EQ(cam.location.x, c.location.x) << c.mode;
        EXPECT_FLOAT_EQ(cam.location.y, c.location.y) << c.mode;
        EXPECT_FLOAT_EQ(cam.location.z, c.location.z) << c.mode;
        EXPECT_EQ(cam.up.y, c.up.y);
        EXPECT_EQ(cam.up.z, c.up.z);
        // Equal to the camera's distance from the target, as with the side panes of the radius 2
        // box below, where both are 2000.
        EXPECT_FLOAT_EQ(cam.perspective, 1000);
        EXPECT_FLOAT_EQ(cam.moveStep, 0.0001f);
        EXPECT_FLOAT_EQ(cam.turnStep, 0.0001f);
        EXPECT_FLOAT_EQ(cam.rotateStep, 0.0003f);
    }
}

TEST_F(PaneTest, LocationFactorsPlaceTheMainView) {
    build_box_model({-1, -1, -1}, {1, 1, 1});
    viewer_options().location_factors = Vec3{0, 2, 0};
    pane_setup(0);
    const Camera& c = camera();
    // Twice the largest extent (2) from the centre, on +Y; +Z is already perpendicular.
    EXPECT_FLOAT_EQ(c.location.x, 0);
    EXPECT_FLOAT_EQ(c.location.y, 4);
    EXPECT_FLOAT_EQ(c.location.z, 0);
    EXPECT_FLOAT_EQ(c.up.z, 1);
}

TEST_F(PaneTest, SidePanesKeepAMarginAndLeaveTheMainSteps) {
    build_box_model({-1, -2, 0}, {3, 2, 1});  // centre (1, 0, 0.5), radius 2
    // A value that the main view's set-up does not give, so any write to the step by
    // side_panes_setup would show.
    camera().moveStep = 0.5f;
    side_panes_setup();
    EXPECT_FLOAT_EQ(camera().moveStep, 0.5f);
    // Entry 0 only fills the slot of the main pane, so that the pane number is the index. The
    // others lie 1000 * 2 from the centre along +Z, +X and +Y: 0.5 + 2000 = 2000.5 for pane 1.
    const Vec3 locations[4] = {{}, {1, 0, 2000.5f}, {2001, 0, 0.5f}, {1, 2000, 0.5f}};
    float stored[4] = {};
    for (std::int16_t i = 1; i <= 3; ++i) {
        const Pane& p = pane_state().pane_table[i];
        EXPECT_FLOAT_EQ(p.observer.x, locations[i].x) << i;
        EXPECT_FLOAT_EQ(p.observer.y, locations[i].y) << i;
        EXPECT_FLOAT_EQ(p.observer.z, locations[i].z) << i;
        EXPECT_FLOAT_EQ(p.perspective, 2000) << i;
        EXPECT_FLOAT_EQ(p.centerX, 78) << i;
        // Kept now because the pane_setup calls in the second loop overwrite the record with the
        // fit without its margin.
        stored[i] = p.scale;
        const Reach reach = reach_of(i);
        EXPECT_GE(std::max(reach.x, reach.y), 0.99 * 0.95) << i;
        EXPECT_LE(std::max(reach.x, reach.y), 0.95) << i;
    }
    for (std::int16_t i = 1; i <= 3; ++i) {
        // Leaves the bare fit in camera().scale; 0.95 times that must be what side_panes_setup had
        // stored.
        pane_setup(i);
        EXPECT_FLOAT_EQ(stored[i], static_cast<float>(camera().scale * 0.95)) << i;
    }
}

TEST_F(PaneTest, MainViewFirstSkipsTheSidePanes) {
    build_box_model({-1, -1, -1}, {1, 1, 1});
    viewer_options().main_view_first = 1;
    // Widens the main pane before its set-up: from 5 to 634 is 630 columns, half of which is 315.
    // The height stays 470.
    pane_state().pane_table[0].right = 634;
    side_panes_setup();
    for (std::int16_t i = 1; i <= 3; ++i)
        EXPECT_EQ(pane_state().pane_table[i].scale, 0);
    pane_setup(0);
    EXPECT_EQ(pane_state().pane_width, 630);
    EXPECT_EQ(pane_state().pane_half_width, 315);
    EXPECT_EQ(pane_state().pane_half_height, 235);
    const Reach reach = reach_of(0);
    EXPECT_GE(std::max(reach.x, reach.y), 0.99);
    EXPECT_LE(std::max(reach.x, reach.y), 1.0);
}

TEST_F(PaneTest, DegenerateFactorsStillGiveAnUprightCamera) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Vec3 factors;
        bool default_place;  // placed as the default factors place it
    };
    // Zero, infinite and NaN factors fall back to the default place as a whole, even where the
    // other two factors are usable. Tiny but finite factors do not fall back; they only have to
    // give a valid camera.
    const Case cases[] = {
        {"along +Z", {0, 0, 1}, false},
        {"along -Z", {0, 0, -2}, false},
        {"almost along +Z", {1e-30f, 0, 1}, false},
        {"zero", {0, 0, 0}, true},
        {"tiny", {1e-30f, 0, 0}, false},
        {"infinite", {inf, 0, 0}, true},
        {"not a number", {nan, 1, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        build_box_model({-1, -1, -1}, {1, 1, 1});
        viewer_options().location_factors = c.factors;
        pane_setup(0);
        expect_camera_finite();
        EXPECT_NEAR(dot(camera().up, view_direction()), 0, 1e-6);
        if (c.default_place) {
            EXPECT_FLOAT_EQ(camera().location.x, 2);
            EXPECT_FLOAT_EQ(camera().location.y, 2.5f);
            EXPECT_FLOAT_EQ(camera().location.z, 1.8f);
        }
        const Reach reach = reach_of(0);
        EXPECT_LE(std::max(reach.x, reach.y), 1.0);
    }
    // Straight above, the picture's up is +Y.
    reset_all();
    build_box_model({-1, -1, -1}, {1, 1, 1});
    // Here +Z runs along the line of sight, so it has no part perpendicular to the view that could
    // serve as up.
    viewer_options().location_factors = Vec3{0, 0, 1};
    pane_setup(0);
    EXPECT_FLOAT_EQ(camera().up.y, 1);
}

TEST_F(PaneTest, ModelWithoutExtent) {
    struct Case {
        const char* name;
        int build;  // 0 a single point, 1 no vertex at all, 2 no display list
    };
    const Case cases[] = {{"single point", 0}, {"no vertex", 1}, {"no display list", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        // Build 2 matches neither branch and keeps the state that reset_all leaves.
        if (c.build == 0) {
            start_model();
            add({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, {{{1, 2, 3, 3}}});
            finish_model();
        } else if (c.build == 1) {
            start_model();
            finish_model();
        }
        for (std::int16_t pane = 0; pane <= 3; ++pane) {
            pane_setup(pane);
            expect_camera_finite();
            // A radius of 1 stands in for the missing extent, so the camera still keeps a distance
            // from its target and a direction to look in.
            EXPECT_FLOAT_EQ(pane_state().model_radius, 1);
            EXPECT_FLOAT_EQ(pane_state().marker_size, 0.2f);
            // With no extent, no scale can bring a corner to the pane's edge, so the fit ends at
            // 1000, as it does for the needle seen end-on.
            EXPECT_FLOAT_EQ(camera().scale, 1000);
            pane_select(pane);
            const ViewTransform& t = view_transform();
            EXPECT_TRUE(finite(t.forward) && finite(t.up) && finite(t.right));
        }
        if (c.build == 0) {
            EXPECT_FLOAT_EQ(camera().target.z, 3);
        }
    }
}

TEST_F(PaneTest, EveryPanesTargetLandsOnItsMiddlePixel) {
    build_box_model({-1, -2, 0}, {3, 1, 1});
    side_panes_setup();
    pane_setup(0);
    for (std::int16_t pane = 0; pane <= 3; ++pane) {
        pane_select(pane);
        const Pane& p = pane_state().pane_table[pane];
        // Taken from the pane's record and copied, since the transforms change it in place. The
        // box is off the origin, with its centre at (1, -0.5, 0.5), so a target left at zero would
        // miss the middle.
        Vec3 target = p.target;
        world_to_view(target);
        view_to_screen(target);
        EXPECT_NEAR(target.x, (p.right - p.left + 1) / 2, 1e-3) << pane;
        EXPECT_NEAR(target.y, (p.bottom - p.top + 1) / 2, 1e-3) << pane;
    }
}

TEST_F(PaneTest, ANeedleSeenEndOnGetsTheUnboundedScale) {
    // Every corner of the box lies on the line of sight: no scale ever fills the pane.
    build_box_model({1, 2, -1}, {1, 2, 3});
    pane_state().main_view_mode = 1;
    pane_setup(0);
    EXPECT_FLOAT_EQ(camera().scale, 1000);
}

TEST_F(PaneTest, PanesOutsideTheTableAreLeftAlone) {
    build_box_model({-1, -1, -1}, {1, 1, 1});
    pane_setup(0);
    // Copies, not references, so that they still hold the old values after the calls below.
    const Camera before = camera();
    const PaneState kept = pane_state();
    for (std::int16_t pane : {-1, 5, 300}) {
        pane_setup(pane);
        pane_store(pane);
        pane_select(pane);
    }
    pane_setup(4);  // the message strip has no camera
    EXPECT_EQ(camera().location.x, before.location.x);
    EXPECT_EQ(camera().scale, before.scale);
    EXPECT_EQ(pane_state().pane_width, kept.pane_width);
    EXPECT_EQ(pane_state().pane_half_height, kept.pane_half_height);
    // Goes over the whole table, so a write that lands in a neighbouring record is noticed as
    // well.
    for (int pane = 0; pane < pane_count; ++pane) {
        EXPECT_EQ(pane_state().pane_table[pane].scale, kept.pane_table[pane].scale) << pane;
        EXPECT_EQ(pane_state().pane_table[pane].observer.z, kept.pane_table[pane].observer.z)
            << pane;
    }
}

}  // namespace
}  // namespace vt
