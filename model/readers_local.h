// Helpers shared by the binary readers of model/ only: reading counted
// vertices and faces into the store's staging area, and skipping bytes.
//
// Callers: the loader and the POL, VOL, ZDF and AC readers.
#pragma once

#include <cstddef>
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

// The layout of a binary format of objects one after another: a header, then
// per object a head with its counts, its vertices (x, y, z, 12 bytes) and its
// faces (four 16-bit vertex numbers and padding bytes).
struct ObjectFormat {
    std::size_t header = 0;           // bytes before the first object
    std::size_t mark_at = 0;          // the header byte that selects the byte order
    int little_mark = -1;             // its value for least significant first; -1: always
    std::size_t head = 0;             // bytes of an object's head
    std::size_t head_needed = 0;      // bytes of it the file must hold for one more object
    std::size_t vertex_count_at = 0;  // offsets in the head
    std::size_t face_count_at = 0;
    std::size_t index_at = 0;
    std::size_t face_padding = 0;
    std::uint16_t largest_count = 65535;  // a count above it ends the file
    bool bare_triangles = false;          // no heads: three vertices and the staged face each
    std::int16_t triangle_index = 0;
};

// Reads the file on every core into the same objects, in the same order,
// the stream road gives: an object cut off by the end of the file is dropped,
// a head of too large counts ends the file (traced under -t). False, with
// nothing read, on one thread or when the file is too small to pay or cannot
// be viewed: the caller reads the stream then.
bool read_objects_pieces(File* file, const ObjectFormat& format);

}  // namespace vt
