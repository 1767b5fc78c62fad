// The polygon model store.
#include "model/store.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

struct SharedSlot {
    std::uint32_t bits[3] = {};  // the record's bit pattern, kept here to spare a look at it
    std::uint32_t object = 0;
    Vec3* record = nullptr;
};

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

[[gnu::always_inline]] inline void widen_bounds(const Vec3& v) {
    Vec3& lo = state.model_min;
    Vec3& hi = state.model_max;
    if (v.x < lo.x) lo.x = v.x;
    if (v.y < lo.y) lo.y = v.y;
    if (v.z < lo.z) lo.z = v.z;
    if (v.x > hi.x) hi.x = v.x;
    if (v.y > hi.y) hi.y = v.y;
    if (v.z > hi.z) hi.z = v.z;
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

// A quick test in double precision that P, Q and R span a plane, true only
// when the extended test above is certain to find a length that is neither
// zero nor not-a-number. The z differences are the same floats; the products
// and sums differ from the extended ones by less than 2^-50 of the sum of the
// terms' magnitudes in either precision. A component larger than 2^-48 of
// that sum and than the smallest normal float is therefore nonzero with the
// same sign in both, and stays nonzero when rounded to a float. Only finite
// terms are judged: infinite or not-a-number ones, and every component too
// small to call, are left to the extended test.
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
    bool spans = std::fabs(z_sum) > margin * z_size && std::fabs(z_sum) > smallest;
#if defined(__SSE2__)
    // The y and x components side by side in two lanes: the same products
    // and sums, in the same order, as one at a time.
    const auto lanes = [](const Vec3& v) {
        return _mm_cvtps_pd(
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&v))));
    };
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d t0 = _mm_mul_pd(lanes(p), _mm_set1_pd(qz_rz));
    const __m128d t1 = _mm_mul_pd(lanes(q), _mm_set1_pd(rz_pz));
    const __m128d t2 = _mm_mul_pd(lanes(r), _mm_set1_pd(pz_qz));
    const __m128d sum = _mm_add_pd(_mm_add_pd(t0, t1), t2);
    const __m128d size = _mm_add_pd(_mm_add_pd(_mm_andnot_pd(sign, t0), _mm_andnot_pd(sign, t1)),
                                    _mm_andnot_pd(sign, t2));
    if (_mm_movemask_pd(_mm_cmple_pd(size, _mm_set1_pd(largest))) != 0x3) return false;
    const __m128d magnitude = _mm_andnot_pd(sign, sum);
    const __m128d clear = _mm_and_pd(_mm_cmpgt_pd(magnitude, _mm_mul_pd(_mm_set1_pd(margin), size)),
                                     _mm_cmpgt_pd(magnitude, _mm_set1_pd(smallest)));
    return spans || _mm_movemask_pd(clear) != 0;
#else
    const double terms[2][3] = {
        {p.y * qz_rz, q.y * rz_pz, r.y * pz_qz},
        {p.x * qz_rz, q.x * rz_pz, r.x * pz_qz},
    };
    for (const auto& term : terms) {
        const double sum = term[0] + term[1] + term[2];
        const double size = std::fabs(term[0]) + std::fabs(term[1]) + std::fabs(term[2]);
        if (!(size <= largest)) return false;
        const double magnitude = std::fabs(sum);
        if (magnitude > margin * size && magnitude > smallest) spans = true;
    }
    return spans;
#endif
}

std::uint32_t slot_of(const std::uint32_t bits[3]) {
    const std::uint32_t mixed =
        bits[0] * 0x9E3779B1u ^ bits[1] * 0x85EBCA77u ^ bits[2] * 0xC2B2AE3Du;
    return mixed >> (32 - shared_slot_bits);
}

// The record of a model vertex: an earlier one with the same bit pattern
// when the table offers one that this object has not used, else a new one.
// Counted in the memory account as a record of its own either way; null when
// that is over the limit.
Vec3* model_vertex_record(const Vec3& v) {
    std::uint32_t bits[3];
    std::memcpy(bits, &v, sizeof bits);
    SharedSlot& slot = sharing.slot[slot_of(bits)];
    if (sharing.enabled && slot.record != nullptr && slot.object != sharing.object &&
        slot.bits[0] == bits[0] && slot.bits[1] == bits[1] && slot.bits[2] == bits[2]) {
        if (!block_count_lasting(slot.record, sizeof(Vec3), "")) return nullptr;
        slot.object = sharing.object;
        return slot.record;
    }
    Vec3* record = static_cast<Vec3*>(block_take_lasting(sizeof(Vec3), "", alignof(Vec3)));
    if (record == nullptr) return nullptr;
    *record = v;
    slot = SharedSlot{{bits[0], bits[1], bits[2]}, sharing.object, record};
    return record;
}

