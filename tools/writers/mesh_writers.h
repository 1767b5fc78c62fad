// Writers of the mesh formats: STL (binary and text), OBJ and PLY (text and
// both binary byte orders), made from the same description of objects as
// the other writers (model_writers.h).
//
// STL holds bare triangles, so a quadrilateral (a, b, c, d) becomes (a, b, c)
// and (a, c, d); text STL writes one solid per object, binary STL one mesh.
// OBJ writes one "o" object per object, its vertices and faces numbered
// across the file. PLY holds one mesh: every object's vertices and faces
// one after another, the faces as lists of int vertex numbers from 0.
//
// Callers: the unit tests (fixtures), tools/make_samples (sample models).
// No state.
#pragma once

#include <string>

#include "tools/writers/model_writers.h"

namespace vt {

Bytes write_stl_binary(const WriterModel& model);
std::string write_stl_text(const WriterModel& model);
std::string write_obj(const WriterModel& model);

enum class PlyEncoding { ascii, little, big };
Bytes write_ply(const WriterModel& model, PlyEncoding encoding);

}  // namespace vt
