// The progressive redraw, stage by stage, and the loop around it.
#include <gtest/gtest.h>

#include <vector>

#include "display/pane_draw.h"
#include "display/redraw.h"
#include "geometry_fixture.h"
#include "interaction/keymap.h"

namespace vt {
namespace {

// Builds a row of small triangles, steps the redraw to completion and checks the order of stages
// and the state left behind. The tests share state through the global view flags, so a model must
// be built and pane 0 set up before stepping. Each stage is recorded before its step runs, which
// gives a trace that the helpers reduce to stage order and pass counts.
class RedrawTest : public GeometryTest {
protected:
    // A row of n separate triangles in the plane z = 0.
    void build_triangles(int n) {
        start_model();
        for (int i = 0; i < n; ++i) {
            const float x = static_cast<float>(i);
            add({{x, 0, 0}, {x + 0.5f, 0, 0}, {x, 1, 0.5f}}, {{{1, 2, 3, 3}}});
        }
        finish_model();
        pane_setup(0);
    }

    // The stages seen before each step until the picture is complete.
    static std::vector<int> stages_until_done() {
        std::vector<int> stages;
        // The guard ends the loop if the redraw never completes, so a stuck stage fails the
        // expectations instead of hanging. The done stage itself is never recorded.
        for (int guard = 0; guard < 100000 && view_flags().redraw_stage != redraw_done; ++guard) {
            stages.push_back(view_flags().redraw_stage);
            redraw_step();
        }
        return stages;
    }

    // Only adjacent repeats collapse: 8, 9, 9, 10 becomes 8, 9, 10, while a stage returned to
    // later would show up again.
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

TEST_F(RedrawTest, StagesRunInOrderAndStage9TakesNinePolygonsAPass) {
    struct Case {
        int faces;
        int passes;
    };
    // Passes are faces / 9 rounded up, but at least one: 0 faces still take 1, 19 take 3.
    const Case cases[] = {{0, 1}, {1, 1}, {9, 1}, {10, 2}, {18, 2}, {19, 3}, {100, 12}};
    for (const Case& c : cases) {
        reset_all();
        build_triangles(c.faces);
        const std::vector<int> stages = stages_until_done();
        EXPECT_EQ(compress(stages), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}))
            << c.faces;
        EXPECT_EQ(count_of(stages, 9), c.passes) << c.faces;
        redraw_step();  // 12 stays 12
        EXPECT_EQ(view_flags().redraw_stage, redraw_done);
    }
}

TEST_F(RedrawTest, WithoutExtrasStage2GoesStraightToTheModel) {
    build_triangles(20);
    view_flags().draw_extra = 0;
    const std::vector<int> stages = stages_until_done();
    EXPECT_EQ(compress(stages), (std::vector<int>{0, 1, 2, 9, 10, 11}));
    // 20 triangles go as 9 + 9 + 2.
    EXPECT_EQ(count_of(stages, 9), 3);
    // Stage 1 left the side markers alone.
    EXPECT_EQ(pane_draw_state().side_markers_none, 1);
}

TEST_F(RedrawTest, TheFinishEndsASortAndLeavesThePictureToTheMainPane) {
    build_triangles(30);
    // Set by hand, without running a sort, so the finish has something to clear.
    view_flags().sorted_order = 1;
    command_state().last_banner = cmd_scramble;  // as a sort leaves it
    stages_until_done();
    EXPECT_EQ(view_flags().sorted_order, 0);
    EXPECT_EQ(command_state().last_banner, cmd_no_banner);
    EXPECT_EQ(pane_draw_state().side_markers_none, 0);
    const GfxState& g = gfx_state();
    EXPECT_EQ(g.clip_left, 5);
    EXPECT_EQ(g.clip_bottom, 474);
}

}  // namespace
}  // namespace vt
