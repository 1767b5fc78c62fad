// The shaded main view on small models: flat faces stay flat, round
// surfaces step by one level, the shades shared among the model's colours,
// hidden surfaces removed by the depth buffer whatever the order, and the
// depth-tested fills themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "display/gfx.h"
#include "display/layout.h"
#include "display/normals.h"
#include "display/pane_draw.h"
#include "display/redraw.h"
#include "display/shade.h"
#include "geometry/clip.h"
#include "geometry_fixture.h"
#include "model/parallel.h"
#include "shell/memory.h"

namespace vt {
namespace {

class ShadeTest : public GeometryTest {
protected:
    // A square of half size h at height z, centred on (cx, cy), as one object.
    void add_square(float cx, float cy, float h, float z, std::int16_t index) {
        add({{cx - h, cy - h, z}, {cx + h, cy - h, z}, {cx + h, cy + h, z}, {cx - h, cy + h, z}},
            {{{1, 2, 3, 4}}}, index);
    }

    // A sphere of radius r about the origin, of quadrilaterals between
    // rings (triangles at the poles), as one object.
    void add_sphere(float r, int rings, int segments, std::int16_t index) {
        std::vector<Vec3> vertices{{0, 0, r}, {0, 0, -r}};
        const float pi = 3.14159265f;
        for (int i = 1; i < rings; ++i) {
            const float polar = pi * static_cast<float>(i) / static_cast<float>(rings);
            for (int j = 0; j < segments; ++j) {
                const float around = 2 * pi * static_cast<float>(j) / static_cast<float>(segments);
                vertices.push_back({r * std::sin(polar) * std::cos(around),
                                    r * std::sin(polar) * std::sin(around), r * std::cos(polar)});
            }
        }
        auto at = [&](int ring, int j) {  // 1-based vertex number of ring 1 .. rings - 1
            return static_cast<std::uint16_t>(3 + (ring - 1) * segments + (j % segments));
        };
        std::vector<StageFace> faces;
        for (int j = 0; j < segments; ++j) {
            faces.push_back({{1, at(1, j), at(1, j + 1), at(1, j + 1)}});
            faces.push_back({{2, at(rings - 1, j + 1), at(rings - 1, j), at(rings - 1, j)}});
            for (int i = 1; i + 1 < rings; ++i)
                faces.push_back({{at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)}});
        }
        add(vertices, faces, index);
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

    // The level of a pixel in the colour's run, or -1 outside it.
    static int level_at(int x, int y, std::int16_t color) {
        const int level = gfx_pixel(x, y) - shade_entry(color, 0);
        return level >= 0 && level < shade_levels(color) ? level : -1;
    }

