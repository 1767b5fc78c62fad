// The shaded main view: model polygons filled in their own colour at a
// brightness from the surface's direction, smooth across a curved surface,
// with hidden surfaces removed by the depth buffer of the graphics
// operations.
//
// The light sits at the eye (the centre of projection), so whatever the
// camera turns to is lit and nothing is in shadow. Each corner of a polygon
// has its brightness from the normal of the surface there
// (display/normals.h: averaged over the faces that share the vertex, a
// box's edges kept sharp) and the line of sight to it, and the brightness
// runs linearly between the corners across the polygon. A face whose
// corners share one normal is lit evenly, by the line of sight to its
// centre, as a flat face is. The brightness is the square of
// the cosine between the normal and the line of sight: a surface seen face
// on is brightest, one seen edge-on dimmest, and as the square of the cosine
// is one less the square of the sine, a round surface darkens towards its
// outline at a rate that stays bounded up to the outline itself (where the
// line of sight grazes it), which the cosine would not: on a sphere of
// radius R pixels it changes by at most 2/R of the whole range from one
// pixel to the next.
//
// The palette entries from shade_first_entry on (shade_entries of them) are
// shared among the colours the model's polygons carry: each colour gets an
// equal run of them, but no more than its ramp has different shades (the
// palette's 6-bit intensities allow about 48 from dimmest to brightest), so
// one colour alone gets every shade it can show and fourteen get 17 each.
// The brightest shade of a colour is that colour made as bright as it goes
// without changing its hue (at most half as bright again), the dimmest a
// quarter of that. A colour that had to share has fewer levels than shades,
// and there ordered dithering mixes neighbouring levels where the
// brightness changes slowly across the screen; it fades out where the
// brightness changes by a level a pixel or more, so that neighbouring
// pixels never differ by more than one level within a polygon.
//
// Usage: shade_palette once after the palette is set (graphics_open);
// before a shaded picture, shade_prepare and gfx_depth_clear over the main
// pane; per model polygon, clip_polygon, then draw_shaded_polygon under the
// main pane's view transform, or shade_prepare of the polygon on any thread
// and its pieces filled a region at a time (display/bands.h).
//
// Callers: the graphics mode set-up (palette), the redraw and the banded
// drawing. Owns the sharing of the palette entries, which only the loop
// changes, between pictures.
#pragma once

#include <cstdint>

#include "display/gfx.h"
#include "model/store.h"
#include "shell/types.h"

namespace vt {

struct ViewTransform;

constexpr int shade_first_entry = 16;
constexpr int shade_entries = 240;  // entries 16 to 255
constexpr int shade_colors = 14;    // model colours 1 to 14
constexpr float shade_dimmest = 0.25f;

// The levels of a model colour (1 to 14) in the current sharing, and the
// palette entry of one of them (0 dimmest to levels - 1 brightest; beyond
// them the nearest).
int shade_levels(std::int16_t color);
std::uint8_t shade_entry(std::int16_t color, int level);

// Whether the colour's levels are dithered (it has fewer levels than shades).
bool shade_dithered(std::int16_t color);

// The different shades a palette colour's ramp has (0x00BBGGRR, 0 to 63).
int shade_distinct(std::uint32_t color);

// The shades of a palette colour at levels levels, into out[levels].
void shade_ramp(std::uint32_t color, int levels, std::uint32_t* out);

// Shares the entries among the colours in the mask (bit c for colour c;
// none: all fourteen) and puts the shades into the frame's palette.
void shade_share(std::uint16_t colors);

// The current sharing into the frame's palette (all fourteen colours at
// program start).
void shade_palette();

// Before a shaded picture: the model's normals made once, the entries
// shared among its colours, the palette set.
void shade_prepare();

// The brightness, 0 to 1, of a surface of that normal at that world point
// under the current view transform: the squared cosine between the normal
// and the line of sight from the centre of projection to the point.
float shade_brightness(const Vec3& normal, const Vec3& point);

// A convex piece of a shaded polygon: its pixels, the plane of its depths
// and that of its levels. The fill is gfx_polygon_shaded of these, or
// gfx_region_polygon_shaded a region at a time, which gives the same pixels.
struct ShadedPiece {
    std::int16_t count = 0;
    GfxPoint pixels[16];
    GfxDepthPlane plane;
    GfxShadePlane shade;
};

// A polygon made ready for its fill: the pixels of its clipped outline (one
// for a polygon within one pixel), the first palette entry of its colour's
// levels, and its pieces: one, or a quadrilateral's two triangles. The
// banded drawing keeps its other styles' polygons here too, in count,
// pixels and entry.
struct ShadedPolygon {
    std::int16_t count = 0;
    GfxPoint pixels[16];
    std::uint8_t entry = 0;
    std::int16_t pieces = 0;
    ShadedPiece piece[2];
};

// Makes a clipped, projected polygon ready under the transform given: the
// model's polygon as fetched (its vertex records name its corners'
// normals); false when nothing of it can show: fewer than 3 points, or
// hidden everywhere it lies by what the depth buffer holds now (which only
// ever comes nearer, so it stays hidden). Reads the depth buffer, the
// normals and the sharing only (on any thread, after shade_prepare).
bool shade_prepare(const ViewTransform& view, std::int16_t count, std::int16_t color,
                   const Vec3* points, const PolygonRefs& polygon, ShadedPolygon& out);

// Fills the pieces of a ready polygon, cut to the region; true when a pixel changed.
bool shade_fill(const GfxRegion& region, const ShadedPolygon& ready);

// A clipped, projected polygon (screen points with their pseudo-depths),
// the model's polygon of that number, filled in its colour, each pixel at the brightness its place
// between the corners of the model polygon gives, nearest surface winning. A polygon within one
// pixel that is hidden there costs no normal.
void draw_shaded_polygon(std::int16_t count, std::int16_t color, const Vec3* points,
                         std::int32_t number);

// The sharing as at program start, the normals forgotten (for tests).
void shade_reset();

}  // namespace vt
