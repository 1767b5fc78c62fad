// The view transform, the projection and its inverse, the rotation matrix.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "geometry_fixture.h"

namespace vt {
namespace {

// Checks the camera path from world to view to screen and back, and the rotation matrix, against
// values worked out by hand or in double precision. Setting calls such as view_set and
// rotation_set leave state behind which the conversion calls then read, so each test sets the
// camera or matrix before it converts a point. The conversions change their argument in place, and
// a round trip must undo them in reverse order: screen to view, then view to world. The fixture
// supplies a camera under which the first step changes nothing, so that a test can look at the
// projection alone.
class ViewTest : public GeometryTest {
protected:
    // Observer at the origin looking along +Z, up -Y: view coordinates equal
    // world coordinates. P = 4, 100 pixels per unit, center (320, 240).
    static void set_identity_view(float perspective = 4, float scale = 2000) {
        // The minimum depth is put back to 0 here, so a test that needs another one must set it
        // after this call.
        view_set_center(320, 240);
        view_set_window(0, 0, 639, 479);
        view_set_zmin(0);
        // A scale of 20 stands for one pixel per unit at the observer's plane, so 2000 gives 100.
        // Up is -Y because screen y grows downwards: view y then equals world y instead of its
        // negative.
        view_set(ViewParams{perspective, scale, {0, 0, 0}, {0, 0, 1}, {0, -1, 0}});
    }

    // Takes its point by value, so the caller's copy survives the two in-place steps. World to
    // view must come first, as the projection divides by view depth.
    static Vec3 project(Vec3 p) {
        world_to_view(p);
        view_to_screen(p);
        return p;
    }

