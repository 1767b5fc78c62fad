// The STL reader: bare triangles, binary or text; each text solid is an object.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "model/mesh_local.h"
#include "model/parallel.h"
#include "model/pieces.h"
#include "model/readers.h"
#include "model/store.h"
#include "platform/file.h"
#include "shell/entry.h"
#include "shell/messages.h"
#include "shell/number.h"

namespace vt {

namespace {

constexpr std::size_t binary_head = 84;
constexpr std::size_t binary_record = 50;
constexpr std::uint32_t chunk_triangles = 4096;

// The triangles of one parse pass, nine coordinates each, before they are handed over.
std::vector<float> chunk;

std::uint32_t little_u32(const char* p) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
    return value;
}

float little_f32(const char* p) {
    const std::uint32_t bits = little_u32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Binary when the length is exactly that of the count of triangles the head gives.
bool is_binary(const FileView& bytes, std::uint32_t& count) {
    if (bytes.size < binary_head) return false;
    count = little_u32(bytes.data + 80);
    return binary_head + binary_record * std::uint64_t{count} == bytes.size;
}

// Parse pass: count triangles of a binary file from triangle first on, into
// out. The normal and the attribute bytes are skipped.
void binary_pass(const char* record, std::uint32_t count, bool swap, float* out) {
    for (std::uint32_t t = 0; t < count; ++t, record += binary_record, out += 9) {
        for (int corner = 0; corner < 3; ++corner) {
            const char* p = record + 12 + 12 * corner;
            const float y = little_f32(p + 4), z = little_f32(p + 8);
            out[3 * corner] = little_f32(p);
            out[3 * corner + 1] = swap ? 0.0f - z : y;
            out[3 * corner + 2] = swap ? y : z;
        }
    }
}

// The chunks are parsed on every core and handed over in the file's order.
// A file on disk is read chunk by chunk into each worker's own buffer rather
// than through the mapping: its pages then count as no memory of the load,
// and no thread waits for another's mapping to be taken down.
void read_binary(const FileView& bytes, int fd, std::uint32_t count, bool swap) {
    mesh_object(1);
    constexpr std::size_t piece_triangles = 2 * chunk_triangles;
    const std::size_t pieces = (std::size_t{count} + piece_triangles - 1) / piece_triangles;
    struct Slot {
        std::vector<float> triangles;
        std::vector<char> records;
        MeshPiece built;
    };
    const int threads = parallel_threads();
    std::vector<Slot> slots(threads == 1 ? 1 : static_cast<std::size_t>(threads) + 4);
    const bool build = model_builds_on_workers();
    const auto triangles_of = [&](std::size_t piece) {
        const std::size_t first = piece * piece_triangles;
        return static_cast<std::uint32_t>(std::min<std::size_t>(piece_triangles, count - first));
    };
    const auto end_of = [](std::size_t triangle) {
        return static_cast<std::int64_t>(binary_head + binary_record * triangle);
    };
    const auto work = [&](std::size_t piece, std::size_t slot) {
        Slot& out = slots[slot];
        out.triangles.resize(piece_triangles * 9);
        const std::uint32_t n = triangles_of(piece);
        const std::size_t start = binary_head + binary_record * piece * piece_triangles;
        const std::size_t size = binary_record * std::size_t{n};
        const char* records = bytes.data + start;
        if (fd >= 0 && bytes.mapping != nullptr) {
            out.records.resize(binary_record * piece_triangles);
            if (file_read_at(fd, out.records.data(), size, start)) records = out.records.data();
        }
        binary_pass(records, n, swap, out.triangles.data());
        if (!build) return;
        const std::size_t first = piece * piece_triangles;
        mesh_piece_begin(out.built, 1);
        for (std::uint32_t t = 0; t < n; ++t)
            mesh_piece_triangle(out.built, out.triangles.data() + 9 * t, end_of(first + t + 1));
        mesh_piece_end(out.built);
    };
    const auto commit = [&](std::size_t piece, std::size_t slot) {
        Slot& in = slots[slot];
        if (build && mesh_piece_commit(in.built)) return;
        const float* triangles = in.triangles.data();
        const std::size_t first = piece * piece_triangles;
        const std::uint32_t n = triangles_of(piece);
        for (std::uint32_t t = 0; t < n; ++t)
            mesh_triangle(triangles + 9 * t, end_of(first + t + 1));
        mesh_cut();
    };
    struct Give {
        std::vector<Slot>& slots;
        ~Give() {
            for (Slot& slot : slots)
                mesh_piece_give(slot.built);
            model_build_end();
        }
    } give{slots};
    parallel_pieces(pieces, slots.size(), work, commit);
}

// What one pass over text gives: the triangles it found (in the chunk) and
// where it stopped, at a full chunk, at a "solid" line or at the end.
struct TextPass {
    const char* at = nullptr;
    std::uint32_t triangles = 0;
    bool solid = false;  // stopped behind a "solid" line, whose name follows
    const char* name = nullptr;
    const char* name_end = nullptr;
};

const char* skip_blanks(const char* p, const char* end) {
    while (p != end && is_blank(*p))
        ++p;
    return p;
}

const char* line_end(const char* p, const char* end) {
    const void* feed = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    return feed != nullptr ? static_cast<const char*>(feed) : end;
}

// The name a "solid" word at p is followed by, blanks cut off both ends;
// returns the end of its line.
const char* solid_name(const char* p, const char* end, const char*& name, const char*& name_end) {
    name = p;
    while (name != end && (*name == ' ' || *name == '\t'))
        ++name;
    p = line_end(name, end);
    name_end = p;
    while (name_end != name && is_blank(name_end[-1]))
        --name_end;
    return p;
}

// Parse pass over text from p: words in any case and any spacing. A facet
// gives a triangle when its "endfacet" comes after exactly three vertices
// of three numbers each; "solid" and "endsolid" take the rest of their line
// (the name); every other word (facet normal numbers, "outer loop") is skipped.
void text_pass(const char* p, const char* end, bool swap, float* out, std::uint32_t capacity,
               TextPass& pass) {
    pass = TextPass{};
    int corners = 0;
    bool broken = false;
    for (;;) {
        p = skip_blanks(p, end);
        if (p == end) break;
        const char* word = p;
        while (p != end && !is_blank(*p))
            ++p;
        const std::size_t length = static_cast<std::size_t>(p - word);
        switch (word[0] | 0x20) {
            case 'v':
                if (!word_is(word, length, "vertex")) break;
                if (corners == 3) {
                    broken = true;  // more than three corners
                    break;
                }
                {
                    float* target = out + 9 * pass.triangles + 3 * corners;
                    float xyz[3] = {0, 0, 0};
                    for (float& value : xyz) {
                        const char* after = scan_float(p, end, value);
                        if (after == nullptr) {
                            broken = true;
                            break;
                        }
                        p = after;
                    }
                    target[0] = xyz[0];
                    target[1] = swap ? 0.0f - xyz[2] : xyz[1];
                    target[2] = swap ? xyz[1] : xyz[2];
                    ++corners;
                }
                break;
            case 'f':
                if (word_is(word, length, "facet")) corners = 0, broken = false;
                break;
            case 'e':
                if (word_is(word, length, "endfacet")) {
                    if (corners == 3 && !broken) ++pass.triangles;
                    corners = 0;
                    broken = false;
                    if (pass.triangles == capacity) {
                        pass.at = p;
                        return;
                    }
                } else if (word_is(word, length, "endsolid")) {
                    p = line_end(p, end);
                    corners = 0;
                }
                break;
            case 's':
                if (word_is(word, length, "solid")) {
                    const char* name;
                    const char* name_end;
                    p = solid_name(p, end, name, name_end);
                    pass.solid = true;
                    pass.name = name;
                    pass.name_end = name_end;
                    pass.at = p;
                    return;
                }
                break;
            default:
                break;
        }
    }
    pass.at = end;
}

// The text read in pieces on every core. The words are read the same from
// any word start, whatever came before; only what they mean (how many
// corners a facet has, whether it broke) depends on the words before. So a
// worker reads the words of its piece into events, from the piece's first
// line on, and the loading thread runs the rules of the pass above over
// them. A piece owns the words that start in it; where the piece before
// read on past its end (a vertex's numbers over lines) and so stopped at
// another word than the one this piece began with, the loading thread reads
// the piece again itself from where the one before stopped. A "vertex"
// word after three corners takes no numbers, so a worker also counts the
// corners as if its piece began a facet; where the piece in fact began
// within one and that count would have met three corners differently, the
// loading thread reads it again too.
constexpr std::size_t text_piece_bytes = std::size_t{1} << 20;

enum class StlWord : std::uint8_t { vertex, facet, endfacet, endsolid, solid };

struct StlEvent {
    StlWord word;
    bool failed;  // a vertex with fewer than three numbers
    float xyz[3];
    std::int64_t at;  // after the word (endfacet) or at the line's end (solid)
    std::uint32_t name_first, name_length;
};

struct StlPiece {
    std::vector<StlEvent> events;
    std::string names;
    std::size_t first_word = 0;  // where its first word starts (or the stop)
    std::size_t stop = 0;        // the first word start it does not own, or the end
    int open_vertices = 0;       // "vertex" words before its first facet, solid or end word
    bool empty = false;          // no line starts in it
};

// The start of piece number piece: the first line start at or after its
// bytes begin, or their end when no line starts in them (the piece is then
// empty: the one before reads on over it).
std::size_t text_piece_start(const FileView& bytes, std::size_t piece, std::size_t size) {
    const std::size_t at = std::min(bytes.size, piece * size);
    return piece_line_start(bytes.bytes, at, std::min(bytes.size, at + size));
}

// Whether no line starts in the piece.
bool text_piece_empty(const FileView& bytes, std::size_t piece, std::size_t size,
                      std::size_t start) {
    return piece > 0 && start == std::min(bytes.size, (piece + 1) * size) && start < bytes.size;
}

// Where the lines of the piece end: the start of the next piece in which a line starts.
std::size_t text_piece_end(const FileView& bytes, std::size_t piece, std::size_t size) {
    for (std::size_t next = piece + 1;; ++next) {
        const std::size_t start = text_piece_start(bytes, next, size);
        if (!text_piece_empty(bytes, next, size, start)) return start;
    }
}

// The words that start in [from, to), read as text_pass reads them, into out.
// corners is the count of the facet under way where from is.
void text_piece_read(const FileView& bytes, std::size_t from, std::size_t to, bool swap,
                     int corners, StlPiece& out) {
    out.events.clear();
    out.names.clear();
    out.open_vertices = 0;
    bool open = true;  // no facet, solid or end word yet
    const char* const data = bytes.data;
    const char* const end = data + bytes.size;
    const char* p = data + from;
    bool first = true;
    for (;;) {
        p = skip_blanks(p, end);
        if (first) out.first_word = static_cast<std::size_t>(p - data);
        first = false;
        if (p == end || p >= data + to) break;
        const char* word = p;
        while (p != end && !is_blank(*p))
            ++p;
        const std::size_t length = static_cast<std::size_t>(p - word);
        StlEvent event{};
        switch (word[0] | 0x20) {
            case 'v':
                if (!word_is(word, length, "vertex")) continue;
                event.word = StlWord::vertex;
                if (open) ++out.open_vertices;
                if (corners == 3) break;  // more than three corners: no numbers read
                ++corners;
                {
                    float xyz[3] = {0, 0, 0};
                    for (float& value : xyz) {
                        const char* after = scan_float(p, end, value);
                        if (after == nullptr) {
                            event.failed = true;
                            break;
                        }
                        p = after;
                    }
                    event.xyz[0] = xyz[0];
                    event.xyz[1] = swap ? 0.0f - xyz[2] : xyz[1];
                    event.xyz[2] = swap ? xyz[1] : xyz[2];
                }
                break;
            case 'f':
                if (!word_is(word, length, "facet")) continue;
                event.word = StlWord::facet;
                break;
            case 'e':
                if (word_is(word, length, "endfacet")) {
                    event.word = StlWord::endfacet;
                    event.at = p - data;
                } else if (word_is(word, length, "endsolid")) {
                    p = line_end(p, end);
                    event.word = StlWord::endsolid;
                } else {
                    continue;
                }
                break;
            case 's':
                if (!word_is(word, length, "solid")) continue;
                {
                    const char* name;
                    const char* name_end;
                    p = solid_name(p, end, name, name_end);
                    event.word = StlWord::solid;
                    event.at = p - data;
                    event.name_first = static_cast<std::uint32_t>(out.names.size());
                    event.name_length = static_cast<std::uint32_t>(name_end - name);
                    out.names.append(name, name_end);
                }
                break;
            default:
                continue;
        }
        if (event.word != StlWord::vertex) corners = 0, open = false;
        out.events.push_back(event);
    }
    out.stop = static_cast<std::size_t>(p - data);
}

void read_text_pieces(const FileView& bytes, bool swap, bool trace) {
    const std::size_t size = piece_bytes_or(text_piece_bytes);
    const std::size_t pieces = std::max<std::size_t>(1, (bytes.size + size - 1) / size);
    std::vector<StlPiece> slots(static_cast<std::size_t>(parallel_threads()) + 4);
    StlPiece again;  // a piece read again on the loading thread
    float* const pending = chunk.data();
    std::uint32_t triangles = 0;
    int corners = 0;
    bool broken = false;
    std::int16_t index = 0;  // no solid yet
    // Where the words read so far stopped.
    std::size_t resume =
        static_cast<std::size_t>(skip_blanks(bytes.data, bytes.data + bytes.size) - bytes.data);
    const auto hand_over = [&](std::int64_t offset) {
        if (triangles > 0 && index == 0) {
            index = 1;
            mesh_object(index);
        }
        for (std::uint32_t t = 0; t < triangles; ++t)
            mesh_triangle(pending + 9 * t, offset);
        triangles = 0;
        corners = 0;
        broken = false;
    };
    const auto work = [&](std::size_t piece, std::size_t slot) {
        const std::size_t from = text_piece_start(bytes, piece, size);
        slots[slot].empty = text_piece_empty(bytes, piece, size, from);
        if (slots[slot].empty) return;
        const std::size_t to = text_piece_end(bytes, piece, size);
        text_piece_read(bytes, from, to, swap, 0, slots[slot]);
    };
    const auto commit = [&](std::size_t piece, std::size_t slot) {
        const StlPiece* read = &slots[slot];
        if (read->empty) return;  // the piece before has read its bytes
        if (read->first_word != resume || (corners != 0 && read->open_vertices > 3 - corners)) {
            const std::size_t to = text_piece_end(bytes, piece, size);
            text_piece_read(bytes, resume, to, swap, corners, again);
            read = &again;
        }
        for (const StlEvent& event : read->events) {
            switch (event.word) {
                case StlWord::vertex:
                    if (corners == 3) {
                        broken = true;  // more than three corners
                        break;
                    }
                    std::memcpy(pending + 9 * triangles + 3 * corners, event.xyz, sizeof event.xyz);
                    if (event.failed) broken = true;
                    ++corners;
                    break;
                case StlWord::facet:
                    corners = 0;
                    broken = false;
                    break;
                case StlWord::endfacet:
                    if (corners == 3 && !broken) ++triangles;
                    corners = 0;
                    broken = false;
                    if (triangles == chunk_triangles) hand_over(event.at);
                    break;
                case StlWord::endsolid:
                    corners = 0;
                    break;
                case StlWord::solid:
                    hand_over(event.at);
                    index = index == 0 ? 1 : mesh_next_index(index);
                    mesh_object(index);
                    if (trace) {
                        msg_print("[%.*s]\n", static_cast<int>(event.name_length),
                                  read->names.data() + event.name_first);
                    }
                    break;
            }
        }
        resume = read->stop;
    };
    parallel_pieces(pieces, slots.size(), work, commit);
    hand_over(static_cast<std::int64_t>(bytes.size));
}

void read_text(const FileView& bytes, bool swap) {
    const bool trace = viewer_options().trace_loading != 0;
    if (parallel_threads() > 1) {
        read_text_pieces(bytes, swap, trace);
        return;
    }
    const char* p = bytes.data;
    const char* const end = bytes.data + bytes.size;
    std::int16_t index = 0;  // no solid yet
    TextPass pass;
    do {
        text_pass(p, end, swap, chunk.data(), chunk_triangles, pass);
        const std::int64_t offset = pass.at - bytes.data;
        if (pass.triangles > 0 && index == 0) {
            index = 1;
            mesh_object(index);
        }
        for (std::uint32_t t = 0; t < pass.triangles; ++t)
            mesh_triangle(chunk.data() + 9 * t, offset);
        if (pass.solid) {
            index = index == 0 ? 1 : mesh_next_index(index);
            mesh_object(index);
            if (trace) {
                msg_print("[%.*s]\n", static_cast<int>(pass.name_end - pass.name), pass.name);
            }
        }
        p = pass.at;
    } while (p != end);
}

}  // namespace

void read_stl(File* file) {
    const bool swap = mesh_up_begin(false);
    FileViewScope scope;
    const FileView& bytes = scope.bytes;
    if (!file_bytes_take(file, scope.bytes)) return;
    mesh_begin(file, &scope.bytes);
    chunk.resize(chunk_triangles * 9);
    std::uint32_t count = 0;
    if (is_binary(bytes, count)) {
        read_binary(bytes, file->fd, count, swap);
    } else {
        read_text(bytes, swap);
    }
    mesh_end(static_cast<std::int64_t>(bytes.size));
}

}  // namespace vt
