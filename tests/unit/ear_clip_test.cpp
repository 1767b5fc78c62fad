// Ear clipping: concave outlines covered without overlap, in any plane and
// turning either way; degenerate outlines still give count - 2 triangles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/ear_clip.h"

namespace vt {
namespace {

struct Point2 {
    double u, v;
};

double signed_area(const std::vector<Point2>& outline) {
    double sum = 0;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const Point2& a = outline[i];
        const Point2& b = outline[(i + 1) % outline.size()];
        sum += a.u * b.v - b.u * a.v;
    }
    return sum / 2;
}

bool inside(const std::vector<Point2>& outline, Point2 p) {
    bool in = false;
    for (std::size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
        const Point2& a = outline[i];
        const Point2& b = outline[j];
        if ((a.v > p.v) != (b.v > p.v) && p.u < (b.u - a.u) * (p.v - a.v) / (b.v - a.v) + a.u)
            in = !in;
    }
    return in;
}

// The outline placed in space: in the plane z = 0, or tilted into y = z.
std::vector<Vec3> placed(const std::vector<Point2>& outline, bool tilted) {
    std::vector<Vec3> out;
    for (const Point2& p : outline) {
        const float u = static_cast<float>(p.u), v = static_cast<float>(p.v);
        out.push_back(tilted ? Vec3{u, v, v} : Vec3{u, v, 0});
    }
    return out;
}

// Checks that the triangles cover the simple outline exactly: each turns
// as the outline does, lies inside it, and their areas add up to its area.
void expect_cover(const std::vector<Point2>& outline, const std::string& label) {
    for (bool tilted : {false, true}) {
        const std::vector<Vec3> corners = placed(outline, tilted);
        std::vector<std::uint32_t> triangles(3 * outline.size());
        EarClipRoom room;
        const std::uint32_t made = ear_clip(
            corners.data(), static_cast<std::uint32_t>(corners.size()), triangles.data(), room);
        ASSERT_EQ(made, outline.size() - 2) << label;
        const double whole = signed_area(outline);
        double sum = 0;
        for (std::uint32_t t = 0; t < made; ++t) {
            const std::vector<Point2> tri = {outline[triangles[3 * t]],
                                             outline[triangles[3 * t + 1]],
                                             outline[triangles[3 * t + 2]]};
            const double area = signed_area(tri);
            EXPECT_GT(area * whole, 0) << label << " triangle " << t;
            sum += area;
            const Point2 centre{(tri[0].u + tri[1].u + tri[2].u) / 3,
                                (tri[0].v + tri[1].v + tri[2].v) / 3};
            EXPECT_TRUE(inside(outline, centre)) << label << " triangle " << t;
        }
        EXPECT_NEAR(sum, whole, 1e-9 * std::fabs(whole)) << label;
    }
}

std::vector<Point2> reversed(std::vector<Point2> outline) {
    return {outline.rbegin(), outline.rend()};
}

TEST(EarClip, ConcaveOutlinesAreCoveredWithoutOverlap) {
    const std::vector<Point2> l_shape = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    // The reflex corner first: a fan from corner 0 would leave the outline.
    const std::vector<Point2> arrow = {{1, 1}, {0, 3}, {0, 0}, {3, 0}};
    std::vector<Point2> star;
    for (int k = 0; k < 10; ++k) {
        const double r = k % 2 == 0 ? 3 : 1, a = k * M_PI / 5;
        star.push_back({r * std::cos(a), r * std::sin(a)});
    }
    std::vector<Point2> comb = {{0, 0}, {9, 0}};
    for (int k = 4; k >= 0; --k) {
        comb.push_back({2.0 * k + 1, 5});
        comb.push_back({2.0 * k + 0.5, 1});
        comb.push_back({2.0 * k, 5});
    }
    comb.pop_back();
    comb.push_back({0, 5});
    // Corners on the edges, collinear with their neighbours.
    const std::vector<Point2> squares = {{0, 0}, {1, 0}, {2, 0}, {2, 1},
                                         {2, 2}, {1, 2}, {1, 1}, {0, 1}};
    const std::pair<const char*, std::vector<Point2>> cases[] = {
        {"L", l_shape}, {"arrow", arrow}, {"star", star}, {"comb", comb}, {"squares", squares}};
    for (const auto& [name, outline] : cases) {
        expect_cover(outline, name);
        expect_cover(reversed(outline), std::string(name) + " reversed");
    }
}

TEST(EarClip, DegenerateOutlinesStillGiveTheirTriangles) {
    const float nan = std::nanf("");
    const std::vector<std::vector<Vec3>> cases = {
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},             // a line
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},  // one point
        {{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}, {1, 3, 0}},             // crossed
        {{0, 0, 0}, {nan, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, nan, 0}},
    };
    for (const std::vector<Vec3>& corners : cases) {
        std::vector<std::uint32_t> triangles(3 * corners.size());
        EarClipRoom room;
        const auto count = static_cast<std::uint32_t>(corners.size());
        ASSERT_EQ(ear_clip(corners.data(), count, triangles.data(), room), count - 2);
        // Every corner number is one of the outline's, none used twice in a triangle.
        for (std::uint32_t t = 0; t < count - 2; ++t) {
            for (int k = 0; k < 3; ++k)
                EXPECT_LT(triangles[3 * t + k], count);
            EXPECT_NE(triangles[3 * t], triangles[3 * t + 1]);
            EXPECT_NE(triangles[3 * t + 1], triangles[3 * t + 2]);
            EXPECT_NE(triangles[3 * t], triangles[3 * t + 2]);
        }
    }
    EarClipRoom room;
    const Vec3 two[2] = {};
    EXPECT_EQ(ear_clip(two, 2, nullptr, room), 0u);
}

}  // namespace
}  // namespace vt
