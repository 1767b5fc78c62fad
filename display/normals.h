// The surface normals of the shaded view: for every corner of the model's
// polygons, the direction of the surface there, so that a curved surface is
// lit smoothly across its polygons while the edges of a box stay sharp.
//
// The faces around a vertex fall into groups: two faces are in one group
// when one bends from the other by less than the crease angle, or through
// a chain of such faces. The faces around a vertex of a round surface form
// one group; the three sides at a box's corner three. A group's normal is
// the sum of its faces' normals, each weighted by its area, and a corner
// takes the normal of the group nearest its face's own. A face alone in its
// group (no neighbour within the crease, or a vertex of its own) keeps its
// own normal and is lit flat. Normals have no side: model files wind their
// faces either way, so a face turned over counts as the same plane (the
// shading squares the cosine, which has no sign either).
//
// The groups are made once per model, at the first shaded picture
// (normals_prepare), and kept until the model changes. Their memory is
// taken through the memory account; when it is not granted every face is
// lit flat.
//
// Callers: the shaded fill (display/shade.cpp). Reads the model; owns the
// groups and their vertex table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/store.h"
#include "shell/types.h"

namespace vt {

// Neighbouring faces bent by less than this share their normals.
constexpr float normals_crease_degrees = 50.0f;

// The identity of a corner's vertex, from the store: polygons that name the
// same vertex record share it.
using VertexKey = std::uintptr_t;
VertexKey normals_vertex_key(const PolygonRefs& polygon, int corner);

// The unit normal of the plane through the corners (count 3 or 4, any
// winding, by Newell's sums) and its length, twice the polygon's area;
// false (and no normal) for a polygon without area.
bool normals_face(int count, const Vec3* corners, Vec3& unit, float& area2);

// Makes the groups of the current model unless they are made already.
void normals_prepare();

// The normal (unit) at a corner: its vertex and its face's unit normal as
// normals_face gives it. False when the vertex has no group for that face
// (the model changed, or its memory was not granted): the face's own.
bool normals_corner(VertexKey vertex, const Vec3& face_unit, Vec3& normal);

// The colours 1 to 14 that enabled model polygons carry, bit c for colour c
// (valid after normals_prepare).
std::uint16_t normals_colors();

// Bytes the groups and their table hold; 0 before a model is prepared.
std::size_t normals_bytes();

// Forgets the groups (for tests, and at program start).
void normals_reset();

}  // namespace vt
