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
#include "shell/memory.h"
#include "shell/messages.h"
#include "shell/number.h"

namespace vt {

namespace {

constexpr std::uint32_t no_vertex = 0xFFFFFFFFu;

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

// The file is read in pieces of whole lines on every core, in two passes.
// The first reads each piece's vertices (appended in file order on the
// loading thread) and sums up its object statements; the second, once every
// vertex is in place, stages and builds each piece's faces whole on a
// worker, knowing the vertices read before the piece and its object index.
// A staged object ends at every piece's end, on one thread as on many.
constexpr std::size_t piece_bytes = std::size_t{1} << 20;
// The second pass's pieces are of a fixed size, whatever the first pass's
// are, so that where objects are cut hangs on the file alone.
constexpr std::size_t face_piece_bytes = std::size_t{1} << 18;
constexpr std::uint32_t object_event = 0xFFFFFFFFu;
// A face of more corners than this is not kept on a worker but read again
// on the loading thread, its corner numbers counted in the account there.
constexpr std::uint32_t huge_face_corners = 0xFFFF;
constexpr std::uint32_t huge_face_event = 0xFFFFFFFEu;

// Where a piece starts: the vertices before it, its object's index, and
// whether that object has faces already (an object statement then starts
// the next one).
struct ObjStart {
    std::uint32_t vertices = 0;
    std::int16_t index = 1;
    bool open = false;
};

struct ObjPiece {
    // First pass: the vertices, and the object statements in sum.
    std::vector<Vec3> vertices;
    bool faces_first = false;  // a face before the first object statement
    bool objects = false;      // any object statement
    bool faces_last = false;   // a face after the last object statement
    std::uint32_t steps = 0;   // statements past the first that follow faces
    // Second pass, in file order: a face (its corner count, the position
    // after its line in two words, its vertex numbers from 0) or an object
    // statement (object_event, the index it starts or 0, where its name
    // begins in names, its length).
    std::vector<std::uint32_t> records;
    std::string names;
    std::string joined;
    MeshPiece built;
};

// The first logical line that starts in [at, bound): behind a line feed
// whose line does not end in a backslash; bound when none starts there.
std::size_t obj_piece_start(const FileView& bytes, std::size_t at, std::size_t bound,
                            std::size_t first) {
    if (at <= first) return first;
    const char* const data = bytes.data;
    for (std::size_t from = at - 1; from + 1 < bound;) {
        const void* feed = std::memchr(data + from, '\n', bound - 1 - from);
        const std::size_t line_feed =
            feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - data)
                            : bound - 1;
        piece_count_scanned(line_feed - from + 1);
        if (feed == nullptr) break;
        const bool continued =
            line_feed >= 1 &&
            (data[line_feed - 1] == '\\' ||
             (line_feed >= 2 && data[line_feed - 1] == '\r' && data[line_feed - 2] == '\\'));
        if (!continued) return line_feed + 1;
        from = line_feed + 1;
    }
    return bound;
}

Vec3 vertex_of(const char* p, const char* end, bool swap) {
    float xyz[3] = {0, 0, 0};
    for (float& value : xyz) {
        const char* after = scan_float(p, end, value);
        if (after == nullptr) break;
        p = after;
    }
    const Vec3 point{xyz[0], xyz[1], xyz[2]};
    return swap ? mesh_turn_up(point) : point;
}

// First pass over bytes [from, to).
void obj_piece_vertices(const FileView& bytes, std::size_t from, std::size_t to, bool swap,
                        ObjPiece& out) {
    out.vertices.clear();
    out.faces_first = out.objects = out.faces_last = false;
    out.steps = 0;
    obj_lines(bytes.data + from, bytes.data + to, out.joined,
              [&](ObjLine kind, const char* line, const char* line_stop, const char*) {
                  if (kind == ObjLine::vertex) {
                      out.vertices.push_back(vertex_of(line, line_stop, swap));
                  } else if (kind == ObjLine::face) {
                      (out.objects ? out.faces_last : out.faces_first) = true;
                  } else {
                      if (out.objects && out.faces_last) ++out.steps;
                      out.objects = true;
                      out.faces_last = false;
                  }
                  return true;
              });
}

// Where the piece after one that starts at start starts.
ObjStart obj_next_start(const ObjPiece& piece, ObjStart start) {
    start.vertices += static_cast<std::uint32_t>(piece.vertices.size());
    if (!piece.objects) {
        start.open = start.open || piece.faces_first;
        return start;
    }
    std::uint32_t steps = piece.steps + (start.open || piece.faces_first ? 1 : 0);
    while (steps-- > 0)
        start.index = mesh_next_index(start.index);
    start.open = piece.faces_last;
    return start;
}

// Second pass over bytes [from, to): the faces, with their vertex numbers
// resolved against the vertices read before each, and the object
// statements; staged and built into the piece's builder when build says.
void obj_piece_faces(const FileView& bytes, std::size_t from, std::size_t to,
                     const MeshVertices& vertices, ObjStart start, bool build, ObjPiece& out) {
    out.records.clear();
    out.names.clear();
    std::uint32_t counted = start.vertices;
    std::int16_t index = start.index;
    bool open = start.open;
    if (build) mesh_piece_begin(out.built, index);
    const char* const data = bytes.data;
    std::uint64_t begin = from;  // where the lines after the last one visited begin
    obj_lines(
        data + from, data + to, out.joined,
        [&](ObjLine kind, const char* line, const char* line_stop, const char* after) {
            const std::uint64_t line_begin = begin;
            begin = static_cast<std::uint64_t>(after - data);
            if (kind == ObjLine::vertex) {
                ++counted;
                return true;
            }
            if (kind == ObjLine::face) {
                const auto end = static_cast<std::uint64_t>(after - data);
                const std::size_t head = out.records.size();
                out.records.insert(out.records.end(), {0, static_cast<std::uint32_t>(end),
                                                       static_cast<std::uint32_t>(end >> 32)});
                std::uint64_t seen = 0;
                face_codes(line, line_stop, [&](std::int64_t code) {
                    if (++seen <= huge_face_corners)
                        out.records.push_back(face_vertex(code, counted));
                });
                if (seen > huge_face_corners) {
                    // Where its line begins and the vertices before it, for the loading thread.
                    out.records.resize(head);
                    out.records.insert(out.records.end(),
                                       {huge_face_event, static_cast<std::uint32_t>(end),
                                        static_cast<std::uint32_t>(end >> 32),
                                        static_cast<std::uint32_t>(line_begin),
                                        static_cast<std::uint32_t>(line_begin >> 32), counted});
                    if (build) out.built.builder.refused = true;
                    open = true;
                    return true;
                }
                const auto corners = static_cast<std::uint32_t>(out.records.size() - head - 3);
                out.records[head] = corners;
                if (build) {
                    mesh_piece_face(out.built, &out.records[head + 3], corners, vertices.data,
                                    vertices.count, static_cast<std::int64_t>(end));
                }
                open = true;
                return true;
            }
            std::uint32_t started = 0;
            if (open) {
                index = mesh_next_index(index);
                started = static_cast<std::uint16_t>(index);
                open = false;
                if (build) mesh_piece_object(out.built, index);
            }
            const char* name;
            const char* name_end;
            statement_name(line, line_stop, name, name_end);
            out.records.insert(out.records.end(),
                               {object_event, started, static_cast<std::uint32_t>(out.names.size()),
                                static_cast<std::uint32_t>(name_end - name)});
            out.names.append(name, name_end);
            return true;
        });
    if (build) mesh_piece_end(out.built);
}

// A piece's faces handed over on the loading thread, as its builder built them.
// A huge face handed over: read again from its lines [begin, end), its
// corner numbers held within the account (not granted: the build stops).
void obj_huge_face(const FileView& bytes, std::uint64_t begin, std::uint64_t end,
                   std::uint32_t counted, const MeshVertices& vertices, std::string& joined) {
    obj_lines(bytes.data + begin, bytes.data + end, joined,
              [&](ObjLine kind, const char* line, const char* line_stop, const char*) {
                  if (kind != ObjLine::face) return true;
                  std::uint64_t corners = 0;
                  face_codes(line, line_stop, [&](std::int64_t) { ++corners; });
                  ModelState& model = model_state();
                  const std::uint64_t held = corners * sizeof(std::uint32_t);
                  if (model.build_failed || corners > 0xFFFFFFFFu ||
                      held + block_overhead_bytes > memory_left()) {
                      model.build_failed = 1;
                      return false;
                  }
                  memory_count_held(line, held, "");
                  std::vector<std::uint32_t> numbers;
                  numbers.reserve(static_cast<std::size_t>(corners));
                  face_codes(line, line_stop, [&](std::int64_t code) {
                      numbers.push_back(face_vertex(code, counted));
                  });
                  mesh_face(numbers.data(), static_cast<std::uint32_t>(corners), vertices.data,
                            vertices.count, static_cast<std::int64_t>(end));
                  numbers = std::vector<std::uint32_t>{};
                  memory_uncount_held(line, held, "");
                  return false;
              });
}

void obj_piece_hand_over(const FileView& bytes, ObjPiece& piece, const MeshVertices& vertices,
                         ObjStart start, bool trace) {
    mesh_object(start.index);
    const std::vector<std::uint32_t>& records = piece.records;
    for (std::size_t r = 0; r < records.size();) {
        if (records[r] == huge_face_event) {
            const std::uint64_t end = records[r + 1] | std::uint64_t{records[r + 2]} << 32;
            const std::uint64_t begin = records[r + 3] | std::uint64_t{records[r + 4]} << 32;
            obj_huge_face(bytes, begin, end, records[r + 5], vertices, piece.joined);
            r += 6;
            continue;
        }
        if (records[r] != object_event) {
            const std::uint32_t corners = records[r];
            const auto end =
                static_cast<std::int64_t>(records[r + 1] | std::uint64_t{records[r + 2]} << 32);
            mesh_face(&records[r + 3], corners, vertices.data, vertices.count, end);
            r += 3 + corners;
            continue;
        }
        // A statement that follows faces starts the next object; one before
        // any face of the current object only names it.
        if (records[r + 1] != 0) mesh_object(static_cast<std::int16_t>(records[r + 1]));
        if (trace) {
            msg_print("[%.*s]\n", static_cast<int>(records[r + 3]),
                      piece.names.data() + records[r + 2]);
        }
        r += 4;
    }
    mesh_cut();
}

void read_obj_pieces(const FileView& bytes, std::size_t first, bool swap, bool trace,
                     MeshVertices& vertices) {
    // The first pass's pieces divide the second's, so that each face piece
    // starts where a first-pass piece does.
    const std::size_t sub = std::min(piece_bytes_or(piece_bytes), face_piece_bytes);
    const std::size_t face_pieces =
        std::max<std::size_t>(1, (bytes.size + face_piece_bytes - 1) / face_piece_bytes);
    std::vector<std::size_t> cuts;    // where the first pass's pieces start, then the end
    std::vector<std::size_t> firsts;  // the first-pass piece each face piece starts with
    for (std::size_t j = 0; j < face_pieces; ++j) {
        firsts.push_back(cuts.size());
        const std::size_t start = j * face_piece_bytes;
        const std::size_t stop = std::min(start + face_piece_bytes, bytes.size);
        for (std::size_t at = start; at < stop || at == start; at += sub)
            cuts.push_back(at);
    }
    cuts.push_back(bytes.size);
    // Each piece starts at its first line start, looked for within the piece
    // alone; where none starts, the piece starts where the next one does.
    // A mapped file larger than the memory left is not held whole: its pages
    // are let go as soon as they have been read (they stay in the system's
    // file cache for the next pass), here as the cuts are found, below as
    // the first pass reads the pieces.
    const bool let_go = bytes.mapping != nullptr && bytes.size > memory_left();
    constexpr std::size_t let_go_margin = std::size_t{4}
                                          << 20;  // what the system maps around a read
    const std::vector<std::size_t> ats = cuts;
    for (std::size_t k = cuts.size() - 1; k-- > 0;) {
        const std::size_t start = obj_piece_start(bytes, ats[k], ats[k + 1], first);
        cuts[k] = start == ats[k + 1] ? cuts[k + 1] : start;
        if (let_go)
            piece_release_bytes(bytes.bytes, ats[k],
                                std::min(bytes.size, ats[k + 1] + let_go_margin));
    }
    firsts.push_back(cuts.size() - 1);
    const std::size_t pieces = cuts.size() - 1;
    const int threads = parallel_threads();
    std::vector<ObjPiece> slots(threads == 1 ? 1 : static_cast<std::size_t>(threads) + 4);
    std::vector<ObjStart> starts(pieces + 1);
    parallel_pieces(
        pieces, slots.size(),
        [&](std::size_t piece, std::size_t slot) {
            obj_piece_vertices(bytes, cuts[piece], cuts[piece + 1], swap, slots[slot]);
            if (let_go) {
                piece_release_bytes(bytes.bytes, cuts[piece],
                                    std::min(bytes.size, cuts[piece + 1] + let_go_margin));
            }
        },
        [&](std::size_t piece, std::size_t slot) {
            const ObjPiece& in = slots[slot];
            // Grown by doubling, whatever the pieces hold, so that the block's
            // size hangs on the count alone.
            const std::uint64_t need = std::uint64_t{vertices.count} + in.vertices.size();
            while (vertices.capacity < need)
                mesh_vertices_reserve(vertices, std::uint64_t{vertices.capacity} + 1);
            if (!in.vertices.empty()) {
                std::memcpy(vertices.data + vertices.count, in.vertices.data(),
                            in.vertices.size() * sizeof(Vec3));
            }
            vertices.count += static_cast<std::uint32_t>(in.vertices.size());
            starts[piece + 1] = obj_next_start(in, starts[piece]);
        });
    for (ObjPiece& slot : slots)
        slot.vertices = std::vector<Vec3>{};
    const bool build = model_builds_on_workers();
    struct Give {
        std::vector<ObjPiece>& slots;
        ~Give() {
            for (ObjPiece& slot : slots)
                mesh_piece_give(slot.built);
            model_build_end();
        }
    } give{slots};
    parallel_pieces(
        face_pieces, slots.size(),
        [&](std::size_t piece, std::size_t slot) {
            ObjPiece& out = slots[slot];
            obj_piece_faces(bytes, cuts[firsts[piece]], cuts[firsts[piece + 1]], vertices,
                            starts[firsts[piece]], build, out);
        },
        [&](std::size_t piece, std::size_t slot) {
            ObjPiece& in = slots[slot];
            if (build && mesh_piece_commit(in.built)) return;
            obj_piece_hand_over(bytes, in, vertices, starts[firsts[piece]], trace);
        });
}

}  // namespace

namespace {

void read_obj_file(File* file) {
    const bool swap = mesh_up_begin(true);
    const bool trace = viewer_options().trace_loading != 0;
    FileViewScope scope;
    if (!file_bytes_take(file, scope.bytes)) return;
    const FileView& bytes = scope.bytes;
    MeshVerticesScope held;
    MeshVertices& vertices = held.vertices;
    mesh_begin(file, &scope.bytes);
    const char* p = bytes.data;
    if (bytes.size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    read_obj_pieces(bytes, static_cast<std::size_t>(p - bytes.data), swap, trace, vertices);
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
