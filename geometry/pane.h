// Pane set-up: each pane's default camera and fitted scale, and the pane records.
//
// Every one of panes 0 to 3 gets a camera derived from the model's bounding
// box alone: pane 0 is the main view (placed by main_view_mode: 0 the
// perspective view from location_factors, 1 from above, 2 from +X, 3 from
// +Y), panes 1 to 3 the side views from above, from +X and from +Y. The scale
// is fitted so that the box fills the middle half of the pane, then doubled.
// pane_store keeps camera in a pane's record; pane_select loads a record back
// into the view transform before the pane is drawn.
//
// Start-up: side_panes_setup, then pane_setup(0). Before drawing the main
// pane: pane_store(0), pane_select(0). Before drawing over a side pane:
// pane_select(i).
//
// Degenerate input: location_factors of zero length or not finite place the
// main view as the default factors do; factors along Z stand the picture
// upright with +Y made perpendicular to the view direction; a box without
// extent (or without a finite one) is measured as a box of radius 1.
//
// Reads the model store (the first and sixth box polygons, model_center) and
// the viewer options; writes camera, the view transform, the view flags and
// the pane state; clears the pane through pane_viewport.
//
// Callers: the start-up (side_panes_setup, pane_setup), the redraw, the
// pane drawing and the layout (pane_store, pane_select, the pane records),
// the commands and the output files (the panes' cameras). Owns the pane state.
#pragma once

#include <cstdint>

#include "shell/types.h"

namespace vt {

constexpr std::int16_t pane_count = 5;

struct Pane {
    std::int16_t left = 0;  // inclusive screen rectangle, written by the layout
    std::int16_t top = 0;
    std::int16_t right = 0;
    std::int16_t bottom = 0;
    Vec3 observer;
    Vec3 target;
    Vec3 up;
    float perspective = 0;
    float scale = 0;
    float centerX = 0;  // half the pane's width and height
    float centerY = 0;
    float windowRight = 0;  // width + 1 and height + 1
    float windowBottom = 0;
};

struct PaneState {
    Pane pane_table[pane_count];
    std::int16_t pane_width = 0;  // of the pane last set up or selected
    std::int16_t pane_height = 0;
    std::int16_t pane_half_width = 0;  // written only by pane_setup
    std::int16_t pane_half_height = 0;
    std::int16_t main_view_mode = 0;  // 0 perspective, 1 from +Z, 2 from +X, 3 from +Y
    float model_radius = 0;           // half the largest extent of the box
    float marker_size = 0;            // 0.2 * model_radius
};

PaneState& pane_state();

// Clears pane 0..3, places its default camera into camera, fits the scale, stores the pane.
void pane_setup(std::int16_t pane);

// camera and the current pane size values into the pane's record.
void pane_store(std::int16_t pane);

// The pane's record into the view transform; sets pane_width and pane_height.
void pane_select(std::int16_t pane);

// Sets up and draws panes 1, 2 and 3 once, with a 5 % margin; nothing under main_view_first.
void side_panes_setup();

// The same set-up with the pictures left to the loop: each side pane's
// camera and transform are kept and the pane is drawn later a slice at a
// time (side_panes_step), so that keys are read while a large model draws.
// The picture is the same byte for byte.
void side_panes_start();

// Back to the state at program start (for tests).
void pane_reset();

}  // namespace vt
