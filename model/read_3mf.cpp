// The 3MF reader: a zip package whose relationships name the root model
// part, an XML document of mesh objects, objects made of components, and
// the build items that place them. Each build item is one object of the
// model, with its own colour; its meshes are placed by the item's transform
// and those of the components down to them. Parts of the production
// extension (p:path) are read from the same package. Coordinates stay in
// the file's unit, which the trace names.
//
// The XML is read by expat, except for the bodies of <vertices> and
// <triangles> elements in their plain form, the bulk of a model: those are
// read by a scanner of the reader's own, in pieces on every core, and left
// out of what expat is fed. What the file holds is gathered first (objects,
// components, build items, in blocks of the memory account), then handed to
// the store item by item in build(), the one place that meets the store.
// A damaged file is said so on a console line and keeps what could be read.
//
// State: none kept between loads (one Reading a load).
#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/mesh_local.h"
#include "model/parallel.h"
#include "model/pieces.h"
#include "model/readers.h"
#include "model/store.h"
#include "model/zip.h"
#include "shell/entry.h"
#include "shell/memory.h"
#include "shell/messages.h"
#include "shell/number.h"

namespace vt {

namespace {

constexpr const char* core_space = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";
constexpr const char* production_space =
    "http://schemas.microsoft.com/3dmanufacturing/production/2015/06";
constexpr const char* relations_space =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* model_relation =
    "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";
constexpr char space_mark = '|';  // between an element's namespace and its name

constexpr std::uint32_t none = 0xFFFFFFFFu;
// A model nests its elements six deep; far deeper is a damaged file.
constexpr int most_depth = 200;
// Expat takes at most this many bytes a call.
constexpr std::size_t parse_step = std::size_t{1} << 28;

// An affine transform as 3MF writes it: a point (x, y, z, 1) as a row
// times the rows m00 m01 m02, m10 m11 m12, m20 m21 m22, m30 m31 m32.
struct Matrix {
    double m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

// First a, then b.
Matrix compose(const Matrix& a, const Matrix& b) {
    Matrix c;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 3; ++column) {
            double sum = row == 3 ? b.m[9 + column] : 0;
            for (int k = 0; k < 3; ++k)
                sum += a.m[3 * row + k] * b.m[3 * k + column];
            c.m[3 * row + column] = sum;
        }
    }
    return c;
}

Vec3 place(const Matrix& t, const Vec3& p) {
    const double x = p.x, y = p.y, z = p.z;
    const double* m = t.m;
    return Vec3{static_cast<float>(x * m[0] + y * m[3] + z * m[6] + m[9]),
                static_cast<float>(x * m[1] + y * m[4] + z * m[7] + m[10]),
                static_cast<float>(x * m[2] + y * m[5] + z * m[8] + m[11])};
}

struct Triangle {
    std::uint32_t v[3];
};

// A growing array in a block of the memory account.
template <typename T>
struct Held {
    T* data = nullptr;
    std::uint32_t count = 0;
    std::uint32_t capacity = 0;

