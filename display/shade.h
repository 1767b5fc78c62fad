// The shaded main view: model polygons filled in their own colour at a
// brightness from the angle between their plane and the line of sight, with
// hidden surfaces removed by the depth buffer of the graphics operations.
//
// The light sits at the eye (the centre of projection), so the faces turned
// towards the viewer are the brightest whatever the camera does, and both
// sides of a polygon are lit alike (model files wind their faces either
// way). The brightness runs in shade_levels steps from shade_dimmest, for a
// face seen edge-on, to full, for one seen face on, as the cosine of the
// angle: on a dense surface neighbouring faces differ by a level or two,
// which shows its form. Each model colour 1 to 14 has its run of shades in
// the palette entries from shade_first_entry on; the brightest shade of a
// colour is that colour made as bright as it goes without changing its hue
// (at most half as bright again), so dark and light colours stay apart.
//
// Usage: shade_palette once after the palette is set (graphics_open);
// before a shaded picture, gfx_depth_clear over the main pane; per model
// polygon, a copy of its world corners, clip_polygon, then
// draw_shaded_polygon under the main pane's view transform.
//
// Callers: the graphics mode set-up (palette) and the redraw. No state.
#pragma once

#include <cstdint>

#include "display/gfx.h"
#include "shell/types.h"

namespace vt {

struct ViewTransform;

constexpr int shade_levels = 16;
constexpr int shade_first_entry = 16;
constexpr int shade_colors = 14;  // model colours 1 to 14
constexpr float shade_dimmest = 0.25f;

// The palette entry of a model colour (1 to 14) at a level (0 dimmest to
// shade_levels - 1 brightest).
constexpr std::uint8_t shade_entry(std::int16_t color, int level) {
    const int c = color < 1 ? 1 : (color > shade_colors ? shade_colors : color);
    return static_cast<std::uint8_t>(shade_first_entry + (c - 1) * shade_levels + level);
}

// The shades of a palette entry of the program's 16 colours (0x00BBGGRR,
// 0 to 63) at every level, into out[shade_levels].
void shade_ramp(std::uint32_t color, std::uint32_t* out);

// The shades of the 14 model colours into the frame's palette.
void shade_palette();

// The brightness level of a polygon from its world corners (count 3 or 4)
// under the current view transform.
int shade_level(std::int16_t count, const Vec3* corners);
// The same under the transform given (on any thread).
int shade_level(const ViewTransform& view, std::int16_t count, const Vec3* corners);

// A shaded polygon made ready for its fill: its pixels (one for a polygon
// within one pixel), the plane of its depths and its palette entry. The fill
// is gfx_polygon_depth of these, or gfx_region_polygon_depth a region at a
// time.
struct ShadedPolygon {
    std::int16_t count = 0;
    GfxPoint pixels[16];
    GfxDepthPlane plane;
    std::uint8_t entry = 0;
};

// Makes a clipped, projected polygon ready under the transform given; false
// when nothing of it can show: fewer than 3 points, or hidden everywhere it
// lies by what the depth buffer holds now (which only ever comes nearer, so
// it stays hidden). Reads the depth buffer only.
bool shade_prepare(const ViewTransform& view, std::int16_t count, std::int16_t color,
                   const Vec3* points, std::int16_t corner_count, const Vec3* corners,
                   ShadedPolygon& out);

// A clipped, projected polygon (screen points with their pseudo-depths)
// filled in its colour at the level of its world corners (corner_count 3
// or 4, as fetched), nearest surface winning. A polygon within one pixel
// that is hidden there costs no level.
void draw_shaded_polygon(std::int16_t count, std::int16_t color, const Vec3* points,
                         std::int16_t corner_count, const Vec3* corners);

}  // namespace vt
