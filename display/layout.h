// The screen layout: which pane drawing goes into.
//
// pane_viewport makes a pane's rectangle (from the pane table) the graphics
// viewport and clears it on request. The mode choice and the computation of
// the rectangles join this module with the display.
//
// Callers: the pane set-up, and later the redraw, the banner and the
// commands. Reads the pane table; keeps no state.
#pragma once

#include <cstdint>

namespace vt {

// Pane 0 to 4 becomes the viewport; clear nonzero fills it with colour 0.
void pane_viewport(std::int16_t pane, std::int16_t clear);

}  // namespace vt
