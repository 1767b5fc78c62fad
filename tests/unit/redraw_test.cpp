// The progressive redraw, stage by stage, and the loop around it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "display/layout.h"
#include "display/pane_draw.h"
#include "display/redraw.h"
#include "geometry_fixture.h"
#include "interaction/keymap.h"

namespace vt {
namespace {

// Drives the redraw as a state machine whose position is view_flags().redraw_stage: a call to
// redraw_step() does the work of the current stage and moves on, or stays for another pass while
// stage 9 still has polygons. The tests build a model, set up pane 0, then either record the
// stages up to redraw_done or stop just before one stage and compare pixels and flags around it.
// The stage, the flags, the marker positions and the screen are shared state behind accessor
// functions, so the tests that loop over cases call reset_all() before each one.
class RedrawTest : public GeometryTest {
protected:
    // A row of n separate triangles in the plane z = 0.
    void build_triangles(int n) {
        start_model();
        for (int i = 0; i < n; ++i) {
            const float x = static_cast<float>(i);
            // Corner numbers start at 1 for each added triangle, and the repeated third corner
            // turns a four-corner face into a triangle. Each is 0.5 wide at a spacing of 1, so
            // neighbours never touch.
            add({{x, 0, 0}, {x + 0.5f, 0, 0}, {x, 1, 0.5f}}, {{{1, 2, 3, 3}}});
        }
        finish_model();
        pane_setup(0);
    }

    // The stages seen before each step until the picture is complete.
    static std::vector<int> stages_until_done() {
        std::vector<int> stages;
        // The guard turns a redraw that never completes into a failed comparison rather than a
        // hang. The stage is read before the step, so redraw_done itself is not recorded and a
        // full run ends in 11.
        for (int guard = 0; guard < 100000 && view_flags().redraw_stage != redraw_done; ++guard) {
            stages.push_back(view_flags().redraw_stage);
            redraw_step();
        }
        return stages;
    }

    // Folds equal neighbours only: {2, 9, 9, 10} becomes {2, 9, 10}, while a stage entered again
    // later would still show up twice.
    static std::vector<int> compress(const std::vector<int>& stages) {
        std::vector<int> runs;
        for (int s : stages)
            if (runs.empty() || runs.back() != s) runs.push_back(s);
        return runs;
    }

    static int count_of(const std::vector<int>& stages, int stage) {
        int n = 0;
        for (int s : stages)
            n += s == stage;
        return n;
    }
};

TEST_F(RedrawTest, StagesRunInOrderAndStage9TakesABatchOfPolygonsAPass) {
    // Nine polygons a pass with the loop drawing alone, a batch with workers.
    struct Case {
        int workers;
        int faces;
        int passes;
    };
    constexpr int n = redraw_polygons_per_pass;
    // Passes are the faces divided by the batch, rounded up, but at least one: an empty model
    // still goes through stage 9 once, and 100 faces at nine a pass need 12, the last drawing a
    // single face.
    const Case cases[] = {{0, 0, 1},     {0, 1, 1},     {0, 9, 1},        {0, 10, 2}, {0, 18, 2},
                          {0, 19, 3},    {0, 100, 12},  {3, 0, 1},        {3, 1, 1},  {3, n, 1},
                          {3, n + 1, 2}, {3, 2 * n, 2}, {3, 2 * n + 1, 3}};
    for (const Case& c : cases) {
        reset_all();
        redraw_set_workers(c.workers);
        build_triangles(c.faces);
        const std::vector<int> stages = stages_until_done();
        EXPECT_EQ(compress(stages), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}))
            << c.faces;
        EXPECT_EQ(count_of(stages, 9), c.passes) << c.workers << " " << c.faces;
        redraw_step();  // 12 stays 12
        EXPECT_EQ(view_flags().redraw_stage, redraw_done);
    }
}

