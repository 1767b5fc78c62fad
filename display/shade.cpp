// The shades, the brightness at a polygon's corners and its depth-tested fill.
#include "display/shade.h"

#include <algorithm>
#include <cmath>

#include "display/gfx.h"
#include "display/layout.h"
#include "display/normals.h"
#include "geometry/clip.h"
#include "geometry/view.h"

namespace vt {

namespace {

// One model colour's run of palette entries.
struct ColorShades {
    std::uint8_t first = shade_first_entry;
    int levels = 1;
    bool dithered = false;
};

struct ShadeState {
    ColorShades color[shade_colors + 1];  // by colour number; 0 unused
    std::uint32_t entries[shade_entries] = {};
    int entries_used = 0;
    std::uint16_t colors = 0;  // the mask shared among; 0 before any sharing
};

ShadeState state;

constexpr std::uint16_t all_colors = 0x7FFE;  // colours 1 to 14

const ColorShades& shades_of(std::int16_t color) {
    const int c = std::clamp<int>(color, 1, shade_colors);
    return state.color[c];
}

// The strongest channel and how much brighter it may go.
void ramp_reach(std::uint32_t color, int& strongest, double& boost) {
    strongest = std::max({static_cast<int>(color & 63), static_cast<int>((color >> 8) & 63),
                          static_cast<int>((color >> 16) & 63), 1});
    boost = std::min(1.5, 63.0 / strongest);
}

void palette_apply() {
    if (state.entries_used > 0)
        gfx_remap_palette_range(shade_first_entry, state.entries_used, state.entries);
}

float dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The centre of projection, perspective behind the observer.
Vec3 eye_point(const ViewTransform& v) {
    const float p = v.perspective;
    return Vec3{v.observer.x - p * v.forward.x, v.observer.y - p * v.forward.y,
                v.observer.z - p * v.forward.z};
}

// shade_brightness under the transform given.
float brightness(const ViewTransform& view, const Vec3& normal, const Vec3& point) {
    const Vec3 eye = eye_point(view);
    const Vec3 sight{point.x - eye.x, point.y - eye.y, point.z - eye.z};
    const float n2 = dot(normal, normal), s2 = dot(sight, sight);
    const float d = dot(normal, sight);
    const float product = n2 * s2;
    if (!(product > 0) || !std::isfinite(product)) return 1.0f;
    const float t = d * d / product;
    return std::isfinite(t) ? std::min(t, 1.0f) : 1.0f;
}

// The brightness of each corner in levels of the colour. A face whose
// corners all have one normal (a face of a box, or one lit flat) is even,
// at the brightness seen along the line of sight to its centre; any other
// has each corner's brightness along the line of sight to that corner, so
// that a corner shared by the polygons of a round surface is as bright in
// each of them.
void corner_values(const ViewTransform& view, const PolygonRefs& polygon, int count,
                   const Vec3* corners, int levels, float* values) {
    const float top = static_cast<float>(levels - 1);
    Vec3 face;
    float area2 = 0;
    if (!normals_face(count, corners, face, area2)) {
        std::fill(values, values + count, top);  // no plane: lit as seen face on
        return;
    }
    Vec3 normal[4];
    bool even = true;
    for (int k = 0; k < count; ++k) {
        if (!normals_corner(normals_vertex_key(polygon, k), face, normal[k])) normal[k] = face;
        even = even && std::fabs(dot(normal[k], normal[0])) >= 1 - 1e-5f;
    }
    if (even) {
        Vec3 centre{0, 0, 0};
        for (int k = 0; k < count; ++k) {
            centre.x += corners[k].x;
            centre.y += corners[k].y;
            centre.z += corners[k].z;
        }
        const float inverse = 1.0f / static_cast<float>(count);
        centre = Vec3{centre.x * inverse, centre.y * inverse, centre.z * inverse};
        std::fill(values, values + count, brightness(view, normal[0], centre) * top);
        return;
    }
    // Each corner's normal turned to the face's side, and that side to the
    // eye: a corner whose surface turns away from the eye (past the outline
    // of a round surface) is at the dimmest, not lit from behind.
    const Vec3 eye = eye_point(view);
    float side = 0;
    for (int k = 0; k < count; ++k)
        side += dot(face, Vec3{corners[k].x - eye.x, corners[k].y - eye.y, corners[k].z - eye.z});
    for (int k = 0; k < count; ++k) {
        const Vec3 sight{corners[k].x - eye.x, corners[k].y - eye.y, corners[k].z - eye.z};
        const float facing = dot(normal[k], face) < 0 ? -1.0f : 1.0f;
        const float d = facing * dot(normal[k], sight);
        const float s2 = dot(sight, sight);
        float t = 0;
        if ((side <= 0) == (d <= 0) && s2 > 0) t = d * d / s2;  // normals are unit
        values[k] = (std::isfinite(t) ? std::min(t, 1.0f) : 1.0f) * top;
    }
}

// The brightness in levels of a polygon within one pixel: that of its first
// corner, whose normal is its surface's there (its other corners' lie as
// near as the pixel's neighbours).
float pixel_value(const ViewTransform& view, const PolygonRefs& polygon, int count,
                  const Vec3* corners, int levels) {
    const float top = static_cast<float>(levels - 1);
    Vec3 face, normal;
    float area2 = 0;
    if (!normals_face(count, corners, face, area2)) return top;
    if (!normals_corner(normals_vertex_key(polygon, 0), face, normal)) normal = face;
    return brightness(view, normal, corners[0]) * top;
}

// The plane of the pseudo-depths over the screen through the points, kept
// within their range, so that a plane seen almost edge-on stays in bounds.
GfxDepthPlane depth_plane(int n, const Vec3* points) {
    float low = points[0].z, high = points[0].z;
    for (int i = 1; i < n; ++i) {
        low = std::min(low, points[i].z);
        high = std::max(high, points[i].z);
    }
    const Vec3& o = points[0];
    float nx = 0, ny = 0, nz = 0;
    for (int i = 0; i < n; ++i) {
        const Vec3& p = points[i];
        const Vec3& q = points[i + 1 < n ? i + 1 : 0];
        const float px = p.x - o.x, py = p.y - o.y, pz = p.z - o.z;
        const float qx = q.x - o.x, qy = q.y - o.y, qz = q.z - o.z;
        nx += (py - qy) * (pz + qz);
        ny += (pz - qz) * (px + qx);
        nz += (px - qx) * (py + qy);
    }
    GfxDepthPlane plane{0, 0, low, low, high};
    if (nz != 0) {
        const float a = -nx / nz, b = -ny / nz;
        const float c = o.z - a * o.x - b * o.y;
        if (std::isfinite(a) && std::isfinite(b) && std::isfinite(c)) plane = {a, b, c, low, high};
    }
    return plane;
}

// The levels over the screen through a triangle's three corners (world
// points and their levels): linear between the corners' projections. A
// corner behind the observer has none: the triangle is then even at the
// mean of its levels.
GfxShadePlane shade_plane(const ViewTransform& v, const Vec3* corners, const float* values,
                          const ColorShades& shades) {
    GfxShadePlane plane;
    plane.levels = shades.levels;
    plane.low = std::min({values[0], values[1], values[2]});
    plane.high = std::max({values[0], values[1], values[2]});
    const float mean = (values[0] + values[1] + values[2]) / 3;
    plane.c = mean;
    Vec3 s[3];
    bool projected = true;
    for (int k = 0; k < 3 && projected; ++k) {
        s[k] = corners[k];
        world_to_view(v, s[k]);
        projected = clip_front_inside(s[k]) != 0;
        if (projected) view_to_screen(v, s[k]);
    }
    float gradient = 0;
    if (projected) {
        const float x1 = s[1].x - s[0].x, y1 = s[1].y - s[0].y;
        const float x2 = s[2].x - s[0].x, y2 = s[2].y - s[0].y;
        const float t1 = values[1] - values[0], t2 = values[2] - values[0];
        const float det = x1 * y2 - x2 * y1;
        const float a = (t1 * y2 - t2 * y1) / det;
        const float b = (x1 * t2 - x2 * t1) / det;
        const float c = values[0] - a * s[0].x - b * s[0].y;
        if (det != 0 && std::isfinite(a) && std::isfinite(b) && std::isfinite(c)) {
            plane.a = a;
            plane.b = b;
            plane.c = c;
            gradient = std::max(std::fabs(a), std::fabs(b));
            // Pixels on the sides, whose centres may lie a pixel outside,
            // carry on the slope as far as that, by a level at most.
            const float reach = std::min(std::fabs(a) + std::fabs(b), 1.0f);
            plane.low -= reach;
            plane.high += reach;
        }
    }
    // Full dither where the levels are even; none from a level a pixel on.
    if (shades.dithered) plane.dither = std::clamp(1.0f - gradient, 0.0f, 1.0f);
    return plane;
}

// One convex piece of a polygon (its clipped screen points) under the
// levels of a triangle of its corners.
void make_piece(const ViewTransform& view, int n, const Vec3* points, const Vec3* corners,
                const float* values, const ColorShades& shades, ShadedPiece& out) {
    n = std::min(n, 16);
    for (int i = 0; i < n; ++i) {
        out.pixels[i].x = static_cast<std::int16_t>(points[i].x);
        out.pixels[i].y = static_cast<std::int16_t>(points[i].y);
    }
    out.count = static_cast<std::int16_t>(n);
    out.plane = depth_plane(n, points);
    out.shade = shade_plane(view, corners, values, shades);
}

}  // namespace

int shade_levels(std::int16_t color) {
    return shades_of(color).levels;
}

std::uint8_t shade_entry(std::int16_t color, int level) {
    const ColorShades& s = shades_of(color);
    return static_cast<std::uint8_t>(s.first + std::clamp(level, 0, s.levels - 1));
}

bool shade_dithered(std::int16_t color) {
    return shades_of(color).dithered;
}

int shade_distinct(std::uint32_t color) {
    int strongest = 0;
    double boost = 0;
    ramp_reach(color, strongest, boost);
    const long top = std::lround(strongest * boost);
    const long bottom = std::lround(strongest * boost * shade_dimmest);
    return static_cast<int>(std::max(top - bottom + 1, 1L));
}

void shade_ramp(std::uint32_t color, int levels, std::uint32_t* out) {
    const int rgb[3] = {static_cast<int>(color & 63), static_cast<int>((color >> 8) & 63),
                        static_cast<int>((color >> 16) & 63)};
    int strongest = 0;
    double boost = 0;
    ramp_reach(color, strongest, boost);
    for (int level = 0; level < levels; ++level) {
        const double t = levels > 1 ? static_cast<double>(level) / (levels - 1) : 1.0;
        const double k = boost * (shade_dimmest + (1.0 - shade_dimmest) * t);
        std::uint32_t entry = 0;
        for (int i = 0; i < 3; ++i) {
            const long v = std::lround(rgb[i] * k);
            entry |= static_cast<std::uint32_t>(std::clamp(v, 0L, 63L)) << (8 * i);
        }
        out[level] = entry;
    }
}

void shade_share(std::uint16_t colors) {
    colors &= all_colors;
    if (colors == 0) colors = all_colors;
    int count = 0;
    for (int c = 1; c <= shade_colors; ++c)
        count += (colors >> c) & 1;
    const int share = shade_entries / count;
    int next = 0;
    for (int c = 1; c <= shade_colors; ++c) {
        ColorShades& s = state.color[c];
        if (((colors >> c) & 1) == 0) {
            // Not in the model: its polygons cannot be drawn, but an entry
            // is always named, the first colour's brightest.
            s = ColorShades{};
            continue;
        }
        const int distinct = shade_distinct(palette[c]);
        s.levels = std::max(2, std::min(share, distinct));
        s.dithered = s.levels < distinct;
        s.first = static_cast<std::uint8_t>(shade_first_entry + next);
        shade_ramp(palette[c], s.levels, state.entries + next);
        next += s.levels;
    }
    state.entries_used = next;
    state.colors = colors;
    palette_apply();
}

void shade_palette() {
    if (state.colors == 0)
        shade_share(all_colors);
    else
        palette_apply();
}

void shade_prepare() {
    normals_prepare();
    const std::uint16_t colors = normals_colors();
    if (colors != 0 && colors != state.colors)
        shade_share(colors);
    else
        shade_palette();
}

float shade_brightness(const Vec3& normal, const Vec3& point) {
    return brightness(view_transform(), normal, point);
}

bool shade_prepare(const ViewTransform& view, std::int16_t count, std::int16_t color,
                   const Vec3* points, const PolygonRefs& polygon, ShadedPolygon& out) {
    out.count = 0;
    out.pieces = 0;
    if (count < 3) return false;
    const ColorShades& shades = shades_of(color);
    out.entry = shades.first;
    const int corner_count = polygon.count == 3 ? 3 : 4;
    Vec3 corners[4];
    for (int k = 0; k < corner_count; ++k)
        corners[k] = *polygon.corner[k];
    // Most polygons of a dense model fall within one pixel: its depth is
    // their mean depth, its level that of its first corner, and a hidden
    // one needs neither.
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
        ShadedPiece& piece = out.piece[0];
        const float mean = pixel_value(view, polygon, corner_count, corners, shades.levels);
        piece.shade = GfxShadePlane{};
        piece.shade.c = piece.shade.low = piece.shade.high = mean;
        piece.shade.levels = shades.levels;
        piece.shade.dither = shades.dithered ? 1.0f : 0.0f;
        piece.plane = GfxDepthPlane{0, 0, depth, depth, depth};
        piece.count = 1;
        piece.pixels[0] = first;
        out.count = 1;
        out.pixels[0] = first;
        out.pieces = 1;
        return true;
    }
    for (int i = 0; i < n; ++i) {
        out.pixels[i].x = static_cast<std::int16_t>(points[i].x);
        out.pixels[i].y = static_cast<std::int16_t>(points[i].y);
    }
    if (gfx_depth_hidden(static_cast<std::int16_t>(n), out.pixels, low)) return false;
    out.count = static_cast<std::int16_t>(n);
    float values[4];
    corner_values(view, polygon, corner_count, corners, shades.levels, values);
    if (corner_count == 3) {
        make_piece(view, n, points, corners, values, shades, out.piece[0]);
        out.pieces = 1;
        return true;
    }
    // A quadrilateral as two triangles, each with its own levels, split by
    // the diagonal that lies inside it.
    Vec3 face, half;
    float area2 = 0;
    int d = 0;
    if (normals_face(4, corners, face, area2)) {
        const Vec3 a[3] = {corners[0], corners[1], corners[2]};
        const Vec3 b[3] = {corners[0], corners[2], corners[3]};
        bool inside = normals_face(3, a, half, area2) && dot(half, face) > 0;
        inside = inside && normals_face(3, b, half, area2) && dot(half, face) > 0;
        d = inside ? 0 : 1;
    }
    const int order[2][3] = {{d, d + 1, (d + 2) & 3}, {d, (d + 2) & 3, (d + 3) & 3}};
    for (const auto& triangle : order) {
        Vec3 piece[clip_capacity];
        Vec3 tri_corners[3];
        float tri_values[3];
        for (int k = 0; k < 3; ++k) {
            tri_corners[k] = corners[triangle[k]];
            tri_values[k] = values[triangle[k]];
            piece[k] = tri_corners[k];
        }
        std::int16_t pieces = 3;
        clip_polygon(view, pieces, piece);
        if (pieces > 2)
            make_piece(view, pieces, piece, tri_corners, tri_values, shades,
                       out.piece[out.pieces++]);
    }
    if (out.pieces == 0) out.count = 0;
    return out.pieces > 0;
}

bool shade_fill(const GfxRegion& region, const ShadedPolygon& ready) {
    bool drawn = false;
    for (int k = 0; k < ready.pieces; ++k) {
        const ShadedPiece& piece = ready.piece[k];
        drawn = gfx_region_polygon_shaded(region, piece.count, piece.pixels, piece.plane,
                                          piece.shade, ready.entry) ||
                drawn;
    }
    return drawn;
}

void draw_shaded_polygon(std::int16_t count, std::int16_t color, const Vec3* points,
                         std::int32_t number) {
    PolygonRefs polygon;
    fetch_polygon_refs(number, polygon);
    ShadedPolygon ready;
    if (!shade_prepare(view_transform(), count, color, points, polygon, ready)) return;
    if (shade_fill(gfx_region(), ready)) gfx_touch();
}

void shade_reset() {
    state = ShadeState{};
    normals_reset();
}

}  // namespace vt
