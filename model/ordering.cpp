// Sorting and scrambling the display list; orbit, right vector, plane solvers.
#include "model/ordering.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "geometry/view.h"
#include "model/store.h"
#include "shell/memory.h"

namespace vt {

namespace {

constexpr std::int32_t box_polygons = 6;
// The float nearest 1/32767: a random result times it stays below 1.
constexpr float random_scale = 3.0518509e-05f;

struct OrderingState {
    std::uint32_t seed = 1;
};

OrderingState state;

// The standard linear congruential source: 0 to 32767.
std::int32_t next_random() {
    state.seed = state.seed * 1103515245u + 12345u;
    return static_cast<std::int32_t>((state.seed >> 16) & 0x7FFF);
}

// One entry of the order table: a polygon's number and, for the sort, its
// key beside it, so that the sort compares neighbouring memory instead of
// chasing every polygon. The table is counted at the size of a key and a
// reference a polygon, as the memory account has always counted it.
struct OrderEntry {
    float key;
    std::uint32_t polygon;
};
constexpr std::size_t order_entry_bytes = 16;

// The order table of one reordering: every polygon of the list in list
// order, then an entry of no polygon that ends the relinked list.
struct OrderTable {
    OrderEntry* entry = nullptr;
    std::int32_t count = 0;
    std::uint32_t size = 0;
};

// Null entry when there is no model polygon or the table is refused.
OrderTable order_table_take() {
    OrderTable table;
    ModelState& model = model_state();
    const std::int32_t count = model.polygon_count;
    if (count <= box_polygons) return table;
    const std::uint64_t size = (static_cast<std::uint64_t>(count) + 1) * order_entry_bytes;
    if (size > UINT32_MAX) return table;
    table.size = static_cast<std::uint32_t>(size);
    table.entry = static_cast<OrderEntry*>(block_take(table.size, ""));
    if (table.entry == nullptr) return table;
    for (std::int32_t k = 0; k < count; ++k)
        table.entry[k] = OrderEntry{0, static_cast<std::uint32_t>(k)};
    table.count = count;
    return table;
}

// Puts the list in table order and gives the table back.
void order_table_give(OrderTable& table) {
    static_assert(sizeof(OrderEntry) % sizeof(std::uint32_t) == 0);
    if (table.count > 0)
        model_reorder(&table.entry[0].polygon, sizeof(OrderEntry) / sizeof(std::uint32_t));
    block_give(table.entry, table.size, "");
    table = OrderTable{};
}

// The distance of the polygon's corner average from the camera, in floats
// (a triangle's third corner counts twice).
float distance_from(const PolygonRefs& polygon, const Vec3& location) {
    const Vec3& a = *polygon.corner[0];
    const Vec3& b = *polygon.corner[1];
    const Vec3& c = *polygon.corner[2];
    const Vec3& d = *polygon.corner[3];
    const float sx = ((a.x + b.x) + c.x) + d.x;
    const float sy = ((a.y + b.y) + c.y) + d.y;
    const float sz = ((a.z + b.z) + c.z) + d.z;
    const float dx = sx * 0.25f - location.x;
    const float dy = sy * 0.25f - location.y;
    const float dz = sz * 0.25f - location.z;
    return static_cast<float>(std::sqrt(double(dx) * dx + double(dy) * dy + double(dz) * dz));
}

// A depth that is not a number sorts as the nearest, so that the order
// stays strict and weak whatever the coordinates.
float sort_key(float depth) {
    return std::isnan(depth) ? -std::numeric_limits<float>::infinity() : depth;
}

bool farther(const OrderEntry& a, const OrderEntry& b) {
    return a.key > b.key;
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return Vec3{static_cast<float>(double(a.y) * b.z - double(a.z) * b.y),
                static_cast<float>(double(a.z) * b.x - double(a.x) * b.z),
                static_cast<float>(double(a.x) * b.y - double(a.y) * b.x)};
}

double dot_location(const Vec3& n) {
    const Vec3& l = camera().location;
    return double(n.x) * l.x + double(n.y) * l.y + double(n.z) * l.z;
}

// The coordinate becomes value, unless the divisor is 0 or the value is not finite.
void solve_into(float& coordinate, double numerator, float divisor) {
    if (divisor == 0) return;
    const float value = static_cast<float>(numerator / divisor);
    if (std::isfinite(value)) coordinate = value;
}

}  // namespace

void ordering_reset() {
    state = OrderingState{};
}

void scramble_polygons() {
    OrderTable table = order_table_take();
    if (table.entry == nullptr) return;
    OrderEntry* entry = table.entry;
    const std::int32_t count = table.count;
    for (std::int32_t j = box_polygons; j < count; ++j) {
        const float r = static_cast<float>(next_random()) * random_scale;
        std::int32_t i = static_cast<std::int32_t>(double(r) * double(count - 1));
        i = std::clamp(i, box_polygons, count - 1);
        std::swap(entry[j], entry[i]);
    }
    order_table_give(table);
}

void sort_polygons() {
    OrderTable table = order_table_take();
    if (table.entry == nullptr) return;
    const Vec3 location = camera().location;
    OrderEntry* const first = table.entry + box_polygons;
    OrderEntry* const last = table.entry + std::max(table.count, box_polygons);
    PolygonRefs polygon;
    for (OrderEntry* e = first; e < last; ++e) {
        fetch_polygon_refs(static_cast<std::int32_t>(e->polygon), polygon);
        e->key = sort_key(distance_from(polygon, location));
    }
    std::sort(first, last, farther);
    order_table_give(table);
}

void orbit_about_center(Vec3& point) {
    const Vec3& center = model_state().model_center;
    Vec3 d{point.x - center.x, point.y - center.y, point.z - center.z};
    const float r =
        static_cast<float>(std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z));
    if (!(r > 0) || !std::isfinite(r)) return;
    const double inverse = 1.0f / r;
    d = Vec3{static_cast<float>(d.x * inverse), static_cast<float>(d.y * inverse),
             static_cast<float>(d.z * inverse)};
    rotation_apply(d);
    // The rotation may change the length; a matrix that leaves no direction moves nothing.
    if (!view_unit(d)) return;
    point = Vec3{static_cast<float>(center.x + double(r) * d.x),
                 static_cast<float>(center.y + double(r) * d.y),
                 static_cast<float>(center.z + double(r) * d.z)};
}

void camera_right(Vec3& out) {
    const Camera& cam = camera();
    Vec3 forward{cam.target.x - cam.location.x, cam.target.y - cam.location.y,
                 cam.target.z - cam.location.z};
    if (!view_unit(forward)) forward = Vec3{0, 0, -1};
    out = cross(forward, cam.up);
    if (!view_unit(out)) {
        out = cross(forward, view_upright(forward));
        view_unit(out);
    }
}

void plane_solve_x(const Vec3& n, Vec3& q) {
    solve_into(q.x, dot_location(n) - (double(n.y) * q.y + double(n.z) * q.z), n.x);
}

void plane_solve_y(const Vec3& n, Vec3& q) {
    solve_into(q.y, dot_location(n) - (double(n.z) * q.z + double(n.x) * q.x), n.y);
}

void plane_solve_z(const Vec3& n, Vec3& q) {
    solve_into(q.z, dot_location(n) - (double(n.y) * q.y + double(n.x) * q.x), n.z);
}

}  // namespace vt