    static void expect_unit(const Vec3& v) {
        EXPECT_TRUE(finite(v));
        EXPECT_NEAR(length(v), 1.0, 1e-6);
    }
};

TEST_F(ViewTest, BasisFollowsTheRightHandRule) {
    // Looking along +X with +Z up, right is -Y.
    view_set(ViewParams{1, 20, {0, 0, 0}, {5, 0, 0}, {0, 0, 3}});
    // Right is forward x up: (1, 0, 0) x (0, 0, 1) = (0, -1, 0). The target lies 5 away and up has
    // length 3, so unit results also show that neither length leaks into the basis.
    const ViewTransform& t = view_transform();
    EXPECT_FLOAT_EQ(t.forward.x, 1);
    EXPECT_FLOAT_EQ(t.up.z, 1);  // normalised
    EXPECT_FLOAT_EQ(t.right.x, 0);
    EXPECT_FLOAT_EQ(t.right.y, -1);
    EXPECT_FLOAT_EQ(t.right.z, 0);
    EXPECT_FLOAT_EQ(t.screenScale, 1);
    EXPECT_FLOAT_EQ(t.perspectiveInverse, 1);

    // Up is only normalised, never made perpendicular.
    view_set(ViewParams{1, 20, {0, 0, 0}, {1, 0, 0}, {1, 0, 1}});
    // (1, 0, 1) divided by its length, the root of 2. Made perpendicular to forward, it would have
    // been (0, 0, 1).
    EXPECT_FLOAT_EQ(view_transform().up.x, std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(view_transform().up.z, std::sqrt(0.5f));
}

TEST_F(ViewTest, ProjectionCases) {
    set_identity_view();
    view_set_zmin(0.5f);
    struct Case {
        Vec3 world;
        Vec3 screen;
    };
    // Every coordinate is multiplied by 100 * P / (P + z), then the center is added to x and y and
    // the minimum depth taken from z. For (1, 1, 4) the factor is 100 * 4 / 8 = 50, which gives
    // 320 + 50, 240 + 50 and 4 * 50 - 0.5.
    const Case cases[] = {
        // Straight ahead lands on the center at any depth.
        {{0, 0, 0.5f}, {320, 240, 0.5f * 100 * 4 / 4.5f - 0.5f}},
        {{0, 0, 1000}, {320, 240, 1000 * 100 * 4 / 1004.0f - 0.5f}},
        // The observer's plane: screenScale pixels per unit, pseudo-depth -zMinimum.
        {{1, -2, 0}, {420, 40, -0.5f}},
        // At depth P, half the scale.
        {{1, 1, 4}, {370, 290, 200 - 0.5f}},
    };
    for (const Case& c : cases) {
        const Vec3 s = project(c.world);
        EXPECT_NEAR(s.x, c.screen.x, 1e-3) << c.world.z;
        EXPECT_NEAR(s.y, c.screen.y, 1e-3) << c.world.z;
        EXPECT_NEAR(s.z, c.screen.z, 1e-3) << c.world.z;
    }
}

TEST_F(ViewTest, NegativeScaleGivesTheSamePicture) {
    set_identity_view(4, 2000);
    const Vec3 positive = project({1.5f, -0.5f, 3});
    set_identity_view(4, -2000);
    const Vec3 negative = project({1.5f, -0.5f, 3});
    // Compared exactly, not nearly: only the sign of the scale differs, and it must be gone before
    // it can affect any rounding.
    EXPECT_EQ(positive.x, negative.x);
    EXPECT_EQ(positive.y, negative.y);
    EXPECT_EQ(positive.z, negative.z);
}

TEST_F(ViewTest, ScreenToViewInvertsTheProjection) {
    const float perspective = 2;
    set_identity_view(perspective, 937.5f);
    // A minimum depth other than 0 shows that the inverse adds back what the projection took away.
    view_set_zmin(-3);
    const Vec3 points[] = {{0.3f, -0.2f, 0.001f}, {1, 2, 0.5f}, {-4, 7, 30}, {0.01f, 0, 90}};
    for (const Vec3& point : points) {
        Vec3 p = point;
        view_to_screen(p);
        screen_to_view(p);
        // The pseudo-depth saturates towards screenScale * P: far points lose digits.
        const double spread = 4e-6 * (1 + point.z / perspective);
        // With P = 2, a point at depth 90 gets 1 + 90 / 2 = 46 times the base tolerance, a point
        // near the observer hardly more than the base.
        EXPECT_NEAR(p.x, point.x, spread * (1 + std::fabs(point.x))) << point.z;
        EXPECT_NEAR(p.y, point.y, spread * (1 + std::fabs(point.y))) << point.z;
        EXPECT_NEAR(p.z, point.z, spread * (1 + point.z)) << point.z;
    }
}

TEST_F(ViewTest, ScreenToViewOnTheObserversPlaneTakesTheLimit) {
    set_identity_view();
    view_set_zmin(2);
    Vec3 p{1.5f, -0.25f, 0};
    view_to_screen(p);
    // The stored depth is 0 - 2. Adding the minimum back gives w = 0, where the ratio of view
    // depth to w is 0 / 0, so the inverse needs the limit value instead of a division.
    EXPECT_FLOAT_EQ(p.z, -2);  // w = 0 exactly
    screen_to_view(p);
    EXPECT_FLOAT_EQ(p.x, 1.5f);
    EXPECT_FLOAT_EQ(p.y, -0.25f);
    EXPECT_EQ(p.z, 0);
}

TEST_F(ViewTest, ViewToWorldInvertsOnlyWithPerpendicularUp) {
    const Vec3 observer{3, -2, 5};
    const Vec3 target{0.5f, 1, -1};
    const Vec3 world{-1, 4, 2};
    Vec3 g{target.x - observer.x, target.y - observer.y, target.z - observer.z};
    view_unit(g);

    // The way back is exact only for a basis of three perpendicular unit vectors, so up is derived
    // from the line of sight.
    view_set(ViewParams{1, 20, observer, target, view_upright(g)});
    Vec3 p = world;
    world_to_view(p);
    view_to_world(p);
    EXPECT_NEAR(p.x, world.x, 1e-5);
    EXPECT_NEAR(p.y, world.y, 1e-5);
    EXPECT_NEAR(p.z, world.z, 1e-5);

    view_set(ViewParams{1, 20, observer, target, {0, 0, 1}});
    p = world;
    world_to_view(p);
    view_to_world(p);
    // World Z is far from perpendicular to this line of sight, so the round trip must miss. The
    // errors of the three axes are summed because no single one is promised to be large.
    EXPECT_GT(std::fabs(p.x - world.x) + std::fabs(p.y - world.y) + std::fabs(p.z - world.z), 0.1);
}

TEST_F(ViewTest, RotationIsRightHanded) {
    struct Case {
        float angle;
        Vec3 axis;
        Vec3 in;
        Vec3 out;
    };
    const float pi = 3.14159265f;
    const Case cases[] = {
        {0.3f, {0, 0, 1}, {1, 0, 0}, {std::cos(0.3f), std::sin(0.3f), 0}},
        {pi / 2, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {pi / 2, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {pi / 2, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {-pi / 2, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
        // About the diagonal a third of a turn cycles the axes.
        {2 * pi / 3, {0.57735027f, 0.57735027f, 0.57735027f}, {1, 0, 0}, {0, 1, 0}},
    };
    // A positive angle turns +X towards +Y about +Z; the negative case takes +Y back to +X.
    for (const Case& c : cases) {
        rotation_set(c.angle, c.axis);
        Vec3 v = c.in;
        rotation_apply(v);
        EXPECT_NEAR(v.x, c.out.x, 1e-6) << c.angle;
        EXPECT_NEAR(v.y, c.out.y, 1e-6) << c.angle;
        EXPECT_NEAR(v.z, c.out.z, 1e-6) << c.angle;
    }
    // One matrix serves any number of vectors.
    rotation_set(pi / 2, {0, 0, 1});
    Vec3 v{1, 0, 0};
    // Four quarter turns from a single rotation_set come back to the start, so applying the matrix
    // must not alter it.
    for (int i = 0; i < 4; ++i)
        rotation_apply(v);
    EXPECT_NEAR(v.x, 1, 1e-6);
    EXPECT_NEAR(v.y, 0, 1e-6);
}

TEST_F(ViewTest, RotationsAboutAxesOffTheAxesTurnEveryVector) {
    // Each matrix against Rodrigues' formula, one basis vector at a time:
    // v cos a + (k x v) sin a + k (k . v)(1 - cos a).
    struct Case {
        double angle;
        double kx, ky, kz;
    };
    const double s14 = std::sqrt(14.0);
    // The formula needs unit axes, and these are: 0.6 and 0.8, or 0.28 and 0.96, have squares that
    // add up to 1. Two or three nonzero components make the products between components count,
    // which vanish for a coordinate axis.
    const Case cases[] = {
        {0.7, 1 / s14, 2 / s14, 3 / s14},
        {-1.9, -0.6, 0, 0.8},
        {2.5, 0, 0.28, -0.96},
        {0.3, 0.8, -0.6, 0},
        {-0.2, 2 / s14, -3 / s14, 1 / s14},
    };
    for (const Case& c : cases) {
        rotation_set(
            static_cast<float>(c.angle),
            Vec3{static_cast<float>(c.kx), static_cast<float>(c.ky), static_cast<float>(c.kz)});
        const double cs = std::cos(c.angle), sn = std::sin(c.angle);
        for (int j = 0; j < 3; ++j) {
            // Turning basis vector j yields column j of the matrix. For the axis (-0.6, 0, 0.8)
            // and j = 1, k . v is 0 and k x v is (-0.8, 0, -0.6), so the expected column is (-0.8
            // sin a, cos a, -0.6 sin a).
            const double v[3] = {j == 0 ? 1.0 : 0.0, j == 1 ? 1.0 : 0.0, j == 2 ? 1.0 : 0.0};
            const double kv = c.kx * v[0] + c.ky * v[1] + c.kz * v[2];
            const double kxv[3] = {c.ky * v[2] - c.kz * v[1], c.kz * v[0] - c.kx * v[2],
                                   c.kx * v[1] - c.ky * v[0]};
            const double k[3] = {c.kx, c.ky, c.kz};
            Vec3 turned{static_cast<float>(v[0]), static_cast<float>(v[1]),
                        static_cast<float>(v[2])};
            rotation_apply(turned);
            const float got[3] = {turned.x, turned.y, turned.z};
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(got[i], v[i] * cs + kxv[i] * sn + k[i] * kv * (1 - cs), 1e-6)
                    << c.angle << " column " << j << " row " << i;
        }
    }
}

TEST_F(ViewTest, DegenerateCamerasKeepTheTransformFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        ViewParams params;
    };
    const Case cases[] = {
        {"target on the observer", {1, 20, {1, 2, 3}, {1, 2, 3}, {0, 0, 1}}},
        {"zero up", {1, 20, {0, 0, 0}, {1, 2, 3}, {0, 0, 0}}},
        {"up along the line of sight", {1, 20, {0, 0, 0}, {0, 0, 5}, {0, 0, 2}}},
        {"up against the line of sight", {1, 20, {0, 0, 0}, {0, 3, 0}, {0, -1, 0}}},
        {"perspective 0", {0, 20, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}}},
        {"perspective NaN", {nan, 20, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}}},
        {"scale 0", {1, 0, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}}},
        {"scale infinite",
         {1, std::numeric_limits<float>::infinity(), {0, 0, 0}, {1, 0, 0}, {0, 0, 1}}},
        {"everything 0", {0, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from the same state, so that values left by the case before cannot
        // stand in for a missing fallback.
        view_reset();
        view_set_center(100, 100);
        view_set(c.params);
        const ViewTransform& t = view_transform();
        expect_unit(t.forward);
        expect_unit(t.up);
        expect_unit(t.right);
        // Right must be perpendicular to both others, but forward and up are not compared, since a
        // valid up may lean.
        EXPECT_NEAR(dot(t.right, t.forward), 0, 1e-6);
        EXPECT_NEAR(dot(t.right, t.up), 0, 1e-6);
        // A perspective or scale of 0, infinity or NaN must have been replaced: NaN and infinity
        // fail isfinite, 0 fails the comparison.
        for (float value :
             {t.perspective, t.perspectiveInverse, t.screenScale, t.screenScaleInverse})
            EXPECT_TRUE(std::isfinite(value) && value > 0);
        // Points on, before and far beyond the observer plane project and come back finite.
        const Vec3 points[] = {{0, 0, 0}, {0.5f, -0.5f, 0}, {2, 1, 3}, {-1, 1, 1e6f}};
        for (Vec3 p : points) {
            view_to_screen(p);
            EXPECT_TRUE(finite(p));
            screen_to_view(p);
            EXPECT_TRUE(finite(p));
            view_to_world(p);
            EXPECT_TRUE(finite(p));
        }
    }
}

TEST_F(ViewTest, UprightIsPerpendicularInEveryDirection) {
    // For (0.6, 0, 0.8), the vector (-0.8, 0, 0.6) meets all the conditions below. In the last
    // direction the square of 1e-7 is lost beside 1 in float, so it is vertical to any test on
    // squared lengths although its x is not 0.
    const Vec3 directions[] = {{1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0.6f, 0, 0.8f}, {1e-7f, 0, 1}};
    for (const Vec3& d : directions) {
        const Vec3 up = view_upright(d);
        expect_unit(up);
        EXPECT_NEAR(dot(up, d), 0, 1e-6);
        EXPECT_GE(up.z, 0);
    }
    // Looking straight up, every horizontal vector is perpendicular, so the choice of +Y is pinned
    // down here.
    EXPECT_FLOAT_EQ(view_upright({0, 0, 1}).y, 1);
}

}  // namespace
}  // namespace vt
