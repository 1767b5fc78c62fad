// Helpers shared by the binary readers of model/ only: reading counted
// vertices and faces into the store's staging area, and skipping bytes.
//
// Callers: the loader and the POL, VOL, ZDF and AC readers.
#pragma once

#include <cstdint>

namespace vt {

struct File;

// Reads count vertices (x, y, z with read_f32) into the staging area. False
// when the file ends before the last one is complete; it stops reading there.
bool read_stage_vertices(File* file, std::uint32_t count);

// Reads count faces of four read_u16 vertex numbers into the staging area,
// each followed by padding bytes that are dropped. False when the file ends
// before the last one is complete; it stops reading there.
bool read_stage_faces(File* file, std::uint32_t count, int padding);

// Drops count bytes.
void skip_bytes(File* file, int count);

}  // namespace vt