    ~Held() { give(); }
    void give() {
        if (data != nullptr) block_give(data, capacity * static_cast<std::uint32_t>(sizeof(T)), "");
        data = nullptr;
        count = capacity = 0;
    }
    // Room for room entries in all; false when the account refuses it.
    bool reserve(std::uint64_t room) {
        if (room <= capacity) return true;
        std::uint64_t wanted = std::max<std::uint64_t>(room, 2 * std::uint64_t{capacity});
        wanted = std::max<std::uint64_t>(wanted, 1024);
        if (wanted * sizeof(T) > 0xFFFFFFF0u) wanted = room;
        if (wanted * sizeof(T) > 0xFFFFFFF0u) return false;
        T* block = static_cast<T*>(block_take(static_cast<std::uint32_t>(wanted * sizeof(T)), ""));
        if (block == nullptr) return false;
        if (count > 0) std::memcpy(block, data, count * sizeof(T));
        const std::uint32_t kept = count;
        give();
        data = block;
        count = kept;
        capacity = static_cast<std::uint32_t>(wanted);
        return true;
    }
    bool push(const T& value) {
        if (count == capacity && !reserve(std::uint64_t{count} + 1)) return false;
        data[count++] = value;
        return true;
    }
    std::uint32_t size() const { return count; }
    T& operator[](std::uint32_t i) { return data[i]; }
    T* begin() { return data; }
    T* end() { return data + count; }
};

// A reference to an object by its part and id, as a component or a build
// item makes it, resolved to the object's place once every part is read.
struct Reference {
    std::uint32_t part = 0;
    std::uint32_t id = none;
    std::uint32_t object = none;  // none: not (yet) found, or the reference is bad
    bool bad = false;             // its transform is no transform
    Matrix transform;
};

struct Object {
    std::uint32_t part = 0;
    std::uint32_t id = 0;
    std::uint32_t first_vertex = 0;
    std::uint32_t vertex_count = 0;
    std::uint32_t first_triangle = 0;
    std::uint32_t triangle_count = 0;
    std::uint32_t first_component = 0;
    std::uint32_t component_count = 0;
    std::uint64_t total = 0;  // triangles with those of its components, at most total_most
    std::uint8_t mark = 0;    // 0 not walked, 1 on the walk, 2 walked
    bool cyclic = false;      // holds itself, or an object that does
    bool named_bad = false;   // a triangle named a vertex it does not have
};

constexpr std::uint64_t total_most = std::uint64_t{1} << 62;

struct Part {
    std::string name;  // in the package, without a leading '/'
    bool read = false;
};

// What kind of element an open element is, known from its name and its parent's kind.
enum class Kind : std::uint8_t {
    other,
    model,
    resources,
    object,
    mesh,
    vertices,
    vertex,
    triangles,
    triangle,
    components,
    component,
    build,
    item,
    relationships,
    relationship,
};

// The body of a <vertices> or <triangles> element read ahead by the
// scanner, for the element whose body starts at fed in the text given to
// expat. Its records wait outside the memory account (they take less room
// than the text they were read from, which is in it) until the element
// takes them, in one step of the account whatever the pieces were.
struct Scanned {
    Kind kind = Kind::other;
    std::uint64_t fed = 0;
    bool live = false;
    std::vector<Vec3> points;
    std::vector<Triangle> triangles;
    void clear() {
        live = false;
        std::vector<Vec3>().swap(points);
        std::vector<Triangle>().swap(triangles);
    }
};

// What a worker scans of one piece of a body.
struct ScanSlot {
    std::vector<Vec3> points;
    std::vector<Triangle> triangles;
    bool whole = false;
};

struct Reading {
    bool turn = false;  // -u or -y: the file's Y is up, turned to Z
    ZipArchive archive;
    std::vector<Part> parts;
    Held<Object> objects;
    Held<Reference> components;
    Held<Reference> items;
    Held<Vec3> points;
    Held<Triangle> triangles;
    Held<Vec3> placed;
    std::string unit = "millimeter";
    std::string root;  // the root part's name, from the relationships
    // One part's parse.
    XML_Parser parser = nullptr;
    std::uint32_t part = 0;
    bool root_part = false;
    Kind stack[most_depth];
    int depth = 0;
    std::uint32_t object = none;  // the object being read
    const char* failure = nullptr;
    bool no_memory = false;
    const char* memory_text = nullptr;
    // The bodies scanned ahead (the last two: expat may take a start tag
    // only once it is fed what follows), the text fed to expat so far, and
    // the workers' slots and the pieces of a body.
    Scanned scanned[2];
    std::uint64_t fed = 0;
    std::vector<ScanSlot> slots;
    std::vector<std::size_t> starts;
    int damage_lines = 0;
};

// The damage a file's lines name; what a file holds beyond is counted only.
constexpr int damage_lines_most = 20;

void damaged(Reading& r, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A console line naming what is wrong with the file (not in a quiet load).
void damaged(Reading& r, const char* format, ...) {
    if (model_state().quiet_load || r.damage_lines > damage_lines_most) return;
    if (++r.damage_lines > damage_lines_most) {
        msg_print("\nDamaged 3MF file: more damage not shown !\n");
        return;
    }
    char text[200];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    msg_print("\nDamaged 3MF file: %s !\n", text);
}

// What a quiet load refuses and a load ends with when the account is full.
[[noreturn]] void out_of_memory(const char* text) {
    ModelState& model = model_state();
    if (model.quiet_load) {
        model.load_refused = 1;
        throw MeshRefusal{};
    }
    print_model_statistics();
    msg_fatal("%s", text);
}

// The name of an element of the namespace (or of none), without it; null for another.
const char* local_name(const char* name, const char* space) {
    const char* mark = std::strchr(name, space_mark);
    if (mark == nullptr) return name;
    const std::size_t length = static_cast<std::size_t>(mark - name);
    return std::strlen(space) == length && std::memcmp(name, space, length) == 0 ? mark + 1
                                                                                 : nullptr;
}

bool named(const char* name, const char* space, const char* local) {
    const char* own = local_name(name, space);
    return own != nullptr && std::strcmp(own, local) == 0;
}

// The text [text, end) as a whole number of decimal digits, blanks around
// it; none when it is not one or too large.
std::uint32_t whole_number(const char* text, const char* end) {
    while (text != end && is_blank(*text))
        ++text;
    std::uint64_t value = 0;
    const char* digits = text;
    while (text != end && *text >= '0' && *text <= '9') {
        value = value * 10 + static_cast<unsigned>(*text++ - '0');
        if (value >= none) return none;
    }
    while (text != end && is_blank(*text))
        ++text;
    return text == digits || text != end ? none : static_cast<std::uint32_t>(value);
}

std::uint32_t whole_number(const char* text) {
    return whole_number(text, text + std::strlen(text));
}

// The number [text, end) begins with, or a not-a-number (which drops the
// faces naming it) when it begins with none.
float coordinate(const char* text, const char* end) {
    float value;
    return scan_float(text, end, value) != nullptr ? value : __builtin_nanf("");
}

float coordinate(const char* text) {
    return coordinate(text, text + std::strlen(text));
}

// Twelve numbers; false when the text holds other than that.
bool read_matrix(const char* text, Matrix& out) {
    const char* const end = text + std::strlen(text);
    for (double& value : out.m) {
        while (text != end && is_blank(*text))
            ++text;
        if (text != end && *text == '+') ++text;
        const std::from_chars_result read = std::from_chars(text, end, value);
        if (read.ec != std::errc{} || !(value == value)) return false;
        text = read.ptr;
    }
    while (text != end && is_blank(*text))
        ++text;
    return text == end;
}

// The part of a p:path, added to those to read when it is new.
std::uint32_t part_of(Reading& r, const char* path) {
    if (*path == '/') ++path;
    const std::size_t length = std::strlen(path);
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::uint32_t p = 0; p < r.parts.size(); ++p) {
        const std::string& name = r.parts[p].name;
        if (name.size() != length) continue;
        std::size_t i = 0;
        while (i < length && lower(name[i]) == lower(path[i]))
            ++i;
        if (i == length) return p;
    }
    r.parts.push_back(Part{std::string(path, length), false});
    return static_cast<std::uint32_t>(r.parts.size() - 1);
}

void stop(Reading& r, const char* failure) {
    if (r.failure == nullptr) r.failure = failure;
    XML_StopParser(r.parser, XML_FALSE);
}

void stop_for_memory(Reading& r, const char* text) {
    r.no_memory = true;
    r.memory_text = text;
    XML_StopParser(r.parser, XML_FALSE);
}

// A component or build item: the object it names and where it places it.
Reference reference_of(Reading& r, const char** attributes) {
    Reference reference;
    reference.part = r.part;
    for (const char** a = attributes; *a != nullptr; a += 2) {
        if (std::strcmp(a[0], "objectid") == 0) {
            reference.id = whole_number(a[1]);
        } else if (std::strcmp(a[0], "transform") == 0) {
            reference.bad |= !read_matrix(a[1], reference.transform);
        } else if (std::strchr(a[0], space_mark) != nullptr &&
                   named(a[0], production_space, "path")) {
            reference.part = part_of(r, a[1]);
        }
    }
    if (reference.id == none) reference.bad = true;
    return reference;
}

void object_start(Reading& r, const char** attributes) {
    Object object;
    object.part = r.part;
    object.id = none;
    for (const char** a = attributes; *a != nullptr; a += 2)
        if (std::strcmp(a[0], "id") == 0) object.id = whole_number(a[1]);
    object.first_vertex = r.points.count;
    object.first_triangle = r.triangles.count;
    object.first_component = r.components.size();
    if (!r.objects.push(object)) {
        r.object = none;
        stop_for_memory(r, "Out of memory reading mesh");
        return;
    }
    r.object = r.objects.size() - 1;
}

// Expat may still end the element whose start stopped it: an object not
// taken is none, and nothing is done for it.
void object_end(Reading& r) {
    if (r.object == none) return;
    Object& object = r.objects[r.object];
    object.vertex_count = r.points.count - object.first_vertex;
    object.triangle_count = r.triangles.count - object.first_triangle;
    object.component_count = r.components.size() - object.first_component;
    r.object = none;
}

// A triangle of the object being read, unless it names a vertex the object lacks.
void add_triangle(Reading& r, const Triangle& t) {
    if (r.object == none) return;
    Object& object = r.objects[r.object];
    const std::uint32_t vertices = r.points.count - object.first_vertex;
    if (t.v[0] >= vertices || t.v[1] >= vertices || t.v[2] >= vertices) {
        object.named_bad = true;
        return;
    }
    if (!r.triangles.push(t)) stop_for_memory(r, "Out of memory reading faces");
}

void vertex(Reading& r, const char** attributes) {
    Vec3 point{__builtin_nanf(""), __builtin_nanf(""), __builtin_nanf("")};
    for (const char** a = attributes; *a != nullptr; a += 2) {
        const char* name = a[0];
        if (name[0] == '\0' || name[1] != '\0') continue;
        if (name[0] == 'x') point.x = coordinate(a[1]);
        if (name[0] == 'y') point.y = coordinate(a[1]);
        if (name[0] == 'z') point.z = coordinate(a[1]);
    }
    if (!r.points.push(point)) stop_for_memory(r, "Out of memory reading vertices");
}

void triangle(Reading& r, const char** attributes) {
    Triangle t{{none, none, none}};
    for (const char** a = attributes; *a != nullptr; a += 2) {
        const char* name = a[0];
        if (name[0] == 'v' && name[1] >= '1' && name[1] <= '3' && name[2] == '\0')
            t.v[name[1] - '1'] = whole_number(a[1]);
    }
    add_triangle(r, t);
}

// Takes the body scanned ahead for the element that has just started, if any.
void adopt_scanned(Reading& r, Kind kind) {
    const std::uint64_t at = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(r.parser)) +
                             static_cast<std::uint64_t>(XML_GetCurrentByteCount(r.parser));
    for (Scanned& scanned : r.scanned) {
        if (!scanned.live || scanned.fed != at || scanned.kind != kind) continue;
        if (kind == Kind::vertices) {
            const std::uint64_t room = std::uint64_t{r.points.count} + scanned.points.size();
            if (room >= none || !r.points.reserve(room)) {
                scanned.clear();
                stop_for_memory(r, "Out of memory reading vertices");
                return;
            }
            std::copy(scanned.points.begin(), scanned.points.end(), r.points.data + r.points.count);
            r.points.count = static_cast<std::uint32_t>(room);
        } else {
            const std::uint64_t room = std::uint64_t{r.triangles.count} + scanned.triangles.size();
            if (room >= none || !r.triangles.reserve(room)) {
                scanned.clear();
                stop_for_memory(r, "Out of memory reading faces");
                return;
            }
            for (const Triangle& triangle : scanned.triangles)
                add_triangle(r, triangle);
        }
        scanned.clear();
    }
}

