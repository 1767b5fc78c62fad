// The framebuffer's viewport, and the pane viewports over it.
#include <gtest/gtest.h>

#include "display/gfx.h"
#include "display/layout.h"
#include "geometry_fixture.h"

namespace vt {
namespace {

class GfxTest : public GeometryTest {};

TEST_F(GfxTest, ViewportIsTrimmedToTheScreen) {
    struct Case {
        std::int16_t x1, y1, x2, y2;
        std::int16_t left, top, right, bottom, origin_x, origin_y;
    };
    const Case cases[] = {
        {5, 5, 474, 474, 5, 5, 474, 474, 5, 5},
        {474, 474, 5, 5, 5, 5, 474, 474, 5, 5},  // corners in either order
        {-10, -20, 5, 3, 0, 0, 5, 3, -10, -20},  // origin stays off screen
        {600, 400, 900, 700, 600, 400, 639, 479, 600, 400},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // one pixel
    };
    for (const Case& c : cases) {
        gfx_set_viewport(c.x1, c.y1, c.x2, c.y2);
        const GfxState& g = gfx_state();
        EXPECT_EQ(g.clip_left, c.left);
        EXPECT_EQ(g.clip_top, c.top);
        EXPECT_EQ(g.clip_right, c.right);
        EXPECT_EQ(g.clip_bottom, c.bottom);
        EXPECT_EQ(g.origin_x, c.origin_x);
        EXPECT_EQ(g.origin_y, c.origin_y);
    }
    // Wholly off the screen: nothing to clear, and clearing is harmless.
    gfx_set_viewport(700, 500, 800, 600);
    EXPECT_GT(gfx_state().clip_left, gfx_state().clip_right);
    gfx_clear(1);
    gfx_clear(0);
    EXPECT_EQ(gfx_pixel(639, 479), 0);
    EXPECT_EQ(gfx_pixel(640, 0), 0);
}

TEST_F(GfxTest, PaneViewportUsesThePaneRectangle) {
    pane_viewport(2, 1);
    const GfxState& g = gfx_state();
    EXPECT_EQ(g.clip_left, 479);
    EXPECT_EQ(g.clip_top, 160);
    EXPECT_EQ(g.clip_right, 634);
    EXPECT_EQ(g.clip_bottom, 315);
    pane_viewport(9, 1);  // no such pane: the viewport stays
    EXPECT_EQ(g.clip_left, 479);
}

}  // namespace
}  // namespace vt
