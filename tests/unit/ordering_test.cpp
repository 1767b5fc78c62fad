// Sorting and scrambling the display list; orbit, right vector, plane solvers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "geometry_fixture.h"

namespace vt {
namespace {

// Checks the routines that reorder the display list, by distance from the camera or by a
// repeatable random source, and beside them rotation about the model's centre, the camera's right
// vector and the plane solvers. The list tests build a model, copy the list, call the routine and
// compare the new order with the copy. The model's own polygons start at index 6, behind the six
// of the box, which have to keep their places. Camera, rotation, random source and memory limit
// are shared program state, so they must be set before the call that depends on them.
class OrderingTest : public GeometryTest {
protected:
    // Takes the list as it was before sorting and reads the present one itself. The camera must
    // still stand where it stood for the sort, since depth_of measures from there.
    static void expect_descending_after_box(const std::vector<Listed>& before) {
        const std::vector<Listed> after = list_order();
        // The sizes come first because the loops below index both lists. A failed ASSERT leaves
        // only this function; the calling test runs on.
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(model_state().polygon_count, static_cast<std::int32_t>(after.size()));
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_EQ(after[k], before[k]);
        // Starts at 7 so that the first pair compared is 6 and 7, both model polygons; the box's
        // last depth at 5 has no part in the order.
        for (std::size_t k = 7; k < after.size(); ++k)
            ASSERT_GE(depth_of(after[k - 1]), depth_of(after[k])) << k;
        // Equal sizes would not notice one polygon listed twice in place of another. Multisets
        // ignore the order but count repeats, so this shows that the sort only moved entries.
        EXPECT_EQ(std::multiset<Listed>(after.begin(), after.end()),
                  std::multiset<Listed>(before.begin(), before.end()));
    }
};

TEST_F(OrderingTest, SortPutsFarthestFirstAfterTheBox) {
    start_model();
    // Four triangles around the camera's location, at distances 3, 10, 1, 6.
    add({{3, 0, 0}, {10, 0, 0}, {1, 0, 0}, {6, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}},
        {{{1, 5, 6, 6}}, {{2, 5, 6, 6}}, {{3, 5, 6, 6}}, {{4, 5, 6, 6}}});
    finish_model();
    camera().location = Vec3{0, 0, 0};
    const std::vector<Listed> before = list_order();
    sort_polygons();
    expect_descending_after_box(before);
    const std::vector<Listed> after = list_order();
    // The triangles were added with distances 3, 10, 1, 6 at places 6 to 9, so farthest first
    // means the old places 7, 9, 6, 8.
    EXPECT_EQ(after[6], before[7]);
    EXPECT_EQ(after[7], before[9]);
    EXPECT_EQ(after[8], before[6]);
    EXPECT_EQ(after[9], before[8]);
    // Corner average, the third corner counted twice: (2.5, 0.125, 0.25).
    EXPECT_FLOAT_EQ(depth_of(after[6]), std::sqrt(2.5f * 2.5f + 0.125f * 0.125f + 0.25f * 0.25f));
}

TEST_F(OrderingTest, SortDepthIsTheDistanceOfTheCornerAverage) {
    start_model();
    // A quadrilateral whose corners average (3, 4, 7) and a triangle whose
    // corners, the third twice, average (4, 5, 13): seen from (1, 1, 1) they
    // lie (2, 3, 6) and (3, 4, 12) away, at the distances 7 and 13.
    add({{0, 0, 0}, {6, 0, 6}, {6, 8, 14}, {0, 8, 8}, {0, 0, 0}, {2, 4, 12}, {7, 8, 20}},
        {{{1, 2, 3, 4}}, {{5, 6, 7, 7}}});
    finish_model();
    camera().location = Vec3{1, 1, 1};
    sort_polygons();
    const std::vector<Listed> after = list_order();
    ASSERT_EQ(after.size(), 8u);
    EXPECT_EQ(depth_of(after[6]), 13.0f);
    EXPECT_EQ(depth_of(after[7]), 7.0f);
    // A triangle repeats its third corner as the fourth, so this shows that the triangle, added
    // second, now leads.
    EXPECT_EQ(after[6][2], after[6][3]);
}

TEST_F(OrderingTest, SortsLargeListsOfRandomAndEqualDepths) {
    std::vector<Vec3> random_points;
    std::uint32_t seed = 7;
    for (int k = 0; k < 20000; ++k) {
        // A linear congruential step that wraps at 32 bits, which gives the same points on every
        // run.
        seed = seed * 1664525u + 1013904223u;
        random_points.push_back({float(seed % 1000), float((seed >> 10) % 1000), 0});
    }
    // All at one distance: a quicksort that puts equal keys on one side
    // would go quadratic here and recurse once per polygon.
    const std::vector<Vec3> equal_points(200000, Vec3{3, 4, 0});
    const std::vector<Vec3>* lists[] = {&random_points, &equal_points};
    for (const std::vector<Vec3>* points : lists) {
        build_point_model(*points);
        camera().location = Vec3{500, 500, 0};
        const std::vector<Listed> before = list_order();
        sort_polygons();
        expect_descending_after_box(before);
    }
}

TEST_F(OrderingTest, SortToleratesDepthsThatAreNotNumbers) {
    float nan_pattern;
    const std::uint32_t bits = 0x7FC00001u;  // a quiet NaN that the vertex check lets through
    // Copied as bytes so that the variable holds exactly this NaN pattern, which a conversion from
    // the integer would not give.
    std::memcpy(&nan_pattern, &bits, sizeof bits);
    std::vector<Vec3> points;
    for (int k = 0; k < 1000; ++k)
        points.push_back({k % 3 == 0 ? nan_pattern : float(k), 0, 0});
    build_point_model(points);
    const std::vector<Listed> before = list_order();
    sort_polygons();
    const std::vector<Listed> after = list_order();
    ASSERT_EQ(after.size(), before.size());
    // The numbers descend, the rest follow them.
    bool seen_nan = false;
    // The shared helper cannot serve here: every >= with a NaN is false, so its check would fail
    // even on a correct order.
    for (std::size_t k = 6; k < after.size(); ++k) {
        if (std::isnan(depth_of(after[k]))) {
            seen_nan = true;
        } else {
            // Once one NaN depth has been met, a number behind it means the two groups are mixed.
            EXPECT_FALSE(seen_nan) << k;
            // Place 6 has only a box polygon before it, and a NaN before a number was already
            // reported above, so neither pair is compared.
            if (k > 6 && !std::isnan(depth_of(after[k - 1]))) {
                EXPECT_GE(depth_of(after[k - 1]), depth_of(after[k]));
            }
        }
    }
}

TEST_F(OrderingTest, ReorderedListsEndWhereTheyShould) {
    // Memory given back dirty, so that the order table is likely to be
    // taken from bytes that say nothing.
    std::vector<void*> blocks;
    // All blocks are held until every one is filled. Freed one at a time, the same few bytes could
    // be handed out again and again.
    for (std::size_t size = 16; size <= 4096; size += 16) {
        for (int i = 0; i < 8; ++i) {
            blocks.push_back(std::malloc(size));
            std::memset(blocks.back(), 0xA5, size);
        }
    }
    for (void* block : blocks)
        std::free(block);
    std::vector<Vec3> points;
    for (int k = 0; k < 20; ++k)
        points.push_back({float(k % 7), float(k), 0});
    build_point_model(points);
    const std::vector<Listed> before = list_order();
    // Later rounds sort a list that was just scrambled, and each scramble starts from a sorted
    // one, so both are tried on orders the other left behind.
    for (int round = 0; round < 3; ++round) {
        sort_polygons();
        std::vector<Listed> after = list_order();
        EXPECT_EQ(std::multiset<Listed>(after.begin(), after.end()),
                  std::multiset<Listed>(before.begin(), before.end()));
        scramble_polygons();
        after = list_order();
        EXPECT_EQ(std::multiset<Listed>(after.begin(), after.end()),
                  std::multiset<Listed>(before.begin(), before.end()));
    }
}

TEST_F(OrderingTest, OneModelPolygonKeepsItsPlace) {
    build_point_model({{1, 2, 3}});
    const std::vector<Listed> before = list_order();
    sort_polygons();
    EXPECT_EQ(list_order(), before);
    scramble_polygons();
    EXPECT_EQ(list_order(), before);
}

TEST_F(OrderingTest, NoModelPolygonOrRefusedTableChangesNothing) {
    build_point_model({});
    const std::vector<Listed> box_order = list_order();
    sort_polygons();
    scramble_polygons();
    EXPECT_EQ(list_order(), box_order);

    build_point_model({{9, 0, 0}, {1, 0, 0}, {5, 0, 0}});
    const std::vector<Listed> before = list_order();
    // Measured after the model is built, so that the limit leaves just ten bytes for the order
    // table of three polygons. The last check shows that a refused call keeps no memory.
    const std::uint32_t in_use = memory_in_use();
    memory_set_limit(in_use + 10);
    sort_polygons();
    scramble_polygons();
    EXPECT_EQ(list_order(), before);
    EXPECT_EQ(memory_in_use(), in_use);
}

// The fixed orders hold only while the random source stands at its start, so this test depends on
// no scramble having advanced it since its last reset.
TEST_F(OrderingTest, FirstScrambleOfARunIsAlwaysTheSame) {
    // Ten polygons: the source's first results 16838, 5758, 10113, 17515
    // all choose place 6, so the last four rotate by one.
    {
        build_point_model({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
        const std::vector<Listed> before = list_order();
        scramble_polygons();
        const std::vector<Listed> after = list_order();
        // Exchanging places 6, 7, 8 and 9 in turn with place 6 makes 6 7 8 9 into 7 6 8 9, then 8
        // 6 7 9, then 9 6 7 8, the tail expected here.
        const std::vector<Listed> expected = {before[0], before[1], before[2], before[3],
                                              before[4], before[5], before[9], before[6],
                                              before[7], before[8]};
        EXPECT_EQ(after, expected);
    }
    // Twenty polygons: the places the source's first forty results choose.
    {
        // The scramble above advanced the source, so it has to go back to its start first.
        ordering_reset();
        std::vector<Vec3> points;
        for (int k = 0; k < 20; ++k)
            points.push_back({float(k), 0, 0});
        build_point_model(points);
        // Point k has x = k, so the x of a polygon's first corner tells its place before any
        // scramble.
        const auto places = [] {
            std::vector<int> out;
            const std::vector<Listed> order = list_order();
            for (std::size_t k = 6; k < order.size(); ++k)
                out.push_back(static_cast<int>(order[k][0]->x));
            return out;
        };
        scramble_polygons();
        EXPECT_EQ(places(), (std::vector<int>{12, 2, 6,  13, 17, 1, 8, 15, 11, 3,
                                              4,  7, 10, 19, 18, 5, 0, 9,  16, 14}));
        // No reset in between: the source goes on from where it stood, and the list it works on is
        // the one already scrambled.
        scramble_polygons();
        EXPECT_EQ(places(), (std::vector<int>{16, 13, 4,  1, 15, 0, 8,  3,  10, 19,
                                              11, 5,  12, 9, 14, 6, 18, 17, 2,  7}));
    }
    // A larger model: the same first order after every reset, another on the second scramble.
    std::vector<Vec3> points;
    for (int k = 0; k < 500; ++k)
        points.push_back({float(k), 0, 0});
    // Builds the model anew each time, because a scramble would otherwise start from the order the
    // last one left. The result includes the six box entries.
    auto scrambled_places = [&](int scrambles) {
        ordering_reset();
        build_point_model(points);
        for (int i = 0; i < scrambles; ++i)
            scramble_polygons();
        std::vector<float> places;
        for (const Listed& p : list_order())
            places.push_back(p[0]->x);
        return places;
    };
    const std::vector<float> first = scrambled_places(1);
    EXPECT_EQ(scrambled_places(1), first);
    EXPECT_NE(scrambled_places(2), first);
    // A permutation of the model polygons, the box untouched.
    std::vector<float> model_places(first.begin() + 6, first.end());
    std::vector<float> sorted_places = model_places;
    std::sort(sorted_places.begin(), sorted_places.end());
    std::vector<float> xs;
    for (const Vec3& p : points)
        xs.push_back(p.x);
    EXPECT_EQ(sorted_places, xs);
    EXPECT_NE(model_places, xs);
}

TEST_F(OrderingTest, OrbitAboutTheCenter) {
    build_box_model({-1, -1, -1}, {3, 1, 1});  // centre (1, 0, 0)
    // A quarter turn about z, which takes +x to +y. It stays set while the second box model is
    // built below.
    rotation_set(3.14159265f / 2, {0, 0, 1});
    Vec3 center = model_state().model_center;
    orbit_about_center(center);
    EXPECT_FLOAT_EQ(center.x, 1);
    EXPECT_FLOAT_EQ(center.y, 0);
    EXPECT_FLOAT_EQ(center.z, 0);

    Vec3 point{3, 0, 0};
    // The offset from the centre, (2, 0, 0), turns into (0, 2, 0), which added to (1, 0, 0) gives
    // (1, 2, 0).
    orbit_about_center(point);
    EXPECT_NEAR(point.x, 1, 1e-6);
    EXPECT_NEAR(point.y, 2, 1e-6);
    EXPECT_NEAR(point.z, 0, 1e-6);

    // A centre off every axis.
    build_box_model({-1, 1, 2}, {3, 5, 4});  // centre (1, 3, 3)
    point = Vec3{3, 3, 3};
    orbit_about_center(point);
    EXPECT_NEAR(point.x, 1, 1e-6);
    EXPECT_NEAR(point.y, 5, 1e-6);
    EXPECT_NEAR(point.z, 3, 1e-6);

    // A matrix that leaves no direction (never set) moves nothing.
    view_reset();
    point = Vec3{3, 0, 0};
    orbit_about_center(point);
    EXPECT_FLOAT_EQ(point.x, 3);
    EXPECT_FLOAT_EQ(point.y, 0);
}

TEST_F(OrderingTest, CameraRight) {
    struct Case {
        const char* name;
        Vec3 location, target, up;
    };
    const Case cases[] = {
        {"above, up +Y", {0, 0, 10}, {0, 0, 0}, {0, 1, 0}},
        {"along the up direction", {0, 0, 10}, {0, 0, 0}, {0, 0, 1}},
        {"against the up direction", {0, 0, -10}, {0, 0, 0}, {0, 0, 1}},
        {"zero up", {1, 2, 3}, {0, 0, 0}, {0, 0, 0}},
        {"target on the location", {1, 2, 3}, {1, 2, 3}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera().location = c.location;
        camera().target = c.target;
        camera().up = c.up;
        // Starts at a length far from 1, so a call that writes nothing fails the length check.
        Vec3 right{9, 9, 9};
        camera_right(right);
        EXPECT_TRUE(finite(right));
        EXPECT_NEAR(length(right), 1, 1e-6);
        Vec3 forward{c.target.x - c.location.x, c.target.y - c.location.y,
                     c.target.z - c.location.z};
        // With the target on the location, forward is zero and this holds for any vector; that
        // case rests on the two checks above.
        EXPECT_NEAR(dot(right, forward), 0, 1e-5);
    }
    // The loop accepts either of two opposite vectors. This view fixes the sign: forward (0, 0,
    // -1) cross up (0, 1, 0) is (1, 0, 0).
    camera().location = Vec3{0, 0, 10};
    camera().target = Vec3{0, 0, 0};
    camera().up = Vec3{0, 1, 0};
    Vec3 right;
    camera_right(right);
    EXPECT_FLOAT_EQ(right.x, 1);
    EXPECT_FLOAT_EQ(right.y, 0);
    EXPECT_FLOAT_EQ(right.z, 0);
}

TEST_F(OrderingTest, PlaneSolvers) {
    using Solver = void (*)(const Vec3&, Vec3&);
    // Each solver replaces one coordinate of q so that q lies in the plane with normal n through
    // the camera's location; the other two stay. For n (2, 1, 3) and location (1, 2, 3) the
    // plane's constant is 2 + 2 + 9 = 13, so y = 4 and z = 1 give x = (13 - 4 - 3) / 2 = 3,
    // whatever x was before.
    struct Case {
        Solver solve;
        Vec3 n, location, q, expected;
    };
    const Case cases[] = {
        {plane_solve_x, {1, 0, 0}, {5, 0, 0}, {0, 3, 4}, {5, 3, 4}},
        {plane_solve_y, {0, 2, 0}, {0, -1, 7}, {1, 9, 2}, {1, -1, 2}},
        {plane_solve_z, {1, 1, 1}, {1, 1, 1}, {0.5f, 0.5f, 9}, {0.5f, 0.5f, 2}},
        // Every component of the normal and of the location in play.
        {plane_solve_x, {2, 1, 3}, {1, 2, 3}, {9, 4, 1}, {3, 4, 1}},
        {plane_solve_y, {1, 2, 3}, {1, 1, 1}, {2, 9, 1}, {2, 0.5f, 1}},
        {plane_solve_z, {3, 1, 2}, {1, 1, 1}, {2, 1, 9}, {2, 1, -0.5f}},
        // A zero component of the normal leaves the point as it is.
        {plane_solve_x, {0, 1, 0}, {5, 0, 0}, {0, 3, 4}, {0, 3, 4}},
        {plane_solve_y, {1, 0, 1}, {5, 0, 0}, {0, 3, 4}, {0, 3, 4}},
        {plane_solve_z, {0, 0, 0}, {5, 0, 0}, {0, 3, 4}, {0, 3, 4}},
        // So does a result too large for a float.
        {plane_solve_x, {1e-30f, 1, 0}, {0, 1e10f, 0}, {0, 0, 4}, {0, 0, 4}},
    };
    for (const Case& c : cases) {
        camera().location = c.location;
        // A copy, since the solver writes its answer into the point it is given.
        Vec3 q = c.q;
        c.solve(c.n, q);
        EXPECT_FLOAT_EQ(q.x, c.expected.x);
        EXPECT_FLOAT_EQ(q.y, c.expected.y);
        EXPECT_FLOAT_EQ(q.z, c.expected.z);
    }
}

}  // namespace
}  // namespace vt