Kind kind_of(const char* name, Kind parent) {
    const char* local = local_name(name, core_space);
    if (local == nullptr) return Kind::other;
    const auto is = [&](const char* word) { return std::strcmp(local, word) == 0; };
    switch (parent) {
        case Kind::model:
            return is("resources") ? Kind::resources : is("build") ? Kind::build : Kind::other;
        case Kind::resources:
            return is("object") ? Kind::object : Kind::other;
        case Kind::object:
            return is("mesh") ? Kind::mesh : is("components") ? Kind::components : Kind::other;
        case Kind::mesh:
            return is("vertices")    ? Kind::vertices
                   : is("triangles") ? Kind::triangles
                                     : Kind::other;
        case Kind::vertices:
            return is("vertex") ? Kind::vertex : Kind::other;
        case Kind::triangles:
            return is("triangle") ? Kind::triangle : Kind::other;
        case Kind::components:
            return is("component") ? Kind::component : Kind::other;
        case Kind::build:
            return is("item") ? Kind::item : Kind::other;
        default:
            return Kind::other;
    }
}

void XMLCALL model_start(void* data, const char* name, const char** attributes) {
    Reading& r = *static_cast<Reading*>(data);
    if (r.depth == most_depth) {
        stop(r, "its elements nest too deep");
        return;
    }
    Kind kind = Kind::other;
    if (r.depth == 0) {
        kind = named(name, core_space, "model") ? Kind::model : Kind::other;
        if (kind == Kind::model && r.root_part) {
            for (const char** a = attributes; *a != nullptr; a += 2)
                if (std::strcmp(a[0], "unit") == 0)
                    r.unit.assign(a[1], std::min<std::size_t>(std::strlen(a[1]), 40));
        }
    } else {
        kind = kind_of(name, r.stack[r.depth - 1]);
    }
    r.stack[r.depth++] = kind;
    if (kind == Kind::vertices || kind == Kind::triangles) adopt_scanned(r, kind);
    switch (kind) {
        case Kind::vertex:
            vertex(r, attributes);
            break;
        case Kind::triangle:
            triangle(r, attributes);
            break;
        case Kind::object:
            object_start(r, attributes);
            break;
        case Kind::component:
            if (!r.components.push(reference_of(r, attributes)))
                stop_for_memory(r, "Out of memory reading mesh");
            break;
        case Kind::item:
            if (r.root_part && !r.items.push(reference_of(r, attributes)))
                stop_for_memory(r, "Out of memory reading mesh");
            break;
        default:
            break;
    }
}

