// The polygon model store.
#include "model/store.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#include "model/pieces.h"
#include "platform/file.h"
#include "platform/pages.h"
#include "shell/debug.h"
#include "shell/entry.h"
#include "shell/memory.h"
#include "shell/messages.h"

namespace vt {

namespace {

ModelState state;

// Model vertices share records by bit pattern: a direct-mapped table of the
// latest records made. Each slot remembers the object that last handed its
// record out, so that distinct vertices of one object keep distinct records
// (a quadrilateral with two equal corners stays one). The box vertices never
// enter: fit_bounding_box moves them.
constexpr std::uint32_t shared_slot_bits = 13;

}  // namespace

struct ModelShareSlot {
    std::uint32_t bits[3] = {};  // the record's bit pattern, kept here to spare a look at it
    std::uint32_t object = 0;
    Vec3* record = nullptr;
};

namespace {

using SharedSlot = ModelShareSlot;

constexpr std::size_t shared_slot_count = std::size_t{1} << shared_slot_bits;
static_assert(shared_slot_count * sizeof(SharedSlot) <= huge_page_size);

// The table until a block of pages is granted for it.
SharedSlot spare_slots[shared_slot_count];

struct SharingState {
    // The table: from the first model on a huge page of its own where the
    // system offers one, as every vertex looks at a slot far from the last.
    SharedSlot* slot = spare_slots;
    std::uint32_t object = 0;  // serial number of the object being built
    bool enabled = true;
};

SharingState sharing;

// The list's polygons by number, made again on the first read after the
// list has changed (a build goes on appending, a model is set aside or put
// back). Readers on several threads meet at the lock only while it is made.
struct ListIndex {
    std::vector<Polygon*> polygon;
    std::atomic<bool> fresh{false};
    std::mutex mutex;
};

ListIndex list_index;

void list_changed() {
    list_index.fresh.store(false, std::memory_order_relaxed);
}

[[gnu::noinline]] void list_index_make() {
    std::lock_guard lock(list_index.mutex);
    if (list_index.fresh.load(std::memory_order_acquire)) return;
    std::vector<Polygon*>& polygon = list_index.polygon;
    polygon.clear();
    polygon.reserve(static_cast<std::size_t>(std::max(state.polygon_count, 0)));
    for (Polygon* p = state.first_polygon; p != nullptr; p = p->next)
        polygon.push_back(p);
    list_index.fresh.store(true, std::memory_order_release);
}

const Polygon& polygon_at(std::int32_t index) {
    if (!list_index.fresh.load(std::memory_order_acquire)) list_index_make();
    return *list_index.polygon[static_cast<std::size_t>(index)];
}

// Four lanes side by side, in vector registers where the processor has
// them and one after another where it has not.
using Lanes = std::uint32_t __attribute__((vector_size(16)));
using FloatLanes = float __attribute__((vector_size(16)));
using DoubleLanes = double __attribute__((vector_size(16)));
using WideLanes = std::uint64_t __attribute__((vector_size(16)));

std::uint32_t float_bits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float float_from_bits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool bits_are_bad(std::uint32_t bits) {
    return bits == 0x7F800000u || bits == 0xFF800000u || bits == 0xFFC00000u || bits == 0x7FC00000u;
}

std::int16_t color_of_index(std::int16_t index) {
    int color = index % 16;
    if (color == 0) return 1;
    if (color == 15) return 14;
    return static_cast<std::int16_t>(color);
}

// The length of the normal of the plane through P, Q and R, formed as the
// flatness test defines it: z differences and components in single
// precision, everything else extended.
long double normal_length(const Vec3& p, const Vec3& q, const Vec3& r) {
    using Wide = long double;
    float qz_rz = q.z - r.z;
    float rz_pz = r.z - p.z;
    float pz_qz = p.z - q.z;
    float nx = static_cast<float>(Wide(p.y) * qz_rz + Wide(q.y) * rz_pz + Wide(r.y) * pz_qz);
    float ny = static_cast<float>(-(Wide(p.x) * qz_rz + Wide(q.x) * rz_pz + Wide(r.x) * pz_qz));
    float nz = static_cast<float>(Wide(p.x) * (Wide(q.y) - r.y) + Wide(q.x) * (Wide(r.y) - p.y) +
                                  Wide(r.x) * (Wide(p.y) - q.y));
    return std::sqrt(Wide(nx) * nx + Wide(ny) * ny + Wide(nz) * nz);
}

DoubleLanes magnitude_of(DoubleLanes value) {
    return reinterpret_cast<DoubleLanes>(reinterpret_cast<WideLanes>(value) &
                                         ~std::uint64_t{0} >> 1);
}

// A quick test in double precision that P, Q and R span a plane, true only
// when the extended test above is certain to find a length that is neither
// zero nor not-a-number. The z differences are the same floats; the products
// and sums differ from the extended ones by less than 2^-50 of the sum of the
// terms' magnitudes in either precision. A component larger than 2^-48 of
// that sum and than the smallest normal float is therefore nonzero with the
// same sign in both, and stays nonzero when rounded to a float. Only finite
// terms are judged: infinite or not-a-number ones, and every component too
// small to call, are left to the extended test.
// Kept out of its callers' optimisation (clang knows no noipa; noinline is its nearest).
#if defined(__clang__)
[[gnu::noinline]]
#else
[[gnu::noipa]]
#endif
bool surely_spans_plane(const Vec3& p, const Vec3& q, const Vec3& r) {
    constexpr double margin = 0x1p-48;
    constexpr double smallest = 0x1p-126;
    constexpr double largest = std::numeric_limits<double>::max();
    const double qz_rz = static_cast<float>(q.z - r.z);
    const double rz_pz = static_cast<float>(r.z - p.z);
    const double pz_qz = static_cast<float>(p.z - q.z);
    // The z component: each term, their sum and the sum of their magnitudes.
    const double z0 = p.x * (double(q.y) - r.y);
    const double z1 = q.x * (double(r.y) - p.y);
    const double z2 = r.x * (double(p.y) - q.y);
    const double z_sum = z0 + z1 + z2;
    const double z_size = std::fabs(z0) + std::fabs(z1) + std::fabs(z2);
    if (!(z_size <= largest)) return false;  // infinite or NaN
    const bool spans = std::fabs(z_sum) > margin * z_size && std::fabs(z_sum) > smallest;
    // The y and x components (but for the sign) side by side: the x and
    // the y coordinates times the z differences.
    const DoubleLanes t0 = DoubleLanes{p.x, p.y} * qz_rz;
    const DoubleLanes t1 = DoubleLanes{q.x, q.y} * rz_pz;
    const DoubleLanes t2 = DoubleLanes{r.x, r.y} * pz_qz;
    const DoubleLanes sum = t0 + t1 + t2;
    const DoubleLanes size = magnitude_of(t0) + magnitude_of(t1) + magnitude_of(t2);
    if (!(size[0] <= largest) || !(size[1] <= largest)) return false;
    const DoubleLanes magnitude = magnitude_of(sum);
    const auto clear = (magnitude > margin * size) & (magnitude > smallest);
    return spans || clear[0] != 0 || clear[1] != 0;
}

// The flatness test in full: no triple of consecutive corners gives a
// length that is neither zero nor not-a-number.
[[gnu::noinline]] bool face_is_flat_exactly(const Vec3* const corner[4]) {
    for (int i = 0; i < 4; ++i) {
        long double length = normal_length(*corner[i], *corner[(i + 1) % 4], *corner[(i + 2) % 4]);
        if (length != 0 && !std::isnan(length)) return false;
    }
    return true;
}

// face_is_flat: nearly every face is decided by its first three corners in
// double precision; the extended test stays out of that road.
[[gnu::always_inline]] inline bool flat(const Vec3* const corner[4]) {
    return !surely_spans_plane(*corner[0], *corner[1], *corner[2]) && face_is_flat_exactly(corner);
}

// A staged vertex's bits in lanes 0 to 2 and the object's serial number in
// lane 3: how a slot filled by this object holds them in its first 16 bytes.
static_assert(offsetof(SharedSlot, object) == 12 && offsetof(SharedSlot, record) == 16);

// Where an object is built: its staged vertices and faces, the table of
// records it may share, and the list, bounds and counts it adds to. The
// model's own (built on the loading thread) or a worker's piece.
struct ObjectTarget {
    const float* x;
    const float* y;
    const float* z;
    const StageFace* faces;
    Vec3** vertex_table;
    SharedSlot* table;
    std::uint32_t oldest;  // the table's slots of earlier objects are not offered
    std::uint32_t object;  // serial number of the object being built
    ModelPart part;
    bool failed;
};

[[gnu::always_inline]] inline Lanes staged_key(const ObjectTarget& target, std::uint32_t i) {
    return Lanes{float_bits(target.x[i]), float_bits(target.y[i]), float_bits(target.z[i]),
                 target.object};
}

[[gnu::always_inline]] inline std::uint32_t slot_of(const Lanes& key) {
    const std::uint32_t mixed = key[0] * 0x9E3779B1u ^ key[1] * 0x85EBCA77u ^ key[2] * 0xC2B2AE3Du;
    return mixed >> (32 - shared_slot_bits);
}

// The slot holds a record of the same bits that another object handed out:
// lanes 0 to 2 equal, lane 3 not. The comparison's lanes are read two at a
// time: all of the first pair set, and of the second pair the lane 2 half.
[[gnu::always_inline]] inline bool slot_offers(const SharedSlot& slot, const Lanes& key,
                                               std::uint32_t oldest) {
    constexpr std::uint64_t lane_2_only =
        std::endian::native == std::endian::little ? 0x00000000FFFFFFFFu : 0xFFFFFFFF00000000u;
    Lanes held;
    std::memcpy(&held, &slot, sizeof held);
    const WideLanes same = reinterpret_cast<WideLanes>(held == key);
    return slot.record != nullptr && same[0] == ~std::uint64_t{0} && same[1] == lane_2_only &&
           slot.object >= oldest;
}

// A coordinate with every exponent bit set: infinite or not a number. Only
// such vertices can be bad.
[[gnu::always_inline]] inline bool may_be_bad(const Lanes& key) {
    constexpr std::uint32_t exponent = 0x7F800000u;
    return ((key[0] & exponent) == exponent) | ((key[1] & exponent) == exponent) |
           ((key[2] & exponent) == exponent);
}

// The record of a model vertex: when sharing is on, the one the table
// offers for its bits if this object has not used it yet, counted by share
// (false when over the limit); else a new one from take (null when over the
// limit).
template <typename Share, typename Take>
[[gnu::always_inline]] inline Vec3* model_vertex(const ObjectTarget& target, const Lanes& key,
                                                 bool share_on, Share share, Take take) {
    SharedSlot& slot = target.table[slot_of(key)];
    if (share_on && slot_offers(slot, key, target.oldest)) {
        if (!share(slot.record)) return nullptr;
        slot.object = key[3];
        return slot.record;
    }
    Vec3* record = take();
    if (record == nullptr) return nullptr;
    std::memcpy(static_cast<void*>(record), &key, sizeof(Vec3));
    slot = SharedSlot{{key[0], key[1], key[2]}, key[3], record};
    return record;
}

// Empties the sharing table: at every new model, so that no record of an
// earlier one (whose memory may have been given back since) is ever shared.
void forget_shared_records() {
    if (sharing.slot == spare_slots) {
        if (void* pages = pages_take(huge_page_size))
            sharing.slot = static_cast<SharedSlot*>(pages);
    }
    std::fill_n(sharing.slot, shared_slot_count, SharedSlot{});
    sharing.object = 0;
}

// The bounds while an object's vertices widen them. A lane's minimum and
// maximum keep the bound when the coordinate is not a number.
struct WideningBounds {
    FloatLanes low;
    FloatLanes high;
};

WideningBounds bounds_begin(const ObjectTarget& target) {
    const Vec3& lo = target.part.low;
    const Vec3& hi = target.part.high;
    return WideningBounds{FloatLanes{lo.x, lo.y, lo.z, 0}, FloatLanes{hi.x, hi.y, hi.z, 0}};
}

[[gnu::always_inline]] inline void bounds_widen(WideningBounds& bounds, const Lanes& key) {
    const FloatLanes point = reinterpret_cast<FloatLanes>(key);
    bounds.low = point < bounds.low ? point : bounds.low;
    bounds.high = point > bounds.high ? point : bounds.high;
}

void bounds_end(ObjectTarget& target, const WideningBounds& bounds) {
    target.part.low = Vec3{bounds.low[0], bounds.low[1], bounds.low[2]};
    target.part.high = Vec3{bounds.high[0], bounds.high[1], bounds.high[2]};
}

// A face may name only vertices of its own object; any other number would
// reach a stale or missing vertex record.
[[gnu::always_inline]] inline bool face_in_range(const StageFace& face,
                                                 std::uint32_t vertex_count) {
    return (face.v[0] != 0) & (face.v[1] != 0) & (face.v[2] != 0) & (face.v[3] != 0) &
           (face.v[0] <= vertex_count) & (face.v[1] <= vertex_count) & (face.v[2] <= vertex_count) &
           (face.v[3] <= vertex_count);
}

// Links the polygon at the end of the list and counts it, as a triangle or
// a quadrilateral too.
[[gnu::always_inline]] inline void append_polygon(ModelPart& part, Polygon* polygon) {
    if (part.first == nullptr) {
        part.first = polygon;
    } else {
        part.last->next = polygon;
    }
    part.last = polygon;
    if (polygon->vertex[2] == polygon->vertex[3]) {
        ++part.triangles;
    } else {
        ++part.quads;
    }
    ++part.polygons;
}

// The steps of building one object from the staging area, the same on
// both roads; a road says where the records come from and what is traced.
// A model object (the box exists) shares vertex records, widens the bounds
// and has its faces tested; the box does none of that.
template <typename Road>
[[gnu::always_inline]] inline void build_object(ObjectTarget& target, Road& road,
                                                std::uint16_t vertex_count,
                                                std::uint16_t face_count, std::int16_t index) {
    ++target.object;
    WideningBounds bounds = bounds_begin(target);
    for (std::uint32_t i = 0; i < vertex_count; ++i) {
        const Lanes key = staged_key(target, i);
        Vec3* vertex = road.vertex(target, key);
        if (vertex == nullptr) {
            bounds_end(target, bounds);
            target.failed = true;
            return;
        }
        target.vertex_table[i] = vertex;
        road.vertex_made(i, *vertex);
        if (may_be_bad(key) && vertex_is_bad(vertex->x, vertex->y, vertex->z)) {
            road.vertex_bad();
            bounds_end(target, bounds);
            return;
        }
        if (road.model) bounds_widen(bounds, key);
    }
    bounds_end(target, bounds);

    road.polygons_begin();
    const std::int16_t color = color_of_index(index);
    for (std::uint32_t f = 0; f < face_count; ++f) {
        const StageFace& face = target.faces[f];
        if (!face_in_range(face, vertex_count)) {
            road.face_dropped(f, face);
            continue;
        }
        Polygon* polygon = road.polygon();
        if (polygon == nullptr) {
            target.failed = true;
            return;
        }
        polygon->color = color;
        polygon->next = nullptr;
        polygon->depth = 0;
        for (int k = 0; k < 4; ++k)
            polygon->vertex[k] = target.vertex_table[face.v[k] - 1];
        if (road.model && flat(polygon->vertex)) {
            polygon->color = 0;
            road.face_flat();
        }
        append_polygon(target.part, polygon);
        road.face_made(f, face);
    }
}

// The model's own target: the staging area, the shared table, the list.
ObjectTarget model_target() {
    const ModelPart part{state.first_polygon,  state.last_polygon, state.polygon_count,
                         state.triangle_count, state.quad_count,   state.model_min,
                         state.model_max};
    return ObjectTarget{state.stage_x,
                        state.stage_y,
                        state.stage_z,
                        state.stage_faces,
                        state.vertex_table,
                        sharing.slot,
                        0,
                        sharing.object,
                        part,
                        false};
}

void model_target_end(const ObjectTarget& target) {
    list_changed();
    sharing.object = target.object;
    state.first_polygon = target.part.first;
    state.last_polygon = target.part.last;
    state.polygon_count = target.part.polygons;
    state.triangle_count = target.part.triangles;
    state.quad_count = target.part.quads;
    state.model_min = target.part.low;
    state.model_max = target.part.high;
    if (target.failed) state.build_failed = 1;
}

// The road that takes, counts and traces every record on its own, so that
// the memory limit may stop an object at any record: for the box, under
// -t, and whenever the quick road is not sure to fit.
struct TracedRoad {
    bool trace;
    bool model;

