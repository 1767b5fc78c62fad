// The corner normals: faces grouped per vertex by the crease angle.
#include "display/normals.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "model/parallel.h"
#include "shell/memory.h"

namespace vt {

namespace {

// A vertex's entry in the table: its key (0: the slot is free) and its
// groups, groups[first] to groups[first + count - 1].
struct VertexSlot {
    VertexKey key = 0;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// Faces of one vertex linked by bends below the crease.
struct Group {
    Vec3 normal;  // unit, the area-weighted sum of the group's faces
};

// What tells one model from the next.
struct ModelMark {
    const Vec3* vertex = nullptr;  // the list's vertex array, which a sort leaves in place
    std::uint32_t vertices = 0;
    std::int32_t polygons = 0;
    long triangles = 0;
    long quads = 0;
    Vec3 low;
    Vec3 high;
};

bool same_mark(const ModelMark& a, const ModelMark& b) {
    return a.vertex == b.vertex && a.vertices == b.vertices && a.polygons == b.polygons &&
           a.triangles == b.triangles && a.quads == b.quads && a.low.x == b.low.x &&
           a.low.y == b.low.y && a.low.z == b.low.z && a.high.x == b.high.x &&
           a.high.y == b.high.y && a.high.z == b.high.z;
}

struct NormalsState {
    bool prepared = false;
    ModelMark mark;
    VertexSlot* slots = nullptr;
    std::uint32_t slot_capacity = 0;  // a power of two
    Group* groups = nullptr;
    std::uint32_t group_count = 0;
    std::uint16_t colors = 0;
};

NormalsState state;

const float crease_cosine = std::cos(normals_crease_degrees * 3.14159265358979f / 180.0f);

constexpr std::uint32_t no_vertex = 0xFFFFFFFFu;
constexpr int box_polygons = 6;
constexpr std::uint32_t group_most = 64;  // faces of a vertex that are grouped

// The slot where a key's search starts: the key's bits well mixed, since
// runs of neighbouring records would otherwise fill long runs of slots.
std::uint32_t slot_start(VertexKey key, std::uint32_t capacity) {
    std::uint64_t h = static_cast<std::uint64_t>(key);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<std::uint32_t>(h) & (capacity - 1);
}

// The slot of the key, or the free slot where it goes.
VertexSlot& slot_find(VertexSlot* slots, std::uint32_t capacity, VertexKey key) {
    std::uint32_t i = slot_start(key, capacity);
    while (slots[i].key != 0 && slots[i].key != key)
        i = (i + 1) & (capacity - 1);
    return slots[i];
}

// A block from the account, or null; sizes beyond its reach are refused.
template <typename T>
T* take(std::uint64_t count, const char* tag) {
    const std::uint64_t bytes = count * sizeof(T);
    if (count == 0 || bytes > 0xFFFFFFF0u) return nullptr;
    return static_cast<T*>(block_take(static_cast<std::uint32_t>(bytes), tag));
}

template <typename T>
void give(T*& block, std::uint64_t count, const char* tag) {
    if (block != nullptr) block_give(block, static_cast<std::uint32_t>(count * sizeof(T)), tag);
    block = nullptr;
}

const char* const slots_tag = "Normals";
const char* const groups_tag = "Normal groups";
const char* const work_tag = "Normals work";

void release() {
    give(state.slots, state.slot_capacity, slots_tag);
    give(state.groups, state.group_count, groups_tag);
    state.slot_capacity = 0;
    state.group_count = 0;
}

ModelMark mark_of_model() {
    const ModelState& m = model_state();
    return ModelMark{m.list.vertex, m.list.vertices, m.polygon_count, m.triangle_count,
                     m.quad_count,  m.model_min,     m.model_max};
}

// One face as the grouping sees it.
struct Face {
    Vec3 unit;
    float area2 = 0;  // 0: no area, the face takes part in no group
};

// A face in a vertex's list: its number and a copy of it, so that the
// grouping reads each vertex's faces in one run.
struct Incident {
    std::uint32_t number = 0;
    Face face;
};

// The working blocks of one build. A vertex is known by its slot in the
// table: the per-vertex arrays run over every slot.
struct Work {
    std::uint64_t faces = 0;
    std::uint64_t vertices = 0;            // the table's capacity
    Face* face = nullptr;                  // per face
    std::uint32_t* corner = nullptr;       // 4 per face: vertex slots, no_vertex for none
    std::uint32_t* incident_at = nullptr;  // per vertex + 1: where its faces begin
    Incident* incident = nullptr;          // faces by vertex, each vertex's in face order
    std::uint32_t* group_at = nullptr;     // per vertex + 1: where its groups begin
    std::uint64_t incident_count = 0;
    std::atomic<std::uint64_t> filled{0};  // slots taken
    std::atomic<bool> overflow{false};     // the table ran too full