void XMLCALL model_end(void* data, const char*) {
    Reading& r = *static_cast<Reading*>(data);
    if (r.depth == 0) return;
    if (r.stack[--r.depth] == Kind::object) object_end(r);
}

void XMLCALL relations_start(void* data, const char* name, const char** attributes) {
    Reading& r = *static_cast<Reading*>(data);
    if (r.depth == most_depth) {
        stop(r, "its elements nest too deep");
        return;
    }
    ++r.depth;
    if (!named(name, relations_space, "Relationship") || !r.root.empty()) return;
    const char* type = nullptr;
    const char* target = nullptr;
    for (const char** a = attributes; *a != nullptr; a += 2) {
        if (std::strcmp(a[0], "Type") == 0) type = a[1];
        if (std::strcmp(a[0], "Target") == 0) target = a[1];
    }
    if (type != nullptr && target != nullptr && std::strcmp(type, model_relation) == 0)
        r.root = target[0] == '/' ? target + 1 : target;
}

void XMLCALL relations_end(void* data, const char*) {
    --static_cast<Reading*>(data)->depth;
}

// A document type could declare entities: no part of a package has one.
void XMLCALL doctype_start(void* data, const char*, const char*, const char*, int) {
    stop(*static_cast<Reading*>(data), "a part declares a document type");
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char* skip_space(const char* p, const char* end) {
    while (p != end && is_space(*p))
        ++p;
    return p;
}

// The entries of [p, end) of a body of kind into out: true when the range
// holds nothing but whitespace and entries of the element's one plain form,
// a self-closing tag of known attributes, each once, whose values hold no
// '<', '>' or '&' (whatever expat would read otherwise is left to it).
bool scan_range(const char* p, const char* end, Kind kind, ScanSlot& out) {
    const bool vertices = kind == Kind::vertices;
    const char* const tag = vertices ? "<vertex" : "<triangle";
    const std::size_t tag_length = vertices ? 7 : 9;
    for (;;) {
        p = skip_space(p, end);
        if (p == end) return true;
        if (static_cast<std::size_t>(end - p) <= tag_length || std::memcmp(p, tag, tag_length) != 0)
            return false;
        p += tag_length;
        if (!is_space(*p) && *p != '/') return false;
        Vec3 point{__builtin_nanf(""), __builtin_nanf(""), __builtin_nanf("")};
        Triangle triangle{{none, none, none}};
        unsigned seen = 0;
        for (;;) {
            p = skip_space(p, end);
            if (p == end) return false;
            if (*p == '/') {
                if (end - p < 2 || p[1] != '>') return false;
                p += 2;
                break;
            }
            const char* const name = p;
            while (p != end && *p != '=' && !is_space(*p) && *p != '/' && *p != '>')
                ++p;
            const std::size_t name_length = static_cast<std::size_t>(p - name);
            p = skip_space(p, end);
            if (p == end || *p != '=') return false;
            p = skip_space(p + 1, end);
            if (p == end || (*p != '"' && *p != '\'')) return false;
            const char* const value = p + 1;
            const void* close = std::memchr(value, *p, static_cast<std::size_t>(end - value));
            if (close == nullptr) return false;
            const char* const value_end = static_cast<const char*>(close);
            for (const char* v = value; v != value_end; ++v)
                if (*v == '<' || *v == '>' || *v == '&') return false;
            p = value_end + 1;
            if (p != end && !is_space(*p) && *p != '/') return false;
            int which = -1;
            if (vertices && name_length == 1 && *name >= 'x' && *name <= 'z') {
                which = *name - 'x';
                (which == 0   ? point.x
                 : which == 1 ? point.y
                              : point.z) = coordinate(value, value_end);
            } else if (!vertices && name_length == 2 && (*name == 'v' || *name == 'p') &&
                       name[1] >= '1' && name[1] <= '3') {
                which = (*name == 'v' ? 0 : 3) + name[1] - '1';
                if (which < 3) triangle.v[which] = whole_number(value, value_end);
            } else if (!vertices && name_length == 3 && std::memcmp(name, "pid", 3) == 0) {
                which = 6;
            }
            if (which < 0 || (seen & 1u << which) != 0) return false;
            seen |= 1u << which;
        }
        if (vertices) {
            out.points.push_back(point);
        } else {
            out.triangles.push_back(triangle);
        }
    }
}

// Scans the body [start, end) of a <vertices> or <triangles> element into
// scanned, in pieces on every core; false when it is not one the scanner takes whole.
bool scan_body(Reading& r, const char* text, std::size_t start, std::size_t end, Kind kind,
               Scanned& scanned) {
    // Pieces begin at a tag.
    const std::size_t step = std::max<std::size_t>(64, piece_bytes_or(std::size_t{1} << 20));
    r.starts.clear();
    r.starts.push_back(start);
    for (std::size_t at = start + step; at < end; at += step) {
        const void* tag = std::memchr(text + at, '<', end - at);
        if (tag == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const char*>(tag) - text);
        r.starts.push_back(at);
    }
    r.starts.push_back(end);
    const std::size_t pieces = r.starts.size() - 1;
    if (r.slots.empty()) r.slots.resize(static_cast<std::size_t>(parallel_threads()) + 4);
    scanned.clear();
    // No entry takes fewer than 24 bytes: room reserved (not touched) for the most.
    if (kind == Kind::vertices) {
        scanned.points.reserve((end - start) / 24 + 1);
    } else {
        scanned.triangles.reserve((end - start) / 24 + 1);
    }
    bool whole = true;
    const auto work = [&](std::size_t piece, std::size_t slot) {
        ScanSlot& out = r.slots[slot];
        out.points.clear();
        out.triangles.clear();
        const std::size_t most = (r.starts[piece + 1] - r.starts[piece]) / 24 + 1;
        if (kind == Kind::vertices) {
            out.points.reserve(most);
        } else {
            out.triangles.reserve(most);
        }
        out.whole = scan_range(text + r.starts[piece], text + r.starts[piece + 1], kind, out);
    };
    const auto commit = [&](std::size_t, std::size_t slot) {
        const ScanSlot& in = r.slots[slot];
        whole = whole && in.whole;
        if (!whole) return;
        scanned.points.insert(scanned.points.end(), in.points.begin(), in.points.end());
        scanned.triangles.insert(scanned.triangles.end(), in.triangles.begin(), in.triangles.end());
    };
    parallel_pieces(pieces, r.slots.size(), work, commit);
    if (!whole) scanned.clear();
    return whole;
}

// Gives expat [data, data + size); false when it finds the text damaged or is stopped.
bool feed(Reading& r, const char* data, std::size_t size, bool last) {
    std::size_t at = 0;
    do {
        const std::size_t step = std::min<std::size_t>(parse_step, size - at);
        if (XML_Parse(r.parser, data + at, static_cast<int>(step), last && at + step == size) !=
            XML_STATUS_OK)
            return false;
        at += step;
        r.fed += step;
    } while (at < size);
    return true;
}

// Where each name was last found (the text's size: nowhere from there on),
// so that the text is searched for each once.
struct Found {
    std::size_t at[2] = {0, 0};
    bool known[2] = {false, false};
};

// The next "<vertices" or "<triangles" at or after from that opens an
// element of a body: its kind and where its body begins and ends; false
// when there is none.
bool next_body(const char* text, std::size_t size, std::size_t from, Found& found_at, Kind& kind,
               std::size_t& start, std::size_t& end) {
    static constexpr struct {
        const char* open;
        const char* close;
        Kind kind;
    } names[] = {{"<vertices", "</vertices", Kind::vertices},
                 {"<triangles", "</triangles", Kind::triangles}};
    while (from < size) {
        std::size_t best = size;
        int which = -1;
        for (int n = 0; n < 2; ++n) {
            if (!found_at.known[n] || (found_at.at[n] < from && found_at.at[n] != size)) {
                const void* found =
                    memmem(text + from, size - from, names[n].open, std::strlen(names[n].open));
                found_at.at[n] =
                    found == nullptr
                        ? size
                        : static_cast<std::size_t>(static_cast<const char*>(found) - text);
                found_at.known[n] = true;
            }
            if (found_at.at[n] < best) best = found_at.at[n], which = n;
        }
        if (which < 0) return false;
        std::size_t p = best + std::strlen(names[which].open);
        from = best + 1;
        if (p >= size || (!is_space(text[p]) && text[p] != '>')) continue;
        // The end of the start tag, past quoted values.
        char quote = 0;
        while (p < size && (quote != 0 || text[p] != '>')) {
            if (quote == 0 && (text[p] == '"' || text[p] == '\'')) {
                quote = text[p];
            } else if (text[p] == quote) {
                quote = 0;
            }
            ++p;
        }
        if (p >= size) return false;
        if (text[p - 1] == '/') continue;
        const std::size_t body = p + 1;
        const char* close = names[which].close;
        const void* found = memmem(text + body, size - body, close, std::strlen(close));
        if (found == nullptr) continue;
        kind = names[which].kind;
        start = body;
        end = static_cast<std::size_t>(static_cast<const char*>(found) - text);
        return true;
    }
    return false;
}

// Feeds a model part to expat, the bodies the scanner takes read by it and
// left out of what expat sees; false when expat finds the text damaged.
bool feed_model(Reading& r, const ZipBytes& bytes) {
    const char* const text = bytes.data;
    const std::size_t size = bytes.size;
    std::size_t fed = 0;   // of text
    std::size_t from = 0;  // where the next body is looked for
    unsigned bodies = 0;
    Kind kind = Kind::other;
    std::size_t start = 0, end = 0;
    Found found;
    while (next_body(text, size, from, found, kind, start, end)) {
        from = start;
        Scanned& scanned = r.scanned[bodies % 2];
        if (!scan_body(r, text, start, end, kind, scanned)) continue;
        ++bodies;
        scanned.kind = kind;
        scanned.fed = r.fed + (start - fed);
        scanned.live = true;
        if (!feed(r, text + fed, start - fed, false)) return false;
        fed = from = end;
    }
    return feed(r, text + fed, size - fed, true);
}

// Parses the XML of one part with the handlers; false (said why) when it is damaged.
bool parse(Reading& r, const ZipBytes& bytes, const char* part_name, bool relations) {
    r.parser = XML_ParserCreateNS(nullptr, space_mark);
    if (r.parser == nullptr) out_of_memory("Out of memory reading mesh");
    XML_SetUserData(r.parser, &r);
    if (relations) {
        XML_SetElementHandler(r.parser, relations_start, relations_end);
    } else {
        XML_SetElementHandler(r.parser, model_start, model_end);
    }
    XML_SetStartDoctypeDeclHandler(r.parser, doctype_start);
    r.depth = 0;
    r.object = none;
    r.failure = nullptr;
    r.fed = 0;
    // The parser is freed however the parse ends (a scan out of memory throws).
    struct Free {
        Reading& r;
        ~Free() {
            XML_ParserFree(r.parser);
            r.parser = nullptr;
            for (Scanned& scanned : r.scanned)
                scanned.clear();
        }
    } free_parser{r};
    const bool whole = relations ? feed(r, bytes.data, bytes.size, true) : feed_model(r, bytes);
    if (!whole && !r.no_memory) {
        if (r.failure != nullptr) {
            damaged(r, "part [%.80s]: %s", part_name, r.failure);
        } else {
            damaged(r, "part [%.80s] is no XML (%s at line %lu)", part_name,
                    XML_ErrorString(XML_GetErrorCode(r.parser)),
                    static_cast<unsigned long>(XML_GetCurrentLineNumber(r.parser)));
        }
    }
    if (r.no_memory) out_of_memory(r.memory_text);
    // An object cut short by the damage keeps what it read.
    if (r.object != none) object_end(r);
    return whole;
}

// The entry's bytes; false (said why) when it cannot be had.
bool take_part(Reading& r, const std::string& name, ZipBytes& out) {
    const ZipEntry* entry = zip_find(r.archive, name.data(), name.size());
    if (entry == nullptr) {
        damaged(r, "part [%.80s] is not in the package", name.c_str());
        return false;
    }
    switch (zip_take(r.archive, *entry, out)) {
        case zip_taken:
            return true;
        case zip_damaged:
            damaged(r, "part [%.80s] does not hold what its sizes say", name.c_str());
            return false;
        case zip_too_large:
            damaged(r, "part [%.80s] inflates past the memory limit", name.c_str());
            return false;
        case zip_unsupported:
            damaged(r, "part [%.80s] is packed in a way not read", name.c_str());
            return false;
    }
    return false;
}

struct ZipBytesScope {
    ZipBytes bytes;
    ~ZipBytesScope() { zip_give(bytes); }
};

// Reads every part into r: the root part, then those it names by p:path
// (and they in turn), each once.
void read_parts(Reading& r) {
    for (std::uint32_t p = 0; p < r.parts.size(); ++p) {
        if (r.parts[p].read) continue;
        r.parts[p].read = true;
        const std::string name = r.parts[p].name;
        ZipBytesScope part;
        if (!take_part(r, name, part.bytes)) continue;
        r.part = p;
        r.root_part = p == 0;
        parse(r, part.bytes, name.c_str(), false);
    }
}

// Finds the object of every reference; says which objects named vertices they lack.
void resolve(Reading& r) {
    // The objects by part and id, sorted, the first of an id ahead of later ones.
    struct Place {
        std::uint64_t key;
        std::uint32_t object;
    };
    Held<Place> places;
    if (!places.reserve(std::uint64_t{r.objects.size()} + 1))
        out_of_memory("Out of memory reading mesh");
    for (std::uint32_t o = 0; o < r.objects.size(); ++o) {
        const Object& object = r.objects[o];
        if (object.named_bad)
            damaged(r, "object %u names vertices it does not have",
                    static_cast<unsigned>(object.id));
        if (object.id != none) places.push(Place{std::uint64_t{object.part} << 32 | object.id, o});
    }
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        return a.key != b.key ? a.key < b.key : a.object < b.object;
    });
    for (Held<Reference>* list : {&r.components, &r.items}) {
        for (Reference& reference : *list) {
            if (reference.bad) {
                damaged(r, "a %s of object %u has no transform of twelve numbers",
                        list == &r.items ? "build item" : "component",
                        static_cast<unsigned>(reference.id));
                continue;
            }
            const std::uint64_t key = std::uint64_t{reference.part} << 32 | reference.id;
            const Place* found = std::lower_bound(
                places.begin(), places.end(), key,
                [](const Place& place, std::uint64_t wanted) { return place.key < wanted; });
            if (found != places.end() && found->key == key) {
                reference.object = found->object;
            } else {
                damaged(r, "object %u of part [%.80s] is not defined",
                        static_cast<unsigned>(reference.id), r.parts[reference.part].name.c_str());
            }
        }
    }
}