// Empties the sharing table: at every new model, so that no record of an
// earlier one (whose memory may have been given back since) is ever shared.
void forget_shared_records() {
    if (sharing.slot == spare_slots) {
        if (void* pages = pages_take(huge_page_size))
            sharing.slot = static_cast<SharedSlot*>(pages);
    }
    for (std::size_t i = 0; i < shared_slot_count; ++i)
        sharing.slot[i] = SharedSlot{};
    sharing.object = 0;
}

// A record of its own, for the box vertices.
Vec3* box_vertex_record(const Vec3& v) {
    Vec3* record = static_cast<Vec3*>(block_take_lasting(sizeof(Vec3), "", alignof(Vec3)));
    if (record != nullptr) *record = v;
    return record;
}

// The flatness test in full: no triple of consecutive corners gives a
// length that is neither zero nor not-a-number.
[[gnu::noinline]] bool face_is_flat_exactly(const Polygon& polygon) {
    for (int i = 0; i < 4; ++i) {
        long double length = normal_length(*polygon.vertex[i], *polygon.vertex[(i + 1) % 4],
                                           *polygon.vertex[(i + 2) % 4]);
        if (length != 0 && !std::isnan(length)) return false;
    }
    return true;
}

// A coordinate with every exponent bit set: infinite or not a number. Only
// such vertices can be bad.
bool may_be_bad(const std::uint32_t bits[3]) {
    constexpr std::uint32_t exponent = 0x7F800000u;
    return ((bits[0] & exponent) == exponent) | ((bits[1] & exponent) == exponent) |
           ((bits[2] & exponent) == exponent);
}

// The bounds while an object's vertices widen them, and the test of a slot,
// in vector registers where the processor has them. A lane's minimum and
// maximum keep the bound when the coordinate is not a number, as the
// comparisons of widen_bounds do.
#if defined(__SSE2__)
struct WideningBounds {
    __m128 low;
    __m128 high;
};

WideningBounds bounds_begin() {
    const Vec3& lo = state.model_min;
    const Vec3& hi = state.model_max;
    return WideningBounds{_mm_setr_ps(lo.x, lo.y, lo.z, 0), _mm_setr_ps(hi.x, hi.y, hi.z, 0)};
}

void bounds_widen(WideningBounds& bounds, __m128i key) {
    const __m128 point = _mm_castsi128_ps(key);
    bounds.low = _mm_min_ps(point, bounds.low);
    bounds.high = _mm_max_ps(point, bounds.high);
}

void bounds_end(const WideningBounds& bounds) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, bounds.low);
    state.model_min = Vec3{lanes[0], lanes[1], lanes[2]};
    _mm_store_ps(lanes, bounds.high);
    state.model_max = Vec3{lanes[0], lanes[1], lanes[2]};
}

// A vertex's bits and the object's serial number, as a slot filled by this
// object would hold them in its first 16 bytes.
static_assert(offsetof(SharedSlot, object) == 12 && offsetof(SharedSlot, record) == 16);
__m128i slot_key(const std::uint32_t bits[3], std::uint32_t object) {
    return _mm_setr_epi32(static_cast<int>(bits[0]), static_cast<int>(bits[1]),
                          static_cast<int>(bits[2]), static_cast<int>(object));
}

// The slot holds a record of the same bits that another object handed out.
bool slot_offers(const SharedSlot& slot, __m128i key) {
    const __m128i held = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&slot));
    return slot.record != nullptr &&
           _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(held, key))) == 0x7;
}
#else
struct WideningBounds {
    int unused;
};

WideningBounds bounds_begin() {
    return WideningBounds{0};
}

void bounds_widen(WideningBounds&, const std::uint32_t* key) {
    widen_bounds(Vec3{float_from_bits(key[0]), float_from_bits(key[1]), float_from_bits(key[2])});
}

