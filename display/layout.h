// The graphics mode, the palette and the screen layout of the five panes.
//
// graphics_open chooses the mode from the options (-S 1024x768, -v 800x600,
// else 640x480), loads the palette, paints the brown background with its
// yellow frame and lays the panes out: pane 0 the main view (a square on the
// left, the whole width under -f), panes 1 to 3 the side views in the right
// column, pane 4 the message strip below them. pane_viewport makes a pane's
// rectangle the viewport, cleared on request. graphics_close goes back to the
// text mode. graphics_open_picture makes the same frame without showing it,
// for a picture written to a file.
//
// Callers: the entry point (open, close), the pane set-up, the redraw, the
// banner and the commands (pane_viewport). Owns screen_max_x and
// screen_max_y; writes the pane rectangles and the legend marker.
#pragma once

#include <cstdint>

namespace vt {

// Colour numbers of the palette, by what they show.
enum PaletteColor : std::int16_t {
    color_black = 0,
    color_light_red = 2,
    color_yellow = 3,
    color_light_green = 4,
    color_light_cyan = 5,
    color_light_blue = 6,
    color_brown = 12,
    color_dark_grey = 13,
    color_light_grey = 14,
    color_white = 15,
};

// The 16 colours, 0x00BBGGRR with intensities 0 to 63.
extern const std::uint32_t palette[16];

struct LayoutState {
    std::int16_t screen_max_x = 0;  // screen width and height minus 1
    std::int16_t screen_max_y = 0;
};

const LayoutState& layout_state();

// The mode, the palette, the background and frame, the panes.
void graphics_open();

// The same frame drawn without being shown (no window, no terminal): with
// size 0 the screen of the options laid out as graphics_open lays it out;
// else a square of size pixels that the main pane alone fills.
void graphics_open_picture(std::int16_t size);

// Back to the text mode.
void graphics_close();

// The five pane rectangles and the legend marker for the current screen size;
// clears the panes and shows "Starting ...".
void screen_layout();

// Pane 0 to 4 becomes the viewport; clear nonzero fills it with colour 0.
void pane_viewport(std::int16_t pane, std::int16_t clear);

// Back to the state at program start (for tests).
void layout_reset();

}  // namespace vt
