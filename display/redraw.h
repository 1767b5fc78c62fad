// The progressive redraw of the main view.
//
// The main view is never drawn in one go: each pass of the interactive loop
// calls redraw_step once, which draws one small slice chosen by redraw_stage
// and moves the stage on. Stages: 0 nothing; 1 the camera into pane 0 and the
// side markers moved; 2 pane 0 cleared and the legend; 3 to 5 the axes; 6 the
// centre cross; 7 and 8 the far and near faces of the bounding box; 9 the
// model, nine polygons a pass; 10 the near box faces again over the model;
// 11 the finish (legend, border, the model's name in the message strip);
// 12 the picture is complete and nothing more is drawn. Without draw_extra,
// stage 2 goes straight to 9 and stages 10 and 11 leave out the box and the
// legend. A command sets the stage back to 0.
//
// Callers: run_loop. Reads and writes redraw_stage and current_polygon;
// reads the view flags, the pane state and the model; tells the key map when
// its banner has been written over (banner_forget).
#pragma once

#include <cstdint>

namespace vt {

// Model polygons drawn in one pass of stage 9.
constexpr int redraw_polygons_per_pass = 9;

// Stage of a complete picture.
constexpr std::int16_t redraw_done = 12;

// Draws the slice of the current stage and moves the stage on.
void redraw_step();

// The finish has written the model's name over the message strip: no banner
// is on show, so the next command shows its banner even when it repeats the
// last one. Defined by the key map (interaction/keymap.cpp), which owns the
// banner; the redraw calls it.
void banner_forget();

}  // namespace vt
