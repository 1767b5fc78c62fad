// The OBJ reader: vertices and faces of any corner count; "o", "g" and
// "usemtl" start objects.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "model/mesh_local.h"
#include "model/parallel.h"
#include "model/pieces.h"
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

// A vertex number as the face writes it: its value (past 2^32 held at some
// larger number), negative for one counted from the last vertex read; 0
// when the word holds none.
const char* face_code(const char* p, const char* end, std::int64_t& code) {
    code = 0;
    bool negative = false;
    if (p != end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    std::uint64_t value = 0;
    const char* digits = p;
    while (p != end && *p >= '0' && *p <= '9') {
        if (value <= 0xFFFFFFFFu) value = value * 10 + static_cast<unsigned>(*p - '0');
        ++p;
    }
    if (p == digits) return p;
    code = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    return p;
}

// The vertex a code names once vertex_count vertices have been read: the
// number from 0, or no_vertex.
std::uint32_t face_vertex(std::int64_t code, std::uint32_t vertex_count) {
    const std::uint64_t value = static_cast<std::uint64_t>(code < 0 ? -code : code);
    if (value == 0 || value > vertex_count) return no_vertex;
    return static_cast<std::uint32_t>(code < 0 ? vertex_count - value : value - 1);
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

// The corners of a face: words of "v", "v/vt", "v//vn" or "v/vt/vn", each
// given to put as its code (0 for a word that names no vertex).
template <typename Put>
void face_codes(const char* p, const char* end, Put put) {
    for (;;) {
        while (p != end && is_blank(*p))
            ++p;
        if (p == end || *p == '#') break;  // a comment ends the line
        std::int64_t code;
        p = face_code(p, end, code);
        // A word that is not a number names no vertex: the face is dropped.
        if (p != end && !is_blank(*p) && *p != '/') code = 0;
        put(code);
        while (p != end && !is_blank(*p))
            ++p;
    }
}

void read_face(const char* p, const char* end, std::uint32_t vertex_count) {
    std::vector<std::uint32_t>& records = obj.records;
    const std::size_t head = records.size();
    records.push_back(0);
    face_codes(p, end,
               [&](std::int64_t code) { records.push_back(face_vertex(code, vertex_count)); });
    records[head] = static_cast<std::uint32_t>(records.size() - head - 1);
}

// What a statement line is: a vertex, a face, an object statement (o, g or
// usemtl) or another.
enum class ObjLine { vertex, face, object, other };

// The logical lines from p (continuations joined into joined) until visit
// says stop or end is reached: visit(kind, words after the statement, their
// end, the position after the line). Returns the position reached.
template <typename Visit>
const char* obj_lines(const char* p, const char* end, std::string& joined, Visit visit) {
    while (p != end) {
        bool continued;
        const char* stop = line_end(p, end, continued);
        const char* line = p;
        const char* line_stop = stop;
        if (continued) {
            // Lines joined by a backslash before their end become one, the
            // backslashes and line ends turned into blanks.
            joined.clear();
            for (;;) {
                const char* last = stop;
                if (last != p && last[-1] == '\r') --last;
                if (continued) --last;
                joined.append(p, last);
                joined += ' ';
                p = stop == end ? end : stop + 1;
                if (!continued) break;
                stop = line_end(p, end, continued);
            }
            line = joined.data();
            line_stop = line + joined.size();
        } else {
            p = stop == end ? end : stop + 1;
        }
        line = skip_spaces(line, line_stop);
        if (line == line_stop) continue;
        const char* word = line;
        while (line != line_stop && !is_blank(*line))
            ++line;
        const std::size_t length = static_cast<std::size_t>(line - word);
        ObjLine kind = ObjLine::other;
        if (length == 1 && word[0] == 'v') {
            kind = ObjLine::vertex;
        } else if (length == 1 && word[0] == 'f') {
            kind = ObjLine::face;
        } else if ((length == 1 && (word[0] == 'o' || word[0] == 'g')) ||
                   (length == 6 && std::memcmp(word, "usemtl", 6) == 0)) {
            kind = ObjLine::object;
        }
        // Anything else (vt, vn, vp, l, p, s, mtllib, comments) is skipped.
        if (kind != ObjLine::other && !visit(kind, line, line_stop, p)) break;
    }
    return p;
}

// The name of an object statement: its words, blanks cut off both ends.
void statement_name(const char* line, const char* line_stop, const char*& name,
                    const char*& name_end) {
    name = skip_spaces(line, line_stop);
    name_end = line_stop;
    while (name_end != name && is_blank(name_end[-1]))
        --name_end;
}

// Parse pass over whole lines from p.
void obj_pass(const char* p, const char* end, bool swap, MeshVertices& vertices, ObjPass& pass) {
    pass = ObjPass{};
    obj.records.clear();
    pass.at = obj_lines(p, end, obj.joined,
                        [&](ObjLine kind, const char* line, const char* line_stop, const char*) {
                            if (kind == ObjLine::vertex) {
                                read_vertex(line, line_stop, swap, vertices);
                                return true;
                            }
                            if (kind == ObjLine::face) {
                                read_face(line, line_stop, vertices.count);
                                return obj.records.size() < chunk_words;
                            }
                            pass.object = true;
                            statement_name(line, line_stop, pass.name, pass.name_end);
                            return false;
                        });
}

// The file read in pieces of whole lines on every core: each piece's
// vertices, and its faces with their vertex numbers as written (codes), to
// be resolved once the vertices before the piece are counted.
constexpr std::size_t piece_bytes = std::size_t{1} << 20;
constexpr std::uint32_t object_event = 0xFFFFFFFFu;

struct ObjEvent {
    std::uint32_t corners;   // a face's corner count, or object_event
    std::uint32_t vertices;  // the piece's vertices read before the line
    std::uint32_t first;     // where its codes (a face) or its name (an object) begin
    std::uint32_t name_length;
    std::int64_t end;  // the position after the line
};

struct ObjPiece {
    std::vector<Vec3> vertices;
    std::vector<std::int64_t> codes;
    std::vector<ObjEvent> events;
    std::string names;
    std::string joined;
};

// The first logical line that starts at or after at: behind a line feed
// whose line does not end in a backslash.
std::size_t obj_piece_start(const FileBytes& bytes, std::size_t at, std::size_t first) {
    if (at <= first) return first;
    const char* const data = bytes.data;
    for (std::size_t from = at - 1; from < bytes.size;) {
        const void* feed = std::memchr(data + from, '\n', bytes.size - from);
        if (feed == nullptr) break;
        const std::size_t line_feed =
            static_cast<std::size_t>(static_cast<const char*>(feed) - data);
        const bool continued =
            line_feed >= 1 &&
            (data[line_feed - 1] == '\\' ||
             (line_feed >= 2 && data[line_feed - 1] == '\r' && data[line_feed - 2] == '\\'));
        if (!continued) return line_feed + 1;
        from = line_feed + 1;
    }
    return bytes.size;
}

void obj_piece_read(const FileBytes& bytes, std::size_t from, std::size_t to, bool swap,
                    ObjPiece& out) {
    out.vertices.clear();
    out.codes.clear();
    out.events.clear();
    out.names.clear();
    const char* const data = bytes.data;
    obj_lines(
        data + from, data + to, out.joined,
        [&](ObjLine kind, const char* line, const char* line_stop, const char* after) {
            const auto vertices = static_cast<std::uint32_t>(out.vertices.size());
            const std::int64_t end = after - data;
            if (kind == ObjLine::vertex) {
                float xyz[3] = {0, 0, 0};
                for (float& value : xyz) {
                    const char* next = scan_float(line, line_stop, value);
                    if (next == nullptr) break;
                    line = next;
                }
                out.vertices.push_back(swap ? Vec3{xyz[0], xyz[2], xyz[1]}
                                            : Vec3{xyz[0], xyz[1], xyz[2]});
            } else if (kind == ObjLine::face) {
                const auto first = static_cast<std::uint32_t>(out.codes.size());
                face_codes(line, line_stop, [&](std::int64_t code) { out.codes.push_back(code); });
                out.events.push_back(ObjEvent{static_cast<std::uint32_t>(out.codes.size() - first),
                                              vertices, first, 0, end});
            } else {
                const char* name;
                const char* name_end;
                statement_name(line, line_stop, name, name_end);
                const auto first = static_cast<std::uint32_t>(out.names.size());
                out.names.append(name, name_end);
                out.events.push_back(ObjEvent{object_event, vertices, first,
                                              static_cast<std::uint32_t>(name_end - name), end});
            }
            return true;
        });
}

// The pieces read on every core and handed over as the passes above hand
// them over: each pass's vertices first, then its faces, at the position
// where the pass ends (a full record buffer, an object statement, the end).
void read_obj_pieces(const FileBytes& bytes, std::size_t first, bool swap, bool trace,
                     MeshVertices& vertices) {
    const std::size_t size = piece_bytes_or(piece_bytes);
    const std::size_t pieces = std::max<std::size_t>(1, (bytes.size + size - 1) / size);
    std::vector<ObjPiece> slots(static_cast<std::size_t>(parallel_threads()) + 4);
    std::vector<std::uint32_t>& pending = obj.records;  // the faces of the pass under way
    pending.clear();
    std::uint64_t base = 0;  // vertices of the pieces before
    std::int16_t index = 1;
    bool object_has_faces = false;
    mesh_object(index);
    const auto add_vertices = [&](const ObjPiece& piece, std::uint64_t until) {
        while (vertices.count < until) {
            mesh_vertices_reserve(vertices, std::uint64_t{vertices.count} + 1);
            vertices.data[vertices.count] = piece.vertices[vertices.count - base];
            ++vertices.count;
        }
    };
    const auto hand_over = [&](std::int64_t offset) {
        for (std::size_t r = 0; r < pending.size(); r += pending[r] + 1) {
            mesh_face(&pending[r + 1], pending[r], vertices.data, vertices.count, offset);
            object_has_faces = true;
        }
        pending.clear();
    };
    const auto work = [&](std::size_t piece, std::size_t slot) {
        const std::size_t from = obj_piece_start(bytes, piece * size, first);
        const std::size_t to = obj_piece_start(bytes, (piece + 1) * size, first);
        obj_piece_read(bytes, from, to, swap, slots[slot]);
        piece_stock_records(slots[slot].events.size());
    };
    const auto commit = [&](std::size_t, std::size_t slot) {
        const ObjPiece& piece = slots[slot];
        for (const ObjEvent& event : piece.events) {
            add_vertices(piece, base + event.vertices);
            if (event.corners != object_event) {
                const auto counted = static_cast<std::uint32_t>(base + event.vertices);
                pending.push_back(event.corners);
                for (std::uint32_t k = 0; k < event.corners; ++k)
                    pending.push_back(face_vertex(piece.codes[event.first + k], counted));
                if (pending.size() >= chunk_words) hand_over(event.end);
                continue;
            }
            hand_over(event.end);
            // A statement that follows faces starts the next object; one
            // before any face of the current object only names it.
            if (object_has_faces) {
                index = mesh_next_index(index);
                mesh_object(index);
                object_has_faces = false;
            }
            if (trace) {
                msg_print("[%.*s]\n", static_cast<int>(event.name_length),
                          piece.names.data() + event.first);
            }
        }
        add_vertices(piece, base + piece.vertices.size());
        base += piece.vertices.size();
    };
    parallel_pieces(pieces, slots.size(), work, commit);
    hand_over(static_cast<std::int64_t>(bytes.size));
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
    if (parallel_threads() > 1) {
        read_obj_pieces(bytes, static_cast<std::size_t>(p - bytes.data), swap, trace, vertices);
        mesh_end(static_cast<std::int64_t>(bytes.size));
        return;
    }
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
