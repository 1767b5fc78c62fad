// Writers of glTF 2.0 files for tests and samples.
#include "tools/writers/gltf_writer.h"

#include <algorithm>
#include <cstring>

namespace vt {

namespace {

// Turns a model into glTF JSON and one binary buffer, and packs the two as a text file or a GLB.
// write_gltf_parts does the main work: it appends the positions and indices of each object to the
// buffer and records their places in the JSON lists as it goes. write_gltf_embedded runs it twice
// to put the buffer into the JSON as base64, while write_glb joins a finished JSON and buffer as
// padded chunks. Numbers are stored little-endian, and as_y_up has to be applied beforehand if the
// axes are to be turned.
void put_float(Bytes& out, float value) {
    put_f32(out, value, ByteOrder::little);
}

}  // namespace

GltfParts write_gltf_parts(const WriterModel& model, const std::string& uri) {
    GltfParts parts;
    std::string meshes, nodes, accessors, views, roots;
    std::size_t n = 0;
    for (const WriterObject& object : model.objects) {
        // Positions, then indices, each a view of its own; bounds as the format asks.
        Vec3 low = object.vertices.empty() ? Vec3{} : object.vertices[0];
        // The bounds start at the first vertex, not at zero, since zero would wrongly widen the
        // box of an object that lies away from the origin. An object without vertices gets the
        // bounds of a default Vec3.
        Vec3 high = low;
        const std::size_t position_at = parts.bin.size();
        for (const Vec3& v : object.vertices) {
            put_float(parts.bin, v.x);
            put_float(parts.bin, v.y);
            put_float(parts.bin, v.z);
            low = Vec3{std::min(low.x, v.x), std::min(low.y, v.y), std::min(low.z, v.z)};
            high = Vec3{std::max(high.x, v.x), std::max(high.y, v.y), std::max(high.z, v.z)};
        }
        // Positions take 12 bytes per vertex and indices 4 bytes each, so both offsets stay
        // multiples of four, the alignment glTF needs for these component types.
        const std::size_t index_at = parts.bin.size();
        std::size_t indices = 0;
        for (const WriterFace& face : object.faces) {
            const bool triangle = face.v[2] == face.v[3];
            // The first three entries are the whole of a triangle; a quadrilateral uses all six,
            // as (0, 1, 2) and (0, 2, 3). The 1 taken off below turns the writer's numbers into
            // indices from 0.
            const int corners[6] = {0, 1, 2, 0, 2, 3};
            for (int k = 0; k < (triangle ? 3 : 6); ++k)
                put_u32(parts.bin, face.v[corners[k]] - 1u, ByteOrder::little);
            indices += triangle ? 3 : 6;
        }
        // Each object adds two views and two accessors in the same order, so one number serves for
        // both lists. The second object, n = 1, has its positions at 2 and its indices at 3.
        const std::string a = std::to_string(2 * n), b = std::to_string(2 * n + 1);
        const auto sep = [](std::string& list) {
            if (!list.empty()) list += ",";
        };
        sep(views);
        views += "{\"buffer\":0,\"byteOffset\":" + std::to_string(position_at) +
                 ",\"byteLength\":" + std::to_string(index_at - position_at) +
                 "},{\"buffer\":0,\"byteOffset\":" + std::to_string(index_at) +
                 ",\"byteLength\":" + std::to_string(parts.bin.size() - index_at) + "}";
        sep(accessors);
        accessors += "{\"bufferView\":" + a +
                     ",\"componentType\":5126,\"count\":" + std::to_string(object.vertices.size()) +
                     ",\"type\":\"VEC3\",\"min\":[" + float_text(low.x) + "," + float_text(low.y) +
                     "," + float_text(low.z) + "],\"max\":[" + float_text(high.x) + "," +
                     float_text(high.y) + "," + float_text(high.z) + "]},{\"bufferView\":" + b +
                     ",\"componentType\":5125,\"count\":" + std::to_string(indices) +
                     ",\"type\":\"SCALAR\"}";
        sep(meshes);
        meshes += "{\"name\":\"object" + std::to_string(n + 1) +
                  "\",\"primitives\":[{\"attributes\":{\"POSITION\":" + a + "},\"indices\":" + b +
                  "}]}";
        sep(nodes);
        nodes += "{\"mesh\":" + std::to_string(n) + "}";
        sep(roots);
        roots += std::to_string(n);
        ++n;
    }
    // The JSON is put together last because the buffer's byteLength is known only once the objects
    // are through.
    parts.json =
        "{\"asset\":{\"version\":\"2.0\",\"generator\":\"Varnetide sample writer\"},"
        "\"scene\":0,\"scenes\":[{\"nodes\":[" +
        roots + "]}],\"nodes\":[" + nodes + "],\"meshes\":[" + meshes + "],\"accessors\":[" +
        accessors + "],\"bufferViews\":[" + views +
        "],\"buffers\":[{\"byteLength\":" + std::to_string(parts.bin.size()) +
        (uri.empty() ? "" : ",\"uri\":\"" + uri + "\"") + "}]}";
    return parts;
}

std::string base64_text(const Bytes& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t left = static_cast<std::uint32_t>(bytes.size() - i);
        // Three bytes form a 24-bit group that is cut into four 6-bit letters. Missing bytes count
        // as zero bits, and '=' replaces the letters that would hold nothing else: the single byte
        // 0x4D gives TQ==.
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (left > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
        if (left > 2) group |= bytes[i + 2];
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += left > 1 ? alphabet[group >> 6 & 63] : '=';
        out += left > 2 ? alphabet[group & 63] : '=';
    }
    return out;
}

std::string write_gltf_embedded(const WriterModel& model) {
    // The first pass is run for its buffer alone. The buffer does not depend on the uri, so the
    // offsets in the second pass's JSON fit the bytes encoded here.
    const GltfParts bare = write_gltf_parts(model, "");
    return write_gltf_parts(model, "data:application/octet-stream;base64," + base64_text(bare.bin))
        .json;
}

Bytes write_glb(const std::string& json, const Bytes& bin) {
    Bytes out;
    // Rounds up to a multiple of four: 10 bytes become 12, and 12 stay 12. The chunk lengths
    // written below include this padding.
    const std::size_t json_length = (json.size() + 3) / 4 * 4;
    const std::size_t bin_length = (bin.size() + 3) / 4 * 4;
    // The file header takes 12 bytes and each chunk header 8. The total has to be known now, since
    // it stands before the chunks.
    const std::size_t total = 12 + 8 + json_length + (bin.empty() ? 0 : 8 + bin_length);
    put_u32(out, 0x46546C67, ByteOrder::little);  // "glTF"
    put_u32(out, 2, ByteOrder::little);
    put_u32(out, static_cast<std::uint32_t>(total), ByteOrder::little);
    put_u32(out, static_cast<std::uint32_t>(json_length), ByteOrder::little);
    put_u32(out, 0x4E4F534A, ByteOrder::little);  // "JSON"
    out.insert(out.end(), json.begin(), json.end());
    // The JSON starts at byte 20, after both headers. It is padded with spaces, which keep it
    // valid JSON, whereas the binary chunk is padded with zeros.
    out.resize(20 + json_length, ' ');
    if (!bin.empty()) {
        put_u32(out, static_cast<std::uint32_t>(bin_length), ByteOrder::little);
        put_u32(out, 0x004E4942, ByteOrder::little);  // "BIN"
        out.insert(out.end(), bin.begin(), bin.end());
        out.resize(total, 0);
    }
    return out;
}

WriterModel as_y_up(WriterModel model) {
    for (WriterObject& object : model.objects)
        for (Vec3& v : object.vertices)
            v = Vec3{v.x, v.z, 0.0f - v.y};
    return model;
}

}  // namespace vt
