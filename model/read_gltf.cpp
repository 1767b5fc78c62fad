// The glTF 2.0 reader: a .gltf file (JSON, its buffers in data: URIs or in
// files beside it) or a .glb file (the JSON and a binary chunk in one).
//
// Every triangle primitive (modes 4, 5 and 6) of every mesh a node of the
// scene names is one object, per node that names it, its positions carried
// through the node's transform and those above it. Points and lines are
// skipped. Accessors are checked against their buffer views and buffers
// before a byte is read; what fails a check is dropped with a console line.
//
// Hand-over: each primitive's positions are placed (transformed, turned
// Y-up to Z-up) into one vertex block, then its triangles go to the store
// through the mesh hand-over (model/mesh_local.h) in pieces built on the
// workers; primitives of few triangles wait in a batch and go as one job.
// The store-facing code is hand_over and flush_batch (and read_gltf's
// mesh_begin and mesh_end).
//
// State: one load at a time (module state below, given back when the load
// ends); the JSON parser kept from load to load.
#include <draco/compression/decode.h>
#include <meshoptimizer.h>
#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/mesh_local.h"
#include "model/parallel.h"
#include "model/pieces.h"
#include "model/readers.h"
#include "model/store.h"
#include "platform/file.h"
#include "platform/pages.h"
#include "shell/entry.h"
#include "shell/messages.h"

namespace vt {

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

constexpr std::uint32_t glb_magic = 0x46546C67;  // "glTF"
constexpr std::uint32_t chunk_json = 0x4E4F534A;
constexpr std::uint32_t chunk_bin = 0x004E4942;
constexpr std::uint64_t no_id = ~std::uint64_t{0};
// Counts past this are refused: vertex numbers are 32-bit.
constexpr std::uint64_t most_count = 0xFFFFFFFFu;

struct Span {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// A buffer view: its bytes once checked (or decoded), its stride.
struct View {
    Span bytes;
    std::uint32_t stride = 0;
    bool checked = false;
    bool good = false;
};

// An accessor checked against its view: count elements of comps components
// each, stride bytes apart from data (null: all zero), and its sparse part.
struct Accessor {
    std::uint64_t count = 0;
    std::uint32_t comps = 0;
    std::uint32_t component = 0;
    bool normalized = false;
    const unsigned char* data = nullptr;
    std::uint32_t stride = 0;
    std::uint64_t sparse_count = 0;
    const unsigned char* sparse_indices = nullptr;
    std::uint32_t sparse_index_component = 0;
    const unsigned char* sparse_values = nullptr;
};

// A piece of a primitive's triangles, worked on a worker slot: their
// vertex numbers (a first of all ones: dropped) and the piece built.
struct TrianglePiece {
    std::vector<std::uint32_t> numbers;
    std::uint64_t missing = 0;
    MeshPiece built;
};

constexpr std::uint64_t piece_triangles = 8192;

// A primitive of few triangles and vertices, placed and waiting in the
// batch: its vertices and triangles there, and what its hand-over says.
struct BatchItem {
    std::int16_t index = 1;
    std::size_t vertex_base = 0;
    std::uint32_t vertex_count = 0;
    std::size_t number_base = 0;
    std::uint32_t triangles = 0;
    std::int64_t offset = 0;
    std::uint64_t missing = 0;  // triangles dropped for a corner that names no vertex
    std::uint64_t mesh = 0, primitive = 0, id = 0;
};

// A batch is handed over once it holds this many triangles.
constexpr std::uint64_t batch_most = 16 * piece_triangles;
constexpr std::uint64_t run_vertices = 65536;

// A node's transform (column-major, as glTF writes it), mesh and children.
struct Node {
    double matrix[16];
    std::uint64_t mesh = no_id;
    std::vector<std::uint64_t> children;
    int state = 0;  // 0 not reached, 1 on the path being walked, 2 walked
};

struct GltfState {
    simdjson::dom::parser parser;
    std::vector<element> accessors, views_json, meshes, buffers_json;
    std::vector<Span> buffers;
    std::vector<View> views;
    std::vector<std::vector<unsigned char>> owned;  // decoded base64 and meshopt data
    std::vector<FileView> files;                    // buffers in files beside the model
    std::vector<Node> nodes;
    std::vector<float> local;               // a decoded primitive's positions
    std::vector<std::uint32_t> numbers;     // an accessor's indices, when sparse or decoded
    std::uint64_t draco_primitive = no_id;  // whose positions local holds
    std::int16_t index = 1;
    bool turn = true;  // the file's Y axis is turned up
    bool trace = false;
    std::uint64_t instances = 0;  // primitives handed over, for the percent counter
    std::uint64_t total_instances = 1;
    std::size_t file_size = 0;
    // The damage already said, by kind and number: a part used by many
    // nodes is said once (and a primitive that does not decode is not decoded again).
    std::unordered_set<std::uint64_t> said;
    std::vector<TrianglePiece> slots;  // kept from primitive to primitive
    // Small primitives waiting to be handed over together.
    std::vector<BatchItem> batch;
    std::vector<Vec3> batch_vertices;
    std::vector<std::uint32_t> batch_numbers;  // three a triangle, each naming a vertex
    std::vector<std::size_t> batch_starts;     // the first item of each piece, and the end
    std::uint64_t batch_triangles = 0;
    const FileView* file = nullptr;  // the model file's bytes
    std::uint64_t buffer_bytes = 0;  // the buffers' sizes, summed
};

GltfState gltf;

std::uint32_t u32_at(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

bool quiet() {
    return model_state().quiet_load != 0;
}

enum Said : std::uint64_t {
    said_accessor = 1,
    said_draco,
    said_sparse,
    said_missing,
    said_mesh,
    said_node
};

// Whether the damage of kind to part id is to be said: the first time, and not in a quiet load.
bool say_once(Said kind, std::uint64_t id) {
    return gltf.said.insert(kind << 56 ^ id).second && !quiet();
}

// A whole number of at least 0 (written as an integer or a whole double).
bool json_count(element value, std::uint64_t& out) {
    std::uint64_t whole;
    if (value.get_uint64().get(whole) == simdjson::SUCCESS) {
        out = whole;
        return true;
    }
    double number;
    if (value.get_double().get(number) != simdjson::SUCCESS) return false;
    if (!(number >= 0 && number < 9007199254740992.0) || number != std::floor(number)) return false;
    out = static_cast<std::uint64_t>(number);
    return true;
}

// The field key of the object as a count; fallback when absent, false when
// present and not a count.
bool field_count(object o, const char* key, std::uint64_t fallback, std::uint64_t& out) {
    element value;
    if (o[key].get(value) != simdjson::SUCCESS) {
        out = fallback;
        return true;
    }
    return json_count(value, out);
}

// The elements of the array field key (none when absent or not an array).
void field_list(object o, const char* key, std::vector<element>& out) {
    out.clear();
    array list;
    if (o[key].get_array().get(list) != simdjson::SUCCESS) return;
    for (element e : list)
        out.push_back(e);
}

std::uint32_t component_size(std::uint64_t type) {
    switch (type) {
        case 5120:
        case 5121:
            return 1;
        case 5122:
        case 5123:
            return 2;
        case 5125:
        case 5126:
            return 4;
        default:
            return 0;
    }
}

float component_float(const unsigned char* p, std::uint32_t type, bool normalized) {
    switch (type) {
        case 5120: {
            const auto v = static_cast<std::int8_t>(p[0]);
            return normalized ? std::max(v / 127.0f, -1.0f) : v;
        }
        case 5121:
            return normalized ? p[0] / 255.0f : p[0];
        case 5122: {
            std::int16_t v;
            std::memcpy(&v, p, 2);
            return normalized ? std::max(v / 32767.0f, -1.0f) : v;
        }
        case 5123: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return normalized ? v / 65535.0f : v;
        }
        case 5125:
            return static_cast<float>(u32_at(p));
        default: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}

std::uint32_t component_index(const unsigned char* p, std::uint32_t type) {
    switch (type) {
        case 5121:
            return p[0];
        case 5123:
            return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
        default:
            return u32_at(p);
    }
}

// Decodes the base64 text; false on a character outside the alphabet or
// padding before the end.
bool base64_decode(const char* text, std::size_t length, std::vector<unsigned char>& out) {
    out.clear();
    out.reserve(length / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int held = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        int value;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+' || c == '-') {
            value = 62;
        } else if (c == '/' || c == '_') {
            value = 63;
        } else if (c == '=') {
            ++padding;
            continue;
        } else {
            return false;
        }
        if (padding > 0) return false;
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<unsigned char>(bits >> held));
        }
    }
    return padding <= 2;
}

