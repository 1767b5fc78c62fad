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
bool is_binary(const FileBytes& bytes, std::uint32_t& count) {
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
            out[3 * corner] = little_f32(p);
            out[3 * corner + (swap ? 2 : 1)] = little_f32(p + 4);
            out[3 * corner + (swap ? 1 : 2)] = little_f32(p + 8);
        }
    }
}

// The chunks are parsed on every core and handed over in the file's order.
// A file on disk is read chunk by chunk into each worker's own buffer rather
// than through the mapping: its pages then count as no memory of the load,
// and no thread waits for another's mapping to be taken down.
void read_binary(const FileBytes& bytes, int fd, std::uint32_t count, bool swap) {
    mesh_object(1);
    constexpr std::size_t piece_triangles = 2 * chunk_triangles;
    const std::size_t pieces = (std::size_t{count} + piece_triangles - 1) / piece_triangles;
    struct Slot {
        std::vector<float> triangles;
        std::vector<char> records;
    };
    std::vector<Slot> slots(static_cast<std::size_t>(parallel_threads()) + 4);
    const auto triangles_of = [&](std::size_t piece) {
        const std::size_t first = piece * piece_triangles;
        return static_cast<std::uint32_t>(std::min<std::size_t>(piece_triangles, count - first));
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
        piece_stock_records(n);
    };
    const auto commit = [&](std::size_t piece, std::size_t slot) {
        const float* triangles = slots[slot].triangles.data();
        const std::size_t first = piece * piece_triangles;
        const std::uint32_t n = triangles_of(piece);
        for (std::uint32_t t = 0; t < n; ++t) {
            const auto end = binary_head + binary_record * (std::int64_t(first) + t + 1);
            mesh_triangle(triangles + 9 * t, end);
        }
    };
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
                    target[swap ? 2 : 1] = xyz[1];
                    target[swap ? 1 : 2] = xyz[2];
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
                    const char* name = p;
                    while (name != end && (*name == ' ' || *name == '\t'))
                        ++name;
                    p = line_end(name, end);
                    const char* name_end = p;
                    while (name_end != name && is_blank(name_end[-1]))
                        --name_end;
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

void read_text(const FileBytes& bytes, bool swap) {
    const bool trace = viewer_options().trace_loading != 0;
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
    const bool swap = mesh_swap_begin();
    FileBytesScope scope;
    const FileBytes& bytes = scope.bytes;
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
