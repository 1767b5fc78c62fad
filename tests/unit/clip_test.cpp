// Clipping to the front plane and the window, segments, and the way back.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "geometry/clip.h"
#include "geometry_fixture.h"

namespace vt {
namespace {

// Observer at the origin looking along +Z, up -Y, so view coordinates equal
// world coordinates; P = 1 and 100 pixels per unit: a world point (x, y, z)
// lands on (100x/(1+z) + 100, 100y/(1+z) + 100) with pseudo-depth 100z/(1+z).
// Window (0, 0, 200, 200).
class ClipTest : public GeometryTest {
protected:
    void SetUp() override {
        GeometryTest::SetUp();
        view_set_center(100, 100);
        view_set_window(0, 0, 200, 200);
        view_set_zmin(0);
        view_set(ViewParams{1, 2000, {0, 0, 0}, {0, 0, 1}, {0, -1, 0}});
    }

    static void expect_point(const Vec3& p, float x, float y, float z, double tolerance = 1e-3) {
        EXPECT_NEAR(p.x, x, tolerance);
        EXPECT_NEAR(p.y, y, tolerance);
        EXPECT_NEAR(p.z, z, tolerance);
    }

    // A point list with guard points behind it, which nothing may overwrite.
    struct Guarded {
        Vec3 point[clip_capacity];
        Vec3 guard[4];
        Guarded() {
            for (Vec3& g : guard)
                g = Vec3{123, 456, 789};
        }
        bool intact() const {
            for (const Vec3& g : guard)
                if (g.x != 123 || g.y != 456 || g.z != 789) return false;
            return true;
        }
    };