// The file name of a URI beside the model (percent escapes decoded), or
// why it is refused: a URL, an absolute path, a name that leaves the model's folder.
const char* relative_name(std::string_view uri, std::string& name) {
    name.clear();
    for (std::size_t i = 0; i < uri.size(); ++i) {
        char c = uri[i];
        if (c == '%' && i + 2 < uri.size() && std::isxdigit(uri[i + 1] & 0xFF) &&
            std::isxdigit(uri[i + 2] & 0xFF)) {
            c = static_cast<char>(std::stoi(std::string(uri.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        }
        if (c == '\0') return "a name of a zero byte";
        name += c == '\\' ? '/' : c;
    }
    const std::size_t colon = name.find(':');
    if (colon != std::string::npos && name.find('/') > colon) return "a URL";
    if (name.empty() || name[0] == '/') return "an absolute path";
    int depth = 0;
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string_view part(name.data() + start, end - start);
        if (part == "..") {
            if (--depth < 0) return "outside the model's folder";
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return nullptr;
}

// The bytes of buffer b: the GLB's binary chunk, a data: URI or a file beside the model.
Span buffer_bytes(std::size_t b, Span bin) {
    object o;
    if (gltf.buffers_json[b].get_object().get(o) != simdjson::SUCCESS) return {};
    std::uint64_t length = 0;
    if (!field_count(o, "byteLength", no_id, length)) length = no_id;
    std::string_view uri;
    Span bytes;
    if (o["uri"].get_string().get(uri) != simdjson::SUCCESS) {
        if (b != 0 || bin.data == nullptr) return {};
        bytes = bin;
    } else if (uri.substr(0, 5) == "data:") {
        const std::size_t comma = uri.find(',');
        if (comma == std::string_view::npos ||
            uri.substr(0, comma).find(";base64") == std::string_view::npos) {
            if (!quiet()) msg_print("\nBuffer %zu is not base64 data ! Skipping it !\n", b);
            return {};
        }
        gltf.owned.emplace_back();
        if (!base64_decode(uri.data() + comma + 1, uri.size() - comma - 1, gltf.owned.back())) {
            if (!quiet()) msg_print("\nBuffer %zu holds bad base64 ! Skipping it !\n", b);
            return {};
        }
        bytes = Span{gltf.owned.back().data(), gltf.owned.back().size()};
    } else {
        std::string name;
        const char* refusal = relative_name(uri, name);
        const std::string& model_path = model_reading_path();
        if (refusal == nullptr && model_path.empty()) refusal = "beside a model of no name";
        if (refusal != nullptr) {
            if (!quiet())
                msg_print("\nBuffer %zu is %s [%.*s] ! Skipping it !\n", b, refusal,
                          static_cast<int>(std::min<std::size_t>(uri.size(), 160)), uri.data());
            return {};
        }
        std::string folder;
        const std::size_t separator = model_path.find_last_of("\\/");
        if (separator != std::string::npos) folder = model_path.substr(0, separator + 1);
        File* file = file_open((folder + name).c_str(), "rb");
        FileView held;
        if (file == nullptr || !file_bytes_take(file, held)) {
            file_close(file);
            if (!quiet())
                msg_print("\nBuffer file not found [%s] ! Skipping it !\n",
                          name.substr(0, 160).c_str());
            return {};
        }
        file_close(file);
        gltf.files.push_back(held);
        bytes = Span{reinterpret_cast<const unsigned char*>(held.data), held.size};
    }
    if (length < bytes.size) bytes.size = static_cast<std::size_t>(length);
    return bytes;
}

// Decodes a view of EXT_meshopt_compression into bytes of its own.
bool meshopt_view(object ext, View& view) {
    std::uint64_t buffer, offset, length, stride, count;
    if (!field_count(ext, "buffer", no_id, buffer) || buffer >= gltf.buffers.size() ||
        !field_count(ext, "byteOffset", 0, offset) ||
        !field_count(ext, "byteLength", no_id, length) ||
        !field_count(ext, "byteStride", no_id, stride) || !field_count(ext, "count", no_id, count))
        return false;
    const Span source = gltf.buffers[buffer];
    if (offset > source.size || length > source.size - offset) return false;
    if (stride == 0 || stride > 256 || count > (std::uint64_t{1} << 31) / stride) return false;
    // No stream of the codec packs more than 256 bytes into one: a count
    // beyond that is a lie that would take memory for nothing.
    if (count * stride > 256 * length + 4096) return false;
    std::string_view mode = "ATTRIBUTES", filter = "NONE";
    if (ext["mode"].get_string().get(mode) != simdjson::SUCCESS) mode = "ATTRIBUTES";
    if (ext["filter"].get_string().get(filter) != simdjson::SUCCESS) filter = "NONE";
    gltf.owned.emplace_back(count * stride);
    std::vector<unsigned char>& out = gltf.owned.back();
    const unsigned char* in = source.data + offset;
    const auto n = static_cast<std::size_t>(count);
    const auto size = static_cast<std::size_t>(stride);
    int result = -1;
    if (mode == "ATTRIBUTES") {
        if (size % 4 != 0) return false;
        result = meshopt_decodeVertexBuffer(out.data(), n, size, in, length);
        if (result == 0 && filter == "OCTAHEDRAL" && (size == 4 || size == 8))
            meshopt_decodeFilterOct(out.data(), n, size);
        else if (result == 0 && filter == "QUATERNION" && size == 8)
            meshopt_decodeFilterQuat(out.data(), n, size);
        else if (result == 0 && filter == "EXPONENTIAL")
            meshopt_decodeFilterExp(out.data(), n, size);
        else if (filter != "NONE")
            result = -1;
    } else if (mode == "TRIANGLES" && (size == 2 || size == 4) && n % 3 == 0) {
        result = meshopt_decodeIndexBuffer(out.data(), n, size, in, length);
    } else if (mode == "INDICES" && (size == 2 || size == 4)) {
        result = meshopt_decodeIndexSequence(out.data(), n, size, in, length);
    }
    if (result != 0) return false;
    view.bytes = Span{out.data(), out.size()};
    return true;
}

// Buffer view v checked against its buffer (decoded first when compressed).
const View* view_of(std::uint64_t v) {
    if (v >= gltf.views.size()) return nullptr;
    View& view = gltf.views[v];
    if (view.checked) return view.good ? &view : nullptr;
    view.checked = true;
    object o;
    if (gltf.views_json[v].get_object().get(o) != simdjson::SUCCESS) return nullptr;
    std::uint64_t buffer, offset, length, stride;
    if (!field_count(o, "buffer", no_id, buffer) || !field_count(o, "byteOffset", 0, offset) ||
        !field_count(o, "byteLength", no_id, length) || !field_count(o, "byteStride", 0, stride) ||
        stride > 0xFFFF)
        return nullptr;
    view.stride = static_cast<std::uint32_t>(stride);
    object ext;
    if (o["extensions"]["EXT_meshopt_compression"].get_object().get(ext) == simdjson::SUCCESS) {
        if (!meshopt_view(ext, view)) {
            if (!quiet())
                msg_print("\nView %lu: meshopt data is bad ! Skipping it !\n",
                          static_cast<unsigned long>(v));
            return nullptr;
        }
        if (view.bytes.size > length) view.bytes.size = static_cast<std::size_t>(length);
        view.good = true;
        return &view;
    }
    if (buffer >= gltf.buffers.size() || gltf.buffers[buffer].data == nullptr) {
        if (!quiet())
            msg_print("\nView %lu has no buffer ! Skipping it !\n", static_cast<unsigned long>(v));
        return nullptr;
    }
    const Span bytes = gltf.buffers[buffer];
    if (offset > bytes.size || length > bytes.size - offset) {
        if (!quiet())
            msg_print("\nView %lu reaches past its buffer ! Skipping it !\n",
                      static_cast<unsigned long>(v));
        return nullptr;
    }
    view.bytes = Span{bytes.data + offset, static_cast<std::size_t>(length)};
    view.good = true;
    return &view;
}

// Whether count elements of size bytes, stride apart from offset, lie in the view.
bool fits(const Span& bytes, std::uint64_t offset, std::uint64_t count, std::uint64_t stride,
          std::uint64_t size) {
    if (offset > bytes.size) return false;
    if (count == 0) return true;
    return (count - 1) * stride + size <= bytes.size - offset;
}

// Accessor a, of comps components a vector, checked; false with a console line when it is bad.
bool accessor_of(std::uint64_t a, std::uint32_t comps, Accessor& out) {
    out = Accessor{};
    object o;
    bool good =
        a < gltf.accessors.size() && gltf.accessors[a].get_object().get(o) == simdjson::SUCCESS;
    std::uint64_t component = 0, count = 0, offset = 0, view_id = no_id;
    std::string_view type;
    good = good && field_count(o, "componentType", 0, component) &&
           field_count(o, "count", no_id, count) && field_count(o, "byteOffset", 0, offset) &&
           field_count(o, "bufferView", no_id, view_id) &&
           o["type"].get_string().get(type) == simdjson::SUCCESS;
    const std::uint32_t size = component_size(component);
    good = good && size > 0 && count <= most_count && type == (comps == 1 ? "SCALAR" : "VEC3");
    if (good) {
        out.count = count;
        out.comps = comps;
        out.component = static_cast<std::uint32_t>(component);
        bool normalized = false;
        if (o["normalized"].get_bool().get(normalized) != simdjson::SUCCESS) normalized = false;
        out.normalized = normalized;
        const std::uint32_t element_size = comps * size;
        out.stride = element_size;
        if (view_id != no_id) {
            const View* view = view_of(view_id);
            if (view != nullptr && view->stride != 0) out.stride = view->stride;
            good = view != nullptr && out.stride >= element_size &&
                   fits(view->bytes, offset, count, out.stride, element_size);
            if (good) out.data = view->bytes.data + offset;
        } else {
            // Zeros, under sparse values: no more of them than the buffers hold bytes.
            good = count <= gltf.buffer_bytes + 4096;
        }
    }
    object sparse;
    if (good && o["sparse"].get_object().get(sparse) == simdjson::SUCCESS) {
        object indices, values;
        std::uint64_t sparse_count = no_id, iv = no_id, io = 0, ic = 0, vv = no_id, vo = 0;
        good = field_count(sparse, "count", no_id, sparse_count) && sparse_count <= count &&
               sparse["indices"].get_object().get(indices) == simdjson::SUCCESS &&
               sparse["values"].get_object().get(values) == simdjson::SUCCESS &&
               field_count(indices, "bufferView", no_id, iv) &&
               field_count(indices, "byteOffset", 0, io) &&
               field_count(indices, "componentType", 0, ic) &&
               field_count(values, "bufferView", no_id, vv) &&
               field_count(values, "byteOffset", 0, vo) && (ic == 5121 || ic == 5123 || ic == 5125);
        const View* index_view = good ? view_of(iv) : nullptr;
        const View* value_view = good ? view_of(vv) : nullptr;
        const std::uint32_t index_size = component_size(ic);
        const std::uint32_t value_size = comps * size;
        good = index_view != nullptr && value_view != nullptr &&
               fits(index_view->bytes, io, sparse_count, index_size, index_size) &&
               fits(value_view->bytes, vo, sparse_count, value_size, value_size);
        if (good) {
            out.sparse_count = sparse_count;
            out.sparse_indices = index_view->bytes.data + io;
            out.sparse_index_component = static_cast<std::uint32_t>(ic);
            out.sparse_values = value_view->bytes.data + vo;
        }
    }
    if (!good && say_once(said_accessor, a))
        msg_print("\nAccessor %lu is bad or reaches past its buffer ! Skipping primitive !\n",
                  static_cast<unsigned long>(a));
    return good;
}

// The sparse part's element numbers; false when one is past the count.
bool sparse_numbers(const Accessor& a, std::vector<std::uint32_t>& out) {
    const std::uint32_t size = component_size(a.sparse_index_component);
    out.resize(static_cast<std::size_t>(a.sparse_count));
    for (std::uint64_t i = 0; i < a.sparse_count; ++i) {
        out[i] = component_index(a.sparse_indices + i * size, a.sparse_index_component);
        if (out[i] >= a.count) return false;
    }
    return true;
}

// The transform a node's matrix or translation, rotation and scale give.
void node_matrix(object o, double* m) {
    static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(m, identity, sizeof identity);
    const auto numbers = [&](const char* key, double* out, std::size_t count) {
        array list;
        if (o[key].get_array().get(list) != simdjson::SUCCESS || list.size() != count) return false;
        std::size_t i = 0;
        for (element e : list)
            if (e.get_double().get(out[i++]) != simdjson::SUCCESS) return false;
        return true;
    };
    double values[16];
    if (numbers("matrix", values, 16)) {
        std::memcpy(m, values, sizeof values);
        return;
    }
    double t[3] = {0, 0, 0}, r[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
    if (!numbers("translation", t, 3)) t[0] = t[1] = t[2] = 0;
    if (!numbers("rotation", r, 4)) r[0] = r[1] = r[2] = 0, r[3] = 1;
    if (!numbers("scale", s, 3)) s[0] = s[1] = s[2] = 1;
    const double x = r[0], y = r[1], z = r[2], w = r[3];
    const double rot[9] = {
        1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
        2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
        2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            m[4 * c + row] = rot[3 * c + row] * s[c];
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
}

void multiply(const double* a, const double* b, double* out) {
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[4 * k + row] * b[4 * c + k];
            out[4 * c + row] = sum;
        }
}

// A point of the file through the transform, turned Y-up to Z-up when asked.
Vec3 place(const double* m, float x, float y, float z) {
    const auto px = static_cast<float>(m[0] * x + m[4] * y + m[8] * z + m[12]);
    const auto py = static_cast<float>(m[1] * x + m[5] * y + m[9] * z + m[13]);
    const auto pz = static_cast<float>(m[2] * x + m[6] * y + m[10] * z + m[14]);
    return gltf.turn ? mesh_turn_up(Vec3{px, py, pz}) : Vec3{px, py, pz};
}

// A primitive's KHR_draco_mesh_compression data decoded into local
// (positions) and numbers (three corners a triangle); false when it does not decode.
bool draco_decode(object ext, std::uint64_t id) {
    if (gltf.draco_primitive == id) return true;
    gltf.draco_primitive = no_id;
    std::uint64_t view_id = no_id, position = no_id;
    object attributes;
    if (!field_count(ext, "bufferView", no_id, view_id) ||
        ext["attributes"].get_object().get(attributes) != simdjson::SUCCESS ||
        !field_count(attributes, "POSITION", no_id, position))
        return false;
    const View* view = view_of(view_id);
    if (view == nullptr || position > 0x7FFFFFFF) return false;
    draco::DecoderBuffer buffer;
    buffer.Init(reinterpret_cast<const char*>(view->bytes.data), view->bytes.size);
    draco::Decoder decoder;
    auto result = decoder.DecodeMeshFromBuffer(&buffer);
    if (!result.ok()) return false;
    const std::unique_ptr<draco::Mesh> mesh = std::move(result).value();
    const draco::PointAttribute* attribute =
        mesh->GetAttributeByUniqueId(static_cast<std::uint32_t>(position));
    if (attribute == nullptr || attribute->num_components() < 3) return false;
    const std::uint32_t points = mesh->num_points();
    gltf.local.resize(std::size_t{points} * 3);
    for (std::uint32_t i = 0; i < points; ++i)
        if (!attribute->ConvertValue<float>(attribute->mapped_index(draco::PointIndex(i)), 3,
                                            &gltf.local[3 * std::size_t{i}]))
            return false;
    const std::uint32_t faces = mesh->num_faces();
    gltf.numbers.resize(std::size_t{faces} * 3);
    for (std::uint32_t f = 0; f < faces; ++f) {
        const draco::Mesh::Face& face = mesh->face(draco::FaceIndex(f));
        for (int k = 0; k < 3; ++k)
            gltf.numbers[3 * std::size_t{f} + k] = face[k].value();
    }
    gltf.draco_primitive = id;
    return true;
}

// The file position the counter shows for triangle t of count in the current primitive.
std::int64_t position_of(std::uint64_t t, std::uint64_t count) {
    const double share = (static_cast<double>(gltf.instances) +
                          (count == 0 ? 0.0 : static_cast<double>(t) / count)) /
                         static_cast<double>(gltf.total_instances);
    return static_cast<std::int64_t>(std::min(1.0, share) * static_cast<double>(gltf.file_size));
}

// Lets the pages of [data, data + size) go when they are pages of a file
// mapping (the model file or a buffer beside it) that the load has read:
// they no longer count as the program's memory, and come back from the file
// if a mesh of another node reads them again.
void release_read(const unsigned char* data, std::size_t size) {
    const auto release = [&](const FileView& bytes) {
        const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data);
        if (bytes.mapping == nullptr || data < begin || data + size > begin + bytes.size) return;
        pages_let_go(begin, static_cast<std::size_t>(data - begin),
                     static_cast<std::size_t>(data + size - begin));
    };
    if (data == nullptr || size < (std::size_t{1} << 20)) return;
    if (gltf.file != nullptr) release(*gltf.file);
    for (const FileView& bytes : gltf.files)
        release(bytes);
}

// The vertex numbers of a primitive's triangles, by its mode.
struct Corners {
    std::uint64_t mode = 4;
    bool indexed = false;
    const std::uint32_t* numbers = nullptr;  // materialised indices, when not null
    const unsigned char* data = nullptr;     // else the index accessor's elements
    std::uint32_t stride = 0;
    std::uint32_t component = 0;
    std::uint64_t vertex_count = 0;

    std::uint32_t number(std::uint64_t k) const {
        if (!indexed) return static_cast<std::uint32_t>(k);
        if (numbers != nullptr) return numbers[k];
        return component_index(data + k * stride, component);
    }

    // Triangle t's corners; false when one names no vertex.
    bool triangle(std::uint64_t t, std::uint32_t* n) const {
        if (mode == 4) {
            n[0] = number(3 * t), n[1] = number(3 * t + 1), n[2] = number(3 * t + 2);
        } else if (mode == 5) {
            n[0] = number(t), n[1] = number(t + 1 + t % 2), n[2] = number(t + 2 - t % 2);
        } else {
            n[0] = number(t + 1), n[1] = number(t + 2), n[2] = number(0);
        }
        return n[0] < vertex_count && n[1] < vertex_count && n[2] < vertex_count;
    }
};

// Hands count triangles over, in pieces of piece_triangles each ending
// its staged object on one thread as on many; returns those dropped for a
// corner that names no vertex.
std::uint64_t hand_over(const Corners& corners, std::uint64_t count, const MeshVertices& vertices) {
    const std::size_t pieces =
        static_cast<std::size_t>((count + piece_triangles - 1) / piece_triangles);
    if (pieces == 0) return 0;
    const int threads = parallel_threads();
    if (gltf.slots.size() < (threads == 1 ? 1u : static_cast<std::size_t>(threads) + 4))
        gltf.slots.resize(threads == 1 ? 1 : static_cast<std::size_t>(threads) + 4);
    const bool build = model_builds_on_workers();
    const std::int16_t index = gltf.index;
    std::uint64_t missing = 0;
    const auto work = [&](std::size_t piece, std::size_t slot) {
        TrianglePiece& out = gltf.slots[slot];
        const std::uint64_t first = std::uint64_t{piece} * piece_triangles;
        const std::uint64_t n = std::min<std::uint64_t>(piece_triangles, count - first);
        out.numbers.resize(3 * n);
        out.missing = 0;
        for (std::uint64_t t = 0; t < n; ++t)
            if (!corners.triangle(first + t, &out.numbers[3 * t])) {
                out.numbers[3 * t] = 0xFFFFFFFFu;
                ++out.missing;
            }
        if (!build) return;
        mesh_piece_begin(out.built, index);
        const std::int64_t offset = position_of(first + n, count);
        for (std::uint64_t t = 0; t < n; ++t)
            if (out.numbers[3 * t] != 0xFFFFFFFFu)
                mesh_piece_face(out.built, &out.numbers[3 * t], 3, vertices.data, vertices.count,
                                offset);
        mesh_piece_end(out.built);
    };
    const auto commit = [&](std::size_t piece, std::size_t slot) {
        TrianglePiece& in = gltf.slots[slot];
        missing += in.missing;
        // The indices read so far are let go of as the pieces come in.
        if (corners.mode == 4 && corners.data != nullptr && (piece + 1) % 64 == 0)
            release_read(corners.data, 3 * (piece + 1) * piece_triangles * corners.stride);
        if (build && mesh_piece_commit(in.built)) return;
        const std::uint64_t first = std::uint64_t{piece} * piece_triangles;
        const std::uint64_t n = in.numbers.size() / 3;
        const std::int64_t offset = position_of(first + n, count);
        for (std::uint64_t t = 0; t < n; ++t)
            if (in.numbers[3 * t] != 0xFFFFFFFFu)
                mesh_face(&in.numbers[3 * t], 3, vertices.data, vertices.count, offset);
        mesh_cut();
    };
    if (pieces == 1) {
        // One piece: no job to share out.
        work(0, 0);
        commit(0, 0);
    } else {
        parallel_pieces(pieces, gltf.slots.size(), work, commit);
    }
    return missing;
}

void say_missing(std::uint64_t missing, std::uint64_t mesh, std::uint64_t p, std::uint64_t id) {
    if (missing > 0 && say_once(said_missing, id))
        msg_print(
            "\nMesh %lu primitive %lu: %lu triangles name missing vertices ! Dropping them !\n",
            static_cast<unsigned long>(mesh), static_cast<unsigned long>(p),
            static_cast<unsigned long>(missing));
}

// Hands the batch over: its items one object each, in pieces of whole items
// of at most piece_triangles (but one item) each, cut where the items are
// alone, so that the pieces and their objects do not depend on the threads.
void flush_batch() {
    std::vector<BatchItem>& items = gltf.batch;
    if (items.empty()) return;
    std::vector<std::size_t>& starts = gltf.batch_starts;
    starts.clear();
    std::uint64_t held = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i == 0 || (held > 0 && held + items[i].triangles > piece_triangles)) {
            starts.push_back(i);
            held = 0;
        }
        held += items[i].triangles;
    }
    starts.push_back(items.size());
    const std::size_t pieces = starts.size() - 1;
    const int threads = parallel_threads();
    if (gltf.slots.size() < (threads == 1 ? 1u : static_cast<std::size_t>(threads) + 4))
        gltf.slots.resize(threads == 1 ? 1 : static_cast<std::size_t>(threads) + 4);
    const bool build = model_builds_on_workers();
    const auto faces = [&](const BatchItem& item, const auto& put) {
        const std::uint32_t* numbers = gltf.batch_numbers.data() + item.number_base;
        const Vec3* vertices = gltf.batch_vertices.data() + item.vertex_base;
        for (std::uint32_t t = 0; t < item.triangles; ++t)
            put(numbers + 3 * t, vertices, item.vertex_count, item.offset);
    };
    const auto work = [&](std::size_t piece, std::size_t slot) {
        TrianglePiece& out = gltf.slots[slot];
        if (!build) return;
        mesh_piece_begin(out.built, items[starts[piece]].index);
        for (std::size_t i = starts[piece]; i < starts[piece + 1]; ++i) {
            if (i != starts[piece]) mesh_piece_object(out.built, items[i].index);
            faces(items[i],
                  [&](const std::uint32_t* n, const Vec3* v, std::uint32_t count,
                      std::int64_t offset) { mesh_piece_face(out.built, n, 3, v, count, offset); });
        }
        mesh_piece_end(out.built);
    };
    const auto commit = [&](std::size_t piece, std::size_t slot) {
        if (build && mesh_piece_commit(gltf.slots[slot].built)) return;
        for (std::size_t i = starts[piece]; i < starts[piece + 1]; ++i) {
            mesh_object(items[i].index);
            faces(items[i], [](const std::uint32_t* n, const Vec3* v, std::uint32_t count,
                               std::int64_t offset) { mesh_face(n, 3, v, count, offset); });
        }
        mesh_cut();
    };
    if (pieces == 1) {
        work(0, 0);
        commit(0, 0);
    } else {
        parallel_pieces(pieces, gltf.slots.size(), work, commit);
    }
    for (const BatchItem& item : items)
        say_missing(item.missing, item.mesh, item.primitive, item.id);
    items.clear();
    gltf.batch_vertices.clear();
    gltf.batch_numbers.clear();
    gltf.batch_triangles = 0;
}

// Hands one primitive through the transform m over as an object.
void read_primitive(object primitive, std::uint64_t mesh, std::uint64_t p, const double* m,
                    MeshVertices& vertices) {
    std::uint64_t mode = 4;
    if (!field_count(primitive, "mode", 4, mode) || mode < 4 || mode > 6) return;
    // The primitive's own number: mesh and primitive numbers are each below
    // 2^32, as no JSON array the parser takes is longer.
    const std::uint64_t id = mesh << 32 | (p & 0xFFFFFFFFu);
    Accessor positions, indices;
    bool indexed = false;
    std::uint64_t vertex_count = 0, index_count = 0;
    object draco;
    const bool compressed = primitive["extensions"]["KHR_draco_mesh_compression"].get_object().get(
                                draco) == simdjson::SUCCESS;
    if (compressed) {
        if (gltf.said.count(said_draco << 56 ^ id) != 0) return;
        if (!draco_decode(draco, id)) {
            if (say_once(said_draco, id))
                msg_print("\nMesh %lu primitive %lu: Draco data is bad ! Skipping primitive !\n",
                          static_cast<unsigned long>(mesh), static_cast<unsigned long>(p));
            return;
        }
        vertex_count = gltf.local.size() / 3;
        index_count = gltf.numbers.size();
        indexed = true;
    } else {
        std::uint64_t position = no_id, index_id = no_id;
        object attributes;
        if (primitive["attributes"].get_object().get(attributes) != simdjson::SUCCESS ||
            !field_count(attributes, "POSITION", no_id, position) || position == no_id)
            return;
        if (!accessor_of(position, 3, positions)) return;
        // Indices that are not a number name no accessor there is.
        if (!field_count(primitive, "indices", no_id, index_id)) index_id = no_id - 1;
        if (index_id != no_id) {
            if (!accessor_of(index_id, 1, indices)) return;
            if (indices.component != 5121 && indices.component != 5123 &&
                indices.component != 5125) {
                if (say_once(said_accessor, index_id))
                    msg_print(
                        "\nAccessor %lu is bad or reaches past its buffer ! Skipping "
                        "primitive !\n",
                        static_cast<unsigned long>(index_id));
                return;
            }
            indexed = true;
            index_count = indices.count;
            if (indices.sparse_count > 0 || indices.data == nullptr) {
                // Materialised: zeros, then the sparse values over them (in
                // the room a decoded Draco primitive held).
                gltf.draco_primitive = no_id;
                gltf.numbers.assign(static_cast<std::size_t>(index_count), 0);
                const std::uint32_t size = component_size(indices.component);
                for (std::uint64_t i = 0; indices.data != nullptr && i < index_count; ++i)
                    gltf.numbers[i] =
                        component_index(indices.data + i * indices.stride, indices.component);
                std::vector<std::uint32_t> at;
                if (!sparse_numbers(indices, at)) {
                    if (say_once(said_accessor, index_id))
                        msg_print(
                            "\nAccessor %lu is bad or reaches past its buffer ! Skipping "
                            "primitive !\n",
                            static_cast<unsigned long>(index_id));
                    return;
                }
                for (std::size_t i = 0; i < at.size(); ++i)
                    gltf.numbers[at[i]] =
                        component_index(indices.sparse_values + i * size, indices.component);
                indices.data = nullptr;
            }
        }
        vertex_count = positions.count;
        if (!indexed) index_count = vertex_count;
    }

    // The positions, placed, in runs on every core.
    vertices.count = 0;
    mesh_vertices_reserve(vertices, vertex_count);
    Vec3* out = vertices.data;
    const std::uint32_t size = compressed ? 4 : component_size(positions.component);
    const std::uint32_t type = compressed ? 5126 : positions.component;
    const bool normalized = positions.normalized;
    const auto point_at = [&](const unsigned char* e) {
        if (type == 5126) {
            float xyz[3];
            std::memcpy(xyz, e, sizeof xyz);
            return place(m, xyz[0], xyz[1], xyz[2]);
        }
        return place(m, component_float(e, type, normalized),
                     component_float(e + size, type, normalized),
                     component_float(e + 2 * size, type, normalized));
    };
    const unsigned char* data =
        compressed ? reinterpret_cast<const unsigned char*>(gltf.local.data()) : positions.data;
    const std::uint64_t stride = compressed ? 12 : positions.stride;
    const std::size_t runs =
        static_cast<std::size_t>((vertex_count + run_vertices - 1) / run_vertices);
    const auto place_run = [&](std::size_t run, std::size_t) {
        const std::uint64_t end = std::min<std::uint64_t>(vertex_count, (run + 1) * run_vertices);
        for (std::uint64_t i = run * run_vertices; i < end; ++i)
            out[i] = data == nullptr ? place(m, 0, 0, 0) : point_at(data + i * stride);
    };
    if (runs == 1)
        place_run(0, 0);
    else
        parallel_pieces(runs, parallel_threads() == 1 ? 1 : 64, place_run,
                        [](std::size_t, std::size_t) {});
    if (positions.sparse_count > 0) {
        std::vector<std::uint32_t> at;
        if (!sparse_numbers(positions, at)) {
            if (say_once(said_sparse, id))
                msg_print("\nAccessor sparse indices are bad ! Skipping primitive !\n");
            return;
        }
        for (std::size_t i = 0; i < at.size(); ++i)
            out[at[i]] = point_at(positions.sparse_values + i * 3 * size);
    }
    vertices.count = static_cast<std::uint32_t>(vertex_count);
    if (!compressed && vertex_count > 0)
        release_read(positions.data, (vertex_count - 1) * positions.stride + 3 * size);

    // The triangles, in the mode's order, in pieces staged and built on the workers.
    Corners corners;
    corners.mode = mode;
    corners.indexed = indexed;
    corners.numbers = indexed && indices.data == nullptr ? gltf.numbers.data() : nullptr;
    corners.data = indices.data;
    corners.stride = indices.stride;
    corners.component = indices.component;
    corners.vertex_count = vertex_count;
    std::uint64_t triangles = 0;
    if (mode == 4) triangles = index_count / 3;
    if (mode != 4 && index_count >= 3) triangles = index_count - 2;
    if (triangles <= piece_triangles && vertex_count <= 3 * piece_triangles) {
        // Few: into the batch, built with the primitives beside it.
        BatchItem item;
        item.index = gltf.index;
        item.vertex_base = gltf.batch_vertices.size();
        item.vertex_count = static_cast<std::uint32_t>(vertex_count);
        item.number_base = gltf.batch_numbers.size();
        item.offset = position_of(triangles, triangles);
        item.mesh = mesh;
        item.primitive = p;
        item.id = id;
        gltf.batch_vertices.insert(gltf.batch_vertices.end(), vertices.data,
                                   vertices.data + vertex_count);
        for (std::uint64_t t = 0; t < triangles; ++t) {
            std::uint32_t n[3];
            if (corners.triangle(t, n)) {
                gltf.batch_numbers.insert(gltf.batch_numbers.end(), n, n + 3);
                ++item.triangles;
            } else {
                ++item.missing;
            }
        }
        gltf.batch.push_back(item);
        gltf.batch_triangles += item.triangles;
        if (gltf.batch_triangles >= batch_most) flush_batch();
    } else {
        flush_batch();
        mesh_object(gltf.index);
        const std::uint64_t missing = hand_over(corners, triangles, vertices);
        say_missing(missing, mesh, p, id);
    }
    if (indexed && indices.data != nullptr && index_count > 0)
        release_read(indices.data,
                     (index_count - 1) * indices.stride + component_size(indices.component));
    gltf.index = mesh_next_index(gltf.index);
}

void read_mesh(std::uint64_t mesh, const double* m, MeshVertices& vertices) {
    object o;
    if (mesh >= gltf.meshes.size() || gltf.meshes[mesh].get_object().get(o) != simdjson::SUCCESS) {
        if (say_once(said_mesh, mesh))
            msg_print("\nMesh %lu is missing ! Skipping it !\n", static_cast<unsigned long>(mesh));
        return;
    }
    std::string_view name;
    if (gltf.trace && o["name"].get_string().get(name) == simdjson::SUCCESS) {
        flush_batch();  // the objects before the name are traced before it
        msg_print("[%.*s]\n", static_cast<int>(std::min<std::size_t>(name.size(), 200)),
                  name.data());
    }
    array primitives;
    if (o["primitives"].get_array().get(primitives) != simdjson::SUCCESS) return;
    std::uint64_t p = 0;
    for (element e : primitives) {
        object primitive;
        if (e.get_object().get(primitive) == simdjson::SUCCESS)
            read_primitive(primitive, mesh, p, m, vertices);
        ++p;
    }
    ++gltf.instances;
}

// Walks the tree below node n, its parent's transform given; a node met
// again (a cycle, or a second parent) is dropped.
void walk_node(std::uint64_t n, const double* parent, MeshVertices& vertices) {
    struct Step {
        std::uint64_t node;
        double matrix[16];
        std::size_t child = 0;
    };
    std::vector<Step> path;
    const auto enter = [&](std::uint64_t node, const double* above) {
        if (node >= gltf.nodes.size()) {
            if (say_once(said_node, node))
                msg_print("\nNode %lu is missing ! Skipping it !\n",
                          static_cast<unsigned long>(node));
            return;
        }
        Node& record = gltf.nodes[node];
        if (record.state != 0) {
            if (!quiet())
                msg_print(record.state == 1 ? "\nNode %lu is its own ancestor ! Skipping it !\n"
                                            : "\nNode %lu has two parents ! Skipping it !\n",
                          static_cast<unsigned long>(node));
            return;
        }
        record.state = 1;
        path.emplace_back();
        path.back().node = node;
        multiply(above, record.matrix, path.back().matrix);
        if (record.mesh != no_id) read_mesh(record.mesh, path.back().matrix, vertices);
    };
    enter(n, parent);
    while (!path.empty()) {
        Step& step = path.back();
        Node& record = gltf.nodes[step.node];
        if (step.child == record.children.size()) {
            record.state = 2;
            path.pop_back();
            continue;
        }
        const std::uint64_t child = record.children[step.child++];
        double above[16];
        std::memcpy(above, step.matrix, sizeof above);
        enter(child, above);
    }
}

// The JSON and the binary chunk of a GLB file; false when its head is not one.
bool glb_chunks(const unsigned char* data, std::size_t size, Span& json, Span& bin) {
    if (size < 20 || u32_at(data) != glb_magic) return false;
    std::size_t total = u32_at(data + 8);
    bool cut = total > size;
    total = std::min(total, size);
    const std::size_t json_length = u32_at(data + 12);
    if (u32_at(data + 16) != chunk_json) return false;
    json = Span{data + 20, std::min<std::size_t>(json_length, total > 20 ? total - 20 : 0)};
    cut |= json.size < json_length;
    const std::size_t next = 20 + (json_length + 3) / 4 * 4;
    if (next <= total && total - next >= 8 && u32_at(data + next + 4) == chunk_bin) {
        const std::size_t bin_length = u32_at(data + next);
        bin = Span{data + next + 8, std::min<std::size_t>(bin_length, total - next - 8)};
        cut |= bin.size < bin_length;
    }
    if (cut && !quiet())
        msg_print("\nGLB chunks run past the end of the file ! Reading what it holds !\n");
    return true;
}

void read_gltf_bytes(const FileView& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data);
    Span json{data, bytes.size}, bin;
    if (bytes.size >= 4 && u32_at(data) == glb_magic && !glb_chunks(data, bytes.size, json, bin)) {
        if (!quiet()) msg_print("\nGLB head is bad ! Nothing read !\n");
        return;
    }
    element root;
    if (json.size == 0 ||
        gltf.parser.parse(reinterpret_cast<const char*>(json.data), json.size).get(root) !=
            simdjson::SUCCESS) {
        if (!quiet()) msg_print("\nglTF JSON is bad ! Nothing read !\n");
        return;
    }
    object top;
    if (root.get_object().get(top) != simdjson::SUCCESS) {
        if (!quiet()) msg_print("\nglTF JSON is bad ! Nothing read !\n");
        return;
    }
    field_list(top, "accessors", gltf.accessors);
    field_list(top, "bufferViews", gltf.views_json);
    field_list(top, "meshes", gltf.meshes);
    field_list(top, "buffers", gltf.buffers_json);
    gltf.views.assign(gltf.views_json.size(), View{});
    gltf.buffers.resize(gltf.buffers_json.size());
    gltf.owned.reserve(gltf.buffers_json.size() + gltf.views_json.size());
    gltf.buffer_bytes = 0;
    for (std::size_t b = 0; b < gltf.buffers.size(); ++b) {
        gltf.buffers[b] = buffer_bytes(b, bin);
        gltf.buffer_bytes += gltf.buffers[b].size;
    }

    std::vector<element> list;
    field_list(top, "nodes", list);
    gltf.nodes.resize(list.size());
    std::vector<char> is_child(list.size(), 0);
    for (std::size_t n = 0; n < list.size(); ++n) {
        Node& node = gltf.nodes[n];
        object o;
        if (list[n].get_object().get(o) != simdjson::SUCCESS) {
            static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            std::memcpy(node.matrix, identity, sizeof identity);
            continue;
        }
        node_matrix(o, node.matrix);
        std::uint64_t mesh;
        if (field_count(o, "mesh", no_id, mesh)) node.mesh = mesh;
        array children;
        if (o["children"].get_array().get(children) == simdjson::SUCCESS)
            for (element c : children) {
                std::uint64_t child;
                if (!json_count(c, child)) continue;
                node.children.push_back(child);
                if (child < is_child.size()) is_child[child] = 1;
            }
    }

    // The default scene, else the first, else every node that is no child.
    std::vector<std::uint64_t> roots;
    std::vector<element> scenes;
    field_list(top, "scenes", scenes);
    std::uint64_t scene = 0;
    if (!field_count(top, "scene", 0, scene) || scene >= std::max<std::size_t>(1, scenes.size()))
        scene = 0;
    if (!scenes.empty()) {
        array nodes;
        if (scenes[scene]["nodes"].get_array().get(nodes) == simdjson::SUCCESS)
            for (element e : nodes) {
                std::uint64_t n;
                if (json_count(e, n)) roots.push_back(n);
            }
    } else {
        for (std::size_t n = 0; n < is_child.size(); ++n)
            if (!is_child[n]) roots.push_back(n);
    }
    // Instances, for the counter: each node that names a mesh, once.
    gltf.total_instances = 1;
    for (const Node& node : gltf.nodes)
        gltf.total_instances += node.mesh != no_id;

    MeshVerticesScope held;
    static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const std::uint64_t root : roots)
        walk_node(root, identity, held.vertices);
    flush_batch();
}

