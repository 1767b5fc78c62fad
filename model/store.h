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
// Reading the model: set current_polygon to first_polygon (the box) or six
// links further (the model), fetch_polygon, advance through next until null.
//
// Callers: the loader and readers (building), the ordering, the geometry,
// drawing and command modules (reading).
#pragma once

#include <cstdint>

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
    Polygon* current_polygon = nullptr;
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

// Copies the polygon at current_polygon: count 3 or 4 (0 when disabled), colour, corners.
void fetch_polygon(PolygonCopy& out);

// The same into separate fields, for buffers that begin like PolygonCopy.
void fetch_polygon_points(std::int16_t& count, std::int16_t& color, Vec3* corner);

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
bool face_is_flat(const Polygon& polygon);

// Whether model vertices with the same bit pattern may share one record (on
// at start). For tests: off gives every vertex a record of its own.
void model_share_vertices(bool on);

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