TEST_F(RedrawTest, WithoutExtrasStage2GoesStraightToTheModel) {
    // Two full batches and two polygons over, so a third pass is needed whichever batch size is in
    // force.
    build_triangles(2 * redraw_pass_polygons() + 2);
    view_flags().draw_extra = 0;
    const std::vector<int> stages = stages_until_done();
    EXPECT_EQ(compress(stages), (std::vector<int>{0, 1, 2, 9, 10, 11}));
    EXPECT_EQ(count_of(stages, 9), 3);
    // Stage 1 left the side markers alone.
    EXPECT_EQ(pane_draw_state().side_markers_none, 1);
}

TEST_F(RedrawTest, TheFinishEndsASortAndLeavesThePictureToTheMainPane) {
    // With thirty polygons a reordered list is very unlikely to match the sorted one by chance,
    // which the inequality below relies on.
    build_triangles(30);
    view_flags().sorted_order = 1;
    command_state().last_banner = cmd_scramble;  // as a sort leaves it
    while (view_flags().redraw_stage < 11)
        redraw_step();
    // Must be copied while stage 11 is still to run, because that step changes the order.
    const auto sorted = list_order();
    stages_until_done();
    // The next picture is drawn in a scrambled order again.
    EXPECT_NE(list_order(), sorted);
    EXPECT_EQ(view_flags().sorted_order, 0);
    EXPECT_EQ(command_state().last_banner, cmd_no_banner);
    EXPECT_EQ(pane_draw_state().side_markers_none, 0);
    const GfxState& g = gfx_state();
    EXPECT_EQ(g.clip_left, 5);
    EXPECT_EQ(g.clip_bottom, 474);
}

TEST_F(RedrawTest, TheCentreCrossIsTwentyOnePixelsEachWayInWhite) {
    build_triangles(3);
    while (view_flags().redraw_stage < 6)
        redraw_step();
    // A copy, since the next step draws into the same pixel buffer.
    const std::vector<std::uint8_t> before = gfx_state().pixels;
    redraw_step();
    // Screen coordinates of the pane's centre: the viewport starts at (5, 5).
    const int cx = 5 + pane_state().pane_half_width, cy = 5 + pane_state().pane_half_height;
    const int width = gfx_state().width;
    for (int k = -10; k <= 10; ++k) {
        EXPECT_EQ(gfx_pixel(cx + k, cy), color_white) << k;
        EXPECT_EQ(gfx_pixel(cx, cy + k), color_white) << k;
    }
    // Nothing else changed.
    for (std::size_t i = 0; i < before.size(); ++i) {
        // Pixels are stored row by row: at width 640, index 1285 is x = 5, y = 2.
        const int x = static_cast<int>(i) % width, y = static_cast<int>(i) / width;
        const bool on_cross =
            (y == cy && std::abs(x - cx) <= 10) || (x == cx && std::abs(y - cy) <= 10);
        if (!on_cross) {
            EXPECT_EQ(gfx_state().pixels[i], before[i]) << x << "," << y;
        }
    }
}

TEST_F(RedrawTest, TheFinishDrawsTheLegendMarkerOverTheModel) {
    build_triangles(3);
    // The legend: location (20, 20), target (40, 20), step (25, 20), up (20, 5), right (20, 35).
    PaneDrawState& d = pane_draw_state();
    // The kinds run target, location, step, up, right, so the location is entry 1, not entry 0.
    const std::int16_t xs[marker_kinds] = {40, 20, 25, 20, 20};
    const std::int16_t ys[marker_kinds] = {20, 20, 20, 5, 35};
    for (int kind = 0; kind < marker_kinds; ++kind) {
        d.marker_x[kind][0] = xs[kind];
        d.marker_y[kind][0] = ys[kind];
    }
    // Stage 2 draws it first, on the cleared pane.
    while (view_flags().redraw_stage < 3)
        redraw_step();
    EXPECT_EQ(gfx_pixel(25 - 4, 25), color_light_red);
    EXPECT_EQ(gfx_pixel(25 + 20, 25), color_light_green);
    while (view_flags().redraw_stage < 11)
        redraw_step();
    // Model polygons drawn over the legend.
    gfx_set_color(8);
    // Wipes out what stage 2 drew, so the ring and target colours found afterwards can only come
    // from the finish.
    gfx_rectangle(gfx_fill, 0, 0, 60, 60);
    redraw_step();
    // Viewport (20, 20) is screen (25, 25): the ring on top again, its inside left alone.
    EXPECT_EQ(gfx_pixel(25 - 4, 25), color_light_red);
    // Three across and three up is about 4.2 pixels from the centre, so this diagonal pixel
    // belongs to the same ring as the one four to the left.
    EXPECT_EQ(gfx_pixel(25 - 3, 25 - 3), color_light_red);
    EXPECT_EQ(gfx_pixel(25 + 20, 25), color_light_green);
    EXPECT_EQ(gfx_pixel(25 - 2, 25), 8);
}

