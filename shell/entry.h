// The entry point, the viewer's own options and the interactive loop.
//
// entry_run performs the start-up steps in their fixed order: options,
// banner, prompt, routing, memory, file name, viewer options, loading, the
// graphics mode, the loop, the end. With -P it draws the picture the loop
// would draw without a key into a frame nothing shows, writes it as a PNG
// file and ends instead of opening the graphics mode. It never returns: every way out is
// msg_end, msg_fatal or msg_abort.
//
// Callers: main (entry_run); the model, display and interaction modules
// (viewer_options); the tests and benchmarks (entry_prepare, run_loop and
// the resets). Owns the viewer options.
#pragma once

#include <cstdint>
#include <string>

#include "shell/types.h"

namespace vt {

// The viewer's settings from the options of "d:hftcyuvS".
struct ViewerOptions {
    std::int16_t swap_yz = 0;                  // -y: Y axis up (RAW: y and z swapped)
    std::int16_t flip_up = 0;                  // -u: a mesh file the other way up
    std::int16_t colour_side_views = 0;        // -c: side views in colour
    std::int16_t trace_loading = 0;            // -t: trace the data while it is read
    std::int16_t main_view_first = 0;          // -f: come up with the main view
    Vec3 location_factors{1.0f, 1.25f, 0.9f};  // -d x:y:z
    std::string model_path;                    // the normalised model file name
    std::int16_t shade_start = 0;              // -s: come up with the shaded view
    std::string picture_path;                  // -P: the PNG file to write; empty without
    std::int16_t picture_size = 0;             // -g: the square's side; 0 the whole screen
};

// The largest side of a -g picture.
constexpr int picture_size_most = 4096;

// Read by every part; written by the entry point (and by tests).
ViewerOptions& viewer_options();

// Reads "x:y:z" as up to three numbers; the ones missing or unreadable stay 0.
Vec3 parse_location_factors(const char* text);

// The start-up steps, the loop and the end.
[[noreturn]] void entry_run(int count, char** list);

// The start-up steps up to the loaded model: options, banner, prompt,
// routing, memory, file name, viewer options, loading.
void entry_prepare(int count, char** list);

// The interactive loop; returns after the quit command.
void run_loop();

// Back to the state at program start (for tests).
void viewer_options_reset();

// Every module of the program back to its state at program start (for tests
// and benchmarks); the platform backend keeps its own reset.
void program_reset();

}  // namespace vt