    Vec3* vertex(const ObjectTarget& target, const Lanes& key) {
        const auto take = [] {
            return static_cast<Vec3*>(block_take_lasting(sizeof(Vec3), "", alignof(Vec3)));
        };
        if (model) {
            const auto share = [](const Vec3* record) {
                return block_count_lasting(record, sizeof(Vec3), "");
            };
            return model_vertex(target, key, sharing.enabled, share, take);
        }
        // The box: records of its own, which fit_bounding_box moves.
        Vec3* record = take();
        if (record != nullptr) std::memcpy(static_cast<void*>(record), &key, sizeof(Vec3));
        return record;
    }
    void vertex_made(std::uint32_t i, const Vec3& vertex) const {
        if (trace) {
            msg_print("Vertex: %d ( %g %g %g )\n", static_cast<int>(i + 1), vertex.x, vertex.y,
                      vertex.z);
        }
    }
    void vertex_bad() const {
        if (trace) msg_print("Vertex is bad ! Skipping Faces !\n");
    }
    void polygons_begin() const {}
    Polygon* polygon() const {
        return static_cast<Polygon*>(block_take_lasting(sizeof(Polygon), ""));
    }
    void face_dropped(std::uint32_t f, const StageFace& face) const {
        if (trace) {
            msg_print("Faces : %d ( %d %d %d %d ) names a missing vertex ! Dropping Face !\n",
                      static_cast<int>(f + 1), face.v[0], face.v[1], face.v[2], face.v[3]);
        }
    }
    void face_flat() const {
        if (trace) msg_print("Face is bad ! Disabeling Face !\n");
    }
    void face_made(std::uint32_t f, const StageFace& face) const {
        if (!trace) return;
        msg_print("Faces : %d ( ", static_cast<int>(f + 1));
        for (int k = 0; k < 4; ++k)
            msg_print("%d ", face.v[k]);
        msg_print(")\n");
    }
};

// The road of a model object whose records all fit within the limit and
// none is traced: the same records, links, counts and account, carved from
// runs of arena room (one for most objects) and counted as each run ends.
class QuickRoad {
public:
    static constexpr bool model = true;

