// The graphics operations, in software, over an 8-bit indexed framebuffer.
//
// The framebuffer holds one colour number (0 to 15) per pixel, row by row;
// only the platform turns colour numbers into RGB (through the palette). Every
// coordinate except those of gfx_set_viewport is relative to the viewport's
// top-left corner, and all drawing is clipped to the viewport. Coordinates far
// outside it (16-bit extremes) are clipped arithmetically, never walked pixel
// by pixel. Drawing uses the current colour and plot action: replace, or
// exclusive-or with the screen, in which an outline sets each of its pixels
// once, so drawing the same thing twice restores the screen.
//
// Usage: gfx_set_mode(18), gfx_remap_palette, then gfx_set_viewport,
// gfx_set_color, gfx_move_to / gfx_line_to, gfx_polygon, gfx_rectangle,
// gfx_ellipse, gfx_text. gfx_set_mode(-1) goes back to the text mode.
// Every change of the pixels or the palette changes the frame's serial, which
// tells the platform to show it again.
//
// Callers: the screen layout, the pane drawing, the redraw, the banner and
// the commands. Owns the framebuffer state; hands the frame to the platform
// (video_mode).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace vt {

// Modes of gfx_set_mode.
constexpr std::int16_t gfx_mode_640 = 18;    // 640 x 480, 16 colours
constexpr std::int16_t gfx_mode_800 = 258;   // 800 x 600
constexpr std::int16_t gfx_mode_1024 = 260;  // 1024 x 768
constexpr std::int16_t gfx_mode_text = -1;   // the mode active at program start

// Controls of gfx_polygon, gfx_rectangle and gfx_ellipse.
constexpr std::int16_t gfx_border = 2;
constexpr std::int16_t gfx_fill = 3;

// Plot actions.
constexpr std::int16_t gfx_replace = 3;
constexpr std::int16_t gfx_xor = 4;

// A pixel position, as gfx_polygon takes its points.
struct GfxPoint {
    std::int16_t x = 0;
    std::int16_t y = 0;
};

struct GfxState {
    std::int16_t width = 0;  // framebuffer size in pixels; 0 in the text mode
    std::int16_t height = 0;
    std::int16_t mode = gfx_mode_text;
    std::vector<std::uint8_t> pixels;  // width * height colour numbers, row by row
    // The viewport in screen coordinates, inclusive, trimmed to the screen;
    // empty when left > right or top > bottom.
    std::int16_t clip_left = 0;
    std::int16_t clip_top = 0;
    std::int16_t clip_right = -1;
    std::int16_t clip_bottom = -1;
    std::int16_t origin_x = 0;  // the viewport's top-left corner, untrimmed
    std::int16_t origin_y = 0;
    std::uint8_t color = 15;            // current colour number
    std::int16_t action = gfx_replace;  // current plot action
    std::int16_t pen_x = 0;             // pen, viewport coordinates
    std::int16_t pen_y = 0;
    VideoFrame frame;  // what the platform shows: pixels, palette, serial
};

const GfxState& gfx_state();

// A black framebuffer of the size, without showing it (for tests); the
// viewport is the whole screen, the plot action replace.
void gfx_init(std::int16_t width, std::int16_t height);

// The colour number at a screen pixel; 0 outside the framebuffer.
std::uint8_t gfx_pixel(int x, int y);

// 18, 258 or 260: a black framebuffer of that size, shown by the platform;
// -1: back to the text mode. Afterwards the viewport is the whole screen with
// origin (0, 0) and the plot action is replace. 0 for an unknown mode.
std::int16_t gfx_set_mode(std::int16_t mode);

// Colour number i shows colors[i] (0x00BBGGRR, intensities 0 to 63).
void gfx_remap_palette(const std::uint32_t colors[16]);

// Entries first to first + count - 1 of the palette (above the 16 of
// gfx_remap_palette; at most 256 in all) show colors[0 .. count - 1]; the
// frame's palette_size grows to cover them.
void gfx_remap_palette_range(int first, int count, const std::uint32_t* colors);

// Tells the platform which colours are ground (VideoFrame): under, behind
// everything drawn, and between, between the areas drawn on. Kept until the
// next mode.
void gfx_set_ground(std::uint8_t under, std::uint8_t between);

// Colour of all later lines, polygons, rectangles, ellipses and text.
void gfx_set_color(std::int16_t color);

// 3 replace, 4 exclusive-or; applies to all drawing except gfx_clear.
void gfx_set_plot_action(std::int16_t action);

// The pen moves; nothing is drawn.
void gfx_move_to(std::int16_t x, std::int16_t y);

// A line from the pen to (x, y), both ends set; the pen moves to (x, y).
void gfx_line_to(std::int16_t x, std::int16_t y);

// 2: the outline, closed back to the first point; 3: filled, covering the
// outline's pixels and all inside (pixel centres inside by the even-odd
// rule). Fewer than 3 points draw nothing. Under exclusive-or each pixel of
// the drawn shape flips once, also where sides meet, overlap or cross.
void gfx_polygon(std::int16_t control, std::int16_t count, const GfxPoint* points);

// 2: the border, 3: filled; corners inclusive, in either order.
void gfx_rectangle(std::int16_t control, std::int16_t x1, std::int16_t y1, std::int16_t x2,
                   std::int16_t y2);

