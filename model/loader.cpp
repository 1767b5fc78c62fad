// The model loader: the staging area, the choice of reader, the statistics.
#include <cstring>
#include <string>

#include "model/fields.h"
#include "model/readers.h"
#include "model/readers_local.h"
#include "model/store.h"
#include "platform/file.h"
#include "shell/entry.h"
#include "shell/memory.h"
#include "shell/messages.h"

namespace vt {

namespace {

using Reader = void (*)(File*);

struct Format {
    const char* extension;
    Reader reader;
    const char* mode;
};

// The reader of a path is the first whose extension the path contains.
const Format formats[] = {
    {".pol", read_pol, "rb"}, {".zdf", read_zdf, "rb"}, {".vol", read_vol, "rb"},
    {".raw", read_raw, "rt"}, {".ac$", read_ac, "rb"},  {".ray", read_ray, "rt"},
    {".3ds", read_3ds, "rb"},
};

// Formats chosen by the last extension of the file name alone, in any case.
// They read carriage returns themselves, so all open in binary mode.
const Format mesh_formats[] = {
    {".stl", read_stl, "rb"},
    {".obj", read_obj, "rb"},
    {".ply", read_ply, "rb"},
    {".3mf", read_3mf, "rb"},
    {".gltf", read_gltf, "rb"},
    {".glb", read_gltf, "rb"},
};

// The format of the path's last extension (after the last '.' of its last
// component), when it is one of mesh_formats; null otherwise.
const Format* mesh_format_of(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator))
        return nullptr;
    for (const Format& format : mesh_formats) {
        const std::size_t length = std::strlen(format.extension);
        if (path.size() - dot != length) continue;
        bool same = true;
        for (std::size_t i = 0; i < length && same; ++i)
            same = (path[dot + i] | 0x20) == format.extension[i];
        if (same) return &format;
    }
    return nullptr;
}

bool file_exists(const std::string& path) {
    File* file = file_open(path.c_str(), "rb");
    file_close(file);
    return file != nullptr;
}

// The staging area and the open file of one load. Whatever is still held
// when the load ends, normally or by an exit that unwinds (the test backend's),
// is given back and closed here.
struct LoadScope {
    ~LoadScope() { release(); }

    static void release() {
        model_stage_give();
        memory_stock_give();
        close_file();
    }

    static void close_file() {
        ModelState& model = model_state();
        file_close(model.model_file);
        model.model_file = nullptr;
    }
};

// The path of the file being read, for a reader that reads files beside it.
std::string reading_path;

bool names_a_format(const std::string& path) {
    for (const char* extension : {".pol", ".vol", ".ray", ".raw", ".3ds", ".zdf", ".ac$"})
        if (path.find(extension) != std::string::npos) return true;
    return false;
}

const Format& format_of(const std::string& path) {
    for (const Format& format : formats)
        if (path.find(format.extension) != std::string::npos) return format;
    return formats[2];  // unreachable: the path names a format by now
}

}  // namespace

bool read_stage_vertices(File* file, std::uint32_t count) {
    ModelState& model = model_state();
    for (std::uint32_t i = 0; i < count && !file_eof(file); ++i) {
        read_f32(file, model.stage_x[i]);
        read_f32(file, model.stage_y[i]);
        read_f32(file, model.stage_z[i]);
    }
    return !file_eof(file);
}

bool read_stage_faces(File* file, std::uint32_t count, int padding) {
    StageFace* faces = model_state().stage_faces;
    for (std::uint32_t f = 0; f < count && !file_eof(file); ++f) {
        for (std::uint16_t& number : faces[f].v)
            read_u16(file, number);
        skip_bytes(file, padding);
    }
    return !file_eof(file);
}

void skip_bytes(File* file, int count) {
    for (int i = 0; i < count; ++i)
        file_getc(file);
}

LoadOutcome load_model_file(std::string& model_path, bool quiet) {
    ModelState& model = model_state();
    model.polygon_count = 0;
    model.build_failed = 0;
    model.quiet_load = quiet;
    model.load_refused = 0;
    // A quiet load traces nothing either: -t is put back when it ends.
    struct QuietEnd {
        std::int16_t trace = viewer_options().trace_loading;
        ~QuietEnd() {
            model_state().quiet_load = 0;
            viewer_options().trace_loading = trace;
        }
    } quiet_end;
    if (quiet) viewer_options().trace_loading = 0;

    LoadScope scope;
    if (!model_stage_take()) return load_no_memory;
    add_bounding_box();

    const Format* mesh_format = mesh_format_of(model_path);
    if (mesh_format == nullptr && !names_a_format(model_path)) {
        // A file of the name itself, with no ".vol" beside it, is one the
        // program cannot read: say so rather than report the other missing.
        if (!file_exists(model_path + ".vol") && file_exists(model_path)) return load_unknown_kind;
        model_path += ".vol";
    }
    if (!quiet) msg_print("Loading file   : %s ...\n", model_path.c_str());
    reading_path = model_path;
    struct PathEnd {
        ~PathEnd() { reading_path.clear(); }
    } path_end;

    const Format& format = mesh_format != nullptr ? *mesh_format : format_of(model_path);
    File* file = file_open(model_path.c_str(), format.mode);
    if (file == nullptr) return load_not_found;
    file_buffer_attach(file);
    // A file cut short while its reader has it mapped shows zeros past its
    // new end (platform/file.h): what was read is no model of any file.
    const std::uint64_t faults = file_view_faults();
    if (quiet) {
        // No percent counter: the file stays unknown to the store.
        format.reader(file);
        file_close(file);
    } else {
        model.model_file = file;
        progress_start(static_cast<std::uint64_t>(file_length(file)));
        format.reader(file);
        if (file_view_faults() != faults)
            msg_fatal("File changed while loading [%s]", model_path.c_str());
        progress_end();
        LoadScope::close_file();
    }
    if (file_view_faults() != faults) return load_no_polygons;

    if (model.build_failed && !quiet) msg_print("\nNot all polygons have been processed !\n");
    scope.release();
    // A model loaded again beside the one on screen: refused by its reader,
    // or cut short by the memory limit (it would show less), it is no model,
    // and the one on screen stays.
    if (model.load_refused) return load_no_polygons;
    if (model.build_failed && quiet) return load_no_memory;

    // Six polygons are the box alone; fewer mean not even the box was granted.
    if (model.polygon_count <= 6) return load_no_polygons;
    fit_bounding_box();
    if (!quiet) print_model_statistics();
    return load_done;
}

void load_model(std::string& model_path) {
    switch (load_model_file(model_path, false)) {
        case load_no_memory:
            msg_fatal("Not enough memory to startup");
        case load_not_found:
            msg_fatal("File not found [%s]", model_path.c_str());
        case load_unknown_kind:
            msg_fatal("Unknown kind of file [%s]; the kinds read are %s", model_path.c_str(),
                      ".raw .pol .vol .zdf .ac$ .ray .3ds .stl .obj .ply .3mf .gltf .glb");
        case load_no_polygons:
            msg_fatal("No polygons to display in data file");
        case load_done:
            break;
    }
}

const std::string& model_reading_path() {
    return reading_path;
}

bool model_name_readable(const std::string& name) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (mesh_format_of(lower) != nullptr) return true;
    for (const Format& format : formats)
        if (lower.find(format.extension) != std::string::npos) return true;
    return false;
}

}  // namespace vt
