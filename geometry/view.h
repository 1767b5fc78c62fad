// The camera, the one current view transform and the one rotation matrix.
//
// A camera description (ViewParams) becomes the current ViewTransform with
// view_set; the center, the 2-D clip window and the depth offset are set
// apart, before or after it. Points then convert in place between world,
// view and screen coordinates:
//   world: the model's units, +Z up in every default camera;
//   view: origin at the observer, x along right, y along the negated up
//         (growing downwards), z along forward (positive ahead);
//   screen: pixels of the current pane from its top-left pixel, plus a
//         pseudo-depth that is affine in 1/(P + z), so that it can be
//         interpolated linearly on screen and inverted exactly.
// rotation_set builds a rotation about a unit axis; rotation_apply turns
// vectors with it.
//
// Stored values are 32-bit floats; sums and products are formed in double
// precision and rounded where they are stored.
//
// Degenerate input never yields a NaN or an infinity in the transform: a
// target on the observer looks along -Z, a zero up vector or one along the
// line of sight becomes the world's +Z made perpendicular to it (+Y when
// looking along Z), a perspective or scale of zero (or not a number) is
// taken as the smallest normal float, so the picture tends to its limit.
//
// Callers: the pane set-up (pane_select, pane_setup), the clipping, the
// polygon ordering, the drawing and the camera commands. The camera is
// written by the pane set-up and the commands.
#pragma once

#include "shell/types.h"

namespace vt {

// The main view's camera.
struct Camera {
    Vec3 location;          // where the camera stands
    Vec3 target;            // the point looked at
    Vec3 up;                // unit up direction of the picture
    float perspective = 0;  // P: the center of projection lies P behind the observer
    float scale = 0;        // pixels per world unit at the observer plane: abs(scale) / 20
    float rotateStep = 0;   // radians per rotate or roll command
    float turnStep = 0;     // radians per turn command
    float moveStep = 0;     // fraction of the camera-to-target distance per move command
};

// The camera description handed to view_set.
struct ViewParams {
    float perspective = 0;
    float scale = 0;
    Vec3 observer;
    Vec3 target;
    Vec3 up;
};

struct ViewTransform {
    Vec3 observer;
    Vec3 forward;  // unit, towards the target
    Vec3 up;       // unit; not made perpendicular to forward
    Vec3 right;    // unit, forward x up
    float perspective = 0;
    float perspectiveInverse = 0;
    float screenScale = 0;  // abs(scale / 20)
    float screenScaleInverse = 0;
    float zMinimum = 0;  // subtracted from every pseudo-depth
    float centerX = 0;   // where the view axis lands on screen
    float centerY = 0;
    float windowLeft = 0;  // the 2-D clip window, screen coordinates
    float windowTop = 0;
    float windowRight = 0;
    float windowBottom = 0;
};

// Row by row.
struct RotationMatrix {
    float m00 = 0, m01 = 0, m02 = 0;
    float m10 = 0, m11 = 0, m12 = 0;
    float m20 = 0, m21 = 0, m22 = 0;
};

// The main view's camera, one for the run.
Camera& camera();

const ViewTransform& view_transform();
// Puts back a transform taken from view_transform, whole.
void view_transform_restore(const ViewTransform& transform);
const RotationMatrix& rotation_matrix();

// Rebuilds observer, the three unit vectors, perspective and screen scale
// with their reciprocals. Center, window and zMinimum stay.
void view_set(ViewParams params);
void view_set_center(float x, float y);
void view_set_window(float left, float top, float right, float bottom);
void view_set_zmin(float z);

void world_to_view(Vec3& point);
// Projects a view point to screen x, y and pseudo-depth.
void view_to_screen(Vec3& point);
// The same two under the transform given (a snapshot for a picture).
void world_to_view(const ViewTransform& t, Vec3& point);
void view_to_screen(const ViewTransform& t, Vec3& point);
// The inverse of view_to_screen; on the observer's plane it takes the limit.
void screen_to_view(Vec3& point);
// The inverse of world_to_view when up is perpendicular to forward.
void view_to_world(Vec3& point);

// A right-hand rotation by angle radians about the unit axis.
void rotation_set(float angle, const Vec3& axis);
void rotation_apply(Vec3& vector);

// Scales v to unit length, the reciprocal of its length rounded to a float
// first. False, with v unchanged, when the length is zero or not finite.
bool view_unit(Vec3& v);

// The unit vector along the world's +Z made perpendicular to the unit
// direction; along +Y made perpendicular when the direction lies along Z.
Vec3 view_upright(const Vec3& direction);

// Camera, transform and matrix back to zero (for tests).
void view_reset();

}  // namespace vt
