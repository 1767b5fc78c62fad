// The polygon model store: the display list, its bounds and its statistics.
//
// The display list is a singly linked list of Polygon records whose corners
// refer to shared vertex records. Model vertices of equal bit patterns may
// share one record across objects; the memory account counts a record per
// vertex all the same. It always begins with the six faces of the
// model's bounding box; the model's polygons follow from the seventh on, in
// the order the readers delivered them. Readers stage one object at a time in
// the staging area (vertices in stage_x/y/z, faces as four 1-based vertex
// numbers in stage_faces) and hand it to add_object.
//
// Reading the model: the polygons are numbered in list order, 0 to 5 the box
// (its bottom face first, its top face sixth), 6 on the model, up to
// polygon_count - 1. fetch_polygon_at and fetch_polygon_refs read one by its
// number; current_polygon is a cursor of such a number for fetch_polygon (the
// list has ended when it reaches polygon_count). Only this module knows how
// the list is held.
//
// Callers: the loader and readers (building), the ordering, the geometry,
// drawing and command modules (reading).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shell/memory.h"
#include "shell/types.h"

namespace vt {

struct File;

struct Polygon {
    Vec3* vertex[4] = {};     // corners; third == fourth makes a triangle
    std::int16_t color = 0;   // 1..14, 0 = disabled (kept and counted, never drawn)
    float depth = 0;          // sort key of the polygon sort
    Polygon* next = nullptr;  // next polygon of the list, null for the last
};

// What the memory account counts for one polygon of the list.
constexpr std::uint32_t polygon_record_bytes = sizeof(Polygon);

struct PolygonCopy {
    std::int16_t count = 0;  // 3 or 4; 0 for a disabled polygon
    std::int16_t color = 0;
    Vec3 corner[4];
};

// One staged face: four 1-based vertex numbers of the current object.
struct StageFace {
    std::uint16_t v[4];
};

constexpr std::uint32_t stage_capacity = 65535;

struct ModelState {
    Polygon* first_polygon = nullptr;
    Polygon* last_polygon = nullptr;
    std::int32_t current_polygon = 0;  // a polygon's number; polygon_count: past the end
    std::int32_t polygon_count = 0;
    // Three- and four-vertex polygons of the list, counted as they are appended.
    long triangle_count = 0;
    long quad_count = 0;
    Vec3 model_min;
    Vec3 model_max;
    Vec3 model_center;
    std::int16_t build_failed = 0;
    std::int16_t skip_progress_once = 1;
    File* model_file = nullptr;  // the file being read, for the percent counter
    // A load beside a model on screen: readers report nothing and end
    // nothing; a file they cannot read is marked refused instead.
    std::int16_t quiet_load = 0;
    std::int16_t load_refused = 0;
    // The file position the staged object was read up to, for a reader that
    // reads ahead of the objects it hands over; -1: model_file's position.
    std::int64_t stage_position = -1;
    // The staging area, taken by the loader for the time of a load.
    float* stage_x = nullptr;
    float* stage_y = nullptr;
    float* stage_z = nullptr;
    StageFace* stage_faces = nullptr;
    Vec3** vertex_table = nullptr;
};

// The one model of the run.
ModelState& model_state();

// A polygon's corners as the vertex records themselves: count 3 or 4
// whether disabled or not (color 0), corner[3] == corner[2] for a
// triangle. Faces that share a vertex give the same address for it, and the
// records of one model lie in arrays, so an address is also a key.
struct PolygonRefs {
    std::int16_t count = 0;
    std::int16_t color = 0;
    const Vec3* corner[4] = {};
};

// The polygon of number index (0 <= index < polygon_count). Safe to call
// from several threads at once while the list does not change.
void fetch_polygon_refs(std::int32_t index, PolygonRefs& out);

// Copies the polygon of number index: count 3 or 4 (0 when disabled), colour, corners.
void fetch_polygon_at(std::int32_t index, PolygonCopy& out);

// The same into separate fields, for buffers that begin like PolygonCopy.
void fetch_polygon_points_at(std::int32_t index, std::int16_t& count, std::int16_t& color,
                             Vec3* corner);

// fetch_polygon_at and fetch_polygon_points_at at current_polygon.
void fetch_polygon(PolygonCopy& out);
void fetch_polygon_points(std::int16_t& count, std::int16_t& color, Vec3* corner);

// Puts the list in a new order: the polygon at place k becomes the one that
// was at place number[k * stride], for k from 0 to polygon_count - 1 (a
// permutation that keeps the box's six in place).
void model_reorder(const std::uint32_t* number, std::size_t stride);

// Takes the staging area's five blocks, in the order of ModelState; false,
// with none of them held, when one is not granted.
bool model_stage_take();

// Gives back whatever the staging area holds.
void model_stage_give();

// Builds one object from the staging area: checks its vertices and faces,
// widens the bounds, appends one polygon per face.
void add_object(std::uint16_t vertex_count, std::uint16_t face_count, std::int16_t index);

// The six box polygons at the head of the list; bounds set to empty.
void add_bounding_box();

// Moves the box corners to the bounds and computes the centre.
void fit_bounding_box();

// The face counts and the bounds, then a pause of a second.
void print_model_statistics();

// A coordinate of plus or minus infinity or a quiet not-a-number pattern.
bool vertex_is_bad(float x, float y, float z);

// No triple of consecutive corners spans a plane.
bool face_is_flat(const Vec3* const corner[4]);

// Whether model vertices with the same bit pattern may share one record (on
// at start). For tests: off gives every vertex a record of its own.
void model_share_vertices(bool on);

// A piece of the model built on a worker: the staged objects of one file
// piece built as add_object builds them, from arena chunks of the piece's
// own and not yet counted, linked among themselves in order, with their
// bounds and counts. Its vertex records are shared within the piece only.
// The loading thread links finished pieces behind the list in file order.
// One per worker slot, kept from piece to piece (its room and tables grow once).
//
//   model_build_begin(builder);                   // on the worker, a new piece
//   model_build_object(builder, x, y, z, faces, vertices, faces, index);  // each object
//   if (model_build_fits(builder)) model_build_link(builder);   // on the loading thread
//   else { model_build_drop(builder); ...add_object every object... }
struct ModelShareSlot;

// Polygons linked in order, with their counts and the bounds of their vertices.
struct ModelPart {
    Polygon* first = nullptr;
    Polygon* last = nullptr;
    std::int32_t polygons = 0;
    long triangles = 0;
    long quads = 0;
    Vec3 low;
    Vec3 high;
};

struct ModelBuilder {
    // What the account counts for the records built, and what add_object
    // would have asked room for.
    std::uint64_t bytes = 0;
    std::uint64_t count = 0;
    std::uint64_t most_bytes = 0;
    std::uint64_t most_count = 0;
    ModelPart part;
    bool refused = false;  // the system gave no pages: the piece is built on the loading thread
    // Working room: the arena room left, the sharing table and the records
    // of the staged vertices.
    unsigned char* next = nullptr;
    unsigned char* end = nullptr;
    ModelShareSlot* table = nullptr;
    std::uint32_t oldest = 0;  // the first object of the piece
    std::uint32_t object = 0;
    std::vector<Vec3*> vertex_table;
};

// Whether pieces may be built on the workers: no -t trace, vertex sharing on.
bool model_builds_on_workers();

// Empties the builder for a new piece (on the worker).
void model_build_begin(ModelBuilder& builder);

// Builds one staged object of vertex_count vertices in x, y, z and
// face_count faces, as add_object would once its percent counter stepped.
void model_build_object(ModelBuilder& builder, const float* x, const float* y, const float* z,
                        const StageFace* faces, std::uint16_t vertex_count,
                        std::uint16_t face_count, std::int16_t index);

// On the loading thread: whether linking the piece now gives what
// add_object gives for each of its objects (all built, every record sure to
// be granted quietly, nothing traced, no build stopped before).
bool model_build_fits(const ModelBuilder& builder);

// Links the piece behind the list: counts its records, adds its counts and
// widens the bounds.
void model_build_link(ModelBuilder& builder);

// Lets go of a piece that will be built on the loading thread instead (the
// chunks taken so far join the model's).
void model_build_drop(ModelBuilder& builder);

// Gives back what the builder holds that is not the model's.
void model_builder_give(ModelBuilder& builder);

// Once a load's pieces are all committed or dropped: the builders' arena
// chunks all join the model's set, their room left going back to the system.
void model_build_end();

// The percent counter's step for one more object, as add_object steps it.
void model_object_progress();

// A model set apart while another is loaded: its state and its records.
struct ModelKeep {
    ModelState state;
    LastingSet records;
};

// Takes the current model out (its records stay held); the store is then
// empty, ready for a new load.
ModelKeep model_set_aside();

// Gives back the model loaded since and puts the kept one back.
void model_restore(ModelKeep& keep);

// Gives back every record of the kept model, so the account is as if it
// had never been loaded.
void model_give(ModelKeep& keep);

// Back to the state at program start (for tests). Does not free records.
void model_reset();

}  // namespace vt
