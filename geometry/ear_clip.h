// Splitting a polygon of many corners into triangles by ear clipping.
//
// The polygon's corners are taken in order as a closed outline in space. It
// is projected onto the plane that its normal (Newell's sum) faces most, and
// triangles are cut off at its corners one by one: a corner is cut off (an
// ear) when it turns the same way as the outline and no other corner lies in
// the triangle it makes with its neighbours. For a simple polygon, concave or
// not, the triangles cover it without overlap. A polygon that is not simple
// (crossed, collinear, with corners repeated) still gives count - 2
// triangles of its corners; then where no ear is left the next corner is cut
// off all the same, and work beyond a budget ends in a fan over what is left,
// so no input runs long.
//
// Callers: the mesh readers (faces of more than four corners). No state; the
// caller owns the working room.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/types.h"

namespace vt {

// Working room of ear_clip, kept by the caller from call to call so that its
// vectors grow only to the largest polygon met.
struct EarClipRoom {
    std::vector<double> u;
    std::vector<double> v;
    std::vector<std::uint32_t> next;
    std::vector<std::uint32_t> previous;
};

// Writes count - 2 triangles as corner numbers (0 to count - 1, three per
// triangle) into triangles and returns their count; 0 when count < 3.
// Each triangle keeps the outline's turning direction.
std::uint32_t ear_clip(const Vec3* corners, std::uint32_t count, std::uint32_t* triangles,
                       EarClipRoom& room);

}  // namespace vt
