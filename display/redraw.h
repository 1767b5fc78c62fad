// The progressive redraw of the main view.
//
// The main view is never drawn in one go: each pass of the interactive loop
// calls redraw_step once, which draws one small slice chosen by redraw_stage
// and moves the stage on. Stages: 0 nothing; 1 the camera into pane 0 and the
// side markers moved; 2 pane 0 cleared and the legend; 3 to 5 the axes; 6 the
// centre cross; 7 and 8 the far and near faces of the bounding box; 9 the
// model, a batch of polygons a pass (redraw_pass_polygons); 10 the near box faces again over the
// model; 11 the finish (legend, border, the model's name in the message strip); 12 the picture is
// complete and nothing more is drawn. Without draw_extra, stage 2 goes straight to 9 and stages 10
// and 11 leave out the box and the legend. A command sets the stage back to 0. With shade set,
// stage 2 also clears the depth buffer over the main pane and stage 9 fills each polygon at its
// shade, nearest surface winning, so the order no longer matters and a picture half drawn is right
// where it is drawn; point mode draws points.
//
// The side pictures, while they are pending (side_panes_start), draw a slice
// a pass beside the main pane's stages; the side markers of stage 1 wait
// until they are complete. The model polygons of a pass, the main pane's and
// the side pictures', are drawn together on every core (display/bands.h):
// the pictures, and the frames between keys, are the same byte for byte
// whatever the number of threads.
//
// Callers: run_loop. Reads and writes redraw_stage and current_polygon;
// reads the view flags, the pane state and the model; tells the key map when
// its banner has been written over (banner_forget).
#pragma once

#include <cstdint>

namespace vt {

// Model polygons drawn in one pass of stage 9 with workers drawing beside
// the loop: as many as all cores draw in a few tens of microseconds, so
// that the key tests between passes stay as frequent as the other stages
// make them.
constexpr int redraw_polygons_per_pass = 4096;
// The same with the loop drawing alone (no workers): a few, so that a key
// is read as soon as a few polygons take to draw.
constexpr int redraw_polygons_alone = 9;
// The pass of the threads drawing now: one of the two above.
int redraw_pass_polygons();

// Stage of a complete picture.
constexpr std::int16_t redraw_done = 12;

// Draws the slice of the current stage and moves the stage on, with a slice
// of the side pictures while they are pending (side_panes_start).
void redraw_step();

// Worker threads drawing beside the loop's (0: the loop alone), at most
// redraw_workers_most; until set, as display/bands.h chooses them.
constexpr int redraw_workers_most = 15;
void redraw_set_workers(int count);
// The workers the program would draw with if it chose now.
int redraw_default_workers();

// Back to the state at program start (for tests).
void redraw_reset();

// The finish has written the model's name over the message strip: no banner
// is on show, so the next command shows its banner even when it repeats the
// last one. Defined by the key map (interaction/keymap.cpp), which owns the
// banner; the redraw calls it.
void banner_forget();

}  // namespace vt