void gltf_give() {
    gltf.file = nullptr;
    for (TrianglePiece& slot : gltf.slots)
        mesh_piece_give(slot.built);
    gltf.slots.clear();
    gltf.batch.clear();
    gltf.batch_vertices = {};
    gltf.batch_numbers = {};
    gltf.batch_triangles = 0;
    for (FileView& bytes : gltf.files)
        file_bytes_give(bytes);
    gltf.files.clear();
    gltf.owned.clear();
    gltf.owned.shrink_to_fit();
    gltf.buffers.clear();
    gltf.views.clear();
    gltf.nodes.clear();
    gltf.local = {};
    gltf.numbers = {};
    gltf.draco_primitive = no_id;
    gltf.said.clear();
}

}  // namespace

void read_gltf(File* file) {
    gltf.turn = mesh_up_begin(true);
    gltf.trace = viewer_options().trace_loading != 0;
    gltf.index = 1;
    gltf.instances = 0;
    struct Give {
        ~Give() {
            const bool built = !gltf.slots.empty();
            gltf_give();
            if (built) model_build_end();
        }
    } give;
    FileViewScope scope;
    if (!file_bytes_take(file, scope.bytes)) return;
    gltf.file_size = scope.bytes.size;
    gltf.file = &scope.bytes;
    mesh_begin(file, nullptr);
    try {
        read_gltf_bytes(scope.bytes);
        mesh_end(static_cast<std::int64_t>(scope.bytes.size));
    } catch (const MeshRefusal&) {
        // A quiet load refused: nothing more is read.
    }
}

void read_gltf_reset() {
    gltf_give();
    gltf.accessors.clear();
    gltf.views_json.clear();
    gltf.meshes.clear();
    gltf.buffers_json.clear();
}

}  // namespace vt
