// The 3DS writer.
#include "tools/writers/writer_3ds.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vt {

namespace {

// Builds a 3DS file in memory as nested chunks, each a 16-bit id, a 32-bit length and a body.
// chunk_3ds_open appends the head with length 0 and records its place, the body is appended, and
// chunk_3ds_close fills in the length once the end is known. Inner chunks must therefore be closed
// before the chunk around them, and nothing more may be appended to a chunk after its close.
// write_3ds_image drives the whole, going down through objects and meshes to their lists, and
// write_3ds_file puts the result on disk.
constexpr std::uint16_t chunk_main = 0x4D4D;
constexpr std::uint16_t chunk_version = 0x0002;
constexpr std::uint16_t chunk_editor = 0x3D3D;
constexpr std::uint16_t chunk_mesh_version = 0x3D3E;
constexpr std::uint16_t chunk_master_scale = 0x0100;
constexpr std::uint16_t chunk_material = 0xAFFF;
constexpr std::uint16_t chunk_material_name = 0xA000;
constexpr std::uint16_t chunk_material_ambient = 0xA010;
constexpr std::uint16_t chunk_colour_bytes = 0x0011;
constexpr std::uint16_t chunk_object = 0x4000;
constexpr std::uint16_t chunk_mesh = 0x4100;
constexpr std::uint16_t chunk_vertex_list = 0x4110;
constexpr std::uint16_t chunk_vertex_flags = 0x4111;
constexpr std::uint16_t chunk_face_list = 0x4120;
constexpr std::uint16_t chunk_face_material = 0x4130;
constexpr std::uint16_t chunk_smoothing = 0x4150;
constexpr std::uint16_t chunk_mesh_matrix = 0x4160;
constexpr std::uint16_t chunk_light = 0x4600;
constexpr std::uint16_t chunk_camera = 0x4700;
constexpr std::uint16_t chunk_keyframer = 0xB000;
constexpr std::uint16_t chunk_keyframer_header = 0xB00A;

void put_bytes(Image3ds& image, const void* data, std::size_t count) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    image.bytes.insert(image.bytes.end(), bytes, bytes + count);
}

// The terminating zero marks the end of the name, since no length is stored; a name takes size + 1
// bytes.
void put_name(Image3ds& image, const std::string& name) {
    put_bytes(image, name.data(), name.size());
    image.bytes.push_back(0);
}

void write_material(Image3ds& image) {
    std::size_t material = chunk_3ds_open(image, chunk_material);
    std::size_t name = chunk_3ds_open(image, chunk_material_name);
    // The material group in write_3ds_face_list refers to this name, so the two texts must stay
    // equal.
    put_name(image, "Default");
    chunk_3ds_close(image, name);
    std::size_t ambient = chunk_3ds_open(image, chunk_material_ambient);
    // The explicit length fixes the body at three bytes, whatever their values.
    write_3ds_opaque(image, chunk_colour_bytes, std::string("\x80\x40\x20", 3));
    chunk_3ds_close(image, ambient);
    chunk_3ds_close(image, material);
}

void write_u32_chunk(Image3ds& image, std::uint16_t id, std::uint32_t value) {
    std::size_t offset = chunk_3ds_open(image, id);
    put_3ds_u32(image, value);
    chunk_3ds_close(image, offset);
}

// Fills the body with 1, 2, 3 and so on up to count, as filler of the right size: the 12 floats of
// a mesh matrix make a chunk of 6 + 48 = 54 bytes.
void write_floats_chunk(Image3ds& image, std::uint16_t id, int count) {
    std::size_t offset = chunk_3ds_open(image, id);
    for (int i = 0; i < count; ++i)
        put_3ds_f32(image, static_cast<float>(i + 1));
    chunk_3ds_close(image, offset);
}

}  // namespace

std::size_t chunk_3ds_open(Image3ds& image, std::uint16_t id) {
    // An offset, unlike a pointer, stays valid when later appends make the buffer move.
    std::size_t offset = image.bytes.size();
    image.chunks.push_back(ChunkPlace3ds{id, offset});
    put_3ds_u16(image, id);
    // Holds the place of the length until chunk_3ds_close overwrites it.
    put_3ds_u32(image, 0);
    return offset;
}

