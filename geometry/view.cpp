// The camera, the view transform and the rotation matrix.
#include "geometry/view.h"

#include <cfloat>
#include <cmath>

namespace vt {

namespace {

// Converts points between world, view and screen coordinates, using one static camera, transform
// and rotation matrix. view_set turns a camera description into three direction vectors and the
// projection factors; the setters for center, window and depth offset fill the rest of the same
// transform. A point goes out through world_to_view, then view_to_screen, and comes back through
// screen_to_view, then view_to_world, under an unchanged transform. The camera is only stored
// here: changing it moves nothing until its values reach view_set.
struct ViewState {
    Camera camera;
    ViewTransform transform;
    RotationMatrix rotation;
};

ViewState state;

double dot(const Vec3& a, const Vec3& b) {
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return Vec3{static_cast<float>(double(a.y) * b.z - double(a.z) * b.y),
                static_cast<float>(double(a.z) * b.x - double(a.x) * b.z),
                static_cast<float>(double(a.x) * b.y - double(a.y) * b.x)};
}

// A perspective or screen scale that keeps its reciprocal finite: zero, a
// magnitude below the smallest normal float and NaN become that float.
float usable_factor(float value) {
    // The negated comparison also catches NaN. The sign of a usable value is kept.
    if (!(std::fabs(value) >= FLT_MIN)) return FLT_MIN;
    return value;
}

}  // namespace

Camera& camera() {
    return state.camera;
}
// The reference follows later changes; a snapshot needs a copy.
const ViewTransform& view_transform() {
    return state.transform;
}
void view_transform_restore(const ViewTransform& transform) {
    state.transform = transform;
}
const RotationMatrix& rotation_matrix() {
    return state.rotation;
}

// Afterwards the reciprocals are zero too, so view_set must run before points are projected.
void view_reset() {
    state = ViewState{};
}

bool view_unit(Vec3& v) {
    const double length = std::sqrt(dot(v, v));
    if (!(length > 0) || !std::isfinite(length)) return false;
    // The reciprocal is rounded to a float first, unless a float cannot hold it.
    double inverse = 1.0 / length;
    // A length of 1e-40 has the reciprocal 1e40, beyond a float, so the double is used as it is.
    const float rounded = static_cast<float>(inverse);
    if (std::isfinite(rounded) && rounded != 0) inverse = rounded;
    v = Vec3{static_cast<float>(v.x * inverse), static_cast<float>(v.y * inverse),
             static_cast<float>(v.z * inverse)};
    return true;
}

Vec3 view_upright(const Vec3& direction) {
    const Vec3 axes[2] = {{0, 0, 1}, {0, 1, 0}};
    for (const Vec3& axis : axes) {
        // Subtracting the part along a unit direction leaves the perpendicular part: (0, 0.6,
        // -0.8) gives along = -0.8 and up (0, 0.48, 0.36), which scales to (0, 0.8, 0.6).
        const double along = dot(axis, direction);
        Vec3 up{static_cast<float>(axis.x - along * direction.x),
                static_cast<float>(axis.y - along * direction.y),
                static_cast<float>(axis.z - along * direction.z)};
        // Nearly along the axis the difference is mostly rounding: take the next axis.
        if (dot(up, up) >= 1e-6 && view_unit(up)) return up;
    }
    // A unit direction cannot lie near both axes, so this serves only other input, such as NaN.
    return Vec3{0, 0, 1};
}

void view_set(ViewParams params) {
    ViewTransform& t = state.transform;
    t.observer = params.observer;

    t.forward = Vec3{params.target.x - params.observer.x, params.target.y - params.observer.y,
                     params.target.z - params.observer.z};
    // Forward must be settled first, because both fallbacks for up are built from it.
    if (!view_unit(t.forward)) t.forward = Vec3{0, 0, -1};

    t.up = params.up;
    if (!view_unit(t.up)) t.up = view_upright(t.forward);

    t.right = cross(t.forward, t.up);
    if (!view_unit(t.right)) {
        // Up along the line of sight: no right vector; stand the picture upright.
        t.up = view_upright(t.forward);
        t.right = cross(t.forward, t.up);
        // The result needs no test: the new up is perpendicular to the unit forward, so their
        // cross product has length near 1.
        view_unit(t.right);
    }

    t.perspective = usable_factor(params.perspective);
    t.perspectiveInverse = static_cast<float>(1.0 / t.perspective);
    const float screen_scale = std::fabs(static_cast<float>(params.scale / 20.0));
    // The cap turns an infinite scale into FLT_MAX, which keeps the reciprocal above zero.
    t.screenScale = std::fmin(usable_factor(screen_scale), FLT_MAX);
    t.screenScaleInverse = static_cast<float>(1.0 / t.screenScale);
}

void view_set_center(float x, float y) {
    state.transform.centerX = x;
    state.transform.centerY = y;
}

void view_set_window(float left, float top, float right, float bottom) {
    ViewTransform& t = state.transform;
    t.windowLeft = left;
    t.windowTop = top;
    t.windowRight = right;
    t.windowBottom = bottom;
}

void view_set_zmin(float z) {
    state.transform.zMinimum = z;
}

void world_to_view(Vec3& point) {
    world_to_view(state.transform, point);
}

// The observer is subtracted in double before rounding, so small offsets between large coordinates
// survive.
void world_to_view(const ViewTransform& t, Vec3& point) {
    const double dx = double(point.x) - t.observer.x;
    const double dy = double(point.y) - t.observer.y;
    const double dz = double(point.z) - t.observer.z;
    point.x = static_cast<float>(t.right.x * dx + t.right.y * dy + t.right.z * dz);
    point.y = static_cast<float>(-(t.up.x * dx + t.up.y * dy + t.up.z * dz));
    point.z = static_cast<float>(t.forward.x * dx + t.forward.y * dy + t.forward.z * dz);
}

void view_to_screen(Vec3& point) {
    view_to_screen(state.transform, point);
}

// With perspective 100, screenScale 2, centerX 200 and zMinimum 0, the view point x = 30, z = 100
// gets f = 2 / (1 + 1) = 1, hence x = 230 and pseudo-depth 100. The divisor reaches zero at z =
// -perspective, so points must lie ahead of that plane.
void view_to_screen(const ViewTransform& t, Vec3& point) {
    const double f =
        1.0 / ((double(point.z) * t.perspectiveInverse + 1.0) * double(t.screenScaleInverse));
    point.x = static_cast<float>(point.x * f + t.centerX);
    point.y = static_cast<float>(point.y * f + t.centerY);
    point.z = static_cast<float>(point.z * f - t.zMinimum);
}

void screen_to_view(Vec3& point) {
    const ViewTransform& t = state.transform;
    const double w = double(point.z) + t.zMinimum;
    double z = 0;
    double k = t.screenScaleInverse;  // the limit on the observer's plane
    if (w != 0) {
        // Solves w = z * f for z. Pseudo-depth 100 from the example in view_to_screen gives 1 /
        // (0.02 - 0.01) = 100, and k = 1 returns x = 30.
        z = 1.0 / (t.screenScale / w - double(t.perspectiveInverse));
        // At the horizon (pseudo-depth screenScale * P) the depth is unbounded.
        if (!std::isfinite(z)) z = FLT_MAX;
        k = z / w;
    }
    point.x = static_cast<float>((point.x - double(t.centerX)) * k);
    point.y = static_cast<float>((point.y - double(t.centerY)) * k);
    point.z = static_cast<float>(z);
}

// Sums the unit vectors weighted by the coordinates, which are copied first because point is
// overwritten.
void view_to_world(Vec3& point) {
    const ViewTransform& t = state.transform;
    const double x = point.x;
    const double y = -double(point.y);
    const double z = point.z;
    point.x = static_cast<float>(t.observer.x + x * t.right.x + y * t.up.x + z * t.forward.x);
    point.y = static_cast<float>(t.observer.y + x * t.right.y + y * t.up.y + z * t.forward.y);
    point.z = static_cast<float>(t.observer.z + x * t.right.z + y * t.up.z + z * t.forward.z);
}

// The axis is not normalized here. A quarter turn about +Z gives m01 near -1 and m10 near 1,
// taking +X to +Y.
void rotation_set(float angle, const Vec3& axis) {
    const double cs = static_cast<float>(std::cos(angle));
    const double sn = static_cast<float>(std::sin(angle));
    const double t = 1.0 - cs;
    const double x = axis.x;
    const double y = axis.y;
    const double z = axis.z;
    RotationMatrix& m = state.rotation;
    m.m00 = static_cast<float>(x * x + (1 - x * x) * cs);
    m.m01 = static_cast<float>(x * y * t - z * sn);
    m.m02 = static_cast<float>(x * z * t + y * sn);
    m.m10 = static_cast<float>(x * y * t + z * sn);
    m.m11 = static_cast<float>(y * y + (1 - y * y) * cs);
    m.m12 = static_cast<float>(y * z * t - x * sn);
    m.m20 = static_cast<float>(x * z * t - y * sn);
    m.m21 = static_cast<float>(y * z * t + x * sn);
    m.m22 = static_cast<float>(z * z + (1 - z * z) * cs);
}

// All three inputs are read before any is written, since each row needs the old vector.
void rotation_apply(Vec3& vector) {
    const RotationMatrix& m = state.rotation;
    const double x = vector.x;
    const double y = vector.y;
    const double z = vector.z;
    vector.x = static_cast<float>(m.m00 * x + m.m01 * y + m.m02 * z);
    vector.y = static_cast<float>(m.m10 * x + m.m11 * y + m.m12 * z);
    vector.z = static_cast<float>(m.m20 * x + m.m21 * y + m.m22 * z);
}

}  // namespace vt
