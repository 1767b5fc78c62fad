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
// legend. A command sets the stage back to 0. With shade set, stage 2 also
// clears the depth buffer over the main pane and stage 9 fills each polygon
// at its shade, nearest surface winning, so the order no longer matters and
// a picture half drawn is right where it is drawn; point mode draws points.
//
// A vertex record is usually named by several polygons in a row (the faces
// of a mesh around it): its projection, when it lies ahead of the observer
// and inside the clip window, is kept in a small table keyed by the
// record's address for the rest of the picture, and a polygon whose corners
// are all found there is drawn from them without its clip, which would
// leave it as it is. Any other polygon is clipped as always.
//
// Callers: run_loop. Reads and writes redraw_stage and current_polygon;
// reads the view flags, the pane state and the model; tells the key map when
// its banner has been written over (banner_forget). Owns the table of
// projected corners.
#pragma once

#include <cstdint>

namespace vt {

// Model polygons drawn in one pass of stage 9.
constexpr int redraw_polygons_per_pass = 9;

// Stage of a complete picture.
constexpr std::int16_t redraw_done = 12;

// Draws the slice of the current stage and moves the stage on; while side
// pictures are pending (side_panes_start), draws a slice of those instead.
void redraw_step();

// Whether the model's corners are projected once a picture and shared by
// the polygons that name them (on at start). The picture is the same byte
// for byte either way; off is for the tests and the benchmark.
void redraw_share_corners(bool on);

// Worker threads that fetch, clip and project the model's polygons ahead
// of stage 9 into a ring, which the loop then only rasterises in order,
// nine a pass, never waiting for them: the picture is the same byte for
// byte with any number of them. 0 (at start) draws without them. They take
// a snapshot of the transform at the start of the walk and only read the
// model; redraw_stop_workers stops them at once, before anything changes it.
// The program runs without them: handing each polygon across cores costs
// the loop about what making it ready costs (see the picture benchmark).
constexpr int redraw_workers_most = 16;
void redraw_set_workers(int count);
// Cancels the workers' work (they resume where the picture stands at the
// next slice); called before every command.
void redraw_stop_workers();

// Back to the state at program start (for tests).
void redraw_reset();

// The finish has written the model's name over the message strip: no banner
// is on show, so the next command shows its banner even when it repeats the
// last one. Defined by the key map (interaction/keymap.cpp), which owns the
// banner; the redraw calls it.
void banner_forget();

}  // namespace vt
