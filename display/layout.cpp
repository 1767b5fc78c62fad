// The graphics mode, the palette and the pane layout.
#include "display/layout.h"

#include <string>

#include "display/gfx.h"
#include "display/pane_draw.h"
#include "display/shade.h"
#include "geometry/pane.h"
#include "platform/platform.h"
#include "shell/entry.h"
#include "shell/options.h"

namespace vt {

namespace {

// Set by graphics_open and graphics_open_picture before they paint, because screen_paint and
// screen_layout take no size and read it from here.
LayoutState state;

// Red lands in the lowest byte: rgb(42, 21, 0) gives 0x0000152A. The parts aren't masked, so each
// must fit in its byte.
constexpr std::uint32_t rgb(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return blue << 16 | green << 8 | red;
}

bool option_given(const char* letter) {
    std::int16_t present = 0;
    std::string argument;
    opt_lookup(letter, present, argument);
    return present != 0;
}

// Corners are inclusive screen coordinates. Only the table changes here; drawing moves to the pane
// once pane_viewport is called.
void set_rect(std::int16_t pane, int left, int top, int right, int bottom) {
    Pane& p = pane_state().pane_table[pane];
    p.left = static_cast<std::int16_t>(left);
    p.top = static_cast<std::int16_t>(top);
    p.right = static_cast<std::int16_t>(right);
    p.bottom = static_cast<std::int16_t>(bottom);
}

}  // namespace

// The order must match PaletteColor, since drawing passes those numbers: entry 12 is color_brown,
// rgb(42, 21, 0).
const std::uint32_t palette[16] = {
    rgb(0, 0, 0),    rgb(42, 0, 0),   rgb(63, 21, 21), rgb(63, 63, 21),
    rgb(21, 63, 21), rgb(21, 63, 63), rgb(21, 21, 63), rgb(63, 21, 63),
    rgb(0, 42, 0),   rgb(0, 42, 42),  rgb(0, 0, 42),   rgb(42, 0, 42),
    rgb(42, 21, 0),  rgb(21, 21, 21), rgb(42, 42, 42), rgb(63, 63, 63),
};

const LayoutState& layout_state() {
    return state;
}

void layout_reset() {
    state = LayoutState{};
}

namespace {

// The screen size of the options: -S 1024x768, else -v 800x600, else 640x480.
std::int16_t mode_of_options(int& width, int& height) {
    // Tested before -v, so -S wins when both are given.
    if (option_given("S")) {
        width = 1024;
        height = 768;
        return gfx_mode_1024;
    }
    if (option_given("v")) {
        width = 800;
        height = 600;
        return gfx_mode_800;
    }
    width = 640;
    height = 480;
    return gfx_mode_640;
}

// The palettes and the ground of a new frame.
void frame_colors() {
    // Runs after gfx_set_mode or gfx_init, as the ground colours last only until the next mode.
    gfx_remap_palette(palette);
    shade_palette();
    // The panes' black and the brown between them give way to what is drawn
    // where the picture is shown smaller.
    gfx_set_ground(color_black, color_brown);
}

// The brown background with its yellow frame, and the panes.
void screen_paint() {
    // Needs the viewport still to be the whole screen. The fill comes before the border, which it
    // would otherwise cover, and screen_layout comes last because it moves the viewport.
    gfx_set_color(color_brown);
    gfx_rectangle(gfx_fill, 0, 0, state.screen_max_x, state.screen_max_y);
    gfx_set_color(color_yellow);
    gfx_rectangle(gfx_border, 0, 0, state.screen_max_x, state.screen_max_y);
    screen_layout();
}

}  // namespace

void graphics_open() {
    int width = 0, height = 0;
    const std::int16_t mode = mode_of_options(width, height);
    const std::string title = "Varnetide - " + viewer_options().model_path;
    video_title(title.c_str());
    gfx_set_mode(mode);
    state.screen_max_x = static_cast<std::int16_t>(width - 1);
    state.screen_max_y = static_cast<std::int16_t>(height - 1);
    frame_colors();
    screen_paint();
}

void graphics_open_picture(std::int16_t size) {
    int width = 0, height = 0;
    // A negative size counts as 0 and takes the screen of the options.
    if (size > 0) {
        width = height = size;
    } else {
        mode_of_options(width, height);
    }
    gfx_init(static_cast<std::int16_t>(width), static_cast<std::int16_t>(height));
    state.screen_max_x = static_cast<std::int16_t>(width - 1);
    state.screen_max_y = static_cast<std::int16_t>(height - 1);
    frame_colors();
    if (size <= 0) {
        screen_paint();
        return;
    }
    // The main pane alone fills the square; the other panes are empty.
    for (std::int16_t pane = 0; pane < pane_count; ++pane)
        set_rect(pane, 0, 0, 0, 0);
    set_rect(0, 0, 0, width - 1, height - 1);
    pane_viewport(0, 1);
}

void graphics_close() {
    gfx_set_mode(gfx_mode_text);
}

void screen_layout() {
    const int x = state.screen_max_x;
    const int y = state.screen_max_y;
    // A square as high as the screen allows: with y = 479 it runs from 5 to 474 both ways, 470
    // pixels a side.
    set_rect(0, 5, 5, y - 5, y - 5);

    PaneDrawState& draw = pane_draw_state();
    const int legend[marker_kinds][2] = {
        {50, y - 50}, {25, y - 25}, {35, y - 35}, {25, y - 45}, {45, y - 25}};
    for (int kind = 0; kind < marker_kinds; ++kind) {
        draw.marker_x[kind][0] = static_cast<std::int16_t>(legend[kind][0]);
        draw.marker_y[kind][0] = static_cast<std::int16_t>(legend[kind][1]);
    }

    // The main pane is widened over the right column; the rectangles of panes 1 to 4 are left as
    // they were and not cleared.
    if (viewer_options().main_view_first) {
        pane_state().pane_table[0].right = static_cast<std::int16_t>(x - 5);
        pane_viewport(0, 1);
    } else {
        // Side pane height, from the column's width. At 640 x 480, d = 634 - 479 = 155: pane 1
        // covers rows 5 to 155, pane 2 160 to 315, pane 3 320 to 456, and the strip 461 to 474.
        const int d = (x - 5) - y;
        // The strip holds one text line: 12.5 pixels above the bottom edge.
        const int t = static_cast<int>((y - 5) - 12.5);
        set_rect(1, y, 5, x - 5, d);
        set_rect(2, y, d + 5, x - 5, 2 * d + 5);
        set_rect(4, y, t, x - 5, y - 5);
        set_rect(3, y, 2 * d + 10, x - 5, t - 5);
        for (std::int16_t pane = 0; pane < pane_count; ++pane)
            pane_viewport(pane, 1);
    }
    // The text goes into the last viewport set: the strip, pane 4, after the loop, or the main
    // pane when it stands alone.
    gfx_set_color(color_white);
    gfx_move_to(3, 3);
    gfx_text("Starting ...");
    video_strip_text("Starting ...");
}

void pane_viewport(std::int16_t pane, std::int16_t clear) {
    // A bad number leaves the previous viewport in force and clears nothing.
    if (pane < 0 || pane >= pane_count) return;
    const Pane& p = pane_state().pane_table[pane];
    gfx_set_viewport(p.left, p.top, p.right, p.bottom);
    // Must follow gfx_set_viewport, since area 1 clears whatever viewport is current.
    if (clear != 0) gfx_clear(1);
}

}  // namespace vt
