// The 3DS writer: byte images of 3DS files from a simple description, for
// test fixtures, benchmarks and sample files.
//
// write_3ds_image lays out a whole file: the main chunk 0x4D4D, the editor
// data 0x3D3D, one named object 0x4000 per object with its triangle meshes
// 0x4100 (vertex list 0x4110, face list 0x4120 with flags), and on request
// chunks that a reader must skip (version, material, light, camera, mesh
// matrix, smoothing groups, keyframer). The chunk functions below build the
// same pieces one by one, so a test can put together a file of any shape,
// and every chunk's place is recorded so that a test can patch its head to
// make a damaged file.
//
// Callers: tests, benchmarks, tools. No state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/types.h"

namespace vt {

struct Face3ds {
    std::uint16_t i = 0, j = 0, k = 0;  // 0-based vertex numbers
    std::uint16_t flags = 7;            // edge visibility bits
};

struct Mesh3ds {
    std::vector<Vec3> vertices;
    std::vector<Face3ds> faces;
    bool has_vertex_list = true;  // false leaves out the 0x4110 chunk
    bool has_face_list = true;    // false leaves out the 0x4120 chunk
    bool with_extras = false;  // a mesh matrix before the lists, a smoothing group after the faces
};

enum class ObjectKind3ds : std::uint8_t { meshes, light, camera };

struct Object3ds {
    std::string name;
    ObjectKind3ds kind = ObjectKind3ds::meshes;
    std::vector<Mesh3ds> meshes;  // for kind meshes
};

struct Model3ds {
    std::vector<Object3ds> objects;
    bool with_extras = false;  // version chunks, a material before the objects, a keyframer
};

// Where a chunk lies in an image: its head starts at offset; the length is at offset + 2.
struct ChunkPlace3ds {
    std::uint16_t id = 0;
    std::size_t offset = 0;
};

struct Image3ds {
    std::vector<unsigned char> bytes;
    std::vector<ChunkPlace3ds> chunks;  // in the order they were opened
};

// The whole file for the description.
Image3ds write_3ds_image(const Model3ds& model);

// Writes the image of the description to a file (a plain Linux path). False on failure.
bool write_3ds_file(const std::string& path, const Model3ds& model);

// Appends a chunk head with a length to be fixed by chunk_3ds_close; returns its offset.
std::size_t chunk_3ds_open(Image3ds& image, std::uint16_t id);

// Sets the length of the chunk opened at offset to reach the current end of the image.
void chunk_3ds_close(Image3ds& image, std::size_t offset);

void put_3ds_u16(Image3ds& image, std::uint16_t value);
void put_3ds_u32(Image3ds& image, std::uint32_t value);
void put_3ds_f32(Image3ds& image, float value);

// Writes a 32-bit value at an offset of the image (to patch a length).
void patch_3ds_u32(Image3ds& image, std::size_t offset, std::uint32_t value);

// The offset of the nth chunk (0 for the first) with the id, or SIZE_MAX.
std::size_t chunk_3ds_offset(const Image3ds& image, std::uint16_t id, std::size_t nth = 0);

// The pieces write_3ds_image is made of, each a complete chunk.
void write_3ds_vertex_list(Image3ds& image, const std::vector<Vec3>& vertices);
void write_3ds_face_list(Image3ds& image, const std::vector<Face3ds>& faces, bool with_extras);
void write_3ds_mesh(Image3ds& image, const Mesh3ds& mesh);
void write_3ds_object(Image3ds& image, const Object3ds& object);

// A chunk of the id with the given body bytes, which a reader skips whole.
void write_3ds_opaque(Image3ds& image, std::uint16_t id, const std::string& body);

}  // namespace vt
