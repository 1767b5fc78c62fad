// Clipping against the front plane and the clip window, and projection.
#include "geometry/clip.h"

#include "geometry/view.h"

namespace vt {

namespace {

// The edge from a to b at the parameter t, rounded to a float.
void cut_at(const Vec3& a, const Vec3& b, double t_wide, Vec3& out) {
    // The parameter is narrowed to float first, while the interpolation runs in double and each
    // coordinate is rounded once at the end. With a.x 10, b.x 20 and t 0.25 the cut lands at 12.5.
    const double t = static_cast<float>(t_wide);
    out.x = static_cast<float>(a.x + t * (double(b.x) - a.x));
    out.y = static_cast<float>(a.y + t * (double(b.y) - a.y));
    out.z = static_cast<float>(a.z + t * (double(b.z) - a.z));
}

// Called for an edge whose ends differ in the inside test, so a and b are unequal and the divisor
// is not zero. For plane 0, a = -1 and b = 3 it gives 1 / 4 = 0.25.
double parameter(float plane, float a, float b) {
    return (double(plane) - a) / (double(b) - a);
}

// The working copy of one clip step, left uninitialised: only the points
// copied into it are read.
union WorkingCopy {
    WorkingCopy() {}
    Vec3 point[clip_capacity];
};

// Stops at the first plane that leaves two points or fewer.
bool clipped_away(std::int16_t count) {
    // This also catches the zero that clip_step leaves when its output would overflow.
    return count <= 2;
}

// Walks the closed outline once, keeping the inside corners and adding a cut wherever an edge
// crosses the plane. A triangle with A and B inside and C outside becomes A, B, cut BC, cut CA:
// four points.
template <typename Inside, typename Cut>
void clip_step(Inside inside, Cut cut, std::int16_t& count, Vec3* points) {
    const std::int16_t n = count;
    count = 0;
    if (n <= 0 || n > clip_capacity) return;
    WorkingCopy working;
    // The output goes back into points while the corners are still being read. With A inside, B
    // outside and C inside, the cut on AB takes B's slot before edge BC needs B.
    Vec3* const copy = working.point;
    for (std::int16_t i = 0; i < n; ++i)
        copy[i] = points[i];

    // The output grows by one point per crossing; past the capacity the
    // polygon is dropped rather than written beyond the buffer.
    std::int16_t written = 0;
    bool fits = true;
    auto emit_cut = [&](const Vec3& a, const Vec3& b) {
        if (written == clip_capacity) {
            fits = false;
            return;
        }
        cut(a, b, points[written++]);
    };
    auto emit_point = [&](const Vec3& p) {
        if (written == clip_capacity) {
            fits = false;
            return;
        }
        points[written++] = p;
    };

    const Vec3& start = copy[0];
    const bool start_inside = inside(start) != 0;
    bool prev_inside = start_inside;
    if (start_inside) emit_point(start);
    for (std::int16_t i = 1; i < n && fits; ++i) {
        const Vec3& cur = copy[i];
        const bool cur_inside = inside(cur) != 0;
        // The cut goes in before the corner it leads to, which keeps the points in outline order.
        if (prev_inside != cur_inside) emit_cut(copy[i - 1], cur);
        if (cur_inside) emit_point(cur);
        prev_inside = cur_inside;
    }
    // The closing edge can add only its crossing, since the start was already emitted if it is
    // inside.
    if (fits && prev_inside != start_inside) emit_cut(copy[n - 1], start);
    count = fits ? written : 0;
}

}  // namespace

// The test is strict: a point lying exactly on the plane counts as outside.
std::int16_t clip_front_inside(const Vec3& point) {
    return point.z > 0;
}

void clip_front_cut(const Vec3& a, const Vec3& b, Vec3& out) {
    cut_at(a, b, parameter(0, a.z, b.z), out);
}

std::int16_t clip_left_inside(const Vec3& point) {
    return point.x > view_transform().windowLeft;
}

void clip_left_cut(const Vec3& a, const Vec3& b, Vec3& out) {
    cut_at(a, b, parameter(view_transform().windowLeft, a.x, b.x), out);
}

std::int16_t clip_right_inside(const Vec3& point) {
    return point.x < view_transform().windowRight;
}

void clip_right_cut(const Vec3& a, const Vec3& b, Vec3& out) {
    cut_at(a, b, parameter(view_transform().windowRight, a.x, b.x), out);
}

std::int16_t clip_top_inside(const Vec3& point) {
    return point.y > view_transform().windowTop;
}

void clip_top_cut(const Vec3& a, const Vec3& b, Vec3& out) {
    cut_at(a, b, parameter(view_transform().windowTop, a.y, b.y), out);
}

std::int16_t clip_bottom_inside(const Vec3& point) {
    return point.y < view_transform().windowBottom;
}

void clip_bottom_cut(const Vec3& a, const Vec3& b, Vec3& out) {
    cut_at(a, b, parameter(view_transform().windowBottom, a.y, b.y), out);
}

void clip_plane(InsideTest inside, CutFunction cut, std::int16_t& count, Vec3* points) {
    clip_step(inside, cut, count, points);
}

void clip_polygon(std::int16_t& count, Vec3* points) {
    clip_polygon(view_transform(), count, points);
}

// Turns world corners into screen points in place. When the front step leaves two points or fewer
// it returns before projection, so the points are meaningful only after count has been checked.
void clip_polygon(const ViewTransform& view, std::int16_t& count, Vec3* points) {
    if (count <= 0 || count > clip_capacity) {
        count = 0;
        return;
    }
    // A plane that has every point on its kept side leaves the list as it
    // is: such steps are skipped, which is most of them for most polygons.
    bool all_ahead = true;
    for (std::int16_t i = 0; i < count; ++i) {
        world_to_view(view, points[i]);
        all_ahead = all_ahead && clip_front_inside(points[i]);
    }
    if (!all_ahead) {
        clip_step(clip_front_inside, clip_front_cut, count, points);
        if (clipped_away(count)) return;
    }
    bool all_within = true;
    for (std::int16_t i = 0; i < count; ++i) {
        view_to_screen(view, points[i]);
        const Vec3& p = points[i];
        // These strict comparisons must match the tests of the four window steps below, or
        // skipping them would change the result.
        all_within = all_within && p.x > view.windowLeft && p.x < view.windowRight &&
                     p.y > view.windowTop && p.y < view.windowBottom;
    }
    if (all_within) return;
    // The window's four edges, from the transform given rather than the current one.
    const auto cut_x = [](float edge) {
        // The edge is captured by value because the returned cut outlives this call's parameter.
        return [edge](const Vec3& a, const Vec3& b, Vec3& out) {
            cut_at(a, b, parameter(edge, a.x, b.x), out);
        };
    };
    const auto cut_y = [](float edge) {
        return [edge](const Vec3& a, const Vec3& b, Vec3& out) {
            cut_at(a, b, parameter(edge, a.y, b.y), out);
        };
    };
    const float left = view.windowLeft, right = view.windowRight;
    const float top = view.windowTop, bottom = view.windowBottom;
    clip_step([left](const Vec3& p) { return p.x > left; }, cut_x(left), count, points);
    if (clipped_away(count)) return;
    clip_step([right](const Vec3& p) { return p.x < right; }, cut_x(right), count, points);
    if (clipped_away(count)) return;
    clip_step([top](const Vec3& p) { return p.y > top; }, cut_y(top), count, points);
    if (clipped_away(count)) return;
    clip_step([bottom](const Vec3& p) { return p.y < bottom; }, cut_y(bottom), count, points);
}

void clip_segment(Vec3& a, Vec3& b, std::int16_t& visible) {
    // The segment is clipped as the flat triangle a, b, a, so a visible one keeps more than two
    // points. With b outside, the result is a, cut, cut, a, and the first two entries are still
    // its ends.
    Vec3 list[clip_capacity] = {a, b, a};
    std::int16_t count = 3;
    for (std::int16_t i = 0; i < count; ++i)
        world_to_view(list[i]);
    clip_plane(clip_front_inside, clip_front_cut, count, list);
    if (count > 2) {
        for (std::int16_t i = 0; i < count; ++i)
            view_to_screen(list[i]);
        clip_plane(clip_left_inside, clip_left_cut, count, list);
        clip_plane(clip_right_inside, clip_right_cut, count, list);
        clip_plane(clip_top_inside, clip_top_cut, count, list);
        clip_plane(clip_bottom_inside, clip_bottom_cut, count, list);
    }
    // Both ends are overwritten even when nothing is visible, and may then hold view coordinates,
    // so callers must test visible first.
    a = list[0];
    b = list[1];
    visible = count > 2 ? 1 : 0;
}

// Takes the steps of clip_polygon in reverse order under the current transform. Corners lost to
// clipping do not come back.
void unproject_polygon(std::int16_t count, Vec3* points) {
    for (std::int16_t i = 0; i < count; ++i)
        screen_to_view(points[i]);
    for (std::int16_t i = 0; i < count; ++i)
        view_to_world(points[i]);
}

}  // namespace vt
