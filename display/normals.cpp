// The corner normals: faces grouped per vertex by the crease angle.
#include "display/normals.h"

#include <cmath>
#include <cstring>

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
    const Polygon* first = nullptr;
    const Polygon* last = nullptr;
    std::int32_t polygons = 0;
    long triangles = 0;
    long quads = 0;
    Vec3 low;
    Vec3 high;
};

bool same_mark(const ModelMark& a, const ModelMark& b) {
    return a.first == b.first && a.last == b.last && a.polygons == b.polygons &&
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

// The slot where a key's search starts. Records of one array get
// neighbouring slots (the table is read in runs while a mesh is drawn);
// runs of different arrays are spread.
std::uint32_t slot_start(VertexKey key, std::uint32_t capacity) {
    std::uint64_t h = static_cast<std::uint64_t>(key) / sizeof(Vec3);
    h ^= (h >> 16) * 0x9E3779B97F4A7C15ull;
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

const char* const slots_tag = "{Normals}";
const char* const groups_tag = "{Normal groups}";
const char* const work_tag = "{Normals work}";

void release() {
    give(state.slots, state.slot_capacity, slots_tag);
    give(state.groups, state.group_count, groups_tag);
    state.slot_capacity = 0;
    state.group_count = 0;
}

ModelMark mark_of_model() {
    const ModelState& m = model_state();
    return ModelMark{m.first_polygon, m.last_polygon, m.polygon_count, m.triangle_count,
                     m.quad_count,    m.model_min,    m.model_max};
}

const Polygon* first_model_polygon() {
    const Polygon* p = model_state().first_polygon;
    for (int i = 0; i < box_polygons && p != nullptr; ++i)
        p = p->next;
    return p;
}

int corner_count(const Polygon& p) {
    return p.vertex[2] == p.vertex[3] ? 3 : 4;
}

// One face as the grouping sees it.
struct Face {
    Vec3 unit;
    float area2 = 0;  // 0: no area, the face takes part in no group
};

// The working blocks of one build.
struct Work {
    std::uint64_t faces = 0;
    std::uint64_t vertices = 0;
    Face* face = nullptr;                  // per face
    std::uint32_t* corner = nullptr;       // 4 per face: vertex numbers, no_vertex for none
    std::uint32_t* incident_at = nullptr;  // per vertex + 1: where its faces begin
    std::uint32_t* incident = nullptr;     // faces by vertex, each vertex's in face order
    std::uint32_t* group_at = nullptr;     // per vertex + 1: where its groups begin
    std::uint64_t incident_count = 0;

    void give_all() {
        give(face, faces, work_tag);
        give(corner, faces * 4, work_tag);
        give(incident_at, vertices + 1, work_tag);
        give(incident, incident_count, work_tag);
        give(group_at, vertices + 1, work_tag);
    }
};

// Doubles the table, keeping its keys and their numbers.
bool table_grow() {
    const std::uint64_t capacity = std::uint64_t{state.slot_capacity} * 2;
    if (capacity > 0x80000000u) return false;
    VertexSlot* slots = take<VertexSlot>(capacity, slots_tag);
    if (slots == nullptr) return false;
    std::memset(static_cast<void*>(slots), 0, capacity * sizeof(VertexSlot));
    for (std::uint32_t i = 0; i < state.slot_capacity; ++i)
        if (state.slots[i].key != 0)
            slot_find(slots, static_cast<std::uint32_t>(capacity), state.slots[i].key) =
                state.slots[i];
    give(state.slots, state.slot_capacity, slots_tag);
    state.slots = slots;
    state.slot_capacity = static_cast<std::uint32_t>(capacity);
    return true;
}

// Numbers every vertex the faces name, in the order first named.
bool number_vertices(Work& w) {
    std::uint64_t capacity = 1024;
    while (capacity < w.faces)
        capacity *= 2;
    if (capacity > 0x80000000u) return false;
    state.slots = take<VertexSlot>(capacity, slots_tag);
    if (state.slots == nullptr) return false;
    state.slot_capacity = static_cast<std::uint32_t>(capacity);
    std::memset(static_cast<void*>(state.slots), 0, capacity * sizeof(VertexSlot));
    std::uint64_t i = 0;
    for (const Polygon* p = first_model_polygon(); p != nullptr; p = p->next) {
        if (p->color == 0) continue;
        const int count = corner_count(*p);
        Vec3 corners[4];
        for (int k = 0; k < count; ++k)
            corners[k] = *p->vertex[k];
        Face& face = w.face[i];
        if (!normals_face(count, corners, face.unit, face.area2)) face.area2 = 0;
        for (int k = 0; k < 4; ++k) {
            std::uint32_t& number = w.corner[i * 4 + k];
            number = no_vertex;
            if (k >= count) continue;
            const VertexKey key = normals_vertex_key(*p, k);
            bool repeated = false;  // a vertex named twice by one face counts once
            for (int j = 0; j < k; ++j)
                repeated = repeated || normals_vertex_key(*p, j) == key;
            if (repeated) continue;
            VertexSlot* slot = &slot_find(state.slots, state.slot_capacity, key);
            if (slot->key == 0) {
                if ((w.vertices + 1) * 2 > state.slot_capacity) {
                    if (!table_grow()) return false;
                    slot = &slot_find(state.slots, state.slot_capacity, key);
                }
                slot->key = key;
                slot->first = static_cast<std::uint32_t>(w.vertices++);
                if (w.vertices >= no_vertex) return false;
            }
            number = slot->first;
        }
        ++i;
    }
    return true;
}

// Every vertex's faces, in face order.
bool list_incident(Work& w) {
    w.incident_at = take<std::uint32_t>(w.vertices + 1, work_tag);
    if (w.incident_at == nullptr) return false;
    std::memset(w.incident_at, 0, (w.vertices + 1) * sizeof(std::uint32_t));
    for (std::uint64_t f = 0; f < w.faces; ++f) {
        if (w.face[f].area2 == 0) continue;
        for (int k = 0; k < 4; ++k)
            if (w.corner[f * 4 + k] != no_vertex) ++w.incident_at[w.corner[f * 4 + k] + 1];
    }
    std::uint64_t total = 0;
    for (std::uint64_t v = 1; v <= w.vertices; ++v) {
        total += w.incident_at[v];
        if (total >= no_vertex) return false;
        w.incident_at[v] = static_cast<std::uint32_t>(total);
    }
    w.incident_count = total;
    if (total == 0) return true;
    w.incident = take<std::uint32_t>(total, work_tag);
    if (w.incident == nullptr) return false;
    // Filled through the starts, which move on to the next vertex's start;
    // moved back after.
    for (std::uint64_t f = 0; f < w.faces; ++f) {
        if (w.face[f].area2 == 0) continue;
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t v = w.corner[f * 4 + k];
            if (v != no_vertex) w.incident[w.incident_at[v]++] = static_cast<std::uint32_t>(f);
        }
    }
    for (std::uint64_t v = w.vertices; v > 0; --v)
        w.incident_at[v] = w.incident_at[v - 1];
    w.incident_at[0] = 0;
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
        const Vec3& u = w.face[w.incident[begin + i]].unit;
        for (std::uint32_t j = 0; j < i; ++j) {
            if (std::fabs(dot(w.face[w.incident[begin + j]].unit, u)) < crease_cosine) continue;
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
                const Face& face = w.face[w.incident[begin + k]];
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
                g.normal = w.face[w.incident[begin + i]].unit;
            }
        }
        ++count;
    }
    return count;
}

