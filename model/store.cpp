// The polygon model store.
#include "model/store.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/file.h"
#include "platform/pages.h"
#include "shell/debug.h"
#include "shell/entry.h"
#include "shell/memory.h"
#include "shell/messages.h"

namespace vt {

namespace {

ModelState state;

// Model vertices share entries by bit pattern: a direct-mapped table of the
// latest entries made. Each slot remembers the object that last handed its
// record out, so that distinct vertices of one object keep distinct records
// (a quadrilateral with two equal corners stays one). The box vertices never
// enter: fit_bounding_box moves them.
constexpr std::uint32_t shared_slot_bits = 13;

}  // namespace

struct ModelShareSlot {
    std::uint32_t bits[3] = {};  // the record's bit pattern, kept here to spare a look at it
    std::uint32_t object = 0;
    std::uint32_t record = 0;  // the vertex number plus one; 0: empty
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

constexpr std::uint32_t no_vertex = 0xFFFFFFFFu;
// A quadrilateral's tag holds one more than its place among the fourth
// vertex numbers above the colour's four bits.
constexpr std::uint32_t quads_most = (1u << 28) - 2;

// Room in an array for need entries in all, growing it at least twofold;
// false when the system gives no memory.
template <typename T>
bool grow(T*& data, std::uint32_t& room, std::uint64_t need) {
    if (need <= room) return true;
    if (need > 0xFFFFFFFFu) return false;
    std::uint64_t size = std::max<std::uint64_t>({need, std::uint64_t{room} * 2, 1024});
    size = std::min<std::uint64_t>(size, 0xFFFFFFFFu);
    void* grown = std::realloc(static_cast<void*>(data), size * sizeof(T));
    if (grown == nullptr) return false;
    data = static_cast<T*>(grown);
    room = static_cast<std::uint32_t>(size);
    return true;
}

// Room for more vertices, polygons and quadrilaterals behind what the list holds.
[[nodiscard]] bool list_reserve(ModelList& list, std::uint32_t vertices, std::uint32_t polygons,
                                std::uint32_t quads) {
    if (std::uint64_t{list.quads} + quads > quads_most) return false;
    return grow(list.vertex, list.vertex_room, std::uint64_t{list.vertices} + vertices) &&
           grow(list.polygon, list.polygon_room, std::uint64_t{list.polygons} + polygons) &&
           grow(list.fourth, list.quad_room, std::uint64_t{list.quads} + quads);
}

// The same for the model's list: the system's refusal is fatal, as for any
// memory within the limit.
void model_list_reserve(std::uint32_t vertices, std::uint32_t polygons, std::uint32_t quads) {
    if (!list_reserve(state.list, vertices, polygons, quads)) {
        const std::uint64_t bytes = std::uint64_t{vertices} * sizeof(Vec3) +
                                    std::uint64_t{polygons} * sizeof(PolygonRecord) +
                                    std::uint64_t{quads} * sizeof(std::uint32_t);
        memory_refused(static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu)), "");
    }
}

void list_free(ModelList& list) {
    std::free(list.vertex);
    std::free(list.polygon);
    std::free(list.fourth);
    list = ModelList{};
}