TEST_F(RedrawTest, EachAxisRunsFromTheOriginToItsLengthWithItsLabel) {
    struct Case {
        int stage;
        Vec3 direction;
        const char* label;
        std::int16_t line_color, label_color, z_lock;
    };
    // The lock recolours only the Z axis, so Z is tried both ways while X and Y must stay grey and
    // white with it set.
    const Case cases[] = {
        {3, {1, 0, 0}, "X", color_light_grey, color_white, 1},
        {4, {0, 1, 0}, "Y", color_light_grey, color_white, 1},
        {5, {0, 0, 1}, "Z", color_yellow, color_yellow, 1},
        {5, {0, 0, 1}, "Z", color_light_grey, color_white, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reset_all();
        build_box_model({-1, -1, -1}, {1, 1, 1});
        pane_setup(0);
        view_flags().z_lock = c.z_lock;
        while (view_flags().redraw_stage < c.stage)
            redraw_step();
        // The ends in pane 0's pixels, truncated.
        const float size = pane_state().marker_size;
        Vec3 origin{0, 0, 0};
        Vec3 end{size * c.direction.x, size * c.direction.y, size * c.direction.z};
        // Both calls rewrite the point in place, and the second needs the first one's result.
        for (Vec3* p : {&origin, &end}) {
            world_to_view(*p);
            view_to_screen(*p);
        }
        const std::vector<std::uint8_t> before = gfx_state().pixels;
        redraw_step();
        const std::vector<std::uint8_t> after = gfx_state().pixels;
        // The same line and label drawn alone on a black screen.
        gfx_init(640, 480);
        // Coordinates now count from the pane's corner, as the projected ends do.
        gfx_set_viewport(5, 5, 474, 474);
        gfx_set_color(c.line_color);
        gfx_move_to(static_cast<std::int16_t>(origin.x), static_cast<std::int16_t>(origin.y));
        gfx_line_to(static_cast<std::int16_t>(end.x), static_cast<std::int16_t>(end.y));
        // Truncation comes before the offset: 2.5 gives 2 - 3 = -1, whereas truncating 2.5 - 3
        // would give 0 and shift the label by a pixel.
        gfx_move_to(static_cast<std::int16_t>(static_cast<std::int16_t>(end.x) - 3),
                    static_cast<std::int16_t>(static_cast<std::int16_t>(end.y) - 3));
        gfx_set_color(c.label_color);
        gfx_text(c.label);
        const std::vector<std::uint8_t>& alone = gfx_state().pixels;
        int wrong = 0;
        // Where the lone drawing has a colour the stage must show it; where it is 0 the earlier
        // pixel must survive. This catches stray pixels as well as missing ones.
        for (std::size_t i = 0; i < before.size(); ++i)
            wrong += after[i] != (alone[i] != 0 ? alone[i] : before[i]);
        EXPECT_EQ(wrong, 0);
        // Guards against an axis seen end on, which would leave almost nothing to compare.
        EXPECT_GT(std::abs(end.x - origin.x) + std::abs(end.y - origin.y), 10);
    }
}

}  // namespace
}  // namespace vt