void chunk_3ds_close(Image3ds& image, std::size_t offset) {
    // The length counts the 6-byte head too, so an empty chunk has length 6 and a chunk with one
    // 32-bit value has length 10. Skipping the 2-byte id gives the place of the length field.
    patch_3ds_u32(image, offset + 2, static_cast<std::uint32_t>(image.bytes.size() - offset));
}

void put_3ds_u16(Image3ds& image, std::uint16_t value) {
    image.bytes.push_back(static_cast<unsigned char>(value));
    image.bytes.push_back(static_cast<unsigned char>(value >> 8));
}

void put_3ds_u32(Image3ds& image, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        image.bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
}

void put_3ds_f32(Image3ds& image, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put_3ds_u32(image, bits);
}

// Overwrites four bytes in place, low byte first, without growing the image, so offset + 4 must
// not go past its end.
void patch_3ds_u32(Image3ds& image, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        image.bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Searches the recorded places, not the bytes, so a chunk is still found after a test has patched
// its head. Nesting plays no part: places follow the order of opening, and nth = 1 for the mesh id
// gives the second mesh of the file, even if it belongs to another object.
std::size_t chunk_3ds_offset(const Image3ds& image, std::uint16_t id, std::size_t nth) {
    for (const ChunkPlace3ds& place : image.chunks) {
        if (place.id != id) continue;
        if (nth == 0) return place.offset;
        --nth;
    }
    return SIZE_MAX;
}

void write_3ds_opaque(Image3ds& image, std::uint16_t id, const std::string& body) {
    std::size_t offset = chunk_3ds_open(image, id);
    put_bytes(image, body.data(), body.size());
    chunk_3ds_close(image, offset);
}

void write_3ds_vertex_list(Image3ds& image, const std::vector<Vec3>& vertices) {
    std::size_t offset = chunk_3ds_open(image, chunk_vertex_list);
    // The count is 16 bits wide, so a list longer than 65,535 keeps just the low bits of its size
    // here while the loop still writes each vertex.
    put_3ds_u16(image, static_cast<std::uint16_t>(vertices.size()));
    // Makes room for three 4-byte floats per vertex at once; the contents do not depend on it.
    image.bytes.reserve(image.bytes.size() + vertices.size() * 12);
    for (const Vec3& v : vertices) {
        put_3ds_f32(image, v.x);
        put_3ds_f32(image, v.y);
        put_3ds_f32(image, v.z);
    }
    chunk_3ds_close(image, offset);
}

void write_3ds_face_list(Image3ds& image, const std::vector<Face3ds>& faces, bool with_extras) {
    std::size_t offset = chunk_3ds_open(image, chunk_face_list);
    put_3ds_u16(image, static_cast<std::uint16_t>(faces.size()));
    image.bytes.reserve(image.bytes.size() + faces.size() * 8);
    for (const Face3ds& face : faces) {
        put_3ds_u16(image, face.i);
        put_3ds_u16(image, face.j);
        put_3ds_u16(image, face.k);
        put_3ds_u16(image, face.flags);
    }
    // The extra chunks lie inside the face list, so its length must cover them and it is closed
    // last. Two faces take 6 + 2 + 16 = 24 bytes without them; the material group adds 20 and the
    // smoothing chunk 14, making 58.
    if (with_extras) {
        // A material group naming every face, then one smoothing group per face.
        std::size_t group = chunk_3ds_open(image, chunk_face_material);
        put_name(image, "Default");
        put_3ds_u16(image, static_cast<std::uint16_t>(faces.size()));
        for (std::size_t f = 0; f < faces.size(); ++f)
            put_3ds_u16(image, static_cast<std::uint16_t>(f));
        chunk_3ds_close(image, group);
        std::size_t smoothing = chunk_3ds_open(image, chunk_smoothing);
        // No count is written here: the number of values follows from the chunk length, four bytes
        // per face.
        for (std::size_t f = 0; f < faces.size(); ++f)
            put_3ds_u32(image, 1);
        chunk_3ds_close(image, smoothing);
    }
    chunk_3ds_close(image, offset);
}

void write_3ds_mesh(Image3ds& image, const Mesh3ds& mesh) {
    std::size_t offset = chunk_3ds_open(image, chunk_mesh);
    if (mesh.with_extras) write_floats_chunk(image, chunk_mesh_matrix, 12);
    if (mesh.has_vertex_list) write_3ds_vertex_list(image, mesh.vertices);
    // Depends on with_extras alone, so the flags chunk is written, with the size of mesh.vertices,
    // even when the vertex list is left out.
    if (mesh.with_extras) {
        std::size_t flags = chunk_3ds_open(image, chunk_vertex_flags);
        put_3ds_u16(image, static_cast<std::uint16_t>(mesh.vertices.size()));
        for (std::size_t i = 0; i < mesh.vertices.size(); ++i)
            put_3ds_u16(image, 0);
        chunk_3ds_close(image, flags);
    }
    // The material and smoothing chunks go with the face list, so leaving it out drops them as
    // well.
    if (mesh.has_face_list) write_3ds_face_list(image, mesh.faces, mesh.with_extras);
    chunk_3ds_close(image, offset);
}

void write_3ds_object(Image3ds& image, const Object3ds& object) {
    std::size_t offset = chunk_3ds_open(image, chunk_object);
    // The name precedes the inner chunks directly, so the first of them starts name.size() + 7
    // bytes after the object's offset.
    put_name(image, object.name);
    switch (object.kind) {
        case ObjectKind3ds::meshes:
            for (const Mesh3ds& mesh : object.meshes)
                write_3ds_mesh(image, mesh);
            break;
        case ObjectKind3ds::light:
            // For a light or a camera the meshes of the object are ignored.
            write_floats_chunk(image, chunk_light, 3);
            break;
        case ObjectKind3ds::camera:
            write_floats_chunk(image, chunk_camera, 8);
            break;
    }
    chunk_3ds_close(image, offset);
}

Image3ds write_3ds_image(const Model3ds& model) {
    Image3ds image;
    // Opened first, so the main chunk lies at offset 0 and its length, set last, equals the size
    // of the file.
    std::size_t main = chunk_3ds_open(image, chunk_main);
    if (model.with_extras) write_u32_chunk(image, chunk_version, 3);
    // Lies at offset 6, or at 16 when the 10-byte version chunk comes before it.
    std::size_t editor = chunk_3ds_open(image, chunk_editor);
    if (model.with_extras) {
        write_u32_chunk(image, chunk_mesh_version, 3);
        write_material(image);
        write_floats_chunk(image, chunk_master_scale, 1);
    }
    for (const Object3ds& object : model.objects)
        write_3ds_object(image, object);
    // Closed before the keyframer is opened, which makes the keyframer a neighbour of the editor
    // chunk and not a part of it.
    chunk_3ds_close(image, editor);
    if (model.with_extras) {
        std::size_t keyframer = chunk_3ds_open(image, chunk_keyframer);
        std::size_t header = chunk_3ds_open(image, chunk_keyframer_header);
        // The header body is 2 + 9 + 4 bytes, the name with its zero taking 9, so the header is 21
        // bytes long and the keyframer around it 27.
        put_3ds_u16(image, 5);
        put_name(image, "MAXSCENE");
        put_3ds_u32(image, 100);
        chunk_3ds_close(image, header);
        chunk_3ds_close(image, keyframer);
    }
    chunk_3ds_close(image, main);
    return image;
}

bool write_3ds_file(const std::string& path, const Model3ds& model) {
    Image3ds image = write_3ds_image(model);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool written =
        std::fwrite(image.bytes.data(), 1, image.bytes.size(), file) == image.bytes.size();
    // Closes the file whether or not the write was complete, and reports success when both the
    // write and the final flush went through. A failed write can leave a partial file behind.
    return std::fclose(file) == 0 && written;
}

}  // namespace vt