    static ClipPolygon polygon(std::initializer_list<Vec3> points) {
        ClipPolygon c;
        for (const Vec3& p : points)
            c.point[c.count++] = p;
        c.color = 7;
        return c;
    }
};

TEST_F(ClipTest, TriangleInsideKeepsItsPointsInOrder) {
    ClipPolygon c = polygon({{0, 0, 1}, {0.5f, 0, 1}, {0, 0.5f, 1}});
    clip_polygon(c.count, c.point);
    ASSERT_EQ(c.count, 3);
    EXPECT_EQ(c.color, 7);
    expect_point(c.point[0], 100, 100, 50);
    expect_point(c.point[1], 125, 100, 50);
    expect_point(c.point[2], 100, 125, 50);
}

TEST_F(ClipTest, PolygonBehindTheObserverVanishes) {
    ClipPolygon c = polygon({{0, 0, -1}, {1, 0, 0}, {0, 1, -3}, {1, 1, -0.5f}});
    clip_polygon(c.count, c.point);
    EXPECT_EQ(c.count, 0);
}

TEST_F(ClipTest, VertexOnTheObserversPlaneComesBackTwice) {
    ClipPolygon c = polygon({{0, 0, 0}, {0.5f, 0, 1}, {-0.5f, 0.5f, 1}});
    clip_polygon(c.count, c.point);
    ASSERT_EQ(c.count, 4);
    expect_point(c.point[0], 100, 100, 0);
    expect_point(c.point[1], 125, 100, 50);
    expect_point(c.point[2], 75, 125, 50);
    expect_point(c.point[3], 100, 100, 0);
}

TEST_F(ClipTest, CornerBeyondTheLeftEdgeMakesAQuadrilateral) {
    // At depth 1 the scale is 50 pixels per unit: (-3, 0) lands at x = -50.
    ClipPolygon c = polygon({{-3, 0, 1}, {1, -1, 1}, {1, 1, 1}});
    clip_polygon(c.count, c.point);
    ASSERT_EQ(c.count, 4);
    int on_edge = 0;
    for (int i = 0; i < c.count; ++i) {
        EXPECT_GE(c.point[i].x, -1e-4);
        if (std::fabs(c.point[i].x) < 1e-4) ++on_edge;
    }
    EXPECT_EQ(on_edge, 2);
    // The cuts lie on the edges from and to the cut-away corner: y = 100 -+ 50 * 50/200.
    expect_point(c.point[0], 0, 87.5f, 50);
    expect_point(c.point[3], 0, 112.5f, 50);
}

TEST_F(ClipTest, EveryWindowEdgeCuts) {
    // A triangle far larger than the window fills it with the window's corners cut in.
    ClipPolygon c = polygon({{-10, -10, 1}, {10, -10, 1}, {0, 30, 1}});
    clip_polygon(c.count, c.point);
    ASSERT_GE(c.count, 3);
    for (int i = 0; i < c.count; ++i) {
        EXPECT_GE(c.point[i].x, -1e-3);
        EXPECT_LE(c.point[i].x, 200 + 1e-3);
        EXPECT_GE(c.point[i].y, -1e-3);
        EXPECT_LE(c.point[i].y, 200 + 1e-3);
    }
}

// The working copy and the buffer hold 15 points: a result that needs more
// drops the polygon, one that needs exactly 15 keeps it; nothing is written
// beyond the 15 points either way.
TEST_F(ClipTest, ResultPastTheCapacityIsDropped) {
    struct Case {
        const char* name;
        std::vector<Vec3> points;  // view points, cut by the front plane
        std::int16_t count;
    };
    // A regular polygon whose point number odd (from 0) has the given z.
    auto regular = [](int n, float outside_z, int odd = 0) {
        std::vector<Vec3> points;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * 3.14159265358979 * i / n;
            points.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)),
                              i == odd ? outside_z : 1.0f});
        }
        return points;
    };
    std::vector<Vec3> zigzag;
    for (int i = 0; i < 15; ++i)
        zigzag.push_back({float(i), 0, i % 2 == 0 ? 1.0f : -1.0f});
    const Case cases[] = {
        {"14 points, one cut away: 15", regular(14, -1), 15},
        {"15 points, one cut away: 16", regular(15, -1), 0},
        // The sixteenth is a corner, and no cut comes after it.
        {"15 points, the second cut away: 16", regular(15, -1, 1), 0},
        {"14 points, the last cut away: 15", regular(14, -1, 13), 15},
        {"15 points alternating: 22", zigzag, 0},
        {"15 points all inside", regular(15, 1), 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Guarded buffer;
        std::int16_t count = static_cast<std::int16_t>(c.points.size());
        for (std::int16_t i = 0; i < count; ++i)
            buffer.point[i] = c.points[i];
        clip_plane(clip_front_inside, clip_front_cut, count, buffer.point);
        EXPECT_EQ(count, c.count);
        EXPECT_TRUE(buffer.intact());
        for (std::int16_t i = 0; i < count; ++i)
            EXPECT_GE(buffer.point[i].z, 0);
    }
    // Counts outside 1..15 are nothing to clip, against every plane.
    for (std::int16_t bad : {0, -1, 16, 300}) {
        const std::pair<InsideTest, CutFunction> planes[] = {{clip_front_inside, clip_front_cut},
                                                             {clip_left_inside, clip_left_cut},
                                                             {clip_right_inside, clip_right_cut},
                                                             {clip_top_inside, clip_top_cut},
                                                             {clip_bottom_inside, clip_bottom_cut}};
        for (const auto& [inside, cut] : planes) {
            Vec3 points[clip_capacity] = {};
            std::int16_t count = bad;
            clip_plane(inside, cut, count, points);
            EXPECT_EQ(count, 0) << bad;
        }
    }
    for (std::int16_t bad : {-1, 16, 300}) {
        Vec3 points[clip_capacity];
        std::int16_t count = bad;
        clip_plane(clip_front_inside, clip_front_cut, count, points);
        EXPECT_EQ(count, 0);
        count = bad;
        clip_polygon(count, points);
        EXPECT_EQ(count, 0);
    }
}