    // The model's first polygon's colour.
    static std::int16_t first_model_color() {
        PolygonRefs p;
        fetch_polygon_refs(6, p);
        return p.color;
    }
};

TEST_F(ShadeTest, ACubesFacesStayFlatAndDistinct) {
    build_box_model({-1, -1, -1}, {1, 1, 1});
    const std::int16_t color = first_model_color();
    // From above, from +X and from +Y: the face towards the camera fills the
    // middle of the pane at the brightest shade of the cube's colour.
    for (std::int16_t mode : {1, 2, 3}) {
        draw_shaded(mode);
        EXPECT_EQ(gfx_pixel(5 + 235 + 30, 5 + 235 + 30),
                  shade_entry(color, shade_levels(color) - 1))
            << mode;
    }
    // In the perspective view three faces show, each evenly at a level of
    // its own: no pixel of the cube at any other shade.
    draw_shaded(0);
    std::vector<int> seen(256, 0);
    for (std::uint8_t p : main_pixels())
        ++seen[p];
    int faces = 0, others = 0;
    for (int level = 0; level < shade_levels(color); ++level) {
        const int n = seen[shade_entry(color, level)];
        faces += n > 1000;
        others += n > 0 && n <= 1000;
    }
    EXPECT_EQ(faces, 3);
    EXPECT_EQ(others, 0);
    EXPECT_EQ(seen[shade_entry(color, 0)], 0);
}

TEST_F(ShadeTest, TheBrightnessIsTheSquaredCosineToTheLineOfSightOnEitherSide) {
    build_box_model({-1, -1, -1}, {1, 1, 1});
    pane_state().main_view_mode = 1;  // from above: the line of sight is -z
    pane_setup(0);
    pane_select(0);
    for (float c : {1.0f, 0.5f, 0.0f}) {
        const float s = std::sqrt(1 - c * c);
        EXPECT_NEAR(shade_brightness(Vec3{s, 0, c}, Vec3{0, 0, 0}), c * c, 1e-5f) << c;
        EXPECT_NEAR(shade_brightness(Vec3{0, -s, -c}, Vec3{0, 0, 0}), c * c, 1e-5f) << c;
    }
}

TEST_F(ShadeTest, ASpheresNeighbouringPixelsStepByOneLevelAtMost) {
    // A sphere alone in its colour (every shade it has, not dithered), and
    // with thirteen other colours in the model (17 levels, dithered); seen
    // from above and in perspective.
    struct Case {
        int other_colors;
        std::int16_t mode;
    };
    const Case cases[] = {{0, 1}, {0, 0}, {13, 1}, {13, 0}};
    for (const Case& c : cases) {
        reset_all();
        start_model();
        add_sphere(1, 32, 64, 1);
        for (int i = 0; i < c.other_colors; ++i)  // small squares inside it, hidden
            add_square(0, 0, 0.01f, 0.01f * static_cast<float>(i),
                       static_cast<std::int16_t>(2 + i));
        finish_model();
        draw_shaded(c.mode);
        EXPECT_EQ(shade_dithered(1), c.other_colors > 0);
        int pixels = 0, worst = 0;
        std::set<int> levels;
        for (int y = 6; y < 474; ++y) {
            for (int x = 6; x < 474; ++x) {
                const int here = level_at(x, y, 1);
                if (here < 0) continue;
                ++pixels;
                levels.insert(here);
                const int right = level_at(x + 1, y, 1), below = level_at(x, y + 1, 1);
                if (right >= 0) worst = std::max(worst, std::abs(right - here));
                if (below >= 0) worst = std::max(worst, std::abs(below - here));
            }
        }
        EXPECT_GT(pixels, 20000) << c.other_colors << " " << c.mode;
        EXPECT_LE(worst, 1) << c.other_colors << " " << c.mode;
        // The sphere shows most of its colour's levels.
        EXPECT_GE(static_cast<int>(levels.size()) * 4, shade_levels(1) * 3)
            << c.other_colors << " " << c.mode;
    }
}

TEST_F(ShadeTest, TheShadesAreSharedAmongTheModelsColours) {
    // One colour gets every shade it has; two share 240 entries but need
    // fewer; fourteen get 17 each, dithered. The runs never overlap, lie
    // in entries 16 to 255, and the frame's palette holds each ramp.
    struct Case {
        int colors;
        int levels;  // of colour 1 (42, 0, 0 brightened to 63: 16 to 63)
        bool dithered;
    };
    const Case cases[] = {
        {1, 48, false}, {2, 48, false}, {5, 48, false}, {6, 40, true}, {14, 17, true}};
    for (const Case& c : cases) {
        reset_all();
        start_model();
        for (int i = 0; i < c.colors; ++i)
            add_square(0, 0, 1, static_cast<float>(i), static_cast<std::int16_t>(1 + i));
        finish_model();
        draw_shaded(1);
        EXPECT_EQ(shade_levels(1), c.levels) << c.colors;
        EXPECT_EQ(shade_dithered(1), c.dithered) << c.colors;
        std::vector<int> owner(256, 0);
        for (int color = 1; color <= c.colors; ++color) {
            const int levels = shade_levels(static_cast<std::int16_t>(color));
            EXPECT_EQ(levels, std::min(240 / c.colors, shade_distinct(palette[color]))) << color;
            std::vector<std::uint32_t> ramp(static_cast<std::size_t>(levels));
            shade_ramp(palette[color], levels, ramp.data());
            for (int level = 0; level < levels; ++level) {
                const int entry = shade_entry(static_cast<std::int16_t>(color), level);
                ASSERT_GE(entry, 16);
                EXPECT_EQ(owner[entry]++, 0) << entry;
                EXPECT_EQ(gfx_state().frame.palette[entry], ramp[static_cast<std::size_t>(level)]);
            }
        }
        // The top square, seen face on, shows at its colour's brightest.
        const auto top = static_cast<std::int16_t>(c.colors);
        EXPECT_EQ(gfx_pixel(240, 240), shade_entry(top, shade_levels(top) - 1)) << c.colors;
    }
}

TEST_F(ShadeTest, TurningTheShadedViewOffGivesThePlainPictureByteForByte) {
    start_model();
    add_sphere(1, 12, 24, 3);
    add_square(0.5f, 0.5f, 1, 0.2f, 5);
    finish_model();
    auto draw = [] {
        while (view_flags().redraw_stage != redraw_done)
            redraw_step();
        return gfx_state().pixels;
    };
    pane_setup(0);
    const std::vector<std::uint8_t> plain = draw();
    view_flags().shade = 1;
    view_flags().redraw_stage = 0;
    const std::vector<std::uint8_t> shaded = draw();
    EXPECT_NE(shaded, plain);
    view_flags().shade = 0;
    view_flags().redraw_stage = 0;
    EXPECT_EQ(draw(), plain);
}

TEST_F(ShadeTest, NormalsRefusedByTheMemoryLimitLeaveEveryFaceFlat) {
    // The normals are counted: with no room for them the sphere is drawn
    // all the same, each face at one level.
    start_model();
    add_sphere(1, 8, 16, 1);
    finish_model();
    memory_set_limit(memory_in_use() + 64);
    draw_shaded(1);
    EXPECT_EQ(normals_bytes(), 0u);
    std::set<int> levels;
    for (int y = 6; y < 474; ++y)
        for (int x = 6; x < 474; ++x)
            if (level_at(x, y, 1) >= 0) levels.insert(level_at(x, y, 1));
    EXPECT_GT(levels.size(), 2u);
    EXPECT_LE(levels.size(), 8u);  // the faces of one quarter seen from above, give or take
    // With room, they are made once and the levels run smoothly.
    memory_set_limit(1u << 30);
    normals_reset();
    draw_shaded(1);
    EXPECT_GT(normals_bytes(), 0u);
    levels.clear();
    for (int y = 6; y < 474; ++y)
        for (int x = 6; x < 474; ++x)
            if (level_at(x, y, 1) >= 0) levels.insert(level_at(x, y, 1));
    EXPECT_GT(levels.size(), 30u);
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
        EXPECT_EQ(gfx_pixel(5 + 235 + 20, 5 + 235 - 20), shade_entry(2, shade_levels(2) - 1))
            << order;
    }
    EXPECT_EQ(pictures[0], pictures[1]);
}

TEST_F(ShadeTest, AHalfFinishedPictureIsRightWhereItIsDrawn) {
    // Eighteen squares seen from above, the nearest (and smallest) first in
    // the list after a pass's worth less nine of specks nearer still: after
    // one pass, which takes the nearest nine squares, what is drawn is already
    // what the finished picture shows there, though farther squares follow.
    start_model();
    const int specks = redraw_pass_polygons() - 9;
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

TEST_F(ShadeTest, NormalsMadeOnManyThreadsGiveThePictureOfOne) {
    // Over 50,000 faces, several pieces of work; the pictures byte for byte.
    start_model();
    add_sphere(1, 180, 300, 4);
    add_square(0.3f, 0.2f, 0.9f, 0.8f, 6);
    finish_model();
    std::vector<std::uint8_t> pictures[3];
    const int threads[3] = {1, 3, 8};
    for (int i = 0; i < 3; ++i) {
        parallel_set_threads(threads[i]);
        normals_reset();
        draw_shaded(0);
        pictures[i] = gfx_state().pixels;
    }
    parallel_set_threads(0);
    EXPECT_EQ(pictures[1], pictures[0]);
    EXPECT_EQ(pictures[2], pictures[0]);
}

// The shaded fill: levels along a plane, rounded, or mixed by the ordered
// dither; kept within the colour's levels.
TEST_F(ShadeTest, TheShadedFillRoundsOrDithersTheLevels) {
    const GfxDepthPlane near{0, 0, 1, 1, 1};
    const GfxPoint square[4] = {{0, 0}, {3, 0}, {3, 3}, {0, 3}};
    auto counts = [] {
        std::vector<int> n(256, 0);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                ++n[gfx_pixel(x, y)];
        return n;
    };
    struct Case {
        float level;
        float dither;
        int low_count;  // pixels at floor(level) + 100; the rest one above
    };
    const Case cases[] = {
        {2.5f, 0, 0}, {2.25f, 0, 16}, {2.5f, 1, 8}, {2.25f, 1, 12}, {2.75f, 1, 4}};
    for (const Case& c : cases) {
        gfx_init(8, 8);
        gfx_depth_clear();
        GfxShadePlane plane;
        plane.c = plane.low = plane.high = c.level;
        plane.dither = c.dither;
        plane.levels = 10;
        gfx_polygon_shaded(4, square, near, plane, 100);
        const std::vector<int> n = counts();
        EXPECT_EQ(n[102], c.low_count) << c.level << " " << c.dither;
        EXPECT_EQ(n[103], 16 - c.low_count) << c.level << " " << c.dither;
    }
    // A plane rising a level a pixel, and clamped to the levels there are.
    gfx_init(8, 8);
    gfx_depth_clear();
    GfxShadePlane ramp;
    ramp.a = 1;
    ramp.c = -0.5f;
    ramp.low = -5;
    ramp.high = 50;
    ramp.levels = 3;
    const GfxPoint row[4] = {{0, 0}, {7, 0}, {7, 0}, {0, 0}};
    gfx_polygon_shaded(4, row, near, ramp, 100);
    const std::uint8_t expected[8] = {100, 101, 102, 102, 102, 102, 102, 102};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(gfx_pixel(x, 0), expected[x]) << x;
}

}  // namespace
}  // namespace vt