    QuickRoad(std::uint16_t vertex_count, std::uint16_t face_count)
        : vertices_left_(vertex_count), faces_left_(face_count) {
        start_run();
    }
    ~QuickRoad() { end_run(); }
    QuickRoad(const QuickRoad&) = delete;
    QuickRoad& operator=(const QuickRoad&) = delete;

    [[gnu::always_inline]] Vec3* vertex(const ObjectTarget& target, const Lanes& key) {
        ++records_;  // shared or not
        const auto share = [](const Vec3*) { return true; };
        const auto take = [this] {
            if (room() < sizeof(Vec3)) next_run();
            Vec3* record = reinterpret_cast<Vec3*>(run_.next);
            run_.next += sizeof(Vec3);
            return record;
        };
        Vec3* record = model_vertex(target, key, true, share, take);
        --vertices_left_;
        return record;
    }
    void vertex_made(std::uint32_t, const Vec3&) const {}
    void vertex_bad() const {}
    void polygons_begin() {
        vertices_left_ = 0;
        run_.next += (0 - reinterpret_cast<std::uintptr_t>(run_.next)) & (alignof(Polygon) - 1);
        if (run_.next > run_.end) run_.next = run_.end;
    }
    [[gnu::always_inline]] Polygon* polygon() {
        if (room() < sizeof(Polygon)) next_run();
        Polygon* polygon = reinterpret_cast<Polygon*>(run_.next);
        run_.next += sizeof(Polygon);
        ++polygons_;
        --faces_left_;
        return polygon;
    }
    void face_dropped(std::uint32_t, const StageFace&) const {}
    void face_flat() const {}
    void face_made(std::uint32_t, const StageFace&) const {}

private:
    std::size_t room() const { return static_cast<std::size_t>(run_.end - run_.next); }
    // Room for what is left, as much as one run may hold.
    void start_run() {
        const std::uint64_t need = std::uint64_t{vertices_left_} * sizeof(Vec3) + alignof(Polygon) +
                                   std::uint64_t{faces_left_} * sizeof(Polygon);
        run_ = block_run_lasting(
            static_cast<std::uint32_t>(std::min<std::uint64_t>(need, lasting_run_most)));
    }
    void end_run() {
        block_run_end(run_, records_ * sizeof(Vec3) + std::uint64_t{polygons_} * sizeof(Polygon),
                      records_ + polygons_);
        records_ = 0;
        polygons_ = 0;
    }
    [[gnu::noinline]] void next_run() {
        end_run();
        start_run();
    }

