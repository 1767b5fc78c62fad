// The shades, the brightness of a polygon and its depth-tested fill.
#include "display/shade.h"

#include <algorithm>
#include <cmath>

#include "display/gfx.h"
#include "display/layout.h"
#include "geometry/view.h"

namespace vt {

namespace {

// The normal of the plane through the points by Newell's sums, taken about
// the first point (any winding, a bent quadrilateral too), and the sum of
// the points less count times the first.
void plane_normal(int count, const Vec3* points, Vec3& normal, Vec3& sum) {
    const Vec3& o = points[0];
    normal = Vec3{};
    sum = Vec3{};
    for (int i = 0; i < count; ++i) {
        const Vec3& p = points[i];
        const Vec3& q = points[i + 1 < count ? i + 1 : 0];
        const float px = p.x - o.x, py = p.y - o.y, pz = p.z - o.z;
        const float qx = q.x - o.x, qy = q.y - o.y, qz = q.z - o.z;
        normal.x += (py - qy) * (pz + qz);
        normal.y += (pz - qz) * (px + qx);
        normal.z += (px - qx) * (py + qy);
        sum.x += px;
        sum.y += py;
        sum.z += pz;
    }
}

}  // namespace

void shade_ramp(std::uint32_t color, std::uint32_t* out) {
    const int rgb[3] = {static_cast<int>(color & 63), static_cast<int>((color >> 8) & 63),
                        static_cast<int>((color >> 16) & 63)};
    const int brightest = std::max({rgb[0], rgb[1], rgb[2], 1});
    const double boost = std::min(1.5, 63.0 / brightest);
    for (int level = 0; level < shade_levels; ++level) {
        const double k =
            boost * (shade_dimmest + (1.0 - shade_dimmest) * level / (shade_levels - 1));
        std::uint32_t entry = 0;
        for (int i = 0; i < 3; ++i) {
            const long v = std::lround(rgb[i] * k);
            entry |= static_cast<std::uint32_t>(std::clamp(v, 0L, 63L)) << (8 * i);
        }
        out[level] = entry;
    }
}

void shade_palette() {
    std::uint32_t entries[shade_colors * shade_levels];
    for (int c = 1; c <= shade_colors; ++c)
        shade_ramp(palette[c], entries + (c - 1) * shade_levels);
    gfx_remap_palette_range(shade_first_entry, shade_colors * shade_levels, entries);
}

int shade_level(std::int16_t count, const Vec3* corners) {
    return shade_level(view_transform(), count, corners);
}

int shade_level(const ViewTransform& v, std::int16_t count, const Vec3* corners) {
    if (count < 3) return shade_levels - 1;
    // The plane's normal and the centre of the corners.
    const Vec3& o = corners[0];
    Vec3 normal, sum;
    plane_normal(count, corners, normal, sum);
    const float nx = normal.x, ny = normal.y, nz = normal.z;
    const float cx = sum.x, cy = sum.y, cz = sum.z;
    const float inverse = 1.0f / static_cast<float>(count);
    // The line of sight from the centre of projection, P behind the observer.
    const float p = v.perspective;
    const float sx = (o.x + cx * inverse) - (v.observer.x - p * v.forward.x);
    const float sy = (o.y + cy * inverse) - (v.observer.y - p * v.forward.y);
    const float sz = (o.z + cz * inverse) - (v.observer.z - p * v.forward.z);
    const float n2 = nx * nx + ny * ny + nz * nz;
    const float s2 = sx * sx + sy * sy + sz * sz;
    const float dot = nx * sx + ny * sy + nz * sz;
    const float product = n2 * s2;
    if (!(product > 0) || !std::isfinite(product)) return shade_levels - 1;
    const float cosine = std::sqrt(std::min(dot * dot / product, 1.0f));
    if (!(cosine >= 0)) return shade_levels - 1;
    return static_cast<int>(cosine * (shade_levels - 1) + 0.5f);
}

bool shade_prepare(const ViewTransform& view, std::int16_t count, std::int16_t color,
                   const Vec3* points, std::int16_t corner_count, const Vec3* corners,
                   ShadedPolygon& out) {
    out.count = 0;
    if (count < 3) return false;
    // Most polygons of a dense model fall within one pixel: its depth is
    // their mean depth, and a hidden one needs neither a level nor a plane.
    const GfxPoint first{static_cast<std::int16_t>(points[0].x),
                         static_cast<std::int16_t>(points[0].y)};
    bool one_pixel = true;
    const int n = std::min<int>(count, 16);
    float depth_sum = 0, low = points[0].z, high = points[0].z;
    for (int i = 0; i < n; ++i) {
        one_pixel = one_pixel && static_cast<std::int16_t>(points[i].x) == first.x &&
                    static_cast<std::int16_t>(points[i].y) == first.y;
        depth_sum += points[i].z;
        low = std::min(low, points[i].z);
        high = std::max(high, points[i].z);
    }
    if (one_pixel) {
        const float depth = std::clamp(depth_sum / static_cast<float>(n), low, high);
        if (!gfx_depth_nearer(first, depth)) return false;
        out.count = 1;
        out.pixels[0] = first;
        out.plane = GfxDepthPlane{0, 0, depth, depth, depth};
        out.entry = shade_entry(color, shade_level(view, corner_count, corners));
        return true;
    }
    for (int i = 0; i < n; ++i) {
        out.pixels[i].x = static_cast<std::int16_t>(points[i].x);
        out.pixels[i].y = static_cast<std::int16_t>(points[i].y);
    }
    if (gfx_depth_hidden(static_cast<std::int16_t>(n), out.pixels, low)) return false;
    const int level = shade_level(view, corner_count, corners);
    // The plane of the pseudo-depths over the screen, kept within the
    // depths' range, so that a plane seen almost edge-on stays in bounds.
    const Vec3& o = points[0];
    Vec3 normal, sum;
    plane_normal(n, points, normal, sum);
    const float nx = normal.x, ny = normal.y, nz = normal.z;
    GfxDepthPlane plane{0, 0, low, low, high};
    if (nz != 0) {
        const float a = -nx / nz, b = -ny / nz;
        const float c = o.z - a * o.x - b * o.y;
        if (std::isfinite(a) && std::isfinite(b) && std::isfinite(c)) plane = {a, b, c, low, high};
    }
    out.count = static_cast<std::int16_t>(n);
    out.plane = plane;
    out.entry = shade_entry(color, level);
    return true;
}

void draw_shaded_polygon(std::int16_t count, std::int16_t color, const Vec3* points,
                         std::int16_t corner_count, const Vec3* corners) {
    ShadedPolygon ready;
    if (shade_prepare(view_transform(), count, color, points, corner_count, corners, ready))
        gfx_polygon_depth(ready.count, ready.pixels, ready.plane, ready.entry);
}

}  // namespace vt
