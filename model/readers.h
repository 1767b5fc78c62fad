// The model file readers and the loader that picks one.
//
// Every reader reads its open file from the start to the end, hands each
// object to add_object (model/store.h) through the staging area, and leaves
// closing the file to the loader. Each reads from a File, so it can be fed
// from bytes in memory.
//
// Callers: load_model (the entry point calls it once); tests.
#pragma once

#include <string>

namespace vt {

struct File;

// Reads the model named by the path (lengthened by ".vol" when it names no
// known format), prints the loading line and statistics. Returns only with a
// model of at least one polygon; every failure is fatal.
void load_model(std::string& model_path);

// load_unknown_kind: the name names no format, no file of it with ".vol"
// appended exists, and a file of the name itself does.
enum LoadOutcome { load_done, load_no_memory, load_not_found, load_no_polygons, load_unknown_kind };

// The same load without ending the program: the outcome instead of an error.
// Quiet: no console text (no loading line, percent counter, statistics or
// pause), for a model loaded again while the picture is up; a quiet load cut
// short by the memory limit is refused as load_no_memory.
LoadOutcome load_model_file(std::string& model_path, bool quiet);

// Whether the loader reads a file of that name (it names one of the formats'
// extensions, in any case).
bool model_name_readable(const std::string& name);

void read_raw(File* file);
void read_pol(File* file);
void read_vol(File* file);
void read_zdf(File* file);
void read_ac(File* file);
void read_ray(File* file);
void read_3ds(File* file);
void read_stl(File* file);
void read_obj(File* file);
void read_ply(File* file);
void read_3mf(File* file);
// A 3MF package's root model part alone: the file is that part's XML (for fuzzing).
void read_3mf_model(File* file);
void read_gltf(File* file);  // .gltf and .glb alike

// The path of the model file being read (empty outside a load): a glTF
// file's buffers lie beside it.
const std::string& model_reading_path();

// Back to the state at program start of the STL, OBJ, PLY and 3MF readers (for tests).
void mesh_readers_reset();

// Back to the state at program start of the glTF reader (for tests).
void read_gltf_reset();

}  // namespace vt