// Where an object is built: its staged vertices and faces, the table of
// vertices it may share, and the list, bounds and counts it adds to. The
// model's own (built on the loading thread) or a worker's piece.
struct ObjectTarget {
    const float* x;
    const float* y;
    const float* z;
    const StageFace* faces;
    std::uint32_t* vertex_table;
    SharedSlot* table;
    std::uint32_t oldest;  // the table's slots of earlier objects are not offered
    std::uint32_t object;  // serial number of the object being built
    ModelList* list;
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

// The slot holds a vertex of the same bits that another object handed out:
// lanes 0 to 2 equal, lane 3 not. The comparison's lanes are read two at a
// time: all of the first pair set, and of the second pair the lane 2 half.
[[gnu::always_inline]] inline bool slot_offers(const SharedSlot& slot, const Lanes& key,
                                               std::uint32_t oldest) {
    constexpr std::uint64_t lane_2_only =
        std::endian::native == std::endian::little ? 0x00000000FFFFFFFFu : 0xFFFFFFFF00000000u;
    Lanes held;
    std::memcpy(&held, &slot, sizeof held);
    const WideLanes same = reinterpret_cast<WideLanes>(held == key);
    return slot.record != 0 && same[0] == ~std::uint64_t{0} && same[1] == lane_2_only &&
           slot.object >= oldest;
}

// A coordinate with every exponent bit set: infinite or not a number. Only
// such vertices can be bad.
[[gnu::always_inline]] inline bool may_be_bad(const Lanes& key) {
    constexpr std::uint32_t exponent = 0x7F800000u;
    return ((key[0] & exponent) == exponent) | ((key[1] & exponent) == exponent) |
           ((key[2] & exponent) == exponent);
}

// A new vertex at the end of the target's list (room for it is reserved).
[[gnu::always_inline]] inline std::uint32_t new_vertex(const ObjectTarget& target,
                                                       const Lanes& key) {
    ModelList& list = *target.list;
    const std::uint32_t id = list.vertices++;
    std::memcpy(static_cast<void*>(&list.vertex[id]), &key, sizeof(Vec3));
    return id;
}

// The number of a model vertex: when sharing is on, the one the table
// offers for its bits if this object has not used it yet, counted by share
// (false when over the limit); else a new one, counted by take (false when
// over the limit). no_vertex when not counted.
template <typename Share, typename Take>
[[gnu::always_inline]] inline std::uint32_t model_vertex(const ObjectTarget& target,
                                                         const Lanes& key, bool share_on,
                                                         Share share, Take take) {
    SharedSlot& slot = target.table[slot_of(key)];
    if (share_on && slot_offers(slot, key, target.oldest)) {
        const std::uint32_t id = slot.record - 1;
        if (!share(id)) return no_vertex;
        slot.object = key[3];
        return id;
    }
    if (!take()) return no_vertex;
    const std::uint32_t id = new_vertex(target, key);
    slot = SharedSlot{{key[0], key[1], key[2]}, key[3], id + 1};
    return id;
}

// Empties the sharing table: at every new model, so that no vertex of an
// earlier one is ever shared.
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
// reach a stale or missing vertex.
[[gnu::always_inline]] inline bool face_in_range(const StageFace& face,
                                                 std::uint32_t vertex_count) {
    return (face.v[0] != 0) & (face.v[1] != 0) & (face.v[2] != 0) & (face.v[3] != 0) &
           (face.v[0] <= vertex_count) & (face.v[1] <= vertex_count) & (face.v[2] <= vertex_count) &
           (face.v[3] <= vertex_count);
}

// The steps of building one object from the staging area (its room in the
// list reserved), the same on every road; a road says how the records are counted and what is
// traced. A model object (the box exists) shares vertices, widens the bounds and has its faces
// tested; the box does none of that.
template <typename Road>
[[gnu::always_inline]] inline void build_object(ObjectTarget& target, Road& road,
                                                std::uint16_t vertex_count,
                                                std::uint16_t face_count, std::int16_t index) {
    ++target.object;
    ModelList& list = *target.list;
    WideningBounds bounds = bounds_begin(target);
    for (std::uint32_t i = 0; i < vertex_count; ++i) {
        const Lanes key = staged_key(target, i);
        const std::uint32_t id = road.vertex(target, key);
        if (id == no_vertex) {
            bounds_end(target, bounds);
            target.failed = true;
            return;
        }
        target.vertex_table[i] = id;
        const Vec3& vertex = list.vertex[id];
        road.vertex_made(i, vertex);
        if (may_be_bad(key) && vertex_is_bad(vertex.x, vertex.y, vertex.z)) {
            road.vertex_bad();
            bounds_end(target, bounds);
            return;
        }
        if (road.model) bounds_widen(bounds, key);
    }
    bounds_end(target, bounds);

    const auto color = static_cast<std::uint32_t>(color_of_index(index));
    for (std::uint32_t f = 0; f < face_count; ++f) {
        const StageFace& face = target.faces[f];
        if (!face_in_range(face, vertex_count)) {
            road.face_dropped(f, face);
            continue;
        }
        if (!road.polygon(list)) {
            target.failed = true;
            return;
        }
        std::uint32_t id[4];
        for (int k = 0; k < 4; ++k)
            id[k] = target.vertex_table[face.v[k] - 1];
        PolygonRecord& record = list.polygon[list.polygons++];
        record.v[0] = id[0];
        record.v[1] = id[1];
        record.v[2] = id[2];
        std::uint32_t tag = color;
        if (road.model) {
            const Vec3* const corner[4] = {&list.vertex[id[0]], &list.vertex[id[1]],
                                           &list.vertex[id[2]], &list.vertex[id[3]]};
            if (flat(corner)) {
                tag = 0;
                road.face_flat();
            }
        }
        if (id[2] != id[3]) {
            list.fourth[list.quads] = id[3];
            tag |= (list.quads + 1) << 4;
            ++list.quads;
            ++target.part.quads;
        } else {
            ++target.part.triangles;
        }
        record.tag = tag;
        ++target.part.polygons;
        road.face_made(f, face);
    }
}

// The model's own target: the staging area, the shared table, the list.
ObjectTarget model_target() {
    const ModelPart part{state.polygon_count, state.triangle_count, state.quad_count,
                         state.model_min, state.model_max};
    return ObjectTarget{state.stage_x,
                        state.stage_y,
                        state.stage_z,
                        state.stage_faces,
                        state.vertex_table,
                        sharing.slot,
                        0,
                        sharing.object,
                        &state.list,
                        part,
                        false};
}

void model_target_end(const ObjectTarget& target) {
    sharing.object = target.object;
    state.polygon_count = target.part.polygons;
    state.triangle_count = target.part.triangles;
    state.quad_count = target.part.quads;
    state.model_min = target.part.low;
    state.model_max = target.part.high;
    if (target.failed) state.build_failed = 1;
}

// The road that counts and traces every record on its own, so that the
// memory limit may stop an object at any record: for the box, under -t,
// and whenever the quick road is not sure to fit.
struct TracedRoad {
    bool trace;
    bool model;

