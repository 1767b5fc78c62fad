// The graphics operations over an 8-bit indexed framebuffer.
//
// The framebuffer holds one colour number (0 to 15) per pixel, row by row;
// only the platform turns colour numbers into RGB. Every coordinate except
// those of gfx_set_viewport is relative to the viewport's top-left corner,
// and drawing is clipped to the viewport. This first cut holds the
// framebuffer, the viewport and its clearing; the drawing operations join it
// with the display.
//
// Callers: the screen layout (pane_viewport) and, later, the pane drawing,
// the redraw, the banner and the commands. Owns the framebuffer state.
#pragma once

#include <cstdint>
#include <vector>

namespace vt {

struct GfxState {
    std::int16_t width = 0;  // framebuffer size in pixels
    std::int16_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height colour numbers, row by row
    // The viewport in screen coordinates, inclusive, trimmed to the screen;
    // empty when left > right or top > bottom.
    std::int16_t clip_left = 0;
    std::int16_t clip_top = 0;
    std::int16_t clip_right = -1;
    std::int16_t clip_bottom = -1;
    std::int16_t origin_x = 0;  // the viewport's top-left corner, untrimmed
    std::int16_t origin_y = 0;
};

const GfxState& gfx_state();

// A black framebuffer of the size; the viewport is the whole screen.
void gfx_init(std::int16_t width, std::int16_t height);

// The colour number at a screen pixel; 0 outside the framebuffer.
std::uint8_t gfx_pixel(int x, int y);

// Clip region = the rectangle (corners inclusive, either order); origin = its top-left corner.
void gfx_set_viewport(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);

// 1: fills the viewport with colour 0; any other value: the whole screen.
void gfx_clear(std::int16_t area);

// No framebuffer (for tests).
void gfx_reset();

}  // namespace vt
