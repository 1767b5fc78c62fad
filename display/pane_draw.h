// Drawing into the panes: the primitives that turn clipped, projected
// polygons and segments into pixels, the start-up pictures of the side
// panes, and the camera markers with their view traces.
//
// A projected polygon arrives as the points of a ClipPolygon in the current
// pane's pixel coordinates (floats); every primitive truncates them towards
// zero. The side panes are drawn once; afterwards only the markers of the
// main camera change in them, drawn and erased with exclusive-or so that the
// pictures below stay intact. A marker is a ring at the camera's location, a
// dot where one forward move leads, and three lines: to the target (green),
// along up (cyan) and along right (blue). The view trace is the piece of the
// plane through the camera that holds the line of sight, cut to the model's
// extent and to what the main view sees.
//
// Callers: the side-pane set-up (draw_side_pane), the redraw, the commands
// (erase_side_markers). Owns the marker table, the stored view traces and
// side_markers_none; reads the model, the camera, the pane state and the
// view flags.
#pragma once

#include <cstdint>

#include "geometry/clip.h"

namespace vt {

struct BandLayer;

// Point kinds of the marker table.
enum MarkerKind : std::int16_t {
    marker_target = 0,
    marker_location = 1,
    marker_step = 2,
    marker_up = 3,
    marker_right = 4,
    marker_kinds = 5,
};

struct PaneDrawState {
    // By point kind, then by pane 0 to 3 (entry 0 is the fixed legend of the
    // main pane); pixel coordinates of the pane's viewport.
    std::int16_t marker_x[marker_kinds][4] = {};
    std::int16_t marker_y[marker_kinds][4] = {};
    // The trace last drawn in side pane 1 to 3, in that pane's pixels.
    ClipPolygon view_trace[4];
    // 1 until the first update_side_markers: nothing on screen to erase.
    std::int16_t side_markers_none = 1;
};

PaneDrawState& pane_draw_state();

// Outlines the polygon when its winding on screen matches sign (+1 faces
// turned towards the viewer, -1 those turned away); edge-on for either.
void draw_box_face(float sign, std::int16_t count, std::int16_t color, const Vec3* points);

// A model polygon: filled black first while the order is sorted, then outlined.
void draw_polygon(std::int16_t count, std::int16_t color, const Vec3* points);

// The outline only.
void draw_outline(std::int16_t count, std::int16_t color, const Vec3* points);

// One pixel at the first point.
void draw_point(std::int16_t color, const Vec3* points);

// A line from a to b; the pen then waits at b - (3, 3) for a label.
void draw_axis_line(std::int16_t color, const Vec3& a, const Vec3& b);

// The yellow border on the outermost pixels of the pane last selected.
void draw_pane_border();

// current_polygon on the model's first polygon, six links after the box.
void start_model_walk();

// The start-up picture of the side pane whose viewport and camera are current:
// every fourth model polygon, the axes and the border.
void draw_side_pane();

// The same pictures drawn a slice at a time by the loop. side_pane_queue
// keeps the transform, size and viewport of side pane 1 to 3 right after its
// set-up (its camera current) for a picture to be drawn later; the panes are
// drawn in the order queued. A slice is the next side_polygons_per_pass
// polygons of the first picture still pending: side_panes_layer gives them
// as a layer for bands_draw (false when nothing is pending), to be drawn
// beside the main pane's, and side_panes_drawn, after the layer was drawn,
// adds the picture's axes and border once its polygons are all drawn. Both
// leave the transform, the pane sizes, the viewport and the polygon walk as
// they found them. side_panes_step draws one slice alone; side_panes_finish
// draws what is pending at once; side_panes_cancel forgets it.
constexpr int side_polygons_per_pass = 4096;
void side_pane_queue(std::int16_t pane);
bool side_panes_pending();
bool side_panes_layer(BandLayer& layer);
void side_panes_drawn();
void side_panes_step();
void side_panes_finish();
void side_panes_cancel();

// The marker of pane 0 to 3 from the marker table.
void draw_camera_marker(std::int16_t pane);

// Computes, stores and draws the view trace of side pane 1 to 3.
void update_view_trace(std::int16_t pane);

// Draws the stored view trace of side pane 1 to 3 again.
void draw_view_trace(std::int16_t pane);

// Exclusive-or redraw of the markers and traces of panes 1 to 3: shown ones
// disappear, hidden ones come back. Nothing while none was ever drawn.
void erase_side_markers();

// Erases the old markers and traces of panes 1 to 3 and draws new ones for
// the current camera; nothing under -f.
void update_side_markers();

// Back to the state at program start (for tests).
void pane_draw_reset();

}  // namespace vt
