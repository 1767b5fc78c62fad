// Helpers shared by the mesh readers (STL, OBJ, PLY, glTF) of model/ only.
//
// A mesh reader works in two steps: a parse pass over a range of the file's
// bytes gives plain records (triangles of corner coordinates, or faces of
// vertex numbers into the vertices read so far), and a hand-over gives them,
// in the order of the file, to the store. The hand-over (mesh_) stages faces
// into the staging area and hands them to add_object in pieces, all with
// the object's index, so a mesh of any size keeps one colour. A piece is as
// large as the store builds in one go (lasting_run_most of records); the
// store shares the records of equal corners across pieces.
//
//   mesh_begin(file, &bytes);          // the file, for the counter, and its bytes
//   mesh_object(index);                // each object (a solid, a group, ...)
//   mesh_triangle(corners, offset);    // bare triangles (STL), or
//   mesh_face(numbers, count, vertices, vertex_count, offset);
//   mesh_end(size);                    // hands over what is staged, read to the end
//
// Offsets are the file positions reached, for the percent counter. Within a
// piece a vertex is staged once: by its bit pattern for bare triangles, by
// its number for faces. A face with a bad vertex (infinite or not a number)
// goes to the store as an object of its own, so the store drops that face
// alone. Triangles and quadrilaterals are staged as they are; larger faces
// are split by ear clipping; a face of fewer than three corners, or one that
// names a vertex not read, is dropped.
//
// State: one hand-over at a time (module state in mesh_stage.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/ear_clip.h"
#include "model/store.h"
#include "platform/file.h"
#include "shell/types.h"

