// Drawing the panes: the side views with the model, axes and borders.
//
// For now only the call point of the side-pane set-up exists; the pictures
// join it with the display.
//
// Callers: side_panes_setup (pane.h), once per side pane at start-up.
#pragma once

#include <cstdint>

namespace vt {

// Draws side pane 1, 2 or 3 once from camera, with the center and window
// that pane_setup left. Draws nothing yet.
void draw_side_pane(std::int16_t pane);

}  // namespace vt
