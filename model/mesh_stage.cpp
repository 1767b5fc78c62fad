// The mesh readers' hand-over to the store, and the file's bytes for their parse passes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "geometry/ear_clip.h"
#include "model/mesh_local.h"
#include "model/readers.h"
#include "model/store.h"
#include "platform/file.h"
#include "shell/entry.h"
#include "shell/memory.h"
#include "shell/messages.h"

namespace vt {

namespace {

// A piece holds what the store builds in one run of arena room (its quick
// road): the records of its vertices and polygons within lasting_run_most.
constexpr std::uint32_t piece_room = lasting_run_most - alignof(Polygon);
// A bound by vertices alone. make_room also counts the face records, so a staged object stays
// below it, and its vertex numbers fit the 16 bits of a StageFace and of a slot's low half.
constexpr std::uint32_t piece_vertices = piece_room / sizeof(Vec3);
static_assert(piece_vertices < stage_capacity);

// Which staged vertex holds a key: an open-addressed table, three times the
// largest piece, whose slots hold the piece's serial number in the high
// half and the staged vertex in the low half. A slot of another serial is
// empty, so a new piece starts with an empty table at no cost.
constexpr std::uint32_t slot_bits = 14;
constexpr std::uint32_t slot_mask = (1u << slot_bits) - 1;
// At most a third of the slots carry the current serial, so a probe in vertex_by_number always
// comes to an empty one and ends.
static_assert((1u << slot_bits) >= 3 * piece_vertices);

// The same by bit pattern, for bare triangles: an object holds at most
// three vertices a face, twice as many slots.
constexpr std::uint32_t bit_slot_bits = 13;
constexpr std::uint32_t bit_slot_mask = (1u << bit_slot_bits) - 1;
static_assert((1u << bit_slot_bits) >= 6 * (piece_room / polygon_record_bytes));

// The state of the one hand-over that runs on the loading thread. Pieces on workers carry their
// own MeshStage and must not touch this one; file and bytes are null once mesh_end has run.
struct MeshState {
    File* file = nullptr;
    FileBytes* bytes = nullptr;
    MeshStage stage;  // into the model's staging area
};

MeshState mesh;

// Comparing bits instead of values keeps 0.0 and -0.0 apart, and lets a NaN match itself, which a
// float comparison would not.
std::uint32_t bits_of(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Zeroed slots read as serial 0. The serial therefore starts at 1, so that no object's tag matches
// a slot that was never written.
void clear_slots(MeshStage& stage) {
    stage.slots.assign(std::size_t{1} << slot_bits, 0);
    stage.bit_slots.assign(std::size_t{1} << bit_slot_bits, MeshBitSlot{});
    stage.source.resize(piece_vertices);
    stage.serial = 1;
}

// Hands the staged object over: to the store, with the file at the position
// it was read to, for the percent counter; or to the piece's builder.
void flush(MeshStage& stage) {
    // With nothing staged the serial stays as it is and no empty object reaches the store, so
    // callers may flush freely.
    if (stage.face_count == 0) return;
    const auto vertices = static_cast<std::uint16_t>(stage.vertices);
    const auto faces = static_cast<std::uint16_t>(stage.face_count);
    if (stage.builder != nullptr) {
        // A worker leaves the file alone and notes the position instead. There is one entry for
        // each built object, and mesh_piece_commit plays them back to the percent counter.
        stage.positions.push_back(stage.offset);
        model_build_object(*stage.builder, stage.x, stage.y, stage.z, stage.faces, vertices, faces,
                           stage.index);
    } else {
        ModelState& model = model_state();
        // A quiet load leaves model_file null, so the seek is skipped there.
        if (mesh.file != nullptr && model.model_file == mesh.file)
            file_seek(mesh.file, stage.offset);
        add_object(vertices, faces, stage.index);
        if (mesh.bytes != nullptr && stage.offset > 0)
            file_bytes_release(*mesh.bytes, static_cast<std::size_t>(stage.offset));
    }
    stage.vertices = 0;
    stage.face_count = 0;
    // The new serial empties both tables at once. Serial 65536 shifted left by 16 would be tag 0
    // in 32 bits, the tag of unwritten slots, so the tables are wiped and the count starts again
    // at 1.
    if (++stage.serial > 0xFFFF) clear_slots(stage);
}

// Room for a face of up to four new vertices, in this object or a new one.
void make_room(MeshStage& stage) {
    // The worst case is assumed: four new vertices, even for a triangle or for corners already
    // staged. The test comes before the face is staged, so a face is never split between two
    // objects.
    const std::uint32_t bytes =
        (stage.vertices + 4) * sizeof(Vec3) + (stage.face_count + 1) * polygon_record_bytes;
    if (bytes > piece_room) flush(stage);
}

// The top 13 bits of the mix are kept, so the result is below the table size without a mask.
std::uint32_t slot_of(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return (a * 0x9E3779B1u ^ b * 0x85EBCA77u ^ c * 0xC2B2AE3Du) >> (32 - bit_slot_bits);
}

// The number returned counts from 0. Room is not checked here: make_room must have run for the
// face first.
std::uint32_t new_vertex(MeshStage& stage, const Vec3& point) {
    const std::uint32_t local = stage.vertices++;
    stage.x[local] = point.x;
    stage.y[local] = point.y;
    stage.z[local] = point.z;
    return local;
}

// The staged vertex of the bit pattern (bare triangles).
std::uint32_t vertex_by_bits(MeshStage& stage, const float* corner) {
    const std::uint32_t x = bits_of(corner[0]), y = bits_of(corner[1]), z = bits_of(corner[2]);
    const std::uint32_t tag = stage.serial << 16;
    MeshBitSlot* const slots = stage.bit_slots.data();
    // Linear probing that wraps at the table's end. At most half the slots carry the current
    // serial, so the loop ends at a match or at an empty slot.
    for (std::uint32_t s = slot_of(x, y, z);; s = (s + 1) & bit_slot_mask) {
        MeshBitSlot& slot = slots[s];
        // Within an object no entry is removed, so the first slot of another serial proves that
        // the corner is not staged yet, and that slot takes it.
        if ((slot.held & 0xFFFF0000u) != tag) {
            const std::uint32_t local = new_vertex(stage, Vec3{corner[0], corner[1], corner[2]});
            slot = MeshBitSlot{{x, y, z}, tag | local};
            return local;
        }
        if (slot.bits[0] == x && slot.bits[1] == y && slot.bits[2] == z) return slot.held & 0xFFFF;
    }
}

// The staged vertex of the file's vertex number (faces).
std::uint32_t vertex_by_number(MeshStage& stage, std::uint32_t number, const Vec3* vertices) {
    const std::uint32_t tag = stage.serial << 16;
    // The multiplication spreads neighbouring numbers: number 1 starts at slot 10125, number 2 at
    // slot 3867.
    for (std::uint32_t s = (number * 0x9E3779B1u) >> (32 - slot_bits);; s = (s + 1) & slot_mask) {
        const std::uint32_t held = stage.slots[s];
        if ((held & 0xFFFF0000u) != tag) {
            const std::uint32_t local = new_vertex(stage, vertices[number]);
            stage.source[local] = number;
            stage.slots[s] = tag | local;
            return local;
        }
        const std::uint32_t local = held & 0xFFFF;
        // The slot has no space for the file's number, so source is asked for it. Two file numbers
        // with equal coordinates stay two staged vertices here.
        if (stage.source[local] == number) return local;
    }
}

bool point_is_bad(const Vec3& p) {
    return vertex_is_bad(p.x, p.y, p.z);
}

void stage_face(MeshStage& stage, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                std::uint32_t d) {
    // Face corners count from 1 in the staging area, staged vertices from 0, hence the additions.
    // A triangle repeats its third corner: local 0, 1, 2, 2 is stored as 1, 2, 3, 3.
    stage.faces[stage.face_count++] =
        StageFace{{static_cast<std::uint16_t>(a + 1), static_cast<std::uint16_t>(b + 1),
                   static_cast<std::uint16_t>(c + 1), static_cast<std::uint16_t>(d + 1)}};
}

// A triangle or quadrilateral of file vertex numbers (d == c for a
// triangle), staged in the current object; one with a bad corner in an
// object of its own, which the store drops whole.
void stage_numbers(MeshStage& stage, const std::uint32_t* n, std::uint32_t corners,
                   const Vec3* vertices) {
    bool bad = false;
    for (std::uint32_t k = 0; k < corners; ++k)
        bad |= point_is_bad(vertices[n[k]]);
    // The good faces staged so far go out first, so that they are not dropped along with the bad
    // one. The flush after stage_face keeps the faces that follow out of the bad object in the
    // same way.
    if (bad) flush(stage);
    // This must come before the vertex lookups: a flush between them would leave local numbers
    // that belong to the object already handed over.
    make_room(stage);
    std::uint32_t local[4];
    for (std::uint32_t k = 0; k < corners; ++k)
        local[k] = vertex_by_number(stage, n[k], vertices);
    stage_face(stage, local[0], local[1], local[2], corners == 4 ? local[3] : local[2]);
    if (bad) flush(stage);
}

void stage_triangle(MeshStage& stage, const float* corners, std::int64_t offset) {
    // Set before any flush below, so an object handed over on the way to this triangle reports the
    // position reached with it.
    stage.offset = offset;
    const bool bad = vertex_is_bad(corners[0], corners[1], corners[2]) ||
                     vertex_is_bad(corners[3], corners[4], corners[5]) ||
                     vertex_is_bad(corners[6], corners[7], corners[8]);
    if (bad) flush(stage);
    // Same order as in stage_numbers: room first, then the lookups, which number vertices within
    // the current object.
    make_room(stage);
    const std::uint32_t a = vertex_by_bits(stage, corners);
    const std::uint32_t b = vertex_by_bits(stage, corners + 3);
    const std::uint32_t c = vertex_by_bits(stage, corners + 6);
    stage_face(stage, a, b, c, c);
    if (bad) flush(stage);
}

void stage_any_face(MeshStage& stage, const std::uint32_t* numbers, std::uint32_t count,
                    const Vec3* vertices, std::uint32_t vertex_count, std::int64_t offset) {
    stage.offset = offset;
    if (count < 3) return;
    // All numbers are checked before the first vertex is read, as nothing further down tests them
    // against vertex_count again.
    for (std::uint32_t k = 0; k < count; ++k)
        if (numbers[k] >= vertex_count) return;
    if (count <= 4) {
        stage_numbers(stage, numbers, count, vertices);
        return;
    }
    // outline and triangles belong to the stage and keep their capacity, so a run of large faces
    // does not allocate for each one.
    stage.outline.resize(count);
    for (std::uint32_t k = 0; k < count; ++k)
        stage.outline[k] = vertices[numbers[k]];
    // A face of n corners splits into n - 2 triangles: 5 corners need room for 3 triangles, 9
    // entries. The size_t keeps the product from wrapping in 32 bits for a huge count.
    stage.triangles.resize(3 * (std::size_t{count} - 2));
    const std::uint32_t made =
        ear_clip(stage.outline.data(), count, stage.triangles.data(), stage.room);
    for (std::uint32_t t = 0; t < made; ++t) {
        // ear_clip numbers corners by their place in the outline, so they are mapped back to file
        // numbers. In a face 7 8 9 12 11, a triangle 2 3 4 becomes 9 12 11.
        const std::uint32_t n[3] = {numbers[stage.triangles[3 * t]],
                                    numbers[stage.triangles[3 * t + 1]],
                                    numbers[stage.triangles[3 * t + 2]]};
        // Each triangle gets its own test for bad corners and for room, so one large face may be
        // spread over several objects.
        stage_numbers(stage, n, 3, vertices);
    }
}

}  // namespace

// Sets own for a heap copy and mapping for a mapped file. For a file in memory both stay clear:
// data then points into the File's buffer and is valid only as long as that buffer is.
bool file_bytes_take(File* file, FileBytes& out) {
    out = FileBytes{};
    if (file->fd < 0) {
        // A file in memory holds all its bytes in its buffer.
        out.data = reinterpret_cast<const char*>(file->buffer);
        out.size = file->tail;
        return true;
    }
    struct stat info;
    // An empty file cannot be mapped, since mmap refuses a length of 0. It takes the reading loop
    // below, as does a file whose mapping fails.
    if (fstat(file->fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        const std::size_t size = static_cast<std::size_t>(info.st_size);
        void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file->fd, 0);
        if (mapping != MAP_FAILED) {
            madvise(mapping, size, MADV_SEQUENTIAL);
            out.data = static_cast<const char*>(mapping);
            out.size = size;
            out.mapping = mapping;
            out.mapped = size;
            return true;
        }
    }
    // Not a plain file (a pipe, a terminal): read to its end.
    std::vector<char> bytes;
    char block[65536];
    file_seek(file, 0);
    for (;;) {
        const std::size_t got = file_read(file, block, sizeof block);
        bytes.insert(bytes.end(), block, block + got);
        // A short block is taken as the end. A file of exactly 65536 bytes therefore needs a
        // second round, which gets 0 bytes.
        if (got < sizeof block) break;
    }
    // Success with no data: the caller has to go by size.
    if (bytes.empty()) return true;
    out.own = new char[bytes.size()];
    std::memcpy(out.own, bytes.data(), bytes.size());
    out.data = out.own;
    out.size = bytes.size();
    return true;
}

// Lets go of the memory behind the parsed part, not of the address range: the mapping is a
// read-only view of the file, so a later access fetches the pages again. Bytes that are not mapped
// are left alone.
void file_bytes_release(FileBytes& bytes, std::size_t offset) {
    // In steps of 8 MiB, to keep the calls few.
    constexpr std::size_t step = std::size_t{8} << 20;
    if (bytes.mapping == nullptr || offset < bytes.released + step) return;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounded down, so the page still being read stays, and the next call starts on a page
    // boundary as madvise requires. With 4096-byte pages, offset 9000000 gives 8998912.
    const std::size_t end = std::min(offset, bytes.mapped) / page * page;
    // At the end of the file the clamp to mapped can leave nothing new to release; without this
    // test the length below could be 0 or wrap.
    if (end <= bytes.released) return;
    madvise(static_cast<char*>(bytes.mapping) + bytes.released, end - bytes.released,
            MADV_DONTNEED);
    bytes.released = end;
}

void file_bytes_give(FileBytes& bytes) {
    if (bytes.mapping != nullptr) munmap(bytes.mapping, bytes.mapped);
    delete[] bytes.own;
    // Cleared so that giving back twice does nothing the second time.
    bytes = FileBytes{};
}

void mesh_vertices_reserve(MeshVertices& vertices, std::uint64_t room) {
    if (room <= vertices.capacity) return;
    // Doubling keeps the copying small when vertices arrive one by one: capacity 1000 with room
    // 1001 gives 2000, with room 5000 gives 5000. The sum is done in 64 bits so that it cannot
    // wrap.
    std::uint64_t capacity = std::max<std::uint64_t>(room, 2 * std::uint64_t{vertices.capacity});
    constexpr std::uint64_t most = 0xFFFFFFFFu / sizeof(Vec3);
    // Doubling stops at what a 32-bit byte count can describe. A room beyond that stays as asked,
    // so the size test below fails and it ends as not granted.
    if (capacity > most) capacity = std::max(room, most);
    void* block = capacity * sizeof(Vec3) <= 0xFFFFFFFFu
                      ? block_take(static_cast<std::uint32_t>(capacity * sizeof(Vec3)), "")
                      : nullptr;
    if (block == nullptr) {
        ModelState& model = model_state();
        // The old block is still held and unchanged here, so its owner gives it back as the
        // exception unwinds. load_model_file sees load_refused once the reader has returned.
        if (model.quiet_load) {
            model.load_refused = 1;
            throw MeshRefusal{};
        }
        print_model_statistics();
        // Must not return: the code below copies into the block.
        msg_fatal("Out of memory reading vertices");
    }
    Vec3* data = static_cast<Vec3*>(block);
    // Saved first because mesh_vertices_give clears the whole struct. Old and new block are both
    // held during the copy.
    const std::uint32_t count = vertices.count;
    if (count > 0) std::memcpy(data, vertices.data, count * sizeof(Vec3));
    mesh_vertices_give(vertices);
    vertices.data = data;
    vertices.count = count;
    vertices.capacity = static_cast<std::uint32_t>(capacity);
}

void mesh_vertices_give(MeshVertices& vertices) {
    // The size is worked out again from capacity, so capacity must stay exactly what the block was
    // taken with.
    if (vertices.data != nullptr) block_give(vertices.data, vertices.capacity * sizeof(Vec3), "");
    vertices = MeshVertices{};
}

void mesh_begin(File* file, FileBytes* bytes) {
    MeshStage& stage = mesh.stage;
    // The tables are allocated at the first read and kept for later ones.
    if (stage.slots.empty()) clear_slots(stage);
    ModelState& model = model_state();
    // Fetched at each start, because load_model_file gives the staging area back when a load ends.
    // model_stage_take must have run before.
    stage.x = model.stage_x;
    stage.y = model.stage_y;
    stage.z = model.stage_z;
    stage.faces = model.stage_faces;
    mesh.file = file;
    mesh.bytes = bytes;
    stage.index = 1;
    stage.vertices = 0;
    stage.face_count = 0;
    stage.offset = 0;
    stage.faces[0] = StageFace{{1, 2, 3, 3}};
}

void mesh_object(std::int16_t index) {
    // Flushed before the index changes, so the faces already staged keep the index they were read
    // under.
    flush(mesh.stage);
    mesh.stage.index = index;
}

void mesh_triangle(const float* corners, std::int64_t offset) {
    stage_triangle(mesh.stage, corners, offset);
}

void mesh_face(const std::uint32_t* numbers, std::uint32_t count, const Vec3* vertices,
               std::uint32_t vertex_count, std::int64_t offset) {
    stage_any_face(mesh.stage, numbers, count, vertices, vertex_count, offset);
}

void mesh_end(std::int64_t end_offset) {
    // The last object is handed over with the file's end as its position instead of that of its
    // last face.
    mesh.stage.offset = end_offset;
    flush(mesh.stage);
    mesh.file = nullptr;
    mesh.bytes = nullptr;
}

// The index stays, so the faces that follow go on under the same one in a new staged object.
void mesh_cut() {
    flush(mesh.stage);
}

void mesh_piece_begin(MeshPiece& piece, std::int16_t index) {
    MeshStage& stage = piece.stage;
    if (stage.slots.empty()) {
        clear_slots(stage);
        piece.x.resize(piece_vertices + 4);
        piece.y.resize(piece_vertices + 4);
        piece.z.resize(piece_vertices + 4);
        piece.faces.resize(piece_vertices + 4);
    }
    stage.x = piece.x.data();
    stage.y = piece.y.data();
    stage.z = piece.z.data();
    stage.faces = piece.faces.data();
    // Points into the piece itself, so the piece must not be moved or copied between here and
    // mesh_piece_commit. With a builder set, flush stays away from the shared hand-over state,
    // which lets several pieces be staged at the same time.
    stage.builder = &piece.builder;
    model_build_begin(piece.builder);
    // mesh_piece_commit leaves the positions standing, so they are dropped here; otherwise the
    // next commit would count the old objects again.
    stage.positions.clear();
    stage.index = index;
    stage.vertices = 0;
    stage.face_count = 0;
    stage.offset = 0;
}

void mesh_piece_triangle(MeshPiece& piece, const float* corners, std::int64_t offset) {
    stage_triangle(piece.stage, corners, offset);
}

void mesh_piece_face(MeshPiece& piece, const std::uint32_t* numbers, std::uint32_t count,
                     const Vec3* vertices, std::uint32_t vertex_count, std::int64_t offset) {
    stage_any_face(piece.stage, numbers, count, vertices, vertex_count, offset);
}

void mesh_piece_end(MeshPiece& piece) {
    // Builds the rest still staged; mesh_piece_commit links only what has reached the builder.
    flush(piece.stage);
}

void mesh_piece_object(MeshPiece& piece, std::int16_t index) {
    flush(piece.stage);
    piece.stage.index = index;
}

bool mesh_piece_commit(MeshPiece& piece) {
    // Asked before the counter moves or anything is linked, so that after false the caller can
    // hand over the same faces without showing or counting them twice.
    if (!model_build_fits(piece.builder)) {
        model_build_drop(piece.builder);
        return false;
    }
    const ModelState& model = model_state();
    for (const std::int64_t position : piece.stage.positions) {
        if (mesh.file != nullptr && model.model_file == mesh.file) file_seek(mesh.file, position);
        model_object_progress();
    }
    model_build_link(piece.builder);
    // Pieces commit in file order and positions grow within a piece, so the last one covers all.
    // The empty test comes before back(), which needs an element.
    if (mesh.bytes != nullptr && !piece.stage.positions.empty() && piece.stage.positions.back() > 0)
        file_bytes_release(*mesh.bytes, static_cast<std::size_t>(piece.stage.positions.back()));
    return true;
}

void mesh_piece_give(MeshPiece& piece) {
    // The builder's memory goes first, as the assignment below overwrites the builder. The fresh
    // piece has empty slots, so mesh_piece_begin sizes it again.
    model_builder_give(piece.builder);
    piece = MeshPiece{};
}

std::int16_t mesh_next_index(std::int16_t index) {
    // 32767 leaves 15 when divided by 16, so the next in turn is a multiple of 16. 16 is taken,
    // not 0.
    if (index == 32767) return 16;
    return static_cast<std::int16_t>(index + 1);
}

bool mesh_swap_begin() {
    const bool swap = viewer_options().swap_yz != 0;
    if (swap && !model_state().quiet_load) msg_print("Swapping Y and Z coordiantes ...\n");
    return swap;
}

bool word_is(const char* word, std::size_t length, const char* keyword) {
    for (std::size_t i = 0; i < length; ++i) {
        // Setting bit 0x20 turns capitals into small letters and leaves digits alone. A keyword
        // character without that bit, such as an underscore, can never match. The test for the
        // terminator keeps the loop from running past a shorter keyword.
        if (keyword[i] == '\0' || (word[i] | 0x20) != keyword[i]) return false;
    }
    // Refuses a word that is just the start of the keyword: "vert" against "vertex" stops at 'e'.
    return keyword[length] == '\0';
}

void mesh_readers_reset() {
    // Drops the tables too, so the next mesh_begin finds slots empty and builds them anew from
    // serial 1.
    mesh = MeshState{};
}

}  // namespace vt
