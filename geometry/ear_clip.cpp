// Ear clipping of polygons in space.
#include "geometry/ear_clip.h"

#include <cmath>

namespace vt {

namespace {

// Point tests the clipping may spend on one polygon before it fans the rest.
constexpr std::uint64_t work_budget = std::uint64_t{1} << 24;

// Twice the signed area of the triangle a, b, c in the plane: positive when
// it turns counter-clockwise.
double turn(double au, double av, double bu, double bv, double cu, double cv) {
    return (bu - au) * (cv - av) - (bv - av) * (cu - au);
}

struct Outline {
    const double* u;
    const double* v;
    std::uint32_t* next;
    std::uint32_t* previous;
};

bool same_place(const Outline& o, std::uint32_t a, std::uint32_t b) {
    return o.u[a] == o.u[b] && o.v[a] == o.v[b];
}

// Whether the corner i, with its neighbours, is an ear: it turns counter-
// clockwise and no other corner of the outline lies in or on its triangle
// (corners at the same place as one of the three do not count).
bool is_ear(const Outline& o, std::uint32_t i, std::uint64_t& work) {
    const std::uint32_t p = o.previous[i];
    const std::uint32_t q = o.next[i];
    const double pu = o.u[p], pv = o.v[p], iu = o.u[i], iv = o.v[i], qu = o.u[q], qv = o.v[q];
    if (!(turn(pu, pv, iu, iv, qu, qv) > 0)) return false;
    for (std::uint32_t r = o.next[q]; r != p; r = o.next[r]) {
        ++work;
        if (same_place(o, r, p) || same_place(o, r, i) || same_place(o, r, q)) continue;
        const double ru = o.u[r], rv = o.v[r];
        if (turn(pu, pv, iu, iv, ru, rv) >= 0 && turn(iu, iv, qu, qv, ru, rv) >= 0 &&
            turn(qu, qv, pu, pv, ru, rv) >= 0)
            return false;
    }
    return true;
}

void unlink(Outline& o, std::uint32_t i) {
    o.next[o.previous[i]] = o.next[i];
    o.previous[o.next[i]] = o.previous[i];
}

}  // namespace

std::uint32_t ear_clip(const Vec3* corners, std::uint32_t count, std::uint32_t* triangles,
                       EarClipRoom& room) {
    if (count < 3) return 0;
    // Newell's normal; the plane it faces most is the one to work in, read
    // so that the outline turns counter-clockwise there when it turns so
    // about the normal.
    double nx = 0, ny = 0, nz = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const Vec3& a = corners[i];
        const Vec3& b = corners[i + 1 == count ? 0 : i + 1];
        nx += (double(a.y) - b.y) * (double(a.z) + b.z);
        ny += (double(a.z) - b.z) * (double(a.x) + b.x);
        nz += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    room.u.resize(count);
    room.v.resize(count);
    room.next.resize(count);
    room.previous.resize(count);
    const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Vec3& c = corners[i];
        double u, v, sign;
        if (az >= ax && az >= ay) {
            u = c.x, v = c.y, sign = nz;
        } else if (ax >= ay) {
            u = c.y, v = c.z, sign = nx;
        } else {
            u = c.z, v = c.x, sign = ny;
        }
        room.u[i] = u;
        room.v[i] = sign < 0 ? -v : v;
        room.next[i] = i + 1 == count ? 0 : i + 1;
        room.previous[i] = i == 0 ? count - 1 : i - 1;
    }
    Outline o{room.u.data(), room.v.data(), room.next.data(), room.previous.data()};

    std::uint32_t made = 0;
    auto cut = [&](std::uint32_t i) {
        triangles[3 * made] = o.previous[i];
        triangles[3 * made + 1] = i;
        triangles[3 * made + 2] = o.next[i];
        ++made;
        unlink(o, i);
    };
    // From corner 1 on, so that a convex polygon comes out as a fan from corner 0.
    std::uint32_t i = 1;
    std::uint32_t left = count;
    std::uint32_t misses = 0;
    std::uint64_t work = 0;
    while (left > 3) {
        if (work > work_budget) {
            // A fan over what is left, from the current corner.
            const std::uint32_t first = i;
            for (std::uint32_t k = o.next[first]; left > 2; k = o.next[k], --left) {
                triangles[3 * made] = first;
                triangles[3 * made + 1] = k;
                triangles[3 * made + 2] = o.next[k];
                ++made;
            }
            return made;
        }
        ++work;
        const std::uint32_t after = o.next[i];
        if (is_ear(o, i, work) || misses >= left) {
            cut(i);
            --left;
            misses = 0;
        } else {
            ++misses;
        }
        i = after;
    }
    cut(i);
    return made;
}

}  // namespace vt