    LastingRun run_;
    std::uint32_t vertices_left_;
    std::uint32_t faces_left_;
    std::uint32_t records_ = 0;
    std::uint32_t polygons_ = 0;
};

// Arena room for the workers' builders: chunks carved in runs under a lock,
// so that the builders together leave little room unused at any time. The
// chunks join the model's set on the loading thread as pieces are linked.
struct BuildRoom {
    unsigned char* next = nullptr;
    unsigned char* end = nullptr;
    std::vector<void*> chunks;  // taken, not yet the model's
};

constexpr std::size_t build_run = std::size_t{256} << 10;

std::mutex build_room_mutex;
BuildRoom build_room;  // guarded by the mutex

// A run of at least need bytes, aligned to 8; false when the system refuses.
bool build_room_take(std::size_t need, unsigned char*& next, unsigned char*& end) {
    const std::size_t least = (need + 7) & ~std::size_t{7};
    const std::size_t size = std::max(least, build_run);
    std::lock_guard lock(build_room_mutex);
    // The last run of a chunk is what is left of it, when that holds the need.
    if (static_cast<std::size_t>(build_room.end - build_room.next) < least) {
        void* chunk = memory_chunk_take();
        if (chunk == nullptr) return false;
        build_room.chunks.push_back(chunk);
        build_room.next = static_cast<unsigned char*>(chunk) + memory_chunk_head;
        build_room.end = static_cast<unsigned char*>(chunk) + memory_chunk_bytes();
    }
    next = build_room.next;
    end = next + std::min(size, static_cast<std::size_t>(build_room.end - next));
    build_room.next = end;
    return true;
}

// The chunks taken so far join the model's set (on the loading thread).
void build_room_adopt() {
    std::lock_guard lock(build_room_mutex);
    for (void* chunk : build_room.chunks)
        memory_chunk_adopt(chunk);
    build_room.chunks.clear();
}

// The road of a worker's piece: the quick road's records from runs of the
// builders' room, uncounted until the piece is linked.
class PieceRoad {
public:
    static constexpr bool model = true;