    std::uint32_t vertex(const ObjectTarget& target, const Lanes& key) {
        const ModelList& list = *target.list;
        const auto take = [&list] {
            return block_count_lasting(&list.vertex[list.vertices], sizeof(Vec3), "");
        };
        if (model) {
            const auto share = [&list](std::uint32_t id) {
                return block_count_lasting(&list.vertex[id], sizeof(Vec3), "");
            };
            return model_vertex(target, key, sharing.enabled, share, take);
        }
        // The box: vertices of its own, which fit_bounding_box moves.
        if (!take()) return no_vertex;
        return new_vertex(target, key);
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
    bool polygon(const ModelList& list) const {
        return block_count_lasting(&list.polygon[list.polygons], polygon_record_bytes, "");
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
// none is traced, or of a worker's piece: records counted once the object
// is built, on the account (the model's) or in the builder (a piece's, for
// when it is appended).
class CountedRoad {
public:
    static constexpr bool model = true;

    explicit CountedRoad(ModelBuilder* builder) : builder_(builder) {}
    ~CountedRoad() {
        const std::uint64_t bytes = std::uint64_t{records_} * sizeof(Vec3) +
                                    std::uint64_t{polygons_} * polygon_record_bytes;
        if (builder_ == nullptr) {
            block_count_carved(bytes, records_ + polygons_);
        } else {
            builder_->bytes += bytes;
            builder_->count += records_ + polygons_;
        }
    }
    CountedRoad(const CountedRoad&) = delete;
    CountedRoad& operator=(const CountedRoad&) = delete;

    [[gnu::always_inline]] std::uint32_t vertex(const ObjectTarget& target, const Lanes& key) {
        ++records_;  // shared or not
        const auto share = [](std::uint32_t) { return true; };
        const auto take = [] { return true; };
        return model_vertex(target, key, true, share, take);
    }
    void vertex_made(std::uint32_t, const Vec3&) const {}
    void vertex_bad() const {}
    [[gnu::always_inline]] bool polygon(const ModelList&) {
        ++polygons_;
        return true;
    }
    void face_dropped(std::uint32_t, const StageFace&) const {}
    void face_flat() const {}
    void face_made(std::uint32_t, const StageFace&) const {}

private:
    ModelBuilder* builder_;
    std::uint32_t records_ = 0;
    std::uint32_t polygons_ = 0;
};

// An object on the traced road, kept apart from the quick one.
[[gnu::noinline]] void build_traced(std::uint16_t vertex_count, std::uint16_t face_count,
                                    std::int16_t index, bool trace, bool model) {
    TracedRoad road{trace, model};
    model_list_reserve(vertex_count, face_count, face_count);
    ObjectTarget target = model_target();
    build_object(target, road, vertex_count, face_count, index);
    model_target_end(target);
}

// The polygon's four vertex numbers: a triangle's third twice.
[[gnu::always_inline]] inline void corners_of(const ModelList& list, const PolygonRecord& record,
                                              std::uint32_t id[4]) {
    const std::uint32_t quad = record.tag >> 4;
    id[0] = record.v[0];
    id[1] = record.v[1];
    id[2] = record.v[2];
    id[3] = quad != 0 ? list.fourth[quad - 1] : record.v[2];
}

}  // namespace

ModelState& model_state() {
    return state;
}

void model_reset() {
    list_free(state.list);
    state = ModelState{};
    forget_shared_records();
    sharing.enabled = true;
}

ModelKeep model_set_aside() {
    ModelKeep keep{state, block_lasting_detach()};
    state = ModelState{};
    return keep;
}

void model_restore(ModelKeep& keep) {
    list_free(state.list);
    block_lasting_attach(keep.records);
    state = keep.state;
    keep = ModelKeep{};
}

void model_give(ModelKeep& keep) {
    block_lasting_give(keep.records, "Model");
    list_free(keep.state.list);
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
    // The vertex table holds vertex numbers; it is counted as the table of
    // references to vertex records it has always been.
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
    const ModelList& list = state.list;
    const PolygonRecord& record = list.polygon[index];
    std::uint32_t id[4];
    corners_of(list, record, id);
    out.count = id[2] == id[3] ? 3 : 4;
    out.color = static_cast<std::int16_t>(record.tag & 15);
    for (int i = 0; i < 4; ++i)
        out.corner[i] = &list.vertex[id[i]];
}

void fetch_polygon_points_at(std::int32_t index, std::int16_t& count, std::int16_t& color,
                             Vec3* corner) {
    const ModelList& list = state.list;
    const PolygonRecord& record = list.polygon[index];
    std::uint32_t id[4];
    corners_of(list, record, id);
    count = id[2] == id[3] ? 3 : 4;
    color = static_cast<std::int16_t>(record.tag & 15);
    for (int i = 0; i < count; ++i)
        corner[i] = list.vertex[id[i]];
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
    const std::uint32_t count =
        std::min(static_cast<std::uint32_t>(std::max(state.polygon_count, 0)), state.list.polygons);
    if (count == 0) return;
    // The quadrilaterals' fourth numbers stay where they are, found through
    // each polygon's tag: only the 16-byte records move, gathered into a new
    // array, whose reads do not wait on one another. Where the system gives
    // no room for it the order stays, as when the order table is refused.
    PolygonRecord* polygon = state.list.polygon;
    auto* gathered = static_cast<PolygonRecord*>(
        std::malloc(std::size_t{state.list.polygons} * sizeof(PolygonRecord)));
    if (gathered == nullptr) return;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t from = number[k * stride];
        gathered[k] = polygon[from < count ? from : k];
    }
    std::memcpy(static_cast<void*>(gathered + count), polygon + count,
                std::size_t{state.list.polygons - count} * sizeof(PolygonRecord));
    std::free(polygon);
    state.list.polygon = gathered;
    state.list.polygon_room = state.list.polygons;
}

std::uint64_t model_list_bytes() {
    const ModelList& list = state.list;
    return std::uint64_t{list.vertices} * sizeof(Vec3) +
           std::uint64_t{list.polygons} * sizeof(PolygonRecord) +
           std::uint64_t{list.quads} * sizeof(std::uint32_t);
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
        vertex_count * sizeof(Vec3) + std::uint64_t{face_count} * polygon_record_bytes;
    if (!trace && box_exists && sharing.enabled &&
        block_fits_quietly(most_bytes, vertex_count + face_count, polygon_record_bytes)) {
        model_list_reserve(vertex_count, face_count, face_count);
        ObjectTarget target = model_target();
        {
            CountedRoad road(nullptr);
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
    builder.list.vertices = builder.list.polygons = builder.list.quads = 0;
}

void model_build_object(ModelBuilder& builder, const float* x, const float* y, const float* z,
                        const StageFace* faces, std::uint16_t vertex_count,
                        std::uint16_t face_count, std::int16_t index) {
    if (index < 1) return;  // as add_object, which builds nothing of such an object
    builder.most_bytes +=
        vertex_count * sizeof(Vec3) + std::uint64_t{face_count} * polygon_record_bytes;
    builder.most_count += std::uint64_t{vertex_count} + face_count;
    if (builder.refused) return;
    if (builder.vertex_table.size() < vertex_count) builder.vertex_table.resize(vertex_count);
    if (!list_reserve(builder.list, vertex_count, face_count, face_count)) {
        builder.refused = true;
        return;
    }
    ObjectTarget target{x,
                        y,
                        z,
                        faces,
                        builder.vertex_table.data(),
                        builder.table,
                        builder.oldest,
                        builder.object,
                        &builder.list,
                        builder.part,
                        false};
    {
        CountedRoad road(&builder);
        build_object(target, road, vertex_count, face_count, index);
    }
    builder.object = target.object;
    builder.part = target.part;
}

bool model_build_fits(const ModelBuilder& builder) {
    return !builder.refused && !state.build_failed && model_builds_on_workers() &&
           state.polygon_count > 5 && builder.most_count <= 0xFFFFFFFFu &&
           block_fits_quietly(builder.most_bytes, static_cast<std::uint32_t>(builder.most_count),
                              polygon_record_bytes);
}

void model_build_drop(ModelBuilder&) {}

void model_build_link(ModelBuilder& builder) {
    const ModelList& from = builder.list;
    ModelList& to = state.list;
    model_list_reserve(from.vertices, from.polygons, from.quads);
    block_count_carved(builder.bytes, static_cast<std::uint32_t>(builder.count));
    // The piece's vertex and quadrilateral numbers move on by what the list holds.
    const std::uint32_t vertex_base = to.vertices;
    const std::uint32_t quad_base = to.quads;
    if (from.vertices > 0) {
        std::memcpy(static_cast<void*>(to.vertex + vertex_base), from.vertex,
                    std::size_t{from.vertices} * sizeof(Vec3));
    }
    PolygonRecord* out = to.polygon + to.polygons;
    for (std::uint32_t p = 0; p < from.polygons; ++p) {
        const PolygonRecord& record = from.polygon[p];
        const std::uint32_t quad = record.tag >> 4;
        out[p] = PolygonRecord{
            {record.v[0] + vertex_base, record.v[1] + vertex_base, record.v[2] + vertex_base},
            quad != 0 ? record.tag + (quad_base << 4) : record.tag};
    }
    for (std::uint32_t q = 0; q < from.quads; ++q)
        to.fourth[quad_base + q] = from.fourth[q] + vertex_base;
    to.vertices += from.vertices;
    to.polygons += from.polygons;
    to.quads += from.quads;
    const ModelPart& part = builder.part;
    state.polygon_count += part.polygons;
    state.triangle_count += part.triangles;
    state.quad_count += part.quads;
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
    delete[] builder.table;
    list_free(builder.list);
    builder = ModelBuilder{};
}

void model_build_end() {}

void add_bounding_box() {
    static const StageFace box_faces[6] = {{{4, 3, 2, 1}}, {{2, 6, 5, 1}}, {{3, 7, 6, 2}},
                                           {{4, 8, 7, 3}}, {{1, 5, 8, 4}}, {{5, 6, 7, 8}}};
    forget_shared_records();
    // The box begins the list: its eight vertices are the list's first.
    state.list.vertices = state.list.polygons = state.list.quads = 0;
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
    // The box's vertices 1 to 8 are the list's first eight.
    if (state.list.vertices >= 8) {
        Vec3* v = state.list.vertex;
        v[0] = Vec3{lo.x, lo.y, lo.z};  // 1
        v[1] = Vec3{hi.x, lo.y, lo.z};  // 2
        v[2] = Vec3{hi.x, hi.y, lo.z};  // 3
        v[3] = Vec3{lo.x, hi.y, lo.z};  // 4
        v[4] = Vec3{lo.x, lo.y, hi.z};  // 5
        v[5] = Vec3{hi.x, lo.y, hi.z};  // 6
        v[6] = Vec3{hi.x, hi.y, hi.z};  // 7
        v[7] = Vec3{lo.x, hi.y, hi.z};  // 8
    }
    // The midpoint of each axis, correctly rounded and finite for any finite
    // box: in double the halves are exact, and their sum is exact or, when
    // the two differ greatly in size, nowhere near half way between floats.
    auto midpoint = [](float a, float b) {
        return static_cast<float>(0.5 * static_cast<double>(a) + 0.5 * static_cast<double>(b));
    };
    state.model_center = Vec3{midpoint(lo.x, hi.x), midpoint(lo.y, hi.y), midpoint(lo.z, hi.z)};
}

void print_model_statistics() {
    // Polygons are never taken out of the list, and their corners never
    // change, so the counts kept while appending are the list's.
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
