// Reordering the display list, and the camera geometry built on the model centre.
//
// sort_polygons puts the model's polygons (the seventh onwards; the six box
// faces stay first, in their order) in descending order of their centre's
// distance from camera's location, so that a picture drawn in list order
// paints nearer polygons over farther ones; equal distances keep no order.
// scramble_polygons puts them in a random order from the program's own
// linear congruential source, seeded with 1 at start, so the first scramble
// of every run on the same model gives the same order. Both take a
// temporary order table with block_take and do nothing when it is refused.
//
// orbit_about_center turns a point about model_center with the rotation last
// set by rotation_set; camera_right gives the camera's right direction;
// plane_solve_x/y/z move one coordinate of a point onto the plane through
// camera's location with a given normal.
//
// Degenerate input: camera_right with no usable cross product (looking along
// up, or target on the location) gives the right vector of the upright
// picture (view_upright); a plane solver whose chosen normal component is 0
// (or whose result is not finite) leaves the point unchanged; an orbit whose
// rotation yields no direction leaves the point unchanged.
//
// Callers: the camera commands, the redraw, the pane drawing, the entry's
// start-up scramble under -f. Reads and reorders the model store (each sort's
// depths live in its order table only); reads camera and the rotation matrix.
#pragma once

#include "shell/types.h"

namespace vt {

void scramble_polygons();
void sort_polygons();

// Turns the point in place about model_center, keeping its distance.
void orbit_about_center(Vec3& point);

// The unit right direction of camera: forward x up.
void camera_right(Vec3& out);

// Sets q.x (q.y, q.z) so that q lies on the plane through camera's location with normal n.
void plane_solve_x(const Vec3& n, Vec3& q);
void plane_solve_y(const Vec3& n, Vec3& q);
void plane_solve_z(const Vec3& n, Vec3& q);

// The random source back to its seed 1 (for tests).
void ordering_reset();

}  // namespace vt