    PieceRoad(ModelBuilder& builder, std::uint16_t vertex_count, std::uint16_t face_count)
        : builder_(builder) {
        const std::size_t need = std::size_t{vertex_count} * sizeof(Vec3) + alignof(Polygon) +
                                 std::size_t{face_count} * sizeof(Polygon);
        if (static_cast<std::size_t>(builder.end - builder.next) >= need) return;
        if (!build_room_take(need, builder.next, builder.end)) builder.refused = true;
    }
    ~PieceRoad() {
        builder_.bytes += records_ * sizeof(Vec3) + std::uint64_t{polygons_} * sizeof(Polygon);
        builder_.count += records_ + polygons_;
    }
    PieceRoad(const PieceRoad&) = delete;
    PieceRoad& operator=(const PieceRoad&) = delete;

    [[gnu::always_inline]] Vec3* vertex(const ObjectTarget& target, const Lanes& key) {
        ++records_;  // shared or not
        const auto share = [](const Vec3*) { return true; };
        const auto take = [this] {
            Vec3* record = reinterpret_cast<Vec3*>(builder_.next);
            builder_.next += sizeof(Vec3);
            return record;
        };
        return model_vertex(target, key, true, share, take);
    }
    void vertex_made(std::uint32_t, const Vec3&) const {}
    void vertex_bad() const {}
    void polygons_begin() {
        builder_.next +=
            (0 - reinterpret_cast<std::uintptr_t>(builder_.next)) & (alignof(Polygon) - 1);
    }
    [[gnu::always_inline]] Polygon* polygon() {
        Polygon* polygon = reinterpret_cast<Polygon*>(builder_.next);
        builder_.next += sizeof(Polygon);
        ++polygons_;
        return polygon;
    }
    void face_dropped(std::uint32_t, const StageFace&) const {}
    void face_flat() const {}
    void face_made(std::uint32_t, const StageFace&) const {}

private:
    ModelBuilder& builder_;
    std::uint32_t records_ = 0;
    std::uint32_t polygons_ = 0;
};

// An object on the traced road, kept apart from the quick one.
[[gnu::noinline]] void build_traced(std::uint16_t vertex_count, std::uint16_t face_count,
                                    std::int16_t index, bool trace, bool model) {
    TracedRoad road{trace, model};
    ObjectTarget target = model_target();
    build_object(target, road, vertex_count, face_count, index);
    model_target_end(target);
}

}  // namespace

ModelState& model_state() {
    return state;
}

void model_reset() {
    state = ModelState{};
    list_changed();
    {
        std::lock_guard lock(build_room_mutex);
        build_room = BuildRoom{};
    }
    forget_shared_records();
    sharing.enabled = true;
}

ModelKeep model_set_aside() {
    ModelKeep keep{state, block_lasting_detach()};
    state = ModelState{};
    list_changed();
    return keep;
}

void model_restore(ModelKeep& keep) {
    block_lasting_attach(keep.records);
    state = keep.state;
    list_changed();
    keep = ModelKeep{};
}

void model_give(ModelKeep& keep) {
    block_lasting_give(keep.records, "Model");
    keep = ModelKeep{};
}

void model_share_vertices(bool on) {
    sharing.enabled = on;
}

bool model_stage_take() {
    const auto take = [](auto*& block, std::uint32_t entry) {
        block = static_cast<std::remove_reference_t<decltype(block)>>(
            block_take(stage_capacity * entry, ""));
        return block != nullptr;
    };
    const bool granted = take(state.stage_x, sizeof(float)) && take(state.stage_y, sizeof(float)) &&
                         take(state.stage_z, sizeof(float)) &&
                         take(state.stage_faces, sizeof(StageFace)) &&
                         take(state.vertex_table, sizeof(Vec3*));
    if (!granted) model_stage_give();
    return granted;
}

void model_stage_give() {
    const auto give = [](auto*& block, std::uint32_t entry) {
        if (block == nullptr) return;
        block_give(block, stage_capacity * entry, "");
        block = nullptr;
    };
    give(state.stage_x, sizeof(float));
    give(state.stage_y, sizeof(float));
    give(state.stage_z, sizeof(float));
    give(state.stage_faces, sizeof(StageFace));
    give(state.vertex_table, sizeof(Vec3*));
}

void fetch_polygon_refs(std::int32_t index, PolygonRefs& out) {
    const Polygon& polygon = polygon_at(index);
    out.count = polygon.vertex[2] == polygon.vertex[3] ? 3 : 4;
    out.color = polygon.color;
    for (int i = 0; i < 4; ++i)
        out.corner[i] = polygon.vertex[i];
}

void fetch_polygon_points_at(std::int32_t index, std::int16_t& count, std::int16_t& color,
                             Vec3* corner) {
    const Polygon& polygon = polygon_at(index);
    count = polygon.vertex[2] == polygon.vertex[3] ? 3 : 4;
    color = polygon.color;
    for (int i = 0; i < count; ++i)
        corner[i] = *polygon.vertex[i];
    if (color == 0) count = 0;
}

void fetch_polygon_at(std::int32_t index, PolygonCopy& out) {
    fetch_polygon_points_at(index, out.count, out.color, out.corner);
}

void fetch_polygon_points(std::int16_t& count, std::int16_t& color, Vec3* corner) {
    fetch_polygon_points_at(state.current_polygon, count, color, corner);
}

void fetch_polygon(PolygonCopy& out) {
    fetch_polygon_points_at(state.current_polygon, out.count, out.color, out.corner);
}

void model_reorder(const std::uint32_t* number, std::size_t stride) {
    const std::int32_t count = state.polygon_count;
    if (count <= 0) return;
    if (!list_index.fresh.load(std::memory_order_acquire)) list_index_make();
    std::vector<Polygon*>& polygon = list_index.polygon;
    // Linked in the new order first, from the index as it stands.
    for (std::int32_t k = 0; k + 1 < count; ++k)
        polygon[number[k * stride]]->next = polygon[number[(k + 1) * stride]];
    Polygon* const first = polygon[number[0]];
    Polygon* const last = polygon[number[(count - 1) * stride]];
    last->next = nullptr;
    state.first_polygon = first;
    state.last_polygon = last;
    // The index follows the links.
    std::int32_t k = 0;
    for (Polygon* p = first; p != nullptr; p = p->next)
        polygon[static_cast<std::size_t>(k++)] = p;
}

bool vertex_is_bad(float x, float y, float z) {
    return bits_are_bad(float_bits(x)) || bits_are_bad(float_bits(y)) ||
           bits_are_bad(float_bits(z));
}

bool face_is_flat(const Vec3* const corner[4]) {
    return flat(corner);
}

void model_object_progress() {
    if (state.skip_progress_once) {
        state.skip_progress_once = 0;
    } else if (state.quiet_load) {
        // A model loaded again beside the picture shows no percent counter.
    } else if (state.stage_position >= 0) {
        progress_step(static_cast<std::uint64_t>(state.stage_position));
    } else if (state.model_file != nullptr) {
        progress_step(static_cast<std::uint64_t>(file_tell(state.model_file)));
    }
}

void add_object(std::uint16_t vertex_count, std::uint16_t face_count, std::int16_t index) {
    model_object_progress();
    if (state.build_failed) return;
    if (index < 1) return;

    const bool trace = viewer_options().trace_loading != 0;
    if (trace) {
        msg_print("\nObject: Vertices:%d Faces:%d Index:%d\n", vertex_count, face_count, index);
    }
    const bool box_exists = state.polygon_count > 5;
    // The common case in one piece: every record the object could take is
    // sure to be granted and none is traced.
    const std::uint64_t most_bytes =
        vertex_count * sizeof(Vec3) + std::uint64_t{face_count} * sizeof(Polygon);
    if (!trace && box_exists && sharing.enabled &&
        block_fits_quietly(most_bytes, vertex_count + face_count, sizeof(Polygon))) {
        ObjectTarget target = model_target();
        {
            QuickRoad road(vertex_count, face_count);
            build_object(target, road, vertex_count, face_count, index);
        }
        model_target_end(target);
        return;
    }
    build_traced(vertex_count, face_count, index, trace, box_exists);
}

bool model_builds_on_workers() {
    return viewer_options().trace_loading == 0 && sharing.enabled;
}

void model_build_begin(ModelBuilder& builder) {
    // The table is emptied only when the serial numbers run out: a slot of
    // an earlier piece is one of an object older than the piece's first.
    if (builder.table == nullptr) {
        builder.table = new SharedSlot[shared_slot_count];
        builder.object = 0;
    } else if (builder.object > 0xFFFF0000u) {
        std::fill_n(builder.table, shared_slot_count, SharedSlot{});
        builder.object = 0;
    }
    builder.oldest = builder.object + 1;
    builder.bytes = builder.count = builder.most_bytes = builder.most_count = 0;
    const float largest = float_from_bits(0x7F7FFFFFu);
    builder.part = ModelPart{};
    builder.part.low = Vec3{largest, largest, largest};
    builder.part.high = Vec3{-largest, -largest, -largest};
    builder.refused = false;
}

void model_build_object(ModelBuilder& builder, const float* x, const float* y, const float* z,
                        const StageFace* faces, std::uint16_t vertex_count,
                        std::uint16_t face_count, std::int16_t index) {
    if (index < 1) return;  // as add_object, which builds nothing of such an object
    builder.most_bytes += vertex_count * sizeof(Vec3) + std::uint64_t{face_count} * sizeof(Polygon);
    builder.most_count += std::uint64_t{vertex_count} + face_count;
    if (builder.refused) return;
    if (builder.vertex_table.size() < vertex_count) builder.vertex_table.resize(vertex_count);
    ObjectTarget target{x,
                        y,
                        z,
                        faces,
                        builder.vertex_table.data(),
                        builder.table,
                        builder.oldest,
                        builder.object,
                        builder.part,
                        false};
    {
        PieceRoad road(builder, vertex_count, face_count);
        if (builder.refused) return;
        build_object(target, road, vertex_count, face_count, index);
    }
    builder.object = target.object;
    builder.part = target.part;
}

bool model_build_fits(const ModelBuilder& builder) {
    return !builder.refused && !state.build_failed && model_builds_on_workers() &&
           state.polygon_count > 5 && builder.most_count <= 0xFFFFFFFFu &&
           block_fits_quietly(builder.most_bytes, static_cast<std::uint32_t>(builder.most_count),
                              sizeof(Polygon));
}

void model_build_drop(ModelBuilder&) {
    build_room_adopt();
}

void model_build_link(ModelBuilder& builder) {
    list_changed();
    model_build_drop(builder);
    block_count_carved(builder.bytes, static_cast<std::uint32_t>(builder.count));
    const ModelPart& part = builder.part;
    if (part.first != nullptr) {
        state.last_polygon->next = part.first;
        state.last_polygon = part.last;
        state.polygon_count += part.polygons;
        state.triangle_count += part.triangles;
        state.quad_count += part.quads;
    }
    // As the vertices would have widened them one by one: a bound moves
    // only for a coordinate beyond it.
    const auto below = [](float point, float& bound) {
        if (point < bound) bound = point;
    };
    const auto above = [](float point, float& bound) {
        if (point > bound) bound = point;
    };
    below(part.low.x, state.model_min.x);
    below(part.low.y, state.model_min.y);
    below(part.low.z, state.model_min.z);
    above(part.high.x, state.model_max.x);
    above(part.high.y, state.model_max.y);
    above(part.high.z, state.model_max.z);
}

void model_builder_give(ModelBuilder& builder) {
    // The room left in the builder's run is not used again: its pages go
    // back to the system, as the chunk itself stays with the model.
    if (builder.next < builder.end) {
        piece_release_bytes(builder.next, 0, static_cast<std::size_t>(builder.end - builder.next));
    }
    delete[] builder.table;
    builder = ModelBuilder{};
}

void model_build_end() {
    build_room_adopt();
    std::lock_guard lock(build_room_mutex);
    if (build_room.next < build_room.end) {
        piece_release_bytes(build_room.next, 0,
                            static_cast<std::size_t>(build_room.end - build_room.next));
    }
    build_room = BuildRoom{};
}

void add_bounding_box() {
    static const StageFace box_faces[6] = {{{4, 3, 2, 1}}, {{2, 6, 5, 1}}, {{3, 7, 6, 2}},
                                           {{4, 8, 7, 3}}, {{1, 5, 8, 4}}, {{5, 6, 7, 8}}};
    forget_shared_records();
    for (int i = 0; i < 8; ++i)
        state.stage_x[i] = state.stage_y[i] = state.stage_z[i] = 0;
    for (int f = 0; f < 6; ++f)
        state.stage_faces[f] = box_faces[f];
    add_object(8, 6, 15);
    const float largest = float_from_bits(0x7F7FFFFFu);
    state.model_min = Vec3{largest, largest, largest};
    state.model_max = Vec3{-largest, -largest, -largest};
}

void fit_bounding_box() {
    const Vec3& lo = state.model_min;
    const Vec3& hi = state.model_max;
    Polygon* bottom = state.first_polygon;  // corners 4, 3, 2, 1
    Polygon* top = bottom;                  // corners 5, 6, 7, 8
    for (int i = 0; i < 5; ++i)
        top = top->next;
    *bottom->vertex[3] = Vec3{lo.x, lo.y, lo.z};  // 1
    *bottom->vertex[2] = Vec3{hi.x, lo.y, lo.z};  // 2
    *bottom->vertex[1] = Vec3{hi.x, hi.y, lo.z};  // 3
    *bottom->vertex[0] = Vec3{lo.x, hi.y, lo.z};  // 4
    *top->vertex[0] = Vec3{lo.x, lo.y, hi.z};     // 5
    *top->vertex[1] = Vec3{hi.x, lo.y, hi.z};     // 6
    *top->vertex[2] = Vec3{hi.x, hi.y, hi.z};     // 7
    *top->vertex[3] = Vec3{lo.x, hi.y, hi.z};     // 8
    // The midpoint of each axis, correctly rounded and finite for any finite
    // box: in double the halves are exact, and their sum is exact or, when
    // the two differ greatly in size, nowhere near half way between floats.
    auto midpoint = [](float a, float b) {
        return static_cast<float>(0.5 * static_cast<double>(a) + 0.5 * static_cast<double>(b));
    };
    state.model_center = Vec3{midpoint(lo.x, hi.x), midpoint(lo.y, hi.y), midpoint(lo.z, hi.z)};
}

void print_model_statistics() {
    // Polygons are never taken out of the list, and their corner records
    // never change, so the counts kept while appending are the list's.
    const long triangles = state.triangle_count;
    const long quads = state.quad_count;
    msg_print("\n");
    msg_print("3-vertex faces : %7ld\n", triangles);
    msg_print("4-vertex faces : %7ld\n", quads);
    msg_print("Total faces    : %7ld (makes %ld triangles)\n", triangles + quads,
              triangles + 2 * quads);
    msg_print("\n");
    msg_print("Minima in xyz  : (%g %g %g)\n", state.model_min.x, state.model_min.y,
              state.model_min.z);
    msg_print("Maxima in xyz  : (%g %g %g)\n", state.model_max.x, state.model_max.y,
              state.model_max.z);
    wait_seconds(1);
}

}  // namespace vt
