// A large test model: a torus written as a 3DS file, for the picture tests
// and the picture benchmark.
#pragma once

namespace vt {

// A torus (radii 3 and 1) of about count triangles in 16 meshes or more, so
// that no mesh has more than 62,500 faces; false when the file could not be
// written.
bool write_torus(long count, const char* path);

}  // namespace vt