TEST_F(ClipTest, SegmentCases) {
    struct Case {
        const char* name;
        Vec3 a, b;
        std::int16_t visible;
        Vec3 screen_a, screen_b;  // when visible
    };
    const Case cases[] = {
        {"inside", {0, 0, 1}, {0.5f, 0.5f, 1}, 1, {100, 100, 50}, {125, 125, 50}},
        {"from behind the observer", {0, 0.5f, -1}, {0, 0.5f, 1}, 1, {100, 150, 0}, {100, 125, 50}},
        {"wholly left of the window", {-5, 0, 1}, {-3, 1, 1}, 0, {}, {}},
        {"on the left edge", {-2, -1, 1}, {-2, 1, 1}, 0, {}, {}},
        {"on the bottom edge", {-1, 2, 1}, {1, 2, 1}, 0, {}, {}},
        {"on the right edge", {2, -1, 1}, {2, 1, 1}, 0, {}, {}},
        {"down across the pane", {0, -3, 1}, {0, 5, 1}, 1, {100, 0, 50}, {100, 200, 50}},
        {"up across the pane", {0.5f, 5, 1}, {0.5f, -3, 1}, 1, {125, 200, 50}, {125, 0, 50}},
        {"wholly behind", {0, 0, -1}, {1, 1, -2}, 0, {}, {}},
        {"across the pane", {-3, 0, 1}, {5, 0, 1}, 1, {0, 100, 50}, {200, 100, 50}},
        {"across the pane, backwards", {5, 0, 1}, {-3, 0, 1}, 1, {200, 100, 50}, {0, 100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3 a = c.a;
        Vec3 b = c.b;
        std::int16_t visible = 7;
        clip_segment(a, b, visible);
        EXPECT_EQ(visible, c.visible);
        if (visible == 1 && c.visible == 1) {
            expect_point(a, c.screen_a.x, c.screen_a.y, c.screen_a.z);
            expect_point(b, c.screen_b.x, c.screen_b.y, c.screen_b.z);
        }
    }
}

TEST_F(ClipTest, UnprojectReturnsTheWorldPoints) {
    // A general camera; a polygon inside the window.
    const Vec3 observer{3, -2, 5};
    const Vec3 target{0, 0, 0};
    Vec3 g{-3, 2, -5};
    view_unit(g);
    view_set_center(235, 235);
    view_set_window(-2, -2, 471, 471);
    view_set_zmin(0);
    view_set(ViewParams{0.12f, 900, observer, target, view_upright(g)});
    const Vec3 world[] = {
        {0.5f, 0.25f, -0.5f}, {-0.5f, 0.5f, 0.25f}, {0, -0.5f, 0.5f}, {0.25f, 0, 0}};
    ClipPolygon c;
    for (const Vec3& w : world)
        c.point[c.count++] = w;
    clip_polygon(c.count, c.point);
    ASSERT_EQ(c.count, 4);
    unproject_polygon(c.count, c.point);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(c.point[i].x, world[i].x, 1e-4) << i;
        EXPECT_NEAR(c.point[i].y, world[i].y, 1e-4) << i;
        EXPECT_NEAR(c.point[i].z, world[i].z, 1e-4) << i;
    }
}

TEST_F(ClipTest, UnprojectedCutsLieOnThePolygonsPlane) {
    // The plane x + 2y + 4z = 8 seen obliquely, cut by the window and the
    // front plane: every point comes back onto the plane, the cuts included.
    view_set_center(100, 100);
    view_set_window(0, 0, 200, 200);
    view_set(ViewParams{1, 2000, {0, 0, 0}, {0, 0, 1}, {0, -1, 0}});
    ClipPolygon c = polygon({{-20, 0, 7}, {20, -10, 2}, {20, 6, -6}, {-20, 10, 2}});
    clip_polygon(c.count, c.point);
    ASSERT_GE(c.count, 3);
    int cuts = 0;
    for (int i = 0; i < c.count; ++i) {
        const Vec3& p = c.point[i];
        if (std::fabs(p.x) < 1e-3 || std::fabs(p.x - 200) < 1e-3 || std::fabs(p.y) < 1e-3 ||
            std::fabs(p.y - 200) < 1e-3)
            ++cuts;
    }
    EXPECT_GE(cuts, 2);
    unproject_polygon(c.count, c.point);
    for (int i = 0; i < c.count; ++i) {
        const Vec3& p = c.point[i];
        EXPECT_TRUE(finite(p));
        EXPECT_NEAR(p.x + 2 * p.y + 4 * p.z, 8, 1e-3) << i;
    }
}

TEST_F(ClipTest, AFullPolygonInsideTheWindowIsProjectedInPlace) {
    // 15 points, as many as the list holds, all inside: nothing past them is touched.
    Guarded buffer;
    for (int i = 0; i < clip_capacity; ++i) {
        const double a = 2 * 3.14159265358979 * i / clip_capacity;
        buffer.point[i] = {static_cast<float>(0.5 * std::cos(a)),
                           static_cast<float>(0.5 * std::sin(a)), 1};
    }
    std::int16_t count = clip_capacity;
    clip_polygon(count, buffer.point);
    ASSERT_EQ(count, clip_capacity);
    for (int i = 0; i < clip_capacity; ++i) {
        const double a = 2 * 3.14159265358979 * i / clip_capacity;
        expect_point(buffer.point[i], static_cast<float>(100 + 25 * std::cos(a)),
                     static_cast<float>(100 + 25 * std::sin(a)), 50);
    }
    EXPECT_TRUE(buffer.intact());
}

}  // namespace
}  // namespace vt
