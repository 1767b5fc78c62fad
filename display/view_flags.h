// The view flags and the stage of the progressive redraw.
//
// z_lock keeps the camera's up direction on the vertical, draw_points shows
// corners instead of outlines, draw_extra shows the box, axes and markers,
// sorted_order says the list was last sorted far-to-near, shade fills the
// main view's polygons at a brightness with hidden surfaces removed. redraw_stage (0 to
// 12) chooses the next slice of the main view; 0 rebuilds it from the start.
//
// Callers: written by the pane set-up (defaults) and the commands; read by
// the pane drawing, the redraw and the key map. Owns the view flags.
#pragma once

#include <cstdint>

namespace vt {

using RedrawStage = std::int16_t;

struct ViewFlags {
    std::int16_t z_lock = 0;
    std::int16_t draw_points = 0;
    std::int16_t draw_extra = 0;
    std::int16_t sorted_order = 0;
    std::int16_t shade = 0;  // off at start; the pane set-up leaves it
    RedrawStage redraw_stage = 0;
};

ViewFlags& view_flags();

// All zero, as at program start (for tests).
void view_flags_reset();

}  // namespace vt
