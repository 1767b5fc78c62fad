// The 3DS reader.
#include "model/read_3ds.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "model/readers.h"
#include "model/store.h"
#include "platform/file.h"
#include "shell/entry.h"
#include "shell/memory.h"
#include "shell/messages.h"

namespace vt {

namespace {

constexpr std::uint16_t chunk_main = 0x4D4D;
constexpr std::uint16_t chunk_editor = 0x3D3D;
constexpr std::uint16_t chunk_object = 0x4000;
constexpr std::uint16_t chunk_mesh = 0x4100;
constexpr std::uint16_t chunk_vertex_list = 0x4110;
constexpr std::uint16_t chunk_face_list = 0x4120;

constexpr std::uint32_t head_size = 6;
constexpr std::uint32_t vertex_size = 12;  // x, y, z as 32-bit floats
constexpr std::uint32_t face_size = 8;     // i, j, k, flags as 16-bit numbers
constexpr std::uint32_t kept_face_size = 6;
constexpr std::uint32_t name_capacity = 255;
constexpr std::uint32_t faces_per_read = 512;

struct ChunkHeader {
    std::uint32_t start = 0;   // file position of the chunk's first byte
    std::uint32_t end = 0;     // start + length
    std::uint32_t length = 0;  // as read, the 6-byte head included
    std::uint16_t id = 0;
};

// The mesh being read. A list not (yet) read has a null block.
struct Mesh {
    std::uint16_t vertex_count = 0;
    std::uint16_t face_count = 0;
    float* vertices = nullptr;       // vertex_count × (x, y, z)
    std::uint16_t* faces = nullptr;  // face_count × (i, j, k), 0-based
};

// Which child chunks each parent's walk handles; all others are skipped.
struct ChildRule {
    std::uint16_t parent;
    std::uint16_t child;
};

constexpr ChildRule child_rules[] = {
    {chunk_main, chunk_editor},      {chunk_editor, chunk_object},  {chunk_object, chunk_mesh},
    {chunk_mesh, chunk_vertex_list}, {chunk_mesh, chunk_face_list},
};

struct Reader3dsState {
    std::int16_t mesh_number = 1;
    char object_name[name_capacity] = {};
};

Reader3dsState reader;

std::uint16_t u16_at(const unsigned char* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t u32_at(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Reads a little-endian 16-bit number; false at the end of the file.
bool read_count(File* file, std::uint16_t& out) {
    unsigned char bytes[2];
    if (file_read(file, bytes, sizeof bytes) != sizeof bytes) return false;
    out = u16_at(bytes);
    return true;
}

std::uint32_t position_of(File* file) {
    return static_cast<std::uint32_t>(file_tell(file));
}

// Records the position as start, reads id and length; false when the head
// runs past the end of the file.
bool read_chunk_header(File* file, ChunkHeader& header) {
    header.start = position_of(file);
    unsigned char bytes[head_size];
    if (file_read(file, bytes, sizeof bytes) != sizeof bytes) return false;
    header.id = u16_at(bytes);
    header.length = u32_at(bytes + 2);
    header.end = header.start + header.length;
    return true;
}

// A chunk is walked only when it ends within its parent: a length below 6
// would lead the walk back into its own head.
bool chunk_fits(const ChunkHeader& header, std::uint32_t parent_end) {
    return header.length >= head_size &&
           std::uint64_t{header.start} + header.length <= std::uint64_t{parent_end};
}

void skip_chunk(File* file, const ChunkHeader& header) {
    file_seek(file, header.end);
}

bool parent_handles(std::uint16_t parent, std::uint16_t child) {
    for (const ChildRule& rule : child_rules) {
        if (rule.parent == parent && rule.child == child) return true;
    }
    return false;
}

// The bytes of the chunk's body from the current position on.
std::uint32_t bytes_left(File* file, const ChunkHeader& header) {
    std::uint32_t position = position_of(file);
    return position < header.end ? header.end - position : 0;
}

void give_mesh_lists(Mesh& mesh) {
    if (mesh.vertices != nullptr) {
        block_give(mesh.vertices, std::uint32_t{mesh.vertex_count} * vertex_size, "");
        mesh.vertices = nullptr;
    }
    if (mesh.faces != nullptr) {
        block_give(mesh.faces, std::uint32_t{mesh.face_count} * kept_face_size, "");
        mesh.faces = nullptr;
    }
}

// Thrown through the chunk walk when a quiet load runs out of memory.
struct QuietRefusal {};

// The statistics of what was built so far, then the fatal message; the
// blocks of the mesh are given back first. In a quiet load the file is
// refused instead, and the reader returns.
[[noreturn]] void out_of_memory(Mesh* mesh, const char* text) {
    const bool quiet = model_state().quiet_load != 0;
    if (!quiet) print_model_statistics();
    if (mesh != nullptr) {
        give_mesh_lists(*mesh);
        block_give(mesh, sizeof(Mesh), "");
    }
    if (quiet) throw QuietRefusal{};
    msg_fatal("%s", text);
}

void read_chunk(File* file, const ChunkHeader& header, Mesh* mesh);

// Walks the children from the current position to the parent's end,
// handling the ones the parent's rule names. Stops at the first chunk whose
// head or body does not fit inside the parent.
void walk_children(File* file, const ChunkHeader& parent, Mesh* mesh) {
    for (;;) {
        if (bytes_left(file, parent) < head_size) return;
        ChunkHeader child;
        if (!read_chunk_header(file, child)) return;
        if (!chunk_fits(child, parent.end)) return;
        if (parent_handles(parent.id, child.id)) read_chunk(file, child, mesh);
        skip_chunk(file, child);
    }
}

// The name up to its zero byte, kept to the buffer's size (always
// terminated); the rest of a longer name is passed over.
void read_object_name(File* file, const ChunkHeader& header) {
    std::uint32_t left = bytes_left(file, header);
    std::uint32_t length = 0;
    while (left > 0) {
        int c = file_getc(file);
        --left;
        if (c <= 0) break;
        if (length + 1 < name_capacity) reader.object_name[length++] = static_cast<char>(c);
    }
    reader.object_name[length] = 0;
}

// A vertex list: a count, then as many vertices as the count names and the
// chunk holds. Replaces an earlier list of the same mesh.
void read_vertex_list(File* file, const ChunkHeader& header, Mesh& mesh) {
    std::uint16_t count;
    if (bytes_left(file, header) < 2 || !read_count(file, count)) return;
    count = static_cast<std::uint16_t>(
        std::min<std::uint32_t>(count, bytes_left(file, header) / vertex_size));
    if (mesh.vertices != nullptr) {
        block_give(mesh.vertices, std::uint32_t{mesh.vertex_count} * vertex_size, "");
        mesh.vertices = nullptr;
    }
    const std::uint32_t size = std::uint32_t{count} * vertex_size;
    float* vertices = static_cast<float*>(block_take(size, ""));
    if (vertices == nullptr) out_of_memory(&mesh, "Out of memory reading vertices");
    mesh.vertices = vertices;
    mesh.vertex_count = count;
    std::size_t got = file_read(file, vertices, size);
    if (got < size) std::memset(reinterpret_cast<unsigned char*>(vertices) + got, 0, size - got);
    if constexpr (std::endian::native != std::endian::little) {
        // The bytes are little-endian in the file; put each value together.
        unsigned char* bytes = reinterpret_cast<unsigned char*>(vertices);
        for (std::uint32_t i = 0; i < std::uint32_t{count} * 3; ++i) {
            vertices[i] = std::bit_cast<float>(u32_at(bytes + i * 4));
        }
    }
}

// A face list: a count, then as many faces as the count names and the chunk
// holds; the flags are dropped and the chunks after the faces are skipped.
// Replaces an earlier list of the same mesh.
void read_face_list(File* file, const ChunkHeader& header, Mesh& mesh) {
    std::uint16_t count;
    if (bytes_left(file, header) < 2 || !read_count(file, count)) return;
    count = static_cast<std::uint16_t>(
        std::min<std::uint32_t>(count, bytes_left(file, header) / face_size));
    if (mesh.faces != nullptr) {
        block_give(mesh.faces, std::uint32_t{mesh.face_count} * kept_face_size, "");
        mesh.faces = nullptr;
    }
    std::uint16_t* faces =
        static_cast<std::uint16_t*>(block_take(std::uint32_t{count} * kept_face_size, ""));
    if (faces == nullptr) out_of_memory(&mesh, "Out of memory reading faces");
    mesh.faces = faces;
    mesh.face_count = count;
    unsigned char bytes[faces_per_read * face_size];
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t batch = std::min<std::uint32_t>(faces_per_read, count - done);
        std::size_t got = file_read(file, bytes, batch * face_size);
        if (got < batch * face_size) std::memset(bytes + got, 0, batch * face_size - got);
        for (std::uint32_t f = 0; f < batch; ++f) {
            const unsigned char* face = bytes + f * face_size;
            std::uint16_t* kept = faces + (done + f) * 3;
            kept[0] = u16_at(face);
            kept[1] = u16_at(face + 2);
            kept[2] = u16_at(face + 4);
        }
        done += batch;
    }
}

// Stages the mesh's vertices and faces (1-based triangles) and builds the
// object. A mesh that lacks either list adds nothing.
void stage_mesh(const Mesh& mesh) {
    if (mesh.vertices == nullptr || mesh.faces == nullptr) return;
    ModelState& model = model_state();
    const float* vertex = mesh.vertices;
    for (std::uint32_t i = 0; i < mesh.vertex_count; ++i, vertex += 3) {
        model.stage_x[i] = vertex[0];
        model.stage_y[i] = vertex[1];
        model.stage_z[i] = vertex[2];
    }
    const std::uint16_t* face = mesh.faces;
    for (std::uint32_t f = 0; f < mesh.face_count; ++f, face += 3) {
        StageFace& staged = model.stage_faces[f];
        staged.v[0] = static_cast<std::uint16_t>(face[0] + 1);
        staged.v[1] = static_cast<std::uint16_t>(face[1] + 1);
        staged.v[2] = static_cast<std::uint16_t>(face[2] + 1);
        staged.v[3] = staged.v[2];
    }
    add_object(mesh.vertex_count, mesh.face_count, reader.mesh_number);
}

// One triangle mesh: its lists, then one object. The mesh number advances
// for every mesh, also one that adds nothing; past 32767 it steps back by a
// multiple of 16, to 16, so the colours run on in the same order.
void read_mesh(File* file, const ChunkHeader& header) {
    Mesh* mesh = static_cast<Mesh*>(block_take(sizeof(Mesh), ""));
    if (mesh == nullptr) out_of_memory(nullptr, "Out of memory reading mesh");
    *mesh = Mesh{};
    walk_children(file, header, mesh);
    stage_mesh(*mesh);
    reader.mesh_number = reader.mesh_number == INT16_MAX
                             ? std::int16_t{16}
                             : static_cast<std::int16_t>(reader.mesh_number + 1);
    give_mesh_lists(*mesh);
    block_give(mesh, sizeof(Mesh), "");
}

void read_chunk(File* file, const ChunkHeader& header, Mesh* mesh) {
    switch (header.id) {
        case chunk_editor:
            walk_children(file, header, nullptr);
            break;
        case chunk_object:
            read_object_name(file, header);
            if (viewer_options().trace_loading) msg_print("[%s]\n", reader.object_name);
            walk_children(file, header, nullptr);
            break;
        case chunk_mesh:
            read_mesh(file, header);
            break;
        case chunk_vertex_list:
            read_vertex_list(file, header, *mesh);
            break;
        case chunk_face_list:
            read_face_list(file, header, *mesh);
            break;
        default:
            break;
    }
}

}  // namespace

std::int16_t read_3ds_mesh_number() {
    return reader.mesh_number;
}

void read_3ds_reset() {
    reader = Reader3dsState{};
}

void read_3ds(File* file) {
    const std::int64_t size = file_size(file);
    ChunkHeader main_chunk;
    if (!read_chunk_header(file, main_chunk) || main_chunk.id != chunk_main) {
        if (model_state().quiet_load) {
            model_state().load_refused = 1;
            return;
        }
        msg_fatal("Incorrect .3DS file");
    }
    if (main_chunk.length < head_size) return;
    // A file cut short still gives the chunks that lie whole before the cut.
    const std::uint32_t file_end =
        static_cast<std::uint32_t>(std::min<std::int64_t>(size, UINT32_MAX));
    if (main_chunk.end > file_end || main_chunk.end < main_chunk.start) main_chunk.end = file_end;
    try {
        walk_children(file, main_chunk, nullptr);
        skip_chunk(file, main_chunk);
    } catch (const QuietRefusal&) {
        model_state().build_failed = 1;
    }
}

}  // namespace vt
