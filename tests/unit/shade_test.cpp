// The shaded main view on small models: brightness from the line of sight,
// hidden surfaces by the depth buffer whatever the order, and the depth-tested
// fill itself.
#include <gtest/gtest.h>

#include <vector>

#include "display/redraw.h"
#include "display/shade.h"
#include "geometry/clip.h"
#include "geometry_fixture.h"

namespace vt {
namespace {

class ShadeTest : public GeometryTest {
protected:
    // A square of half size h at height z, centred on (cx, cy), as one object.
    void add_square(float cx, float cy, float h, float z, std::int16_t index) {
        add({{cx - h, cy - h, z}, {cx + h, cy - h, z}, {cx + h, cy + h, z}, {cx - h, cy + h, z}},
            {{{1, 2, 3, 4}}}, index);
    }

    // The main view in the mode, shaded, drawn to the end.
    static void draw_shaded(std::int16_t mode) {
        pane_state().main_view_mode = mode;
        pane_setup(0);
        view_flags().shade = 1;
        while (view_flags().redraw_stage != redraw_done)
            redraw_step();
    }

    // The main pane's pixels (inside its border).
    static std::vector<std::uint8_t> main_pixels() {
        std::vector<std::uint8_t> pixels;
        for (int y = 6; y < 474; ++y)
            for (int x = 6; x < 474; ++x)
                pixels.push_back(gfx_pixel(x, y));
        return pixels;
    }

