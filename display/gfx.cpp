// The framebuffer, its viewport and its clearing.
#include "display/gfx.h"

#include <algorithm>

namespace vt {

namespace {

GfxState state;

void fill(int left, int top, int right, int bottom, std::uint8_t color) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, state.width - 1);
    bottom = std::min(bottom, state.height - 1);
    if (left > right) return;
    for (int y = top; y <= bottom; ++y) {
        std::uint8_t* row = state.pixels.data() + static_cast<std::size_t>(y) * state.width;
        std::fill(row + left, row + right + 1, color);
    }
}

}  // namespace

const GfxState& gfx_state() {
    return state;
}

void gfx_reset() {
    state = GfxState{};
}

void gfx_init(std::int16_t width, std::int16_t height) {
    state = GfxState{};
    state.width = std::max<std::int16_t>(width, 0);
    state.height = std::max<std::int16_t>(height, 0);
    state.pixels.assign(static_cast<std::size_t>(state.width) * state.height, 0);
    state.clip_right = static_cast<std::int16_t>(state.width - 1);
    state.clip_bottom = static_cast<std::int16_t>(state.height - 1);
}

std::uint8_t gfx_pixel(int x, int y) {
    if (x < 0 || y < 0 || x >= state.width || y >= state.height) return 0;
    return state.pixels[static_cast<std::size_t>(y) * state.width + x];
}

void gfx_set_viewport(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    const std::int16_t left = std::min(x1, x2);
    const std::int16_t top = std::min(y1, y2);
    const std::int16_t right = std::max(x1, x2);
    const std::int16_t bottom = std::max(y1, y2);
    state.origin_x = left;
    state.origin_y = top;
    state.clip_left = std::max<std::int16_t>(left, 0);
    state.clip_top = std::max<std::int16_t>(top, 0);
    state.clip_right = std::min<std::int16_t>(right, static_cast<std::int16_t>(state.width - 1));
    state.clip_bottom = std::min<std::int16_t>(bottom, static_cast<std::int16_t>(state.height - 1));
}

void gfx_clear(std::int16_t area) {
    switch (area) {
        case 1:
            fill(state.clip_left, state.clip_top, state.clip_right, state.clip_bottom, 0);
            break;
        default:
            fill(0, 0, state.width - 1, state.height - 1, 0);
            break;
    }
}

// Placeholders until the drawing operations land.
std::int16_t gfx_set_mode(std::int16_t mode) {
    switch (mode) {
        case gfx_mode_640:
            gfx_init(640, 480);
            break;
        case gfx_mode_800:
            gfx_init(800, 600);
            break;
        case gfx_mode_1024:
            gfx_init(1024, 768);
            break;
        case gfx_mode_text:
            gfx_reset();
            video_mode(nullptr);
            return 1;
        default:
            return 0;
    }
    state.mode = mode;
    state.frame.pixels = state.pixels.data();
    state.frame.width = state.width;
    state.frame.height = state.height;
    video_mode(&state.frame);
    return 1;
}
void gfx_remap_palette(const std::uint32_t colors[16]) {
    (void)colors;
}
void gfx_set_color(std::int16_t color) {
    state.color = static_cast<std::uint8_t>(color & 15);
}
void gfx_set_plot_action(std::int16_t action) {
    state.action = action;
}
void gfx_move_to(std::int16_t x, std::int16_t y) {
    state.pen_x = x;
    state.pen_y = y;
}
void gfx_line_to(std::int16_t x, std::int16_t y) {
    state.pen_x = x;
    state.pen_y = y;
}
void gfx_polygon(std::int16_t, std::int16_t, const GfxPoint*) {}
void gfx_rectangle(std::int16_t, std::int16_t, std::int16_t, std::int16_t, std::int16_t) {}
void gfx_ellipse(std::int16_t, std::int16_t, std::int16_t, std::int16_t, std::int16_t) {}
void gfx_text(const char* text) {
    (void)text;
}
const std::uint8_t* gfx_glyph(std::uint8_t) {
    static const std::uint8_t blank[8] = {};
    return blank;
}

}  // namespace vt
