// Writers of glTF 2.0 files (.gltf and .glb) for tests and samples.
//
// Each object becomes a mesh of one triangle primitive (a quadrilateral
// (a, b, c, d) as (a, b, c) and (a, c, d)) of float positions and 32-bit
// indices, named by a node of its own; all of them in one buffer. The
// coordinates are written as given: a caller that means them to stand turns
// them to glTF's Y-up first.
//
// Callers: the unit tests (fixtures), tools/make_samples (sample models).
// No state.
#pragma once

#include <string>

#include "tools/writers/model_writers.h"

namespace vt {

struct GltfParts {
    std::string json;
    Bytes bin;  // the buffer the JSON's accessors read
};

// The JSON and its buffer; the buffer named by uri (empty: none, the
// binary chunk of a GLB).
GltfParts write_gltf_parts(const WriterModel& model, const std::string& uri);

// The base64 text of the bytes (with padding).
std::string base64_text(const Bytes& bytes);

// A .gltf file whose buffer is a data: URI.
std::string write_gltf_embedded(const WriterModel& model);

// A GLB file of the JSON and the binary chunk (none when bin is empty),
// each padded to four bytes as the format asks.
Bytes write_glb(const std::string& json, const Bytes& bin);

// (x, y, z) -> (x, z, -y): a Z-up model as a Y-up file holds it.
WriterModel as_y_up(WriterModel model);

}  // namespace vt