    // The model's first polygon's colour.
    static std::int16_t first_model_color() {
        PolygonRefs p;
        fetch_polygon_refs(6, p);
        return p.color;
    }
};

TEST_F(ShadeTest, ACubeSeenFaceOnHasItsFrontFaceBrightest) {
    build_box_model({-1, -1, -1}, {1, 1, 1});
    const std::int16_t color = first_model_color();
    // From above, from +X and from +Y: the face towards the camera fills the
    // middle of the pane at the brightest shade of the cube's colour.
    for (std::int16_t mode : {1, 2, 3}) {
        draw_shaded(mode);
        EXPECT_EQ(gfx_pixel(5 + 235 + 30, 5 + 235 + 30), shade_entry(color, shade_levels - 1))
            << mode;
    }
    // In the perspective view three faces show, each at its own level below
    // the brightest, and none at the dimmest.
    draw_shaded(0);
    std::vector<int> seen(256, 0);
    for (std::uint8_t p : main_pixels())
        ++seen[p];
    int faces = 0;
    for (int level = 0; level < shade_levels; ++level)
        faces += seen[shade_entry(color, level)] > 1000;
    EXPECT_EQ(faces, 3);
    EXPECT_EQ(seen[shade_entry(color, 0)], 0);
}

TEST_F(ShadeTest, TheLevelFollowsTheCosineOfTheAngleToTheLineOfSight) {
    // Seen from far above (an almost parallel view), a square tilted by the angle.
    build_box_model({-1, -1, -1}, {1, 1, 1});
    pane_state().main_view_mode = 1;
    pane_setup(0);
    pane_select(0);
    struct Case {
        float tilt_cos;  // of the square's normal against the vertical
        int level;
    };
    const Case cases[] = {{1.0f, 15}, {0.5f, 8}, {0.0f, 0}};
    for (const Case& c : cases) {
        const float s = std::sqrt(1 - c.tilt_cos * c.tilt_cos);
        // Both windings give the same level.
        const Vec3 square[4] = {
            {-1, -c.tilt_cos, -s}, {1, -c.tilt_cos, -s}, {1, c.tilt_cos, s}, {-1, c.tilt_cos, s}};
        const Vec3 reversed[4] = {square[3], square[2], square[1], square[0]};
        EXPECT_EQ(shade_level(4, square), c.level) << c.tilt_cos;
        EXPECT_EQ(shade_level(4, reversed), c.level) << c.tilt_cos;
    }
}

TEST_F(ShadeTest, ANearerPolygonHidesAFartherOneWhicheverIsDrawnFirst) {
    // Two overlapping squares seen from above: the higher one (index 2) is nearer.
    std::vector<std::uint8_t> pictures[2];
    for (int order = 0; order < 2; ++order) {
        reset_all();
        start_model();
        if (order == 0) {
            add_square(0, 0, 1, 0, 1);
            add_square(0.5f, 0.5f, 1, 1, 2);
        } else {
            add_square(0.5f, 0.5f, 1, 1, 2);
            add_square(0, 0, 1, 0, 1);
        }
        finish_model();
        draw_shaded(1);
        pictures[order] = main_pixels();
        // The middle of the overlap has the near square's colour.
        EXPECT_EQ(gfx_pixel(5 + 235 + 20, 5 + 235 - 20), shade_entry(2, shade_levels - 1)) << order;
    }
    EXPECT_EQ(pictures[0], pictures[1]);
}

TEST_F(ShadeTest, AHalfFinishedPictureIsRightWhereItIsDrawn) {
    // Eighteen squares seen from above, the nearest (and smallest) first in
    // the list after a pass's worth less nine of specks nearer still: after
    // one pass, which takes the nearest nine squares, what is drawn is already
    // what the finished picture shows there, though farther squares follow.
    start_model();
    const int specks = redraw_polygons_per_pass - 9;
    std::vector<Vec3> vertices;
    std::vector<StageFace> faces;
    for (int i = 0; i < specks; ++i) {
        const float x = 0.001f * static_cast<float>(i % 64),
                    y = 0.001f * static_cast<float>(i / 64);
        const auto v = static_cast<std::uint16_t>(vertices.size() + 1);
        vertices.insert(vertices.end(),
                        {{x, y, 18.5f}, {x + 0.01f, y, 18.5f}, {x, y + 0.01f, 18.5f}});
        faces.push_back(
            StageFace{{v, static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(v + 2),
                       static_cast<std::uint16_t>(v + 2)}});
    }
    add(vertices, faces);
    for (int i = 0; i < 18; ++i)
        add_square(0, 0, 1 + 0.1f * i, 18.0f - i, static_cast<std::int16_t>(1 + i % 2));
    finish_model();
    pane_state().main_view_mode = 1;
    pane_setup(0);
    view_flags().shade = 1;
    while (view_flags().redraw_stage != 9)
        redraw_step();
    redraw_step();  // the specks and nine squares
    ASSERT_EQ(view_flags().redraw_stage, 9);
    const std::vector<std::uint8_t> half = main_pixels();
    while (view_flags().redraw_stage != redraw_done)
        redraw_step();
    const std::vector<std::uint8_t> full = main_pixels();
    int drawn = 0, added = 0;
    for (std::size_t i = 0; i < half.size(); ++i) {
        if (half[i] >= shade_first_entry) {
            ++drawn;
            EXPECT_EQ(full[i], half[i]) << i;
        } else {
            added += full[i] >= shade_first_entry;
        }
    }
    EXPECT_GT(drawn, 1000);
    EXPECT_GT(added, 1000);  // the farther, larger squares' rims
}

// The depth-tested fill on a small framebuffer.
TEST_F(ShadeTest, TheDepthFillCoversSidesAndSqueezedPolygonsAndKeepsTheNearest) {
    gfx_init(12, 12);
    gfx_depth_clear();
    auto filled = [] {
        std::vector<int> out;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x)
                if (gfx_pixel(x, y) != 0) out.push_back(y * 12 + x);
        return out;
    };
    const GfxDepthPlane far{0, 0, 5, 5, 5};
    const GfxDepthPlane near{0, 0, 1, 1, 1};
    // A triangle squeezed to a point covers its pixel; one squeezed to a line, the line's.
    const GfxPoint point[3] = {{3, 4}, {3, 4}, {3, 4}};
    gfx_polygon_depth(3, point, far, 20);
    EXPECT_EQ(filled(), (std::vector<int>{4 * 12 + 3}));
    gfx_init(12, 12);
    gfx_depth_clear();
    const GfxPoint line[3] = {{1, 2}, {4, 2}, {2, 2}};
    gfx_polygon_depth(3, line, far, 20);
    EXPECT_EQ(filled(), (std::vector<int>{25, 26, 27, 28}));
    // A right triangle: its sides and corners included, the bottom row too.
    gfx_init(12, 12);
    gfx_depth_clear();
    const GfxPoint corner[3] = {{0, 0}, {2, 0}, {0, 2}};
    gfx_polygon_depth(3, corner, far, 20);
    EXPECT_EQ(filled(), (std::vector<int>{0, 1, 2, 12, 13, 24}));
    // A concave quadrilateral (an arrowhead) leaves its notch empty.
    gfx_init(12, 12);
    gfx_depth_clear();
    const GfxPoint arrow[4] = {{0, 0}, {10, 5}, {0, 10}, {5, 5}};
    gfx_polygon_depth(4, arrow, far, 20);
    EXPECT_EQ(gfx_pixel(2, 5), 0);
    EXPECT_EQ(gfx_pixel(7, 5), 20);
    EXPECT_EQ(gfx_pixel(3, 2), 20);
    // A nearer square over it wins; a farther one drawn afterwards does not.
    const GfxPoint square[4] = {{6, 3}, {9, 3}, {9, 7}, {6, 7}};
    gfx_polygon_depth(4, square, near, 30);
    const GfxDepthPlane farther{0, 0, 9, 9, 9};
    const GfxPoint all[4] = {{0, 0}, {11, 0}, {11, 11}, {0, 11}};
    gfx_polygon_depth(4, all, farther, 40);
    EXPECT_EQ(gfx_pixel(7, 5), 30);
    EXPECT_EQ(gfx_pixel(3, 2), 20);
    EXPECT_EQ(gfx_pixel(2, 5), 40);  // the notch was empty, so the far one shows there
    // Clipped to the viewport.
    gfx_init(12, 12);
    gfx_set_viewport(2, 2, 5, 5);
    gfx_depth_clear();
    gfx_polygon_depth(4, all, far, 20);
    EXPECT_EQ(filled().size(), 16u);
    EXPECT_EQ(gfx_pixel(2, 2), 20);
    EXPECT_EQ(gfx_pixel(6, 6), 0);
}

}  // namespace
}  // namespace vt
