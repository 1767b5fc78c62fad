// The shades, the brightness of a polygon and its depth-tested fill.
#include "display/shade.h"

#include <algorithm>
#include <cmath>

#include "display/gfx.h"
#include "display/layout.h"
#include "geometry/view.h"

namespace vt {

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
    if (count < 3) return shade_levels - 1;
    // The plane's normal by Newell's sums (any winding, a bent quadrilateral
    // too) and the centre of the corners.
    double nx = 0, ny = 0, nz = 0, cx = 0, cy = 0, cz = 0;
    for (int i = 0; i < count; ++i) {
        const Vec3& p = corners[i];
        const Vec3& q = corners[i + 1 < count ? i + 1 : 0];
        nx += (double(p.y) - q.y) * (double(p.z) + q.z);
        ny += (double(p.z) - q.z) * (double(p.x) + q.x);
        nz += (double(p.x) - q.x) * (double(p.y) + q.y);
        cx += p.x;
        cy += p.y;
        cz += p.z;
    }
    cx /= count;
    cy /= count;
    cz /= count;
    // The line of sight from the centre of projection, P behind the observer.
    const ViewTransform& v = view_transform();
    const double p = v.perspective;
    const double sx = cx - (v.observer.x - p * v.forward.x);
    const double sy = cy - (v.observer.y - p * v.forward.y);
    const double sz = cz - (v.observer.z - p * v.forward.z);
    const double n2 = nx * nx + ny * ny + nz * nz;
    const double s2 = sx * sx + sy * sy + sz * sz;
    if (!(n2 > 0) || !(s2 > 0) || !std::isfinite(n2 * s2)) return shade_levels - 1;
    const double cosine = std::fabs(nx * sx + ny * sy + nz * sz) / std::sqrt(n2 * s2);
    const long level = std::lround(std::min(cosine, 1.0) * (shade_levels - 1));
    return static_cast<int>(std::clamp(level, 0L, long{shade_levels - 1}));
}

void draw_shaded_polygon(std::int16_t count, std::int16_t color, int level, const Vec3* points) {
    if (count < 3) return;
    GfxPoint pixels[16];
    const int n = std::min<int>(count, 16);
    // The plane of the pseudo-depths over the screen, by Newell's sums, and
    // the depths' range, which keeps a plane seen almost edge-on in bounds.
    double nx = 0, ny = 0, nz = 0, cx = 0, cy = 0, cd = 0;
    float low = points[0].z, high = points[0].z;
    for (int i = 0; i < n; ++i) {
        const Vec3& p = points[i];
        const Vec3& q = points[i + 1 < n ? i + 1 : 0];
        nx += (double(p.y) - q.y) * (double(p.z) + q.z);
        ny += (double(p.z) - q.z) * (double(p.x) + q.x);
        nz += (double(p.x) - q.x) * (double(p.y) + q.y);
        cx += p.x;
        cy += p.y;
        cd += p.z;
        low = std::min(low, p.z);
        high = std::max(high, p.z);
        pixels[i].x = static_cast<std::int16_t>(p.x);
        pixels[i].y = static_cast<std::int16_t>(p.y);
    }
    cx /= n;
    cy /= n;
    cd /= n;
    GfxDepthPlane plane;
    plane.low = low;
    plane.high = high;
    if (std::fabs(nz) > 1e-12 * (std::fabs(nx) + std::fabs(ny))) {
        plane.a = static_cast<float>(-nx / nz);
        plane.b = static_cast<float>(-ny / nz);
        plane.c = static_cast<float>(cd + (nx * cx + ny * cy) / nz);
    } else {
        plane.c = low;
    }
    if (!std::isfinite(plane.a) || !std::isfinite(plane.b) || !std::isfinite(plane.c)) {
        plane = GfxDepthPlane{0, 0, low, low, high};
    }
    gfx_polygon_depth(static_cast<std::int16_t>(n), pixels, plane, shade_entry(color, level));
}

}  // namespace vt
