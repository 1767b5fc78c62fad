// Writers of STL, OBJ and PLY files for tests and samples.
#include "tools/writers/mesh_writers.h"

#include <cstring>

namespace vt {

namespace {

// Writes a model's objects as STL, OBJ or PLY, built up in memory and returned whole. The STL
// writers take bare triangles from for_each_triangle and compute a normal for each as the cross
// product of two edges, whose length is twice the triangle's area. OBJ and PLY keep shared
// vertices and quadrilaterals, so they use corners_of and shift the face numbers by a running
// base, because an object's faces count its own vertices from 1. Binary STL and PLY state their
// totals ahead of the data, so these are counted first.
Vec3 normal_of(const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 u{b.x - a.x, b.y - a.y, b.z - a.z};
    const Vec3 v{c.x - a.x, c.y - a.y, c.z - a.z};
    return Vec3{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

void append_point(std::string& out, const Vec3& p) {
    out += float_text(p.x);
    out += ' ';
    out += float_text(p.y);
    out += ' ';
    out += float_text(p.z);
}

// A triangle is stored with its third corner repeated. Without this test OBJ and PLY would hold
// four-cornered faces with a doubled corner.
int corners_of(const WriterFace& face) {
    return face.v[2] == face.v[3] ? 3 : 4;
}

}  // namespace

Bytes write_stl_binary(const WriterModel& model) {
    const char head[] = "binary STL of the Varnetide sample writer";
    // The header is exactly 80 bytes, filled up with spaces; the copy leaves out the text's
    // closing zero. It must not begin with "solid", the word by which readers tell text STL.
    Bytes out(80, ' ');
    std::memcpy(out.data(), head, sizeof head - 1);
    std::uint32_t count = 0;
    // A first pass for the count alone, since one quadrilateral gives two triangles and the number
    // of faces would not do.
    for (const WriterObject& object : model.objects)
        for_each_triangle(object, [&](const Vec3&, const Vec3&, const Vec3&) { ++count; });
    put_u32(out, count, ByteOrder::little);
    for (const WriterObject& object : model.objects) {
        for_each_triangle(object, [&](const Vec3& a, const Vec3& b, const Vec3& c) {
            const Vec3 n = normal_of(a, b, c);
            // The normal goes first, then the corners: 12 floats and the 16-bit attribute count
            // make 50 bytes per triangle.
            for (const Vec3* p : {&n, &a, &b, &c}) {
                put_f32(out, p->x, ByteOrder::little);
                put_f32(out, p->y, ByteOrder::little);
                put_f32(out, p->z, ByteOrder::little);
            }
            put_u16(out, 0, ByteOrder::little);
        });
    }
    return out;
}

std::string write_stl_text(const WriterModel& model) {
    std::string out;
    int number = 0;
    for (const WriterObject& object : model.objects) {
        const std::string name = "object" + std::to_string(++number);
        out += "solid " + name + "\n";
        for_each_triangle(object, [&](const Vec3& a, const Vec3& b, const Vec3& c) {
            out += "  facet normal ";
            // The normal follows the right-hand rule: corners (0, 0, 0), (1, 0, 0) and (0, 1, 0)
            // give (0, 0, 1).
            append_point(out, normal_of(a, b, c));
            out += "\n    outer loop\n";
            for (const Vec3* p : {&a, &b, &c}) {
                out += "      vertex ";
                append_point(out, *p);
                out += '\n';
            }
            out += "    endloop\n  endfacet\n";
        });
        out += "endsolid " + name + "\n";
    }
    return out;
}

std::string write_obj(const WriterModel& model) {
    std::string out = "# OBJ of the Varnetide sample writer\n";
    // The number of vertices in the objects already written. OBJ counts from 1 as the faces do, so
    // the sum needs no correction: after a box of 8 vertices, the next object's vertex 1 becomes
    // 9.
    std::size_t base = 0;
    int number = 0;
    for (const WriterObject& object : model.objects) {
        out += "o object" + std::to_string(++number) + "\n";
        for (const Vec3& v : object.vertices) {
            out += "v ";
            append_point(out, v);
            out += '\n';
        }
        for (const WriterFace& face : object.faces) {
            out += 'f';
            for (int k = 0; k < corners_of(face); ++k)
                out += ' ' + std::to_string(base + face.v[k]);
            out += '\n';
        }
        // Moved on only after the object's faces are written, as they still need the old value.
        base += object.vertices.size();
    }
    return out;
}

Bytes write_ply(const WriterModel& model, PlyEncoding encoding) {
    std::size_t vertices = 0;
    std::size_t faces = 0;
    for (const WriterObject& object : model.objects) {
        vertices += object.vertices.size();
        faces += object.faces.size();
    }
    const char* format = encoding == PlyEncoding::ascii    ? "ascii"
                         : encoding == PlyEncoding::little ? "binary_little_endian"
                                                           : "binary_big_endian";
    std::string head =
        std::string("ply\nformat ") + format +
        " 1.0\ncomment Varnetide sample writer\nelement vertex " + std::to_string(vertices) +
        "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
        std::to_string(faces) + "\nproperty list uchar int vertex_indices\nend_header\n";
    Bytes out(head.begin(), head.end());
    // For ascii the order goes unused, as its numbers are written as text.
    const ByteOrder order = encoding == PlyEncoding::big ? ByteOrder::big : ByteOrder::little;
    // Collects the ascii body, which is put after the header at the end. It stays empty for the
    // binary encodings, whose data goes straight into out.
    std::string text;
    for (const WriterObject& object : model.objects) {
        for (const Vec3& v : object.vertices) {
            if (encoding == PlyEncoding::ascii) {
                append_point(text, v);
                text += '\n';
            } else {
                put_f32(out, v.x, order);
                put_f32(out, v.y, order);
                put_f32(out, v.z, order);
            }
        }
    }
    // A second loop over the objects, because the header announces the vertices of the whole file
    // before its faces.
    std::size_t base = 0;
    for (const WriterObject& object : model.objects) {
        for (const WriterFace& face : object.faces) {
            const int corners = corners_of(face);
            if (encoding == PlyEncoding::ascii) {
                text += std::to_string(corners);
                for (int k = 0; k < corners; ++k)
                    text += ' ' + std::to_string(base + face.v[k] - 1);
                text += '\n';
            } else {
                // The corner count is one byte and the numbers are four bytes each, matching the
                // "list uchar int" in the header; the two must be changed together.
                put_u8(out, static_cast<std::uint8_t>(corners));
                for (int k = 0; k < corners; ++k)
                    put_u32(out, static_cast<std::uint32_t>(base + face.v[k] - 1), order);
            }
        }
        base += object.vertices.size();
    }
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

}  // namespace vt
