// Writers of model files for tests and samples.
#include "tools/writers/model_writers.h"

#include <charconv>
#include <cstring>

namespace vt {

namespace {

// Builds model files in memory by appending field after field to a growing buffer, so the order of
// the calls is the layout of the file. Each binary writer with objects and faces puts down a
// header, then per object a head, the vertices through put_vertices and the faces through
// put_faces. AC, RAW and RAY go through for_each_triangle instead. Vertex numbers must lie between
// 1 and the object's vertex count, because for_each_triangle indexes with them directly.
void put_vertices(Bytes& out, const WriterObject& object, ByteOrder order) {
    for (const Vec3& v : object.vertices) {
        put_f32(out, v.x, order);
        put_f32(out, v.y, order);
        put_f32(out, v.z, order);
    }
}

// All four numbers go out 1-based as they stand, so a triangle still repeats its third. Padding
// brings a face to the size of its format: 8 + 2 = 10 bytes for POL, 8 + 1 = 9 for ZDF, 8 for VOL.
void put_faces(Bytes& out, const WriterObject& object, ByteOrder order, int padding) {
    for (const WriterFace& face : object.faces) {
        for (std::uint16_t number : face.v)
            put_u16(out, number, order);
        for (int i = 0; i < padding; ++i)
            put_u8(out, 0);
    }
}

// Count fields are 16 bits wide, so 65,535 is the largest count kept; 65,536 would come out as 0.
std::uint16_t count_of(std::size_t size) {
    return static_cast<std::uint16_t>(size);
}

void append_number(std::string& out, float value) {
    char text[32];
    // Given no precision, to_chars picks the shortest text that reads back exactly, which fits in
    // 32 characters for a float. It writes no terminating zero, so the append stops at result.ptr.
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

}  // namespace

void put_u8(Bytes& out, std::uint8_t value) {
    out.push_back(value);
}

void put_u16(Bytes& out, std::uint16_t value, ByteOrder order) {
    if (order == ByteOrder::little) {
        out.push_back(static_cast<unsigned char>(value));
        out.push_back(static_cast<unsigned char>(value >> 8));
    } else {
        out.push_back(static_cast<unsigned char>(value >> 8));
        out.push_back(static_cast<unsigned char>(value));
    }
}

void put_u32(Bytes& out, std::uint32_t value, ByteOrder order) {
    for (int i = 0; i < 4; ++i) {
        // The shifts run 0, 8, 16, 24 for little-endian and 24, 16, 8, 0 for big-endian:
        // 0x01020304 becomes 04 03 02 01 or 01 02 03 04.
        int shift = order == ByteOrder::little ? 8 * i : 24 - 8 * i;
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
}

void put_f32(Bytes& out, float value, ByteOrder order) {
    std::uint32_t bits;
    // Copies the bit pattern rather than converting the value, so 1.0 goes out as 0x3F800000 and
    // not as the integer 1.
    std::memcpy(&bits, &value, sizeof bits);
    put_u32(out, bits, order);
}

Bytes write_pol(const WriterModel& model, ByteOrder order) {
    Bytes out;
    put_u16(out, 0, order);
    put_u8(out, order == ByteOrder::little ? 1 : 0);
    put_u8(out, 0);
    // Seven zero words complete the header: 2 + 1 + 1 + 14 = 18 bytes.
    for (int i = 0; i < 7; ++i)
        put_u16(out, 0, order);
    for (const WriterObject& object : model.objects) {
        put_u16(out, count_of(object.vertices.size()), order);
        put_u16(out, count_of(object.faces.size()), order);
        put_u16(out, static_cast<std::uint16_t>(object.index), order);
        put_u16(out, 0, order);
        put_u16(out, 0, order);
        put_vertices(out, object, order);
        put_faces(out, object, order, 2);
    }
    return out;
}

Bytes write_vol(const WriterModel& model, ByteOrder order) {
    Bytes out;
    put_u8(out, order == ByteOrder::little ? 11 : 0);
    // With the order byte, five floats and five words give 1 + 20 + 10 = 31 bytes.
    for (int i = 0; i < 5; ++i)
        put_f32(out, 0, order);
    for (int i = 0; i < 5; ++i)
        put_u16(out, 0, order);
    for (const WriterObject& object : model.objects) {
        // The zero word comes before the counts here, while POL and ZDF put their zeros after the
        // index.
        put_u16(out, 0, order);
        put_u16(out, count_of(object.vertices.size()), order);
        put_u16(out, count_of(object.faces.size()), order);
        put_u16(out, static_cast<std::uint16_t>(object.index), order);
        put_vertices(out, object, order);
        put_faces(out, object, order, 0);
    }
    return out;
}

Bytes write_zdf(const WriterModel& model, ByteOrder order) {
    Bytes out;
    put_u8(out, 0);
    put_u8(out, 0);
    put_u8(out, order == ByteOrder::little ? 1 : 0);
    put_u32(out, 0, order);
    for (const WriterObject& object : model.objects) {
        put_u16(out, count_of(object.vertices.size()), order);
        put_u16(out, count_of(object.faces.size()), order);
        put_u16(out, static_cast<std::uint16_t>(object.index), order);
        put_u16(out, 0, order);
        put_u16(out, 0, order);
        // These six bytes extend the five words above to the 16-byte head: 10 + 4 + 2.
        put_u32(out, 0, order);
        put_u8(out, 0);
        put_u8(out, 0);
        put_vertices(out, object, order);
        put_faces(out, object, order, 1);
    }
    return out;
}

Bytes write_ac(const WriterModel& model) {
    // The header stays zero and no triangle count is stored; at 36 bytes per triangle, one
    // quadrilateral makes a file of 45 + 72 = 117 bytes.
    Bytes out(45, 0);
    for (const WriterObject& object : model.objects) {
        for_each_triangle(object, [&](const Vec3& a, const Vec3& b, const Vec3& c) {
            for (const Vec3* v : {&a, &b, &c}) {
                put_f32(out, v->x, ByteOrder::little);
                put_f32(out, v->y, ByteOrder::little);
                put_f32(out, v->z, ByteOrder::little);
            }
        });
    }
    return out;
}

void append_raw_triangle(std::string& out, const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3* corners[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
        const Vec3& v = *corners[i];
        if (i > 0) out += ' ';
        append_number(out, v.x);
        out += ' ';
        append_number(out, v.y);
        out += ' ';
        append_number(out, v.z);
    }
    out += '\n';
}

std::string write_raw(const WriterModel& model) {
    std::string out;
    int index = 1;
    bool first = true;
    for (const WriterObject& object : model.objects) {
        // Keeps neighbouring objects apart when the index does not rise: indexes 2, 2 give one
        // separator before each object, and the second then counts as 3.
        if (!first && object.index <= index) {
            out += "object\n";
            ++index;
        }
        // Closes the gap up to a higher index: after an object of index 1, one of index 3 gets two
        // separators. The count starts at 1, so a first object of index 1 gets none.
        while (index < object.index) {
            out += "object\n";
            ++index;
        }
        first = false;
        for_each_triangle(object, [&](const Vec3& a, const Vec3& b, const Vec3& c) {
            append_raw_triangle(out, a, b, c);
        });
    }
    return out;
}

std::string write_ray(const WriterModel& model) {
    // The doubled line feed at the end makes the empty fourth header line.
    std::string out = "RAY triangles\nthree corner lines each\nx y z\n\n";
    for (const WriterObject& object : model.objects) {
        for_each_triangle(object, [&](const Vec3& a, const Vec3& b, const Vec3& c) {
            for (const Vec3* v : {&a, &b, &c}) {
                append_number(out, v->x);
                out += ' ';
                append_number(out, v->y);
                out += ' ';
                append_number(out, v->z);
                out += '\n';
            }
        });
    }
    return out;
}

std::string float_text(float value) {
    std::string out;
    append_number(out, value);
    return out;
}

}  // namespace vt