void bounds_end(const WideningBounds&) {}

const std::uint32_t* slot_key(const std::uint32_t bits[3], std::uint32_t) {
    return bits;
}

bool slot_offers(const SharedSlot& slot, const std::uint32_t* bits) {
    return slot.record != nullptr && slot.object != sharing.object && slot.bits[0] == bits[0] &&
           slot.bits[1] == bits[1] && slot.bits[2] == bits[2];
}
#endif

// Links the polygon at the end of the list and counts it as a triangle or a
// quadrilateral.
void append_polygon(Polygon* polygon) {
    if (state.first_polygon == nullptr) {
        state.first_polygon = polygon;
    } else {
        state.last_polygon->next = polygon;
    }
    state.last_polygon = polygon;
    if (polygon->vertex[2] == polygon->vertex[3]) {
        ++state.triangle_count;
    } else {
        ++state.quad_count;
    }
}

// add_object without trace, for a model object whose records all fit within
// the limit: the same records, links, counts and account, carved from one
// run of arena room and counted at the end.
void add_object_quickly(std::uint16_t vertex_count, std::uint16_t face_count, std::int16_t index) {
    LastingRun run = block_run_lasting(vertex_count * sizeof(Vec3) + alignof(Polygon) +
                                       face_count * sizeof(Polygon));
    std::uint32_t records = 0;  // vertex records counted, shared or not
    std::uint32_t polygons = 0;
    const auto finish = [&] {
        block_run_end(run, records * sizeof(Vec3) + std::uint64_t{polygons} * sizeof(Polygon),
                      records + polygons);
    };

    ++sharing.object;
    WideningBounds bounds = bounds_begin();
    for (std::uint32_t i = 0; i < vertex_count; ++i) {
        std::uint32_t bits[3];
        std::memcpy(&bits[0], &state.stage_x[i], 4);
        std::memcpy(&bits[1], &state.stage_y[i], 4);
        std::memcpy(&bits[2], &state.stage_z[i], 4);
        const auto key = slot_key(bits, sharing.object);
        SharedSlot& slot = sharing.slot[slot_of(bits)];
        Vec3* vertex;
        if (slot_offers(slot, key)) {
            vertex = slot.record;
            slot.object = sharing.object;
        } else {
            vertex = reinterpret_cast<Vec3*>(run.next);
            run.next += sizeof(Vec3);
            std::memcpy(vertex, bits, sizeof bits);
            slot = SharedSlot{{bits[0], bits[1], bits[2]}, sharing.object, vertex};
        }
        ++records;
        state.vertex_table[i] = vertex;
        if (may_be_bad(bits) && vertex_is_bad(vertex->x, vertex->y, vertex->z)) {
            bounds_end(bounds);
            finish();
            return;
        }
        bounds_widen(bounds, key);
    }
    bounds_end(bounds);

    run.next += (0 - reinterpret_cast<std::uintptr_t>(run.next)) & (alignof(Polygon) - 1);
    const std::int16_t color = color_of_index(index);
    for (std::uint32_t f = 0; f < face_count; ++f) {
        const StageFace& face = state.stage_faces[f];
        const std::uint32_t most = vertex_count;
        if ((face.v[0] == 0) | (face.v[1] == 0) | (face.v[2] == 0) | (face.v[3] == 0) |
            (face.v[0] > most) | (face.v[1] > most) | (face.v[2] > most) | (face.v[3] > most)) {
            continue;
        }
        Polygon* polygon = reinterpret_cast<Polygon*>(run.next);
        run.next += sizeof(Polygon);
        ++polygons;
        polygon->color = color;
        polygon->next = nullptr;
        polygon->depth = 0;
        for (int k = 0; k < 4; ++k)
            polygon->vertex[k] = state.vertex_table[face.v[k] - 1];
        // face_is_flat, its quick test kept in line.
        if (!surely_spans_plane(*polygon->vertex[0], *polygon->vertex[1], *polygon->vertex[2]) &&
            face_is_flat_exactly(*polygon)) {
            polygon->color = 0;
        }
        append_polygon(polygon);
        ++state.polygon_count;
    }
    finish();
}

}  // namespace

