// The 3DS reader: the triangle meshes of a file in the 3DS chunk format.
//
// read_3ds (declared in model/readers.h) walks the chunk tree from the main
// chunk 0x4D4D through the editor data 0x3D3D and the named objects 0x4000
// down to the triangle meshes 0x4100, and hands each mesh, with its vertex
// list 0x4110 and face list 0x4120, to add_object as one object. Every other
// chunk is skipped whole. All fields are little-endian.
//
// A damaged file is read as far as it is sound: a chunk that does not fit
// inside its parent (or the file) ends the walk of its level, and a list
// whose count promises more entries than its chunk holds is cut to the
// entries present.
//
// The chunk tree is walked first, its heads only; the meshes' lists are then
// read on every core and handed over in the file's order, with the blocks
// each mesh and list takes, so the result is the same on any thread count.
//
// State: mesh_number, the object index of the next mesh (1 at program start,
// one more per mesh, so meshes get consecutive colours; past 32767 it steps
// back to 16, which keeps the colour order). Reads and writes the staging
// area of the model store; takes and gives back one block per mesh and per list.
//
// Callers: load_model (with the file open in binary mode; the loader closes it); tests.
#pragma once

#include <cstdint>

namespace vt {

// The object index the next mesh gets.
std::int16_t read_3ds_mesh_number();

// Back to the state at program start (for tests).
void read_3ds_reset();

}  // namespace vt