// The triangles each object builds with its components, over a walk that
// finds the objects that hold themselves (and those that hold them).
void count_totals(Reading& r) {
    struct Step {
        std::uint32_t object;
        std::uint32_t next;  // its next component
    };
    std::vector<Step> walk;
    for (std::uint32_t start = 0; start < r.objects.size(); ++start) {
        if (r.objects[start].mark != 0) continue;
        r.objects[start].mark = 1;
        walk.push_back(Step{start, 0});
        while (!walk.empty()) {
            Step& step = walk.back();
            Object& object = r.objects[step.object];
            if (step.next == object.component_count) {
                object.total += object.triangle_count;
                if (object.total > total_most) object.total = total_most;
                object.mark = 2;
                const bool cyclic = object.cyclic;
                const std::uint64_t total = object.total;
                walk.pop_back();
                if (!walk.empty()) {
                    Object& parent = r.objects[walk.back().object];
                    parent.cyclic |= cyclic;
                    parent.total = std::min(parent.total + total, total_most);
                }
                continue;
            }
            const Reference& component = r.components[object.first_component + step.next++];
            if (component.object == none) continue;
            Object& child = r.objects[component.object];
            if (child.mark == 1) {
                if (!object.cyclic)
                    damaged(r, "object %u holds itself through its components",
                            static_cast<unsigned>(child.id));
                object.cyclic = true;
            } else if (child.mark == 2) {
                object.cyclic |= child.cyclic;
                object.total = std::min(object.total + child.total, total_most);
            } else {
                child.mark = 1;
                walk.push_back(Step{component.object, 0});
            }
        }
    }
}

