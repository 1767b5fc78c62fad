// Polygon and segment clipping and projection under the current view transform.
//
// One generic Sutherland-Hodgman step, clip_plane, cuts a closed point list
// against one plane given as a pair of functions: an InsideTest (1 on the
// kept side; a point exactly on the plane is cut away) and a CutFunction
// (where an edge meets the plane). Five pairs exist: the front plane in view
// coordinates, then the left, right, top and bottom edges of the transform's
// clip window in screen coordinates.
//
// clip_polygon takes world points to clipped screen points (draw only when
// the count is 3 or more); clip_segment does the same for a line segment
// through a flattened triangle (a, b, a); unproject_polygon takes clipped
// screen points back to world coordinates.
//
// Capacity: a ClipPolygon and the working copy hold 15 points. A clip step
// whose result would need more (only a crossed, non-planar polygon can
// grow that far) drops the polygon: the count becomes 0. Nothing is ever
// written past the buffer; nothing is allocated.
//
// Callers: the pane drawing and the progressive redraw and its workers.
// Reads the current ViewTransform (view.h) or the one given; keeps no state.
#pragma once

#include <cstdint>

#include "shell/types.h"

namespace vt {
struct ViewTransform;
}

namespace vt {

constexpr std::int16_t clip_capacity = 15;

// Begins like PolygonCopy, so that a polygon is fetched, clipped and drawn in place.
struct ClipPolygon {
    std::int16_t count = 0;
    std::int16_t color = 0;  // never touched by the clipping
    Vec3 point[clip_capacity];
};

// 1 when the point lies on the kept side of the plane.
using InsideTest = std::int16_t (*)(const Vec3& point);
// Writes the point where the edge from a to b meets the plane.
using CutFunction = void (*)(const Vec3& a, const Vec3& b, Vec3& out);

// The five planes, in the order the polygon pipeline applies them.
std::int16_t clip_front_inside(const Vec3& point);
void clip_front_cut(const Vec3& a, const Vec3& b, Vec3& out);
std::int16_t clip_left_inside(const Vec3& point);
void clip_left_cut(const Vec3& a, const Vec3& b, Vec3& out);
std::int16_t clip_right_inside(const Vec3& point);
void clip_right_cut(const Vec3& a, const Vec3& b, Vec3& out);
std::int16_t clip_top_inside(const Vec3& point);
void clip_top_cut(const Vec3& a, const Vec3& b, Vec3& out);
std::int16_t clip_bottom_inside(const Vec3& point);
void clip_bottom_cut(const Vec3& a, const Vec3& b, Vec3& out);

// Clips the closed list of count points (at most 15) against one plane, in place.
void clip_plane(InsideTest inside, CutFunction cut, std::int16_t& count, Vec3* points);

// World points in; clipped screen points out. After a count of 2 or less
// the points hold intermediate values.
void clip_polygon(std::int16_t& count, Vec3* points);
// The same under the transform given: safe beside commands that change the
// current one, and on any thread.
void clip_polygon(const ViewTransform& view, std::int16_t& count, Vec3* points);

// World end points in; when visible is 1, the screen end points of the
// visible piece, a's end first.
void clip_segment(Vec3& a, Vec3& b, std::int16_t& visible);

// Screen points (x, y, pseudo-depth) back to world coordinates; no clipping.
void unproject_polygon(std::int16_t count, Vec3* points);

}  // namespace vt
