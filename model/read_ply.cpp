// The PLY reader: a header of elements and properties, then text or binary
// data in either byte order; the vertices' x, y, z and the faces' vertex
// lists are read, everything else skipped.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "model/mesh_local.h"
#include "model/readers.h"
#include "model/store.h"
#include "shell/messages.h"
#include "shell/number.h"

namespace vt {

namespace {

constexpr std::size_t chunk_words = 1u << 16;
constexpr std::uint32_t no_vertex = 0xFFFFFFFFu;

enum class Scalar : std::uint8_t { i8, u8, i16, u16, i32, u32, f32, f64, none };
enum class Encoding : std::uint8_t { ascii, little, big };
// What a property is to the reader.
enum class Role : std::uint8_t { other, x, y, z, corners };

struct Property {
    Scalar type = Scalar::none;        // the value's type (a list's entries)
    Scalar count_type = Scalar::none;  // a list's count, none for a single value
    Role role = Role::other;
};

struct Element {
    bool vertex = false;
    bool face = false;
    std::uint64_t count = 0;
    std::vector<Property> properties;
};

struct PlyState {
    std::vector<Element> elements;
    std::vector<std::uint32_t> records;  // faces of one pass, as the OBJ reader keeps them
};

PlyState ply;

std::size_t size_of(Scalar type) {
    switch (type) {
        case Scalar::i8:
        case Scalar::u8:
            return 1;
        case Scalar::i16:
        case Scalar::u16:
            return 2;
        case Scalar::i32:
        case Scalar::u32:
        case Scalar::f32:
            return 4;
        case Scalar::f64:
            return 8;
        case Scalar::none:
            break;
    }
    return 0;
}

Scalar scalar_named(const std::string& name) {
    static const std::pair<const char*, Scalar> names[] = {
        {"char", Scalar::i8},     {"int8", Scalar::i8},     {"uchar", Scalar::u8},
        {"uint8", Scalar::u8},    {"short", Scalar::i16},   {"int16", Scalar::i16},
        {"ushort", Scalar::u16},  {"uint16", Scalar::u16},  {"int", Scalar::i32},
        {"int32", Scalar::i32},   {"uint", Scalar::u32},    {"uint32", Scalar::u32},
        {"float", Scalar::f32},   {"float32", Scalar::f32}, {"double", Scalar::f64},
        {"float64", Scalar::f64},
    };
    for (const auto& [text, type] : names)
        if (name == text) return type;
    return Scalar::none;
}

// The words of one header line.
std::vector<std::string> words_of(const char* p, const char* end) {
    std::vector<std::string> words;
    while (p != end) {
        while (p != end && is_blank(*p))
            ++p;
        const char* word = p;
        while (p != end && !is_blank(*p))
            ++p;
        if (p != word) words.emplace_back(word, p);
    }
    return words;
}

// Reads the header into ply.elements; the offset of the data behind it, or
// 0 when the header is not one this reader understands.
std::size_t read_header(const FileBytes& bytes, Encoding& encoding) {
    ply.elements.clear();
    const char* p = bytes.data;
    const char* const end = bytes.data + bytes.size;
    bool first = true;
    bool have_format = false;
    while (p != end) {
        const void* feed = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (feed == nullptr) return 0;
        const char* stop = static_cast<const char*>(feed);
        const std::vector<std::string> words = words_of(p, stop);
        p = stop + 1;
        if (first) {
            if (words.size() != 1 || words[0] != "ply") return 0;
            first = false;
            continue;
        }
        if (words.empty() || words[0] == "comment" || words[0] == "obj_info") continue;
        if (words[0] == "end_header") {
            if (!have_format) return 0;
            return static_cast<std::size_t>(p - bytes.data);
        }
        if (words[0] == "format" && words.size() >= 2) {
            if (words[1] == "ascii") {
                encoding = Encoding::ascii;
            } else if (words[1] == "binary_little_endian") {
                encoding = Encoding::little;
            } else if (words[1] == "binary_big_endian") {
                encoding = Encoding::big;
            } else {
                return 0;
            }
            have_format = true;
        } else if (words[0] == "element" && words.size() >= 3) {
            Element element;
            element.vertex = words[1] == "vertex";
            element.face = words[1] == "face";
            const char* digits = words[2].c_str();
            if (*digits == '\0') return 0;
            for (; *digits != '\0'; ++digits) {
                if (*digits < '0' || *digits > '9') return 0;
                if (element.count < (std::uint64_t{1} << 60))
                    element.count = element.count * 10 + static_cast<unsigned>(*digits - '0');
            }
            ply.elements.push_back(element);
        } else if (words[0] == "property" && !ply.elements.empty()) {
            Element& element = ply.elements.back();
            Property property;
            std::string name;
            if (words.size() >= 5 && words[1] == "list") {
                property.count_type = scalar_named(words[2]);
                property.type = scalar_named(words[3]);
                name = words[4];
                if (property.count_type == Scalar::none) return 0;
            } else if (words.size() >= 3) {
                property.type = scalar_named(words[1]);
                name = words[2];
            }
            if (property.type == Scalar::none) return 0;
            if (element.vertex && property.count_type == Scalar::none) {
                if (name == "x") property.role = Role::x;
                if (name == "y") property.role = Role::y;
                if (name == "z") property.role = Role::z;
            }
            if (element.face && property.count_type != Scalar::none &&
                (name == "vertex_indices" || name == "vertex_index"))
                property.role = Role::corners;
            element.properties.push_back(property);
        }
        // Other lines (some exporters write a bare line of text) are skipped.
    }
    return 0;
}

// One value from the data, as a double (binary: of its type in the byte
// order; text: the next word). False at the end of the data or a word that
// is no number.
struct Cursor {
    const char* p;
    const char* end;
    Encoding encoding;
};

template <typename T>
T binary_value(const char* p, Encoding encoding) {
    using Bits = std::conditional_t<
        sizeof(T) == 1, std::uint8_t,
        std::conditional_t<sizeof(T) == 2, std::uint16_t,
                           std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    Bits bits;
    std::memcpy(&bits, p, sizeof bits);
    const bool swap = (encoding == Encoding::big) != (std::endian::native == std::endian::big);
    if constexpr (sizeof(T) == 2) {
        if (swap) bits = __builtin_bswap16(bits);
    } else if constexpr (sizeof(T) == 4) {
        if (swap) bits = __builtin_bswap32(bits);
    } else if constexpr (sizeof(T) == 8) {
        if (swap) bits = __builtin_bswap64(bits);
    }
    return std::bit_cast<T>(bits);
}

bool binary_read(Cursor& c, Scalar type, double& out) {
    const std::size_t size = size_of(type);
    if (static_cast<std::size_t>(c.end - c.p) < size) return false;
    switch (type) {
        case Scalar::i8:
            out = binary_value<std::int8_t>(c.p, c.encoding);
            break;
        case Scalar::u8:
            out = binary_value<std::uint8_t>(c.p, c.encoding);
            break;
        case Scalar::i16:
            out = binary_value<std::int16_t>(c.p, c.encoding);
            break;
        case Scalar::u16:
            out = binary_value<std::uint16_t>(c.p, c.encoding);
            break;
        case Scalar::i32:
            out = binary_value<std::int32_t>(c.p, c.encoding);
            break;
        case Scalar::u32:
            out = binary_value<std::uint32_t>(c.p, c.encoding);
            break;
        case Scalar::f32:
            out = binary_value<float>(c.p, c.encoding);
            break;
        case Scalar::f64:
            out = binary_value<double>(c.p, c.encoding);
            break;
        case Scalar::none:
            return false;
    }
    c.p += size;
    return true;
}

// A text word as a float (coordinates keep the float they spell).
bool text_float(Cursor& c, float& out) {
    const char* after = scan_float(c.p, c.end, out);
    if (after == nullptr) return false;
    c.p = after;
    return true;
}

// A text word as a whole number (counts, vertex numbers); a fraction or
// exponent is read as the float it spells.
bool text_number(Cursor& c, double& out) {
    while (c.p != c.end && is_blank(*c.p))
        ++c.p;
    const char* p = c.p;
    bool negative = false;
    if (p != c.end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    const char* digits = p;
    double value = 0;
    while (p != c.end && *p >= '0' && *p <= '9')
        value = value * 10 + (*p++ - '0');
    if (p != digits && (p == c.end || is_blank(*p))) {
        c.p = p;
        out = negative ? -value : value;
        return true;
    }
    float number;
    if (!text_float(c, number)) return false;
    out = number;
    return true;
}

bool read_value(Cursor& c, Scalar type, double& out) {
    if (c.encoding != Encoding::ascii) return binary_read(c, type, out);
    return text_number(c, out);
}

// The vertex number a value names, or no_vertex.
std::uint32_t vertex_number(double value) {
    if (!(value >= 0) || value >= 4294967295.0) return no_vertex;
    return static_cast<std::uint32_t>(value);
}

// Walks one entry of the element. Vertices: its coordinates go to point;
// faces: its corner list goes to the records. False when the data ends
// within the entry (or a text word is no number).
bool walk_entry(Cursor& c, const Element& element, bool faces, Vec3& point) {
    for (const Property& property : element.properties) {
        double value = 0;
        if (property.count_type == Scalar::none) {
            if (c.encoding == Encoding::ascii && property.role != Role::other) {
                float number;
                if (!text_float(c, number)) return false;
                value = number;
            } else if (!read_value(c, property.type, value)) {
                return false;
            }
            switch (property.role) {
                case Role::x:
                    point.x = static_cast<float>(value);
                    break;
                case Role::y:
                    point.y = static_cast<float>(value);
                    break;
                case Role::z:
                    point.z = static_cast<float>(value);
                    break;
                default:
                    break;
            }
            continue;
        }
        if (!read_value(c, property.count_type, value)) return false;
        if (!(value >= 0)) return false;
        // A list longer than the data that is left ends the data.
        const std::size_t least = c.encoding == Encoding::ascii ? 2 : size_of(property.type);
        if (value > static_cast<double>(c.end - c.p) / static_cast<double>(least)) return false;
        const auto count = static_cast<std::uint32_t>(value);
        const bool keep = faces && property.role == Role::corners;
        std::size_t head = ply.records.size();
        if (keep) ply.records.push_back(count);
        for (std::uint32_t k = 0; k < count; ++k) {
            if (!read_value(c, property.type, value)) {
                if (keep) ply.records.resize(head);
                return false;
            }
            if (keep) ply.records.push_back(vertex_number(value));
        }
        // Only the first corner list of a face counts.
        if (keep) faces = false;
    }
    return true;
}

// The most entries of the element that the data from p could hold.
// An element of no properties holds nothing, however many entries it counts.
std::uint64_t entries_possible(const Element& element, const Cursor& c) {
    std::size_t least = 0;
    for (const Property& property : element.properties) {
        least += c.encoding == Encoding::ascii         ? 1
                 : property.count_type == Scalar::none ? size_of(property.type)
                                                       : size_of(property.count_type);
    }
    if (least == 0) return 0;
    const std::uint64_t most = static_cast<std::uint64_t>(c.end - c.p) / least;
    return element.count < most ? element.count : most;
}

// The size of an entry of single values only (binary), or 0 when it has a list.
std::size_t fixed_size(const Element& element) {
    std::size_t size = 0;
    for (const Property& property : element.properties) {
        if (property.count_type != Scalar::none) return 0;
        size += size_of(property.type);
    }
    return size;
}

// One coordinate of count binary entries of stride bytes, from data, into
// the vertices (component 0, 1 or 2 of each).
void coordinate_column(const char* data, std::size_t stride, std::uint64_t count, Scalar type,
                       Encoding encoding, Vec3* out, int component) {
    auto column = [&](auto read) {
        for (std::uint64_t i = 0; i < count; ++i, data += stride) {
            float& target = component == 0 ? out[i].x : component == 1 ? out[i].y : out[i].z;
            target = static_cast<float>(read(data));
        }
    };
    switch (type) {
        case Scalar::f32:
            column([&](const char* p) { return binary_value<float>(p, encoding); });
            break;
        case Scalar::f64:
            column([&](const char* p) { return binary_value<double>(p, encoding); });
            break;
        default:
            column([&](const char* p) {
                Cursor one{p, p + 8, encoding};
                double value = 0;
                binary_read(one, type, value);
                return value;
            });
            break;
    }
}

// Reads the vertex element's entries into vertices. False when the data
// ended within it.
bool read_vertices(Cursor& c, const Element& element, MeshVertices& vertices) {
    const std::uint64_t count = entries_possible(element, c);
    mesh_vertices_reserve(vertices, count);
    const std::size_t stride = c.encoding == Encoding::ascii ? 0 : fixed_size(element);
    if (stride > 0) {
        // Entries of one size: each coordinate read as a column.
        std::fill_n(vertices.data, count, Vec3{});
        std::size_t offset = 0;
        for (const Property& property : element.properties) {
            const int component = property.role == Role::x   ? 0
                                  : property.role == Role::y ? 1
                                  : property.role == Role::z ? 2
                                                             : -1;
            if (component >= 0) {
                coordinate_column(c.p + offset, stride, count, property.type, c.encoding,
                                  vertices.data, component);
            }
            offset += size_of(property.type);
        }
        vertices.count = static_cast<std::uint32_t>(count);
        c.p += stride * count;
        return count == element.count;
    }
    if (element.properties.empty()) return true;
    for (std::uint64_t i = 0; i < count; ++i) {
        Vec3 point;
        if (!walk_entry(c, element, false, point)) return false;
        vertices.data[vertices.count++] = point;
    }
    return count == element.count;
}

// Skips the element's entries, or hands its faces over in passes of
// chunk_words; false when the data ended within it.
// Faces of a binary element whose one property is the corner list, with
// counts of CountT and numbers of NumberT: from entry i on into the records,
// until they fill a pass. False when the data ends within an entry.
template <typename CountT, typename NumberT>
bool corner_lists(Cursor& c, std::uint64_t& i, std::uint64_t count) {
    std::vector<std::uint32_t>& records = ply.records;
    for (; i < count && records.size() < chunk_words; ++i) {
        if (static_cast<std::size_t>(c.end - c.p) < sizeof(CountT)) return false;
        const std::uint64_t corners = binary_value<CountT>(c.p, c.encoding);
        if (static_cast<std::uint64_t>(c.end - c.p - sizeof(CountT)) / sizeof(NumberT) < corners)
            return false;
        c.p += sizeof(CountT);
        records.push_back(static_cast<std::uint32_t>(corners));
        for (std::uint64_t k = 0; k < corners; ++k, c.p += sizeof(NumberT)) {
            const NumberT number = binary_value<NumberT>(c.p, c.encoding);
            records.push_back(number >= 0 ? static_cast<std::uint32_t>(number) : no_vertex);
        }
    }
    return true;
}

// The kind of corner lists that corner_lists reads fast: 1 for uchar
// counts of int numbers, 2 for uchar counts of uint, 0 for others.
int fast_lists(const Element& element, Encoding encoding) {
    if (encoding == Encoding::ascii || element.properties.size() != 1) return 0;
    const Property& list = element.properties[0];
    if (list.role != Role::corners || list.count_type != Scalar::u8) return 0;
    return list.type == Scalar::i32 ? 1 : list.type == Scalar::u32 ? 2 : 0;
}

bool walk_faces(Cursor& c, const Element& element, bool hand_over, const char* start,
                const MeshVertices& vertices) {
    Vec3 unused;
    bool complete = true;
    const int fast = hand_over ? fast_lists(element, c.encoding) : 0;
    const std::uint64_t count = entries_possible(element, c);
    for (std::uint64_t i = 0; i < count && complete;) {
        ply.records.clear();
        if (fast == 1) {
            complete = corner_lists<std::uint8_t, std::int32_t>(c, i, count);
        } else if (fast == 2) {
            complete = corner_lists<std::uint8_t, std::uint32_t>(c, i, count);
        }
        for (; fast == 0 && i < count && ply.records.size() < chunk_words; ++i) {
            if (!walk_entry(c, element, hand_over, unused)) {
                complete = false;
                break;
            }
        }
        const std::int64_t offset = c.p - start;
        const std::vector<std::uint32_t>& records = ply.records;
        for (std::size_t r = 0; r < records.size(); r += records[r] + 1)
            mesh_face(&records[r + 1], records[r], vertices.data, vertices.count, offset);
    }
    return complete && (count == element.count || element.properties.empty());
}

void swap_vertices(MeshVertices& vertices) {
    for (std::uint32_t i = 0; i < vertices.count; ++i)
        std::swap(vertices.data[i].y, vertices.data[i].z);
}

}  // namespace

namespace {

void read_ply_file(File* file) {
    const bool swap = mesh_swap_begin();
    FileBytesScope scope;
    if (!file_bytes_take(file, scope.bytes)) return;
    const FileBytes& bytes = scope.bytes;
    Encoding encoding = Encoding::ascii;
    const std::size_t data = read_header(bytes, encoding);
    if (data == 0) return;
    MeshVerticesScope held;
    MeshVertices& vertices = held.vertices;
    mesh_begin(file, &scope.bytes);
    mesh_object(1);
    Cursor c{bytes.data + data, bytes.data + bytes.size, encoding};
    // Elements in the order of the file; faces that come before the
    // vertices are walked again once the vertices are read.
    const Element* vertex_element = nullptr;
    const Element* face_element = nullptr;
    const char* faces_at = nullptr;
    bool complete = true;
    for (const Element& element : ply.elements) {
        if (element.vertex && vertex_element == nullptr) {
            vertex_element = &element;
            complete = read_vertices(c, element, vertices);
            if (swap) swap_vertices(vertices);
            if (faces_at != nullptr) {
                Cursor again{faces_at, c.end, encoding};
                walk_faces(again, *face_element, true, bytes.data, vertices);
            }
        } else if (element.face && face_element == nullptr) {
            face_element = &element;
            faces_at = c.p;
            complete = walk_faces(c, element, vertex_element != nullptr, bytes.data, vertices);
        } else {
            complete = walk_faces(c, element, false, bytes.data, vertices);
        }
        if (!complete) break;
    }
    mesh_end(static_cast<std::int64_t>(bytes.size));
}

}  // namespace

void read_ply(File* file) {
    try {
        read_ply_file(file);
    } catch (const MeshRefusal&) {
        // A quiet load refused: nothing more is read.
    }
}

}  // namespace vt