// The ellipse inscribed in the rectangle; 2: the border, 3: filled.
void gfx_ellipse(std::int16_t control, std::int16_t x1, std::int16_t y1, std::int16_t x2,
                 std::int16_t y2);

// Depths over the viewport for gfx_polygon_depth: the depth of viewport pixel
// (x, y) is a * (x + 0.5) + b * (y + 0.5) + c, kept within [low, high]. A
// smaller depth is nearer.
struct GfxDepthPlane {
    float a = 0;
    float b = 0;
    float c = 0;
    float low = 0;
    float high = 0;
};

// Every pixel of the viewport becomes as far as can be in the depth buffer
// (which covers the screen).
void gfx_depth_clear();

// Whether a pixel of the viewport at that depth would be drawn by
// gfx_polygon_depth: inside the viewport and nearer than the depth buffer.
bool gfx_depth_nearer(GfxPoint pixel, float depth);

// Whether the depth buffer holds nothing farther than depth anywhere in the
// small box around the points (at most 8 x 8 pixels within the viewport):
// then nothing of a polygon with those corners at that depth or beyond can
// be drawn. False for a larger box.
bool gfx_depth_hidden(std::int16_t count, const GfxPoint* points, float depth);

// Fills the polygon in colour number entry (any palette entry), replacing
// only the pixels where its depth is nearer than the depth buffer's, which
// then takes its depth: so polygons drawn in any order leave the nearest in
// each pixel. Covers every pixel inside the polygon or on its sides (a
// polygon squeezed to a line or a point covers those pixels); a concave
// quadrilateral is filled as its two triangles. The plot action is ignored.
void gfx_polygon_depth(std::int16_t count, const GfxPoint* points, const GfxDepthPlane& plane,
                       std::uint8_t entry);

// Levels over the viewport for gfx_polygon_shaded: the level of viewport
// pixel (x, y) is a * (x + 0.5) + b * (y + 0.5) + c, kept within [low, high]
// and within 0 to levels - 1, then rounded to the nearest after adding
// dither times the pixel's ordered-dither threshold (-0.5 to 0.5, from a
// 4 x 4 tile fixed to the screen). dither 0 rounds plainly.
struct GfxShadePlane {
    float a = 0;
    float b = 0;
    float c = 0;
    float low = 0;
    float high = 0;
    float dither = 0;
    int levels = 1;
};

// Fills a convex polygon (a line or a point too) as gfx_polygon_depth does,
// nearest surface winning, each pixel in palette entry first + its level.
void gfx_polygon_shaded(std::int16_t count, const GfxPoint* points, const GfxDepthPlane& plane,
                        const GfxShadePlane& shade, std::uint8_t first);

// A part of the framebuffer that one thread draws into alone, beside others
// drawing into theirs: the clip box (screen coordinates, inclusive, within
// the screen) and the origin its points are relative to. The gfx_region_*
// operations draw with the replace action in the colour given, read and
// write only the pixels and depths inside the box, and touch no other state
// (the caller tells the frame it changed with gfx_touch). Each gives, inside
// its box, exactly the pixels of the operation it mirrors over a larger one.
struct GfxRegion {
    std::int16_t left = 0;
    std::int16_t top = 0;
    std::int16_t right = -1;
    std::int16_t bottom = -1;
    std::int16_t origin_x = 0;
    std::int16_t origin_y = 0;
};

// The current viewport as a region, and back again.
GfxRegion gfx_region();
void gfx_set_region(const GfxRegion& region);

// gfx_polygon with control 2 or 3; true when a pixel was set.
bool gfx_region_polygon(const GfxRegion& region, std::int16_t control, std::uint8_t color,
                        std::int16_t count, const GfxPoint* points);

// The pixel at the point (as a line from the point to itself); true when set.
bool gfx_region_pixel(const GfxRegion& region, std::uint8_t color, GfxPoint point);

// gfx_polygon_depth; true when a pixel was set.
bool gfx_region_polygon_depth(const GfxRegion& region, std::int16_t count, const GfxPoint* points,
                              const GfxDepthPlane& plane, std::uint8_t entry);

// gfx_polygon_shaded; true when a pixel was set.
bool gfx_region_polygon_shaded(const GfxRegion& region, std::int16_t count, const GfxPoint* points,
                               const GfxDepthPlane& plane, const GfxShadePlane& shade,
                               std::uint8_t first);

// The frame's pixels changed behind the operations' backs (gfx_region_*).
void gfx_touch();

// Clip region = the rectangle (corners inclusive, either order); origin = its top-left corner.
void gfx_set_viewport(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);

// 1: fills the viewport with colour 0; any other value: the whole screen.
// Colour and plot action stay.
void gfx_clear(std::int16_t area);

// The text in the 8x8 font (code page 437 order, a glyph for every code 0 to
// 255) at the pen, the pen being the top-left pixel of the first cell; only
// glyph pixels are set. The pen ends 8 pixels further right per character.
void gfx_text(const char* text);

// Tells the platform whether a picture is still being drawn (busy nonzero),
// so that its key tests never wait while it is.
void gfx_set_busy(bool busy);

// The 8 rows of a glyph, the leftmost pixel in the highest bit.
const std::uint8_t* gfx_glyph(std::uint8_t code);

// No framebuffer, text mode (for tests).
void gfx_reset();

}  // namespace vt