    void give_all() {
        give(face, faces, work_tag);
        give(corner, faces * 4, work_tag);
        give(incident_at, vertices + 1, work_tag);
        give(incident, incident_count, work_tag);
        give(group_at, vertices + 1, work_tag);
    }
};

// Faces, or vertices, a piece of the parallel work covers.
constexpr std::uint64_t piece_size = 1u << 14;
constexpr std::size_t piece_slots = 64;

// Runs work(first, end) over [0, count) in pieces spread over the cores;
// each piece's work must touch only what is its own, or go through atomics.
template <typename F>
void in_pieces(std::uint64_t count, const F& work) {
    const std::uint64_t pieces = (count + piece_size - 1) / piece_size;
    parallel_pieces(
        pieces, piece_slots,
        [&](std::size_t piece, std::size_t) {
            const std::uint64_t first = piece * piece_size;
            work(first, std::min(count, first + piece_size));
        },
        [](std::size_t, std::size_t) {});
}

// The slot of the key, taken for it when it is new; no_vertex when the
// table is full. Safe from several threads at once.
std::uint32_t slot_insert(Work& w, VertexKey key) {
    const auto capacity = static_cast<std::uint32_t>(w.vertices);
    std::uint32_t i = slot_start(key, capacity);
    for (std::uint32_t probes = 0; probes < capacity; ++probes) {
        std::atomic_ref<VertexKey> held(state.slots[i].key);
        VertexKey seen = held.load(std::memory_order_relaxed);
        if (seen == 0 && held.compare_exchange_strong(seen, key, std::memory_order_relaxed)) {
            if (w.filled.fetch_add(1, std::memory_order_relaxed) * 4 >= std::uint64_t{capacity} * 3)
                w.overflow.store(true, std::memory_order_relaxed);
            return i;
        }
        if (seen == key) return i;
        i = (i + 1) & (capacity - 1);
    }
    w.overflow.store(true, std::memory_order_relaxed);
    return no_vertex;
}

// Every face's normal, and the slot of every vertex it names (a vertex
// named twice by one face counts once).
void fill_table(Work& w) {
    in_pieces(w.faces, [&](std::uint64_t first, std::uint64_t end) {
        for (std::uint64_t i = first; i < end; ++i) {
            PolygonRefs p;
            fetch_polygon_refs(static_cast<std::int32_t>(box_polygons + i), p);
            const int count = p.count;
            Face& face = w.face[i];
            Vec3 corners[4];
            for (int k = 0; k < count; ++k)
                corners[k] = *p.corner[k];
            if (p.color == 0 || !normals_face(count, corners, face.unit, face.area2)) {
                face.area2 = 0;  // a disabled polygon takes part in nothing
                for (int k = 0; k < 4; ++k)
                    w.corner[i * 4 + k] = no_vertex;
                continue;
            }
            for (int k = 0; k < 4; ++k) {
                std::uint32_t& slot = w.corner[i * 4 + k];
                slot = no_vertex;
                if (k >= count) continue;
                const VertexKey key = normals_vertex_key(p, k);
                bool repeated = false;
                for (int j = 0; j < k; ++j)
                    repeated = repeated || normals_vertex_key(p, j) == key;
                if (!repeated) slot = slot_insert(w, key);
            }
        }
    });
}

// Every vertex's faces, in face order.
bool list_incident(Work& w) {
    w.incident_at = take<std::uint32_t>(w.vertices + 1, work_tag);
    w.group_at = take<std::uint32_t>(w.vertices + 1, work_tag);
    if (w.incident_at == nullptr || w.group_at == nullptr) return false;
    std::memset(w.incident_at, 0, (w.vertices + 1) * sizeof(std::uint32_t));
    in_pieces(w.faces, [&](std::uint64_t first, std::uint64_t end) {
        for (std::uint64_t f = first; f < end; ++f) {
            if (w.face[f].area2 == 0) continue;
            for (int k = 0; k < 4; ++k) {
                const std::uint32_t v = w.corner[f * 4 + k];
                if (v != no_vertex)
                    std::atomic_ref<std::uint32_t>(w.incident_at[v + 1])
                        .fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    std::uint64_t total = 0;
    for (std::uint64_t v = 1; v <= w.vertices; ++v) {
        total += w.incident_at[v];
        if (total >= no_vertex) return false;
        w.incident_at[v] = static_cast<std::uint32_t>(total);
    }
    w.incident_count = total;
    if (total == 0) return true;
    w.incident = take<Incident>(total, work_tag);
    if (w.incident == nullptr) return false;
    // Filled through cursors (in group_at, free until the groups are
    // counted), in whatever order the threads come; each list sorted after.
    std::memcpy(w.group_at, w.incident_at, (w.vertices + 1) * sizeof(std::uint32_t));
    in_pieces(w.faces, [&](std::uint64_t first, std::uint64_t end) {
        for (std::uint64_t f = first; f < end; ++f) {
            if (w.face[f].area2 == 0) continue;
            for (int k = 0; k < 4; ++k) {
                const std::uint32_t v = w.corner[f * 4 + k];
                if (v == no_vertex) continue;
                const std::uint32_t at = std::atomic_ref<std::uint32_t>(w.group_at[v])
                                             .fetch_add(1, std::memory_order_relaxed);
                w.incident[at] = Incident{static_cast<std::uint32_t>(f), w.face[f]};
            }
        }
    });
    in_pieces(w.vertices, [&](std::uint64_t first, std::uint64_t end) {
        for (std::uint64_t v = first; v < end; ++v)
            std::sort(w.incident + w.incident_at[v], w.incident + w.incident_at[v + 1],
                      [](const Incident& a, const Incident& b) { return a.number < b.number; });
    });
    return true;
}

float dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The groups of vertex v into out (room for its faces), their number
// returned; with out null only counted. A group is a set of the vertex's
// faces linked by bends below the crease, face to face, whichever face
// comes first: the faces around a vertex of a round surface all bend a
// little from each other and form one group, the three sides at a box's
// corner three. Its normal is the sum of its faces' normals by area, each
// turned to agree with the sum so far.
std::uint32_t group_vertex(const Work& w, std::uint64_t v, Group* out) {
    const std::uint32_t begin = w.incident_at[v];
    const std::uint32_t faces = w.incident_at[v + 1] - begin;
    std::uint8_t root[group_most];
    for (std::uint32_t i = 0; i < faces; ++i) {
        root[i] = static_cast<std::uint8_t>(i);
        const Vec3& u = w.incident[begin + i].face.unit;
        for (std::uint32_t j = 0; j < i; ++j) {
            if (std::fabs(dot(w.incident[begin + j].face.unit, u)) < crease_cosine) continue;
            // Joins j's group: every face of the later root moves to the earlier.
            std::uint8_t a = root[i], b = root[j];
            if (a == b) continue;
            if (a < b) std::swap(a, b);
            for (std::uint32_t k = 0; k <= i; ++k)
                if (root[k] == a) root[k] = b;
        }
    }
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < faces; ++i) {
        if (root[i] != i) continue;
        if (out != nullptr) {
            Vec3 sum{0, 0, 0};
            for (std::uint32_t k = i; k < faces; ++k) {
                if (root[k] != i) continue;
                const Face& face = w.incident[begin + k].face;
                const float weight = dot(sum, face.unit) < 0 ? -face.area2 : face.area2;
                sum.x += weight * face.unit.x;
                sum.y += weight * face.unit.y;
                sum.z += weight * face.unit.z;
            }
            const float length = std::sqrt(dot(sum, sum));
            Group& g = out[count];
            if (length > 0 && std::isfinite(length)) {
                g.normal = Vec3{sum.x / length, sum.y / length, sum.z / length};
            } else {
                g.normal = w.incident[begin + i].face.unit;
            }
        }
        ++count;
    }
    return count;
}

bool make_groups(Work& w) {
    // Counted first, so that the groups take one block of their size.
    w.group_at[0] = 0;
    in_pieces(w.vertices, [&](std::uint64_t first, std::uint64_t end) {
        for (std::uint64_t v = first; v < end; ++v) {
            const std::uint32_t faces = w.incident_at[v + 1] - w.incident_at[v];
            // A vertex of more than group_most faces is no surface: its faces are lit flat.
            w.group_at[v + 1] = faces <= group_most ? group_vertex(w, v, nullptr) : 0;
        }
    });
    std::uint64_t total = 0;
    for (std::uint64_t v = 1; v <= w.vertices; ++v) {
        total += w.group_at[v];
        if (total >= no_vertex) return false;
        w.group_at[v] = static_cast<std::uint32_t>(total);
    }
    if (total == 0) return true;
    state.groups = take<Group>(total, groups_tag);
    if (state.groups == nullptr) return false;
    state.group_count = static_cast<std::uint32_t>(total);
    in_pieces(w.vertices, [&](std::uint64_t first, std::uint64_t end) {
        for (std::uint64_t v = first; v < end; ++v) {
            VertexSlot& slot = state.slots[v];
            slot.first = w.group_at[v];
            slot.count = w.group_at[v + 1] - w.group_at[v];
            if (slot.count > 0) group_vertex(w, v, state.groups + slot.first);
        }
    });
    return true;
}

// The table for the faces: twice as many slots as faces, so that a mesh
// (about half a vertex a triangle, one a quadrilateral) fills it by half at
// most; four times as many again when the faces name more vertices.
bool make_table(Work& w, std::uint64_t slots_per_face) {
    std::uint64_t capacity = 1024;
    while (capacity < w.faces * slots_per_face)
        capacity *= 2;
    if (capacity > 0x80000000u) return false;
    state.slots = take<VertexSlot>(capacity, slots_tag);
    if (state.slots == nullptr) return false;
    state.slot_capacity = static_cast<std::uint32_t>(capacity);
    std::memset(static_cast<void*>(state.slots), 0, capacity * sizeof(VertexSlot));
    w.vertices = capacity;
    w.filled.store(0, std::memory_order_relaxed);
    w.overflow.store(false, std::memory_order_relaxed);
    fill_table(w);
    return !w.overflow.load(std::memory_order_relaxed);
}

bool build_groups(Work& w) {
    w.face = take<Face>(w.faces, work_tag);
    w.corner = take<std::uint32_t>(w.faces * 4, work_tag);
    if (w.face == nullptr || w.corner == nullptr) return false;
    if (!make_table(w, 2)) {
        give(state.slots, state.slot_capacity, slots_tag);
        state.slot_capacity = 0;
        if (!make_table(w, 8)) return false;
    }
    if (!list_incident(w)) return false;
    // The lists hold copies of the faces: the faces and corners go.
    give(w.face, w.faces, work_tag);
    give(w.corner, w.faces * 4, work_tag);
    return make_groups(w);
}

void build() {
    release();
    state.colors = 0;
    Work w;
    // Face i is the model's polygon i, the box's six before them.
    const std::int32_t count = model_state().polygon_count;
    bool any = false;
    for (std::int32_t index = box_polygons; index < count; ++index) {
        PolygonRefs p;
        fetch_polygon_refs(index, p);
        if (p.color == 0) continue;
        any = true;
        state.colors |= static_cast<std::uint16_t>(1u << (p.color & 15));
    }
    if (!any) return;
    w.faces = static_cast<std::uint64_t>(count - box_polygons);
    if (w.faces == 0) return;
    const bool made = build_groups(w);
    w.give_all();
    if (!made) release();  // every face lit flat
}

}  // namespace

VertexKey normals_vertex_key(const PolygonRefs& polygon, int corner) {
    return reinterpret_cast<VertexKey>(polygon.corner[corner]);
}

bool normals_face(int count, const Vec3* corners, Vec3& unit, float& area2) {
    if (count < 3) return false;
    const Vec3& o = corners[0];
    float nx = 0, ny = 0, nz = 0;
    for (int i = 0; i < count; ++i) {
        const Vec3& p = corners[i];
        const Vec3& q = corners[i + 1 < count ? i + 1 : 0];
        const float px = p.x - o.x, py = p.y - o.y, pz = p.z - o.z;
        const float qx = q.x - o.x, qy = q.y - o.y, qz = q.z - o.z;
        nx += (py - qy) * (pz + qz);
        ny += (pz - qz) * (px + qx);
        nz += (px - qx) * (py + qy);
    }
    const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(length > 0) || !std::isfinite(length)) return false;
    unit = Vec3{nx / length, ny / length, nz / length};
    area2 = length;
    return true;
}

void normals_prepare() {
    const ModelMark mark = mark_of_model();
    if (state.prepared && same_mark(mark, state.mark)) return;
    build();
    state.prepared = true;
    state.mark = mark;
}

bool normals_corner(VertexKey vertex, const Vec3& face_unit, Vec3& normal) {
    if (state.slots == nullptr || state.groups == nullptr) return false;
    const VertexSlot& slot = slot_find(state.slots, state.slot_capacity, vertex);
    if (slot.key == 0) return false;
    // The group nearest the face is its own (groups lie a crease apart).
    float best = crease_cosine;
    bool found = false;
    for (std::uint32_t g = slot.first; g < slot.first + slot.count; ++g) {
        const float d = std::fabs(dot(state.groups[g].normal, face_unit));
        if (d >= best) {
            best = d;
            normal = state.groups[g].normal;
            found = true;
        }
    }
    return found;
}

std::uint16_t normals_colors() {
    return state.colors;
}

std::size_t normals_bytes() {
    return std::size_t{state.slot_capacity} * sizeof(VertexSlot) +
           std::size_t{state.group_count} * sizeof(Group);
}

void normals_reset() {
    release();
    state = NormalsState{};
}

}  // namespace vt
