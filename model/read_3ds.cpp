// The 3DS reader.
#include "model/read_3ds.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "model/parallel.h"
#include "model/pieces.h"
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
};

Reader3dsState reader;

std::uint16_t u16_at(const unsigned char* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t u32_at(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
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

// Thrown through the commits when a quiet load runs out of memory.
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

// The file's bytes and where the walk stands in them, as a stream's
// position would stand after the same reads and seeks.
struct Walk {
    const unsigned char* bytes = nullptr;
    std::uint32_t end = 0;  // the file's length, as far as 32-bit positions reach
    std::uint32_t at = 0;
};

// Records the position as start, reads id and length; false when the head
// runs past the end of the file.
bool read_chunk_header(Walk& walk, ChunkHeader& header) {
    header.start = walk.at;
    if (walk.end - walk.at < head_size) {
        walk.at = walk.end;
        return false;
    }
    header.id = u16_at(walk.bytes + walk.at);
    header.length = u32_at(walk.bytes + walk.at + 2);
    header.end = header.start + header.length;
    walk.at += head_size;
    return true;
}

// A chunk is walked only when it ends within its parent: a length below 6
// would lead the walk back into its own head.
bool chunk_fits(const ChunkHeader& header, std::uint32_t parent_end) {
    return header.length >= head_size &&
           std::uint64_t{header.start} + header.length <= std::uint64_t{parent_end};
}

bool parent_handles(std::uint16_t parent, std::uint16_t child) {
    for (const ChildRule& rule : child_rules) {
        if (rule.parent == parent && rule.child == child) return true;
    }
    return false;
}

// The bytes of the chunk's body from the current position on.
std::uint32_t bytes_left(const Walk& walk, const ChunkHeader& header) {
    return walk.at < header.end ? header.end - walk.at : 0;
}

// A list as the walk found it: where its entries begin and how many the
// chunk holds of those its count names.
struct ListPlace {
    std::uint32_t offset;
    std::uint16_t count;
    bool faces;
};

// One step of the walk, handed over in order: an object's name for the
// trace, or a triangle mesh with the lists read for it (a later list of a
// kind replaces the earlier) and the position the walk stood at once its
// lists were read.
struct Step {
    bool mesh = false;
    std::uint32_t name_at = 0;  // the name in the plan's names
    std::uint32_t name_length = 0;
    std::uint32_t first_list = 0;
    std::uint32_t list_count = 0;
    std::uint32_t position = 0;
};

// A run of steps one worker reads: the last vertex and face list of each
// mesh as the staging area takes them.
struct Run {
    std::size_t first_step = 0;
    std::size_t step_count = 0;
};

struct RunSlot {
    std::vector<float> x, y, z;
    std::vector<StageFace> faces;
};

// The steps walked and not yet handed over. The walk hands them over in
// batches, so that a file of countless small chunks needs little memory.
struct Plan {
    std::vector<Step> steps;
    std::vector<ListPlace> lists;
    std::string names;
    std::uint64_t list_bytes = 0;
    const unsigned char* bytes = nullptr;
    bool mapped = false;  // the bytes are a mapping of the file
    std::vector<Run> runs;
    std::vector<RunSlot> slots;
};

constexpr std::size_t batch_steps = 1 << 16;
constexpr std::uint64_t batch_bytes = std::uint64_t{64} << 20;
constexpr std::size_t run_bytes = std::size_t{1} << 19;

std::uint64_t list_size(const ListPlace& list) {
    return std::uint64_t{list.count} * (list.faces ? face_size : vertex_size);
}

// The last list of each kind among a mesh's lists; null when it has none.
void last_lists(const Plan& plan, const Step& step, const ListPlace*& vertices,
                const ListPlace*& faces) {
    vertices = nullptr;
    faces = nullptr;
    for (std::uint32_t i = 0; i < step.list_count; ++i) {
        const ListPlace& list = plan.lists[step.first_list + i];
        (list.faces ? faces : vertices) = &list;
    }
}

// Reads the meshes of a run: vertices as the file holds them, faces as
// 1-based vertex numbers with the third repeated.
void read_run(const Plan& plan, const Run& run, RunSlot& out) {
    out.x.clear();
    out.y.clear();
    out.z.clear();
    out.faces.clear();
    for (std::size_t s = run.first_step; s < run.first_step + run.step_count; ++s) {
        const Step& step = plan.steps[s];
        if (!step.mesh) continue;
        const ListPlace* vertices;
        const ListPlace* faces;
        last_lists(plan, step, vertices, faces);
        if (vertices == nullptr || faces == nullptr) continue;
        const unsigned char* p = plan.bytes + vertices->offset;
        for (std::uint32_t i = 0; i < vertices->count; ++i, p += vertex_size) {
            out.x.push_back(std::bit_cast<float>(u32_at(p)));
            out.y.push_back(std::bit_cast<float>(u32_at(p + 4)));
            out.z.push_back(std::bit_cast<float>(u32_at(p + 8)));
        }
        p = plan.bytes + faces->offset;
        for (std::uint32_t f = 0; f < faces->count; ++f, p += face_size) {
            const auto corner = [&](int k) {
                return static_cast<std::uint16_t>(u16_at(p + 2 * k) + 1);
            };
            out.faces.push_back(StageFace{{corner(0), corner(1), corner(2), corner(2)}});
        }
    }
    // The pages read stay in the file cache, not in the load's memory.
    if (!plan.mapped) return;
    for (std::size_t s = run.first_step; s < run.first_step + run.step_count; ++s) {
        const Step& step = plan.steps[s];
        for (std::uint32_t i = 0; i < step.list_count; ++i) {
            const ListPlace& list = plan.lists[step.first_list + i];
            piece_release_bytes(plan.bytes, list.offset,
                                list.offset + static_cast<std::size_t>(list_size(list)));
        }
    }
}

// Takes a block for a list of the mesh, giving back the one it replaces.
void take_list(Mesh& mesh, const ListPlace& list) {
    if (list.faces) {
        if (mesh.faces != nullptr)
            block_give(mesh.faces, std::uint32_t{mesh.face_count} * kept_face_size, "");
        mesh.faces = nullptr;
        auto* faces =
            static_cast<std::uint16_t*>(block_take(std::uint32_t{list.count} * kept_face_size, ""));
        if (faces == nullptr) out_of_memory(&mesh, "Out of memory reading faces");
        mesh.faces = faces;
        mesh.face_count = list.count;
        return;
    }
    if (mesh.vertices != nullptr)
        block_give(mesh.vertices, std::uint32_t{mesh.vertex_count} * vertex_size, "");
    mesh.vertices = nullptr;
    auto* vertices = static_cast<float*>(block_take(std::uint32_t{list.count} * vertex_size, ""));
    if (vertices == nullptr) out_of_memory(&mesh, "Out of memory reading vertices");
    mesh.vertices = vertices;
    mesh.vertex_count = list.count;
}

// One triangle mesh: a block for it and for each of its lists, as they
// were read, then one object of its last lists. The mesh number advances
// for every mesh, also one that adds nothing; past 32767 it steps back by
// a multiple of 16, to 16, so the colours run on in the same order.
void commit_mesh(const Plan& plan, const Step& step, const RunSlot& slot, std::size_t& vertex_at,
                 std::size_t& face_at) {
    Mesh* mesh = static_cast<Mesh*>(block_take(sizeof(Mesh), ""));
    if (mesh == nullptr) out_of_memory(nullptr, "Out of memory reading mesh");
    *mesh = Mesh{};
    for (std::uint32_t i = 0; i < step.list_count; ++i)
        take_list(*mesh, plan.lists[step.first_list + i]);
    if (mesh->vertices != nullptr && mesh->faces != nullptr) {
        ModelState& model = model_state();
        const std::size_t vertices = mesh->vertex_count;
        // A list of no vertices leaves the slot's columns empty, with no storage.
        if (vertices > 0) {
            std::memcpy(model.stage_x, slot.x.data() + vertex_at, vertices * sizeof(float));
            std::memcpy(model.stage_y, slot.y.data() + vertex_at, vertices * sizeof(float));
            std::memcpy(model.stage_z, slot.z.data() + vertex_at, vertices * sizeof(float));
        }
        if (mesh->face_count > 0) {
            std::memcpy(static_cast<void*>(model.stage_faces), slot.faces.data() + face_at,
                        mesh->face_count * sizeof(StageFace));
        }
        vertex_at += vertices;
        face_at += mesh->face_count;
        model.stage_position = step.position;
        add_object(mesh->vertex_count, mesh->face_count, reader.mesh_number);
    }
    reader.mesh_number = reader.mesh_number == INT16_MAX
                             ? std::int16_t{16}
                             : static_cast<std::int16_t>(reader.mesh_number + 1);
    give_mesh_lists(*mesh);
    block_give(mesh, sizeof(Mesh), "");
}

void commit_run(const Plan& plan, const Run& run, const RunSlot& slot) {
    std::size_t vertex_at = 0, face_at = 0;
    for (std::size_t s = run.first_step; s < run.first_step + run.step_count; ++s) {
        const Step& step = plan.steps[s];
        if (step.mesh) {
            commit_mesh(plan, step, slot, vertex_at, face_at);
        } else if (viewer_options().trace_loading) {
            msg_print("[%.*s]\n", static_cast<int>(step.name_length),
                      plan.names.data() + step.name_at);
        }
    }
}

// Hands the steps walked so far over, read on every core in runs of about
// a piece's bytes each.
void plan_flush(Plan& plan) {
    plan.runs.clear();
    const std::size_t size = piece_bytes_or(run_bytes);
    std::uint64_t bytes = 0;
    for (std::size_t s = 0; s < plan.steps.size(); ++s) {
        if (plan.runs.empty() || bytes >= size) {
            plan.runs.push_back(Run{s, 0});
            bytes = 0;
        }
        ++plan.runs.back().step_count;
        const Step& step = plan.steps[s];
        for (std::uint32_t i = 0; i < step.list_count; ++i)
            bytes += list_size(plan.lists[step.first_list + i]);
        bytes += head_size;
    }
    if (plan.slots.empty()) plan.slots.resize(static_cast<std::size_t>(parallel_threads()) + 2);
    parallel_pieces(
        plan.runs.size(), plan.slots.size(),
        [&](std::size_t piece, std::size_t slot) {
            read_run(plan, plan.runs[piece], plan.slots[slot]);
        },
        [&](std::size_t piece, std::size_t slot) {
            commit_run(plan, plan.runs[piece], plan.slots[slot]);
        });
    plan.steps.clear();
    plan.lists.clear();
    plan.names.clear();
    plan.list_bytes = 0;
}

void plan_step(Plan& plan, const Step& step) {
    plan.steps.push_back(step);
    if (plan.steps.size() >= batch_steps || plan.list_bytes >= batch_bytes) plan_flush(plan);
}

void walk_chunk(Walk& walk, Plan& plan, const ChunkHeader& header, Step* mesh);

// Walks the children from the current position to the parent's end,
// handling the ones the parent's rule names. Stops at the first chunk whose
// head or body does not fit inside the parent.
void walk_children(Walk& walk, Plan& plan, const ChunkHeader& parent, Step* mesh) {
    for (;;) {
        if (bytes_left(walk, parent) < head_size) return;
        ChunkHeader child;
        if (!read_chunk_header(walk, child)) return;
        if (!chunk_fits(child, parent.end)) return;
        if (parent_handles(parent.id, child.id)) walk_chunk(walk, plan, child, mesh);
        walk.at = child.end;
    }
}

// The name up to its zero byte, kept to the buffer's size; the rest of a
// longer name is passed over.
void walk_object_name(Walk& walk, Plan& plan, const ChunkHeader& header) {
    std::uint32_t left = bytes_left(walk, header);
    Step step;
    step.name_at = static_cast<std::uint32_t>(plan.names.size());
    while (left > 0) {
        const unsigned char c = walk.bytes[walk.at++];
        --left;
        if (c == 0) break;
        if (step.name_length + 1 < name_capacity) {
            plan.names.push_back(static_cast<char>(c));
            ++step.name_length;
        }
    }
    plan_step(plan, step);
}

// A list: a count, then as many entries as the count names and the chunk
// holds.
void walk_list(Walk& walk, Plan& plan, const ChunkHeader& header, Step& mesh, bool faces) {
    if (bytes_left(walk, header) < 2) return;
    std::uint16_t count = u16_at(walk.bytes + walk.at);
    walk.at += 2;
    const std::uint32_t entry = faces ? face_size : vertex_size;
    count = static_cast<std::uint16_t>(
        std::min<std::uint32_t>(count, bytes_left(walk, header) / entry));
    const ListPlace list{walk.at, count, faces};
    plan.lists.push_back(list);
    plan.list_bytes += list_size(list);
    ++mesh.list_count;
}

void walk_chunk(Walk& walk, Plan& plan, const ChunkHeader& header, Step* mesh) {
    switch (header.id) {
        case chunk_editor:
            walk_children(walk, plan, header, nullptr);
            break;
        case chunk_object:
            walk_object_name(walk, plan, header);
            walk_children(walk, plan, header, nullptr);
            break;
        case chunk_mesh: {
            Step step;
            step.mesh = true;
            step.first_list = static_cast<std::uint32_t>(plan.lists.size());
            walk_children(walk, plan, header, &step);
            step.position = walk.at;
            plan_step(plan, step);
            break;
        }
        case chunk_vertex_list:
            walk_list(walk, plan, header, *mesh, false);
            break;
        case chunk_face_list:
            walk_list(walk, plan, header, *mesh, true);
            break;
        default:
            break;
    }
}

// The whole file in memory: viewed, or read from a stream that cannot be.
struct FileBytesHeld {
    FileView view;
    std::vector<unsigned char> read;
    ~FileBytesHeld() {
        file_view_give(view);
        model_state().stage_position = -1;
    }
    void take(File* file) {
        if (file_view_take(file, view)) return;
        unsigned char buffer[1 << 16];
        for (;;) {
            const std::size_t got = file_read(file, buffer, sizeof buffer);
            read.insert(read.end(), buffer, buffer + got);
            if (got < sizeof buffer) break;
        }
    }
    const unsigned char* bytes() const { return view.bytes != nullptr ? view.bytes : read.data(); }
    std::size_t size() const { return view.bytes != nullptr ? view.size : read.size(); }
};

}  // namespace

std::int16_t read_3ds_mesh_number() {
    return reader.mesh_number;
}

void read_3ds_reset() {
    reader = Reader3dsState{};
}

void read_3ds(File* file) {
    FileBytesHeld held;
    held.take(file);
    Walk walk;
    walk.bytes = held.bytes();
    walk.end = static_cast<std::uint32_t>(std::min<std::size_t>(held.size(), UINT32_MAX));
    ChunkHeader main_chunk;
    if (!read_chunk_header(walk, main_chunk) || main_chunk.id != chunk_main) {
        if (model_state().quiet_load) {
            model_state().load_refused = 1;
            return;
        }
        msg_fatal("Incorrect .3DS file");
    }
    if (main_chunk.length < head_size) return;
    // A file cut short still gives the chunks that lie whole before the cut.
    if (main_chunk.end > walk.end || main_chunk.end < main_chunk.start) main_chunk.end = walk.end;
    Plan plan;
    plan.bytes = walk.bytes;
    plan.mapped = held.view.mapping != nullptr;
    try {
        walk_children(walk, plan, main_chunk, nullptr);
        plan_flush(plan);
    } catch (const QuietRefusal&) {
        model_state().build_failed = 1;
    }
}

}  // namespace vt
