// Writer of 3MF packages: the model XML of a description of objects, and
// zip archives of named parts made by libzip (deflated or stored), so that
// tests can also put together packages the model writer would not make.
//
// write_3mf_model writes each object as a mesh object (id = its place from
// 1, a quadrilateral as two triangles, vertex numbers from 0) and names each
// in a build item of no transform. write_3mf puts that part into a package
// with its content types and the relationship that names it.
//
// Callers: the tests (fixtures), tools/make_samples (samples, benchmark files).
// No state.
#pragma once

#include <string>
#include <vector>

#include "tools/writers/model_writers.h"

namespace vt {

struct ZipPart {
    std::string name;
    std::string bytes;
    bool deflate = true;
};

// The archive of the parts, in their order; empty when libzip fails.
Bytes write_zip(const std::vector<ZipPart>& parts);

// The model part's XML; unit, when not null, as the model's unit attribute.
std::string write_3mf_model(const WriterModel& model, const char* unit = nullptr);

// The content types and the package relationship naming root as the model part.
std::vector<ZipPart> package_parts_3mf(const std::string& root = "/3D/3dmodel.model");

Bytes write_3mf(const WriterModel& model);

}  // namespace vt
