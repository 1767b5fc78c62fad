// The OBJ reader: vertices and faces of any corner count; "o", "g" and
// "usemtl" start objects.
#include <cstring>
#include <string>
#include <vector>

#include "model/mesh_local.h"
#include "model/readers.h"
#include "model/store.h"
#include "shell/entry.h"
#include "shell/messages.h"
#include "shell/number.h"

namespace vt {

namespace {

// A parse pass ends once its faces fill this many words, so the records
// wait for their hand-over in a buffer of fixed size.
constexpr std::size_t chunk_words = 1u << 16;
constexpr std::uint32_t no_vertex = 0xFFFFFFFFu;

struct ObjState {
    // Faces of one pass: a corner count, then that many vertex numbers
    // from 0 (no_vertex for one the file does not have at that point).
    std::vector<std::uint32_t> records;
    std::string joined;  // a line with continuations, put together
};

ObjState obj;

// What one pass gives: the faces (in obj.records) and where it stopped: at
// a full buffer, behind an object statement, or at the end.
struct ObjPass {
    const char* at = nullptr;
    bool object = false;
    const char* name = nullptr;  // the statement's argument
    const char* name_end = nullptr;
};

const char* skip_spaces(const char* p, const char* end) {
    while (p != end && (*p == ' ' || *p == '\t'))
        ++p;
    return p;
}

// The end of the line at p, its line feed excluded; continued says the
// line ends in a backslash that joins the next one.
const char* line_end(const char* p, const char* end, bool& continued) {
    const void* feed = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* stop = feed != nullptr ? static_cast<const char*>(feed) : end;
    const char* last = stop;
    if (last != p && last[-1] == '\r') --last;
    continued = last != p && last[-1] == '\\' && stop != end;
    return stop;
}

// A vertex number as the face names it: from 1, or from -1 for the last
// vertex read; the number from 0, or no_vertex.
const char* face_number(const char* p, const char* end, std::uint32_t vertex_count,
                        std::uint32_t& out) {
    out = no_vertex;
    bool negative = false;
    if (p != end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    std::uint64_t value = 0;
    const char* digits = p;
    while (p != end && *p >= '0' && *p <= '9') {
        if (value <= 0xFFFFFFFFu) value = value * 10 + static_cast<unsigned>(*p - '0');
        ++p;
    }
    if (p == digits || value == 0 || value > vertex_count) return p;
    out = static_cast<std::uint32_t>(negative ? vertex_count - value : value - 1);
    return p;
}

void read_vertex(const char* p, const char* end, bool swap, MeshVertices& vertices) {
    mesh_vertices_reserve(vertices, std::uint64_t{vertices.count} + 1);
    float xyz[3] = {0, 0, 0};
    for (float& value : xyz) {
        const char* after = scan_float(p, end, value);
        if (after == nullptr) break;
        p = after;
    }
    vertices.data[vertices.count++] =
        swap ? Vec3{xyz[0], xyz[2], xyz[1]} : Vec3{xyz[0], xyz[1], xyz[2]};
}

// The corners of a face: words of "v", "v/vt", "v//vn" or "v/vt/vn".
void read_face(const char* p, const char* end, std::uint32_t vertex_count) {
    std::vector<std::uint32_t>& records = obj.records;
    const std::size_t head = records.size();
    records.push_back(0);
    for (;;) {
        while (p != end && is_blank(*p))
            ++p;
        if (p == end || *p == '#') break;  // a comment ends the line
        std::uint32_t number;
        p = face_number(p, end, vertex_count, number);
        // A word that is not a number names no vertex: the face is dropped.
        if (p != end && !is_blank(*p) && *p != '/') number = no_vertex;
        records.push_back(number);
        while (p != end && !is_blank(*p))
            ++p;
    }
    records[head] = static_cast<std::uint32_t>(records.size() - head - 1);
}

// Parse pass over whole lines from p.
void obj_pass(const char* p, const char* end, bool swap, MeshVertices& vertices, ObjPass& pass) {
    pass = ObjPass{};
    obj.records.clear();
    while (p != end) {
        bool continued;
        const char* stop = line_end(p, end, continued);
        const char* line = p;
        const char* line_stop = stop;
        if (continued) {
            // Lines joined by a backslash before their end become one, the
            // backslashes and line ends turned into blanks.
            obj.joined.clear();
            for (;;) {
                const char* last = stop;
                if (last != p && last[-1] == '\r') --last;
                if (continued) --last;
                obj.joined.append(p, last);
                obj.joined += ' ';
                p = stop == end ? end : stop + 1;
                if (!continued) break;
                stop = line_end(p, end, continued);
            }
            line = obj.joined.data();
            line_stop = line + obj.joined.size();
        } else {
            p = stop == end ? end : stop + 1;
        }
        line = skip_spaces(line, line_stop);
        if (line == line_stop) continue;
        const char* word = line;
        while (line != line_stop && !is_blank(*line))
            ++line;
        const std::size_t length = static_cast<std::size_t>(line - word);
        if (length == 1 && word[0] == 'v') {
            read_vertex(line, line_stop, swap, vertices);
        } else if (length == 1 && word[0] == 'f') {
            read_face(line, line_stop, vertices.count);
            if (obj.records.size() >= chunk_words) break;
        } else if ((length == 1 && (word[0] == 'o' || word[0] == 'g')) ||
                   (length == 6 && std::memcmp(word, "usemtl", 6) == 0)) {
            const char* name = skip_spaces(line, line_stop);
            const char* name_end = line_stop;
            while (name_end != name && is_blank(name_end[-1]))
                --name_end;
            pass.object = true;
            pass.name = name;
            pass.name_end = name_end;
            break;
        }
        // Anything else (vt, vn, vp, l, p, s, mtllib, comments) is skipped.
    }
    pass.at = p;
}

}  // namespace

namespace {

void read_obj_file(File* file) {
    const bool swap = mesh_swap_begin();
    const bool trace = viewer_options().trace_loading != 0;
    FileBytesScope scope;
    if (!file_bytes_take(file, scope.bytes)) return;
    const FileBytes& bytes = scope.bytes;
    MeshVerticesScope held;
    MeshVertices& vertices = held.vertices;
    mesh_begin(file, &scope.bytes);
    const char* p = bytes.data;
    const char* const end = bytes.data + bytes.size;
    if (bytes.size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    obj.records.reserve(chunk_words + 64);
    std::int16_t index = 1;
    bool object_has_faces = false;
    mesh_object(index);
    while (p != end) {
        ObjPass pass;
        obj_pass(p, end, swap, vertices, pass);
        const std::int64_t offset = pass.at - bytes.data;
        const std::vector<std::uint32_t>& records = obj.records;
        for (std::size_t r = 0; r < records.size(); r += records[r] + 1) {
            mesh_face(&records[r + 1], records[r], vertices.data, vertices.count, offset);
            object_has_faces = true;
        }
        if (pass.object) {
            // A statement that follows faces starts the next object; one
            // before any face of the current object only names it.
            if (object_has_faces) {
                index = mesh_next_index(index);
                mesh_object(index);
                object_has_faces = false;
            }
            if (trace) {
                msg_print("[%.*s]\n", static_cast<int>(pass.name_end - pass.name), pass.name);
            }
        }
        p = pass.at;
    }
    mesh_end(static_cast<std::int64_t>(bytes.size));
}

}  // namespace

void read_obj(File* file) {
    try {
        read_obj_file(file);
    } catch (const MeshRefusal&) {
        // A quiet load refused: nothing more is read.
    }
}

}  // namespace vt