namespace vt {

// The whole content of a file for a parse pass (platform/file.h): mapped
// when it is a file on disk, the bytes themselves for a file in memory, read
// whole from a pipe or a file that cannot be mapped. Bytes read whole count
// in the memory account while they are held; more than the account has left
// is the account's fatal out-of-memory error, or in a quiet load a refusal
// (false, nothing held).
bool file_bytes_take(File* file, FileView& out);

// Gives back what file_bytes_take holds.
void file_bytes_give(FileView& bytes);

// The bytes of a file for the time of a read, given back however it ends
// (a fatal end in the tests unwinds).
struct FileViewScope {
    FileView bytes;
    ~FileViewScope() { file_bytes_give(bytes); }
};

// The vertices of an indexed mesh (OBJ, PLY), in one block of the memory account.
struct MeshVertices {
    Vec3* data = nullptr;
    std::uint32_t count = 0;
    std::uint32_t capacity = 0;
};

// Thrown by mesh_vertices_reserve in a quiet load (a model loaded again
// beside the one on screen) whose vertices are not granted: the load is
// refused, and the reader that catches it returns.
struct MeshRefusal {};

// Room for at least room vertices in all, keeping those held; at least
// doubled when it grows. Not granted: the statistics of what was built and
// the fatal "Out of memory reading vertices", as the 3DS reader ends; in a
// quiet load the load is refused (MeshRefusal).
void mesh_vertices_reserve(MeshVertices& vertices, std::uint64_t room);

// Gives the block back.
void mesh_vertices_give(MeshVertices& vertices);

struct MeshVerticesScope {
    MeshVertices vertices;
    ~MeshVerticesScope() { mesh_vertices_give(vertices); }
};

// The file whose position the counter shows; bytes, when not null, are
// released as far as the pieces handed over have read them.
void mesh_begin(File* file, FileView* bytes);
void mesh_object(std::int16_t index);
void mesh_triangle(const float* corners, std::int64_t offset);
void mesh_face(const std::uint32_t* numbers, std::uint32_t count, const Vec3* vertices,
               std::uint32_t vertex_count, std::int64_t offset);
// Hands over what is staged, the file read to end_offset.
void mesh_end(std::int64_t end_offset);

// Hands over what is staged: a reader that reads in file pieces ends a
// staged object at every piece's end, on one thread as on many, so that
// the objects do not depend on the thread count.
void mesh_cut();

// A staged vertex by its bit pattern: the bits, and the object's serial
// number in the high half of held with the staged vertex in the low half.
struct MeshBitSlot {
    std::uint32_t bits[3];
    std::uint32_t held;
};

// Where faces are staged and what a staged object becomes: the model's
// staging area and add_object, or a piece's own area and its builder.
struct MeshStage {
    float* x = nullptr;
    float* y = nullptr;
    float* z = nullptr;
    StageFace* faces = nullptr;
    ModelBuilder* builder = nullptr;      // null: add_object
    std::vector<std::int64_t> positions;  // each built object's file position
    std::int16_t index = 1;
    std::uint32_t vertices = 0;  // staged in the current object
    std::uint32_t face_count = 0;
    std::uint32_t serial = 1;            // of the current object, 1 to 65535
    std::int64_t offset = 0;             // file position reached by what is staged
    std::vector<std::uint32_t> slots;    // staged vertices by number (faces)
    std::vector<std::uint32_t> source;   // the file's number of each staged vertex (faces)
    std::vector<MeshBitSlot> bit_slots;  // staged vertices by bit pattern (bare triangles)
    EarClipRoom room;
    std::vector<Vec3> outline;             // a large face's corners
    std::vector<std::uint32_t> triangles;  // its triangles
};

// A file piece staged and built on a worker, as the hand-over above would
// stage and add_object build it: one per worker slot, kept from piece to piece.
//
//   mesh_piece_begin(piece, index);                       // on the worker
//   mesh_piece_triangle(piece, corners, offset) or mesh_piece_face(...);
//   mesh_piece_object(piece, index);                      // an object starts
//   mesh_piece_end(piece);
//   if (!mesh_piece_commit(piece)) { ...mesh_triangle or mesh_face each...; mesh_cut(); }
struct MeshPiece {
    MeshStage stage;
    std::vector<float> x, y, z;
    std::vector<StageFace> faces;
    ModelBuilder builder;
};

void mesh_piece_begin(MeshPiece& piece, std::int16_t index);
void mesh_piece_triangle(MeshPiece& piece, const float* corners, std::int64_t offset);
void mesh_piece_face(MeshPiece& piece, const std::uint32_t* numbers, std::uint32_t count,
                     const Vec3* vertices, std::uint32_t vertex_count, std::int64_t offset);
void mesh_piece_end(MeshPiece& piece);
// Ends the staged object; what follows takes index (mesh_object's like).
void mesh_piece_object(MeshPiece& piece, std::int16_t index);

// On the loading thread, in file order: links the piece behind the model,
// stepping the percent counter for each of its objects; false, with nothing
// done, when linking would not give what add_object gives (the memory limit
// near, a build stopped): the caller then hands the piece over itself.
bool mesh_piece_commit(MeshPiece& piece);

// Gives back what the piece holds.
void mesh_piece_give(MeshPiece& piece);

// The next object index after index: past the largest 16-bit index it steps
// back by a multiple of 16, so that the colours run on in the same order.
std::int16_t mesh_next_index(std::int16_t index);

// Whether the file's Y axis is to be turned up (mesh_turn_up): its format's
// way (y_up for formats written Y-up), the other way under -u, and always
// under -y ("this file's Y is up"). -t names the axis on the console.
bool mesh_up_begin(bool y_up);

// Y-up to Z-up by a quarter turn about x, which never mirrors:
// (x, y, z) -> (x, -z, y). 0 - z keeps a zero positive.
inline Vec3 mesh_turn_up(const Vec3& p) {
    return Vec3{p.x, 0.0f - p.z, p.y};
}

// Whether the word [word, word + length) spells keyword (lower case) in any case.
bool word_is(const char* word, std::size_t length, const char* keyword);

// Whether c separates words: a blank, a tab, a line end or a form feed.
inline bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace vt
