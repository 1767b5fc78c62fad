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
#include "model/parallel.h"
#include "model/pieces.h"
#include "model/readers.h"
#include "model/store.h"
#include "shell/messages.h"
#include "shell/number.h"

namespace vt {

namespace {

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
    bool face = false;    // faces or triangle strips
    bool strips = false;  // tristrips: each corner list a strip, -1 restarting it
    std::uint64_t count = 0;
    std::vector<Property> properties;
};

struct PlyState {
    std::vector<Element> elements;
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
std::size_t read_header(const FileView& bytes, Encoding& encoding) {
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
            element.strips = words[1] == "tristrips";
            element.face = words[1] == "face" || element.strips;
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

// What a walk over an element's entries keeps of them.
enum class Mode : std::uint8_t { skip, vertices, faces };

// What the walk over a run of entries gives: their vertices or faces, where
// each ends, and whether the entry after the last could not be read.
struct PlyPiece {
    std::vector<Vec3> points;            // vertices
    std::vector<std::uint32_t> records;  // faces: a corner count, then that many vertex numbers
    std::vector<std::int64_t> ends;      // the position after each entry
    std::size_t first = 0;               // where its first entry starts
    std::size_t stop = 0;                // where the entry after its last starts (text: its word)
    bool failed = false;                 // the data ends within that entry, or a word is no number
    bool empty = false;                  // text: no line starts in it
    bool misfit = false;  // or (text faces) that entry is not the numbers of one line
};

// One entry of the element at the cursor: a vertex's coordinates into the
// piece's points, a face's first corner list into its records (with one
// record for every face, empty when it has no list). False, nothing kept,
// when the data ends within the entry or a text word is no number.
bool walk_entry(Cursor& c, const Element& element, Mode mode, PlyPiece& out) {
    Vec3 point;
    std::vector<std::uint32_t>& records = out.records;
    const std::size_t head = records.size();
    bool corners = mode == Mode::faces;
    if (corners) records.push_back(0);
    for (const Property& property : element.properties) {
        double value = 0;
        if (property.count_type == Scalar::none) {
            if (c.encoding == Encoding::ascii && property.role != Role::other) {
                float number;
                if (!text_float(c, number)) {
                    records.resize(head);
                    return false;
                }
                value = number;
            } else if (!read_value(c, property.type, value)) {
                records.resize(head);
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
        // A list longer than the data that is left ends the data.
        const std::size_t least = c.encoding == Encoding::ascii ? 2 : size_of(property.type);
        if (!read_value(c, property.count_type, value) || !(value >= 0) ||
            value > static_cast<double>(c.end - c.p) / static_cast<double>(least)) {
            records.resize(head);
            return false;
        }
        const auto count = static_cast<std::uint32_t>(value);
        // Only the first corner list of a face counts.
        const bool keep = corners && property.role == Role::corners;
        if (keep) records[head] = count;
        for (std::uint32_t k = 0; k < count; ++k) {
            if (!read_value(c, property.type, value)) {
                records.resize(head);
                return false;
            }
            if (keep) records.push_back(vertex_number(value));
        }
        if (keep) corners = false;
    }
    if (mode == Mode::vertices) out.points.push_back(point);
    return true;
}

// Faces of a binary element whose one property is the corner list, with
// counts of CountT and numbers of NumberT: up to most entries into the
// piece (data is the file's first byte). False when the data ends within an entry.
template <typename CountT, typename NumberT>
bool corner_lists(Cursor& c, const char* data, std::uint64_t most, PlyPiece& out) {
    std::vector<std::uint32_t>& records = out.records;
    for (std::uint64_t i = 0; i < most; ++i) {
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
        out.ends.push_back(c.p - data);
    }
    return true;
}

// A text word of digits alone, as text_number reads it; false (the cursor
// left) for any other word, which text_number reads then.
bool text_digits(Cursor& c, std::uint64_t& out) {
    const char* p = c.p;
    while (p != c.end && is_blank(*p))
        ++p;
    const char* const digits = p;
    std::uint64_t value = 0;
    while (p != c.end && *p >= '0' && *p <= '9' && p - digits < 18)
        value = value * 10 + static_cast<unsigned>(*p++ - '0');
    if (p == digits || (p != c.end && !is_blank(*p))) return false;
    c.p = p;
    out = value;
    return true;
}

// Text faces whose one property is the corner list: an entry of digit
// words read here, any other by walk_entry. False as walk_entry.
bool text_corner_list(Cursor& c, const Element& element, PlyPiece& out) {
    const char* const start = c.p;
    std::vector<std::uint32_t>& records = out.records;
    const std::size_t head = records.size();
    std::uint64_t count = 0;
    if (text_digits(c, count) && count <= static_cast<std::uint64_t>(c.end - c.p) / 2) {
        records.push_back(static_cast<std::uint32_t>(count));
        std::uint64_t k = 0;
        for (std::uint64_t number = 0; k < count && text_digits(c, number); ++k)
            records.push_back(number < no_vertex ? static_cast<std::uint32_t>(number) : no_vertex);
        if (k == count) return true;
        records.resize(head);
    }
    c.p = start;
    return walk_entry(c, element, Mode::faces, out);
}

// The kind of corner lists that corner_lists reads fast: 1 for uchar
// counts of int numbers, 2 for uchar counts of uint, 0 for others.
int fast_lists(const Element& element, Encoding encoding) {
    if (encoding == Encoding::ascii || element.properties.size() != 1) return 0;
    const Property& list = element.properties[0];
    if (list.role != Role::corners || list.count_type != Scalar::u8) return 0;
    return list.type == Scalar::i32 ? 1 : list.type == Scalar::u32 ? 2 : 0;
}

// Whether the text entry [entry, p) holds its line alone: no line feed
// within it and nothing but blanks behind it on its line.
bool fills_line(const char* entry, const char* p, const char* end) {
    if (std::memchr(entry, '\n', static_cast<std::size_t>(p - entry)) != nullptr) return false;
    while (p != end && *p != '\n' && is_blank(*p))
        ++p;
    return p == end || *p == '\n';
}

// The triangles of a strip of vertex numbers, every other one turned so
// that all face the way the first does; no_vertex restarts the strip, and a
// triangle of a repeated corner (a strip's turn) is no face.
void strip_faces(const std::uint32_t* numbers, std::uint32_t count, const Vec3* vertices,
                 std::uint32_t vertex_count, std::int64_t offset) {
    std::uint32_t run = 0;  // corners since the strip (re)started
    std::uint32_t a = 0, b = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t c = numbers[k];
        if (c == no_vertex) {
            run = 0;
            continue;
        }
        if (run >= 2 && a != b && b != c && a != c) {
            const std::uint32_t triangle[3] = {run % 2 == 0 ? a : b, run % 2 == 0 ? b : a, c};
            mesh_face(triangle, 3, vertices, vertex_count, offset);
        }
        a = b;
        b = c;
        ++run;
    }
}

// What one walk over an element needs to know.
struct Walk {
    const Element* element = nullptr;
    Mode mode = Mode::skip;
    Encoding encoding = Encoding::ascii;
    const char* data = nullptr;  // the file's bytes
    std::size_t size = 0;
    bool swap = false;  // vertices turned from Y-up to Z-up
};

// Walks the entries from offset from on, into out: at most most of them,
// and (text) only those whose first word starts before limit.
void walk_piece(const Walk& w, std::size_t from, std::size_t limit, std::uint64_t most,
                PlyPiece& out) {
    out.points.clear();
    out.records.clear();
    out.ends.clear();
    out.failed = false;
    out.misfit = false;
    Cursor c{w.data + std::min(from, w.size), w.data + w.size, w.encoding};
    const bool text = w.encoding == Encoding::ascii;
    const auto skip_blanks = [&] {
        while (text && c.p != c.end && is_blank(*c.p))
            ++c.p;
    };
    skip_blanks();
    out.first = static_cast<std::size_t>(c.p - w.data);
    const int fast = w.mode == Mode::faces ? fast_lists(*w.element, w.encoding) : 0;
    if (fast != 0) {
        const bool whole = fast == 1
                               ? corner_lists<std::uint8_t, std::int32_t>(c, w.data, most, out)
                               : corner_lists<std::uint8_t, std::uint32_t>(c, w.data, most, out);
        out.failed = !whole;
    } else {
        const bool text_lists = text && w.mode == Mode::faces &&
                                w.element->properties.size() == 1 &&
                                w.element->properties[0].role == Role::corners;
        for (std::uint64_t i = 0; i < most; ++i) {
            if (static_cast<std::size_t>(c.p - w.data) >= limit) break;
            const char* const entry = c.p;
            if (text_lists ? !text_corner_list(c, *w.element, out)
                           : !walk_entry(c, *w.element, w.mode, out)) {
                out.failed = true;
                break;
            }
            if (text && w.mode == Mode::faces && !fills_line(entry, c.p, c.end)) {
                // Its numbers and the header's disagree: what follows is not to be trusted.
                out.failed = out.misfit = true;
                break;
            }
            out.ends.push_back(c.p - w.data);
            skip_blanks();
        }
    }
    out.stop = static_cast<std::size_t>(c.p - w.data);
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

// Steps the cursor over one binary entry; false when the data ends within it.
bool skip_entry(Cursor& c, const Element& element) {
    for (const Property& property : element.properties) {
        const std::size_t size = size_of(property.type);
        if (property.count_type == Scalar::none) {
            if (static_cast<std::size_t>(c.end - c.p) < size) return false;
            c.p += size;
            continue;
        }
        double count = 0;
        if (!binary_read(c, property.count_type, count) || !(count >= 0) ||
            count > static_cast<double>(c.end - c.p) / static_cast<double>(size))
            return false;
        c.p += static_cast<std::size_t>(count) * size;
    }
    return true;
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

// The bytes of file a piece of work covers when the tests set none.
constexpr std::size_t ply_piece_bytes = std::size_t{256} << 10;

std::size_t slot_count() {
    return static_cast<std::size_t>(parallel_threads()) + 4;
}

// Binary vertices of one size, from offset from: entry i into vertex i,
// each coordinate read as a column, cut into pieces by count on every core.
void fixed_vertices(const Walk& w, std::size_t from, std::size_t stride, std::uint64_t count,
                    MeshVertices& vertices) {
    const std::uint64_t per = std::max<std::size_t>(1, piece_bytes_or(ply_piece_bytes) / stride);
    const std::size_t pieces = static_cast<std::size_t>((count + per - 1) / per);
    const auto work = [&](std::size_t piece, std::size_t) {
        const std::uint64_t first = piece * per;
        const std::uint64_t n = std::min(per, count - first);
        Vec3* out = vertices.data + first;
        std::fill_n(out, n, Vec3{});
        const char* entries = w.data + from + first * stride;
        std::size_t offset = 0;
        for (const Property& property : w.element->properties) {
            const int component = property.role == Role::x   ? 0
                                  : property.role == Role::y ? 1
                                  : property.role == Role::z ? 2
                                                             : -1;
            if (component >= 0)
                coordinate_column(entries + offset, stride, n, property.type, w.encoding, out,
                                  component);
            offset += size_of(property.type);
        }
        if (w.swap) {
            for (std::uint64_t i = 0; i < n; ++i)
                out[i] = mesh_turn_up(out[i]);
        }
    };
    parallel_pieces(pieces, slot_count(), work, [](std::size_t, std::size_t) {});
    vertices.count = static_cast<std::uint32_t>(count);
}

// Thrown by a commit: the walk has what it needs, or a binary piece did
// not begin where the one before it ended and the pieces must be planned.
struct WalkDone {};
struct WalkReplan {};

// The start of every piece of per entries from offset from, found by
// stepping over the entries one by one (at most count of them); the piece
// in which the data ends is the last.
std::vector<std::size_t> plan_starts(const Walk& w, std::size_t from, std::uint64_t count,
                                     std::uint64_t per) {
    std::vector<std::size_t> starts;
    Cursor c{w.data + from, w.data + w.size, w.encoding};
    for (std::uint64_t i = 0; i < count; ++i) {
        if (i % per == 0) starts.push_back(static_cast<std::size_t>(c.p - w.data));
        if (!skip_entry(c, *w.element)) break;
    }
    return starts;
}

// The first line start in [at, bound) (text pieces begin there); bound
// when none starts there.
std::size_t line_start(const Walk& w, std::size_t at, std::size_t bound) {
    if (at >= w.size) return w.size;
    return piece_line_start(reinterpret_cast<const unsigned char*>(w.data), at,
                            std::min(bound, w.size));
}

// Walks entries of the element with lists (binary) or any (text) from
// offset from, count of them at most, on every core: workers walk pieces
// into slots and the loading thread takes them in the file's order, the
// vertices into vertices, the faces handed over. A binary piece is a run of
// entries, where it begins first guessed from the size of the first entry
// (faces of one corner count), else found by stepping over the entries; a
// text piece is the entries whose first word starts in a run of lines. A
// piece that does not begin where the one before it ended is walked again on
// the loading thread (text) or the pieces from it planned by stepping
// (binary). Returns the entries walked; at is where they end.
std::uint64_t walk_entries(const Walk& w, std::size_t from, std::uint64_t count,
                           MeshVertices& vertices, std::size_t& at) {
    const bool text = w.encoding == Encoding::ascii;
    const std::size_t bytes = piece_bytes_or(ply_piece_bytes);
    std::vector<PlyPiece> slots(slot_count());
    PlyPiece again;  // a piece walked again on the loading thread
    std::uint64_t done = 0;
    std::size_t resume = from;
    bool ended = false;    // the count is walked or an entry failed
    bool planned = false;  // binary starts found by stepping
    while (!ended && done < count) {
        const std::size_t job_from = resume;
        const std::uint64_t left = count - done;
        std::uint64_t per = 1;
        std::size_t stride = 0;
        std::vector<std::size_t> starts;
        std::size_t pieces = 0;
        if (text) {
            pieces = std::max<std::size_t>(1, (w.size - job_from + bytes - 1) / bytes);
        } else {
            Cursor c{w.data + job_from, w.data + w.size, w.encoding};
            const bool sized = skip_entry(c, *w.element);
            const std::size_t first_size = static_cast<std::size_t>(c.p - (w.data + job_from));
            per = std::max<std::size_t>(1, bytes / std::max<std::size_t>(1, first_size));
            if (sized && !planned) {
                stride = first_size;
                pieces = static_cast<std::size_t>((left + per - 1) / per);
            } else {
                planned = true;
                starts = plan_starts(w, job_from, left, per);
                pieces = starts.size();
            }
        }
        // A text piece in which no line starts is empty: the one before
        // walks on over it.
        const auto text_bound = [&](std::size_t piece) {
            return std::min(w.size, job_from + (piece + 1) * bytes);
        };
        const auto text_empty = [&](std::size_t piece, std::size_t start) {
            return piece > 0 && start == text_bound(piece) && start < w.size;
        };
        const auto start_of = [&](std::size_t piece) -> std::size_t {
            if (text) {
                return piece == 0 ? job_from
                                  : line_start(w, job_from + piece * bytes, text_bound(piece));
            }
            if (stride == 0) return piece < starts.size() ? starts[piece] : w.size;
            const std::uint64_t offset = std::uint64_t{piece} * per * stride;
            return offset >= w.size - job_from ? w.size : job_from + offset;
        };
        const auto text_end = [&](std::size_t piece) {
            for (std::size_t next = piece + 1;; ++next) {
                const std::size_t start = start_of(next);
                if (!text_empty(next, start)) return start;
            }
        };
        const auto walk = [&](std::size_t piece, std::size_t start, PlyPiece& out) {
            if (text) {
                walk_piece(w, start, text_end(piece), ~std::uint64_t{0}, out);
            } else {
                walk_piece(w, start, ~std::size_t{0}, std::min(per, left - piece * per), out);
            }
        };
        const auto work = [&](std::size_t piece, std::size_t slot) {
            const std::size_t start = start_of(piece);
            slots[slot].empty = text && text_empty(piece, start);
            if (slots[slot].empty) return;
            walk(piece, start, slots[slot]);
        };
        const auto commit = [&](std::size_t piece, std::size_t slot) {
            const PlyPiece* read = &slots[slot];
            if (read->empty) return;
            if (read->first != resume) {
                if (!text && !planned) throw WalkReplan{};
                walk(piece, resume, again);
                read = &again;
            }
            const std::uint64_t take = std::min<std::uint64_t>(read->ends.size(), count - done);
            if (w.mode == Mode::vertices) {
                for (std::uint64_t i = 0; i < take; ++i) {
                    Vec3 point = read->points[i];
                    if (w.swap) point = mesh_turn_up(point);
                    vertices.data[vertices.count++] = point;
                }
            } else if (w.mode == Mode::faces) {
                const std::vector<std::uint32_t>& records = read->records;
                const auto faces = w.element->strips ? strip_faces : mesh_face;
                std::size_t r = 0;
                for (std::uint64_t i = 0; i < take; ++i, r += records[r] + 1)
                    faces(&records[r + 1], records[r], vertices.data, vertices.count,
                          read->ends[i]);
                if (read->misfit && take == read->ends.size() && done + take < count &&
                    !model_state().quiet_load) {
                    msg_print(
                        "\nFace %llu does not hold the numbers its header declares !"
                        " Skipping rest of file !\n",
                        static_cast<unsigned long long>(done + take + 1));
                }
            }
            done += take;
            // The walk may have gone on into the next element's data: the
            // element ends behind its last entry, wherever that walk stopped.
            if (take > 0 && (take < read->ends.size() || done == count)) {
                resume = static_cast<std::size_t>(read->ends[take - 1]);
                ended = true;
            } else {
                resume = read->stop;
                ended = done == count || read->failed;
            }
            if (ended) throw WalkDone{};
        };
        try {
            parallel_pieces(pieces, slots.size(), work, commit);
            ended = true;  // the data ended before the count
        } catch (const WalkDone&) {
        } catch (const WalkReplan&) {
            planned = true;
        }
    }
    at = resume;
    return done;
}

// Walks the element's entries from offset from; at is where they end.
// False when the data ended within it.
bool walk_element(const Walk& w, std::size_t from, MeshVertices& vertices, std::size_t& at) {
    const Element& element = *w.element;
    const Cursor c{w.data + from, w.data + w.size, w.encoding};
    const std::uint64_t count = entries_possible(element, c);
    if (w.mode == Mode::vertices) mesh_vertices_reserve(vertices, count);
    if (element.properties.empty()) {
        at = from;
        return true;
    }
    const std::size_t stride = w.encoding == Encoding::ascii ? 0 : fixed_size(element);
    if (stride > 0) {
        // Entries of one size: where they end is known.
        if (w.mode == Mode::vertices) fixed_vertices(w, from, stride, count, vertices);
        at = from + stride * count;
        return count == element.count;
    }
    // No face without a corner list: faces of none are skipped.
    Walk walk = w;
    if (walk.mode == Mode::faces &&
        std::none_of(element.properties.begin(), element.properties.end(),
                     [](const Property& property) { return property.role == Role::corners; }))
        walk.mode = Mode::skip;
    return walk_entries(walk, from, count, vertices, at) == element.count;
}

}  // namespace

namespace {

void read_ply_file(File* file) {
    const bool swap = mesh_up_begin(true);
    FileViewScope scope;
    if (!file_bytes_take(file, scope.bytes)) return;
    const FileView& bytes = scope.bytes;
    Encoding encoding = Encoding::ascii;
    const std::size_t data = read_header(bytes, encoding);
    if (data == 0) return;
    MeshVerticesScope held;
    MeshVertices& vertices = held.vertices;
    mesh_begin(file, &scope.bytes);
    mesh_object(1);
    Walk walk;
    walk.encoding = encoding;
    walk.data = bytes.data;
    walk.size = bytes.size;
    walk.swap = swap;
    // Elements in the order of the file; faces that come before the
    // vertices are walked again once the vertices are read.
    bool have_vertices = false;
    const Element* face_element = nullptr;
    std::size_t faces_at = 0;
    std::size_t at = data;
    for (const Element& element : ply.elements) {
        walk.element = &element;
        walk.mode = Mode::skip;
        if (element.vertex && !have_vertices) {
            have_vertices = true;
            walk.mode = Mode::vertices;
        } else if (element.face && face_element == nullptr) {
            face_element = &element;
            faces_at = at;
            if (have_vertices) walk.mode = Mode::faces;
        }
        std::size_t end = at;
        const bool complete = walk_element(walk, at, vertices, end);
        if (walk.mode == Mode::vertices && face_element != nullptr) {
            Walk faces = walk;
            faces.element = face_element;
            faces.mode = Mode::faces;
            std::size_t unused;
            walk_element(faces, faces_at, vertices, unused);
        }
        if (!complete) break;
        at = end;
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