ModelState& model_state() {
    return state;
}

void model_reset() {
    state = ModelState{};
    forget_shared_records();
    sharing.enabled = true;
}

void model_share_vertices(bool on) {
    sharing.enabled = on;
}

void fetch_polygon_points(std::int16_t& count, std::int16_t& color, Vec3* corner) {
    const Polygon* polygon = state.current_polygon;
    count = polygon->vertex[2] == polygon->vertex[3] ? 3 : 4;
    color = polygon->color;
    for (int i = 0; i < count; ++i)
        corner[i] = *polygon->vertex[i];
    if (color == 0) count = 0;
}

void fetch_polygon(PolygonCopy& out) {
    fetch_polygon_points(out.count, out.color, out.corner);
}

bool vertex_is_bad(float x, float y, float z) {
    return bits_are_bad(float_bits(x)) || bits_are_bad(float_bits(y)) ||
           bits_are_bad(float_bits(z));
}

bool face_is_flat(const Polygon& polygon) {
    // Nearly every face is decided by its first three corners in double
    // precision; the extended test stays out of that road.
    if (surely_spans_plane(*polygon.vertex[0], *polygon.vertex[1], *polygon.vertex[2])) {
        return false;
    }
    return face_is_flat_exactly(polygon);
}

void add_object(std::uint16_t vertex_count, std::uint16_t face_count, std::int16_t index) {
    if (state.skip_progress_once) {
        state.skip_progress_once = 0;
    } else if (state.model_file != nullptr) {
        progress_step(static_cast<std::uint32_t>(file_tell(state.model_file)));
    }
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
        most_bytes + alignof(Polygon) <= lasting_run_most &&
        block_fits_quietly(most_bytes, vertex_count + face_count, sizeof(Polygon))) {
        add_object_quickly(vertex_count, face_count, index);
        return;
    }

    ++sharing.object;
    for (std::uint32_t i = 0; i < vertex_count; ++i) {
        const Vec3 staged{state.stage_x[i], state.stage_y[i], state.stage_z[i]};
        Vec3* vertex = box_exists ? model_vertex_record(staged) : box_vertex_record(staged);
        if (vertex == nullptr) {
            state.build_failed = 1;
            return;
        }
        state.vertex_table[i] = vertex;
        if (trace) {
            msg_print("Vertex: %d ( %g %g %g )\n", static_cast<int>(i + 1), vertex->x, vertex->y,
                      vertex->z);
        }
        if (vertex_is_bad(vertex->x, vertex->y, vertex->z)) {
            if (trace) msg_print("Vertex is bad ! Skipping Faces !\n");
            return;
        }
        if (box_exists) widen_bounds(*vertex);
    }

    const std::int16_t color = color_of_index(index);
    for (std::uint32_t f = 0; f < face_count; ++f) {
        const StageFace& face = state.stage_faces[f];
        // A face may name only vertices of its own object; any other number
        // would reach a stale or missing vertex record.
        bool in_range = true;
        for (int k = 0; k < 4; ++k) {
            if (face.v[k] == 0 || face.v[k] > vertex_count) in_range = false;
        }
        if (!in_range) {
            if (trace) {
                msg_print("Faces : %d ( %d %d %d %d ) names a missing vertex ! Dropping Face !\n",
                          static_cast<int>(f + 1), face.v[0], face.v[1], face.v[2], face.v[3]);
            }
            continue;
        }
        Polygon* polygon = static_cast<Polygon*>(block_take_lasting(sizeof(Polygon), ""));
        if (polygon == nullptr) {
            state.build_failed = 1;
            return;
        }
        polygon->color = color;
        polygon->next = nullptr;
        polygon->depth = 0;
        for (int k = 0; k < 4; ++k)
            polygon->vertex[k] = state.vertex_table[face.v[k] - 1];
        if (box_exists && face_is_flat(*polygon)) {
            polygon->color = 0;
            if (trace) msg_print("Face is bad ! Disabeling Face !\n");
        }
        append_polygon(polygon);
        if (trace) {
            msg_print("Faces : %d ( ", static_cast<int>(f + 1));
            for (int k = 0; k < 4; ++k)
                msg_print("%d ", face.v[k]);
            msg_print(")\n");
        }
        ++state.polygon_count;
    }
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