// Hands the meshes of every build item to the store, each item an object.
void build(Reading& r, std::int64_t size) {
    std::uint64_t all = 0;
    for (const Reference& item : r.items)
        if (item.object != none && !r.objects[item.object].cyclic)
            all = std::min(all + r.objects[item.object].total, total_most);
    // Every triangle kept takes a polygon record: more than the account could
    // hold are not walked.
    const std::uint64_t most = memory_limit() / polygon_record_bytes + 1;
    std::uint64_t handed = 0;
    struct Step {
        std::uint32_t object;
        std::uint32_t next;
        Matrix transform;
    };
    std::vector<Step> walk;
    std::int16_t index = 1;
    const bool trace = viewer_options().trace_loading != 0;
    for (const Reference& item : r.items) {
        if (item.object == none || r.objects[item.object].cyclic) continue;
        if (r.objects[item.object].total == 0) continue;
        mesh_object(index);
        if (trace) msg_print("[object %u]\n", static_cast<unsigned>(item.id));
        index = mesh_next_index(index);
        walk.push_back(Step{item.object, 0, item.transform});
        while (!walk.empty()) {
            Step& step = walk.back();
            const Object& object = r.objects[step.object];
            if (step.next == 0 && object.triangle_count > 0) {
                if (handed + object.triangle_count > most) {
                    damaged(r, "it builds more triangles than memory can hold");
                    return;
                }
                if (!r.placed.reserve(object.vertex_count))
                    out_of_memory("Out of memory reading vertices");
                for (std::uint32_t i = 0; i < object.vertex_count; ++i) {
                    const Vec3 p = place(step.transform, r.points.data[object.first_vertex + i]);
                    r.placed.data[i] = r.turn ? mesh_turn_up(p) : p;
                }
                // The numbers name other vertices from here on.
                mesh_cut();
                const Triangle* t = r.triangles.data + object.first_triangle;
                for (std::uint32_t k = 0; k < object.triangle_count; ++k, ++t) {
                    const double done = static_cast<double>(handed + k) / static_cast<double>(all);
                    mesh_face(t->v, 3, r.placed.data, object.vertex_count,
                              static_cast<std::int64_t>(done * static_cast<double>(size)));
                }
                handed += object.triangle_count;
                if (model_state().build_failed) return;
            }
            if (step.next == object.component_count) {
                walk.pop_back();
                continue;
            }
            const Reference& component = r.components[object.first_component + step.next++];
            if (component.object == none || r.objects[component.object].total == 0) continue;
            const Matrix transform = compose(component.transform, step.transform);
            walk.push_back(Step{component.object, 0, transform});
        }
    }
}