bool make_groups(Work& w) {
    w.group_at = take<std::uint32_t>(w.vertices + 1, work_tag);
    if (w.group_at == nullptr) return false;
    // Counted first, so that the groups take one block of their size.
    std::uint64_t total = 0;
    w.group_at[0] = 0;
    for (std::uint64_t v = 0; v < w.vertices; ++v) {
        const std::uint32_t faces = w.incident_at[v + 1] - w.incident_at[v];
        // A vertex of more than 64 faces is no surface: its faces are lit flat.
        const std::uint32_t count = faces <= group_most ? group_vertex(w, v, nullptr) : 0;
        total += count;
        if (total >= no_vertex) return false;
        w.group_at[v + 1] = static_cast<std::uint32_t>(total);
    }
    if (total == 0) return true;
    state.groups = take<Group>(total, groups_tag);
    if (state.groups == nullptr) return false;
    state.group_count = static_cast<std::uint32_t>(total);
    for (std::uint64_t v = 0; v < w.vertices; ++v) {
        if (w.group_at[v + 1] > w.group_at[v]) group_vertex(w, v, state.groups + w.group_at[v]);
    }
    for (std::uint32_t i = 0; i < state.slot_capacity; ++i) {
        VertexSlot& slot = state.slots[i];
        if (slot.key == 0) continue;
        const std::uint32_t v = slot.first;
        slot.first = w.group_at[v];
        slot.count = w.group_at[v + 1] - w.group_at[v];
    }
    return true;
}

void build() {
    release();
    state.colors = 0;
    Work w;
    for (const Polygon* p = first_model_polygon(); p != nullptr; p = p->next) {
        if (p->color == 0) continue;
        ++w.faces;
        if (p->color > 0 && p->color < 16)
            state.colors |= static_cast<std::uint16_t>(1u << p->color);
    }
    if (w.faces == 0) return;
    w.face = take<Face>(w.faces, work_tag);
    w.corner = take<std::uint32_t>(w.faces * 4, work_tag);
    const bool made = w.face != nullptr && w.corner != nullptr && number_vertices(w) &&
                      list_incident(w) && make_groups(w);
    w.give_all();
    if (!made) release();  // every face lit flat
}

}  // namespace

VertexKey normals_vertex_key(const Polygon& polygon, int corner) {
    return reinterpret_cast<VertexKey>(polygon.vertex[corner]);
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
