// Writers of model files: byte images of POL, VOL, ZDF and AC files in either
// byte order, and RAW and RAY text, made from a simple description of objects.
//
// A description holds objects, each with its vertices, its faces (four 1-based
// vertex numbers, the third equal to the fourth for a triangle) and its object
// index. The binary formats keep objects and faces as they are; AC, RAW and RAY
// hold bare triangles, so a quadrilateral (a, b, c, d) becomes the triangles
// (a, b, c) and (a, c, d). The put_ helpers append single fields, for files
// that the writers would not make (cut off, oversized counts).
//
// Callers: the unit tests (fixtures), tools/make_samples (sample models).
// No state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/types.h"

namespace vt {

struct WriterFace {
    std::uint16_t v[4] = {1, 2, 3, 3};
};

struct WriterObject {
    std::vector<Vec3> vertices;
    std::vector<WriterFace> faces;
    std::int16_t index = 1;
};

struct WriterModel {
    std::vector<WriterObject> objects;
};

using Bytes = std::vector<unsigned char>;

enum class ByteOrder { little, big };

void put_u8(Bytes& out, std::uint8_t value);
void put_u16(Bytes& out, std::uint16_t value, ByteOrder order);
void put_u32(Bytes& out, std::uint32_t value, ByteOrder order);
void put_f32(Bytes& out, float value, ByteOrder order);

// Binary files: 18-byte header (mark 1 at offset 2 for little-endian, else
// 0), then per object a 10-byte head, 12-byte vertices and 10-byte faces.
Bytes write_pol(const WriterModel& model, ByteOrder order);

// 31-byte header (first byte 11 for little-endian, else 0), 8-byte object
// heads, 8-byte faces.
Bytes write_vol(const WriterModel& model, ByteOrder order);

// 7-byte header (third byte 1 for little-endian, else 0), 16-byte object
// heads, 9-byte faces.
Bytes write_zdf(const WriterModel& model, ByteOrder order);

// A 45-byte header, then nine little-endian floats per triangle. The object
// indexes are not kept (every AC triangle has index 2).
Bytes write_ac(const WriterModel& model);

// RAW text: one triangle per line, nine numbers. Short separator lines before
// an object raise the index the reader counts, so ascending indexes of 1 and
// more come back as written; an object whose index is not above the one
// before gets a single separator.
std::string write_raw(const WriterModel& model);

// One RAW triangle line, with its line feed, appended to out.
void append_raw_triangle(std::string& out, const Vec3& a, const Vec3& b, const Vec3& c);

// RAY text: four header lines, then three corner lines per triangle, the
// coordinates as given (the reader mirrors y and raises z by one; it colours
// by height, so the indexes are not kept).
std::string write_ray(const WriterModel& model);

// Calls visit(a, b, c) for the triangles of each face of the object: one
// for (a, b, c, c), (a, b, c) and (a, c, d) for a quadrilateral.
template <typename Visit>
void for_each_triangle(const WriterObject& object, Visit visit) {
    for (const WriterFace& face : object.faces) {
        auto corner = [&](int k) -> const Vec3& { return object.vertices[face.v[k] - 1]; };
        visit(corner(0), corner(1), corner(2));
        if (face.v[2] != face.v[3]) visit(corner(0), corner(2), corner(3));
    }
}

// The shortest text that reads back as the same float, locale-free.
std::string float_text(float value);

}  // namespace vt