void read_package(File* file, bool bare) {
    FileViewScope scope;
    if (!file_bytes_take(file, scope.bytes)) return;
    const FileView& bytes = scope.bytes;
    Reading r;
    if (bare) {
        // The file is a model part by itself.
        r.parts.push_back(Part{"3D/3dmodel.model", true});
        if (bytes.size >= 0xFFFFFFFFu) return;
        ZipBytes part;  // the file's own bytes, not a block to give back
        part.data = const_cast<char*>(bytes.data);
        part.size = static_cast<std::uint32_t>(bytes.size);
        r.root_part = true;
        parse(r, part, r.parts[0].name.c_str(), false);
    } else {
        if (!zip_open(bytes.data, bytes.size, r.archive)) {
            damaged(r, "it is not a zip package");
            return;
        }
        {
            ZipBytesScope relations;
            const std::string name = "_rels/.rels";
            if (take_part(r, name, relations.bytes)) parse(r, relations.bytes, name.c_str(), true);
        }
        if (r.root.empty()) {
            damaged(r, "its relationships name no model part");
            return;
        }
        r.parts.push_back(Part{r.root, false});
        read_parts(r);
    }
    if (viewer_options().trace_loading) msg_print("Units          : %s\n", r.unit.c_str());
    r.turn = mesh_up_begin(false);  // Z is up in 3MF
    resolve(r);
    count_totals(r);
    mesh_begin(file, nullptr);
    build(r, static_cast<std::int64_t>(bytes.size));
    mesh_end(static_cast<std::int64_t>(bytes.size));
}

}  // namespace

void read_3mf(File* file) {
    try {
        read_package(file, false);
    } catch (const MeshRefusal&) {
        // A quiet load refused: nothing more is read.
    }
}

void read_3mf_model(File* file) {
    try {
        read_package(file, true);
    } catch (const MeshRefusal&) {
    }
}

}  // namespace vt
