// The entry point's start-up steps and the viewer's options.
#include "shell/entry.h"

#include "display/gfx.h"
#include "display/layout.h"
#include "display/pane_draw.h"
#include "display/redraw.h"
#include "display/shade.h"
#include "display/view_flags.h"
#include "geometry/pane.h"
#include "geometry/view.h"
#include "interaction/camera_file.h"
#include "interaction/commands.h"
#include "interaction/keymap.h"
#include "interaction/models.h"
#include "model/fields.h"
#include "model/ordering.h"
#include "model/parallel.h"
#include "model/pieces.h"
#include "model/read_3ds.h"
#include "model/readers.h"
#include "model/store.h"
#include "platform/platform.h"
#include "platform/png_writer.h"
#include "shell/debug.h"
#include "shell/memory.h"
#include "shell/messages.h"
#include "shell/number.h"
#include "shell/options.h"

namespace vt {

namespace {

// Takes the program from its command line to a loaded model and then through the interactive loop.
// entry_prepare registers the options, settles routing and memory, fills the shared viewer record
// and loads the model; run_loop then sets up the panes and repeats polling, drawing and command
// execution until quit. The order of the start-up calls matters, since later steps use what
// earlier ones set. A start camera is read before loading but held aside until the panes exist.
ViewerOptions viewer;

void no_help() {}

// The usage lines of the options of "C:W".
void show_usage_files() {
    msg_print("%s\t-C file   start with the camera of a snapshot or scene file\n", "view");
    msg_print("%s\t-W        reload the model when its file has been written\n", "data");
}

// The usage lines of the options of "sP:g:".
void show_usage_picture() {
    msg_print("%s\t-s        come up with the shaded view\n", "view");
    msg_print("%s\t-P file   write the picture to a PNG file and end, with no screen\n", "file");
    msg_print("%s\t-g size   with -P: the main view alone, size pixels square\n", "file");
}

// --help and --version among the options (before the file name or a "--"):
// the usage text or the version, then the end with code 0.
void long_options(int count, char** list) {
    for (int i = 1; i < count && list[i] != nullptr && list[i][0] == '-'; ++i) {
        const std::string word = list[i];
        if (word == "--help") {
            show_usage();
            show_usage_files();
            show_usage_picture();
            msg_close_logs();
            sys_exit(0);
        }
        if (word == "--version") {
            msg_print("Varnetide 4.0\n");
            msg_close_logs();
            sys_exit(0);
        }
        if (word == "--") return;
    }
}

// The camera of -C, read at start-up and placed after the pane set-up.
struct StartCamera {
    bool given = false;
    CameraFile values;
};

StartCamera start_camera;

void start_camera_read() {
    start_camera = StartCamera{};
    std::int16_t present = 0;
    std::string argument;
    opt_lookup("C", present, argument);
    if (!present) return;
    // The two failure cases need no break, as msg_fatal ends the program.
    switch (camera_file_read(argument.c_str(), start_camera.values)) {
        case camera_read_no_file:
            msg_fatal("Camera file not found [%s]", argument.c_str());
        case camera_read_no_camera:
            msg_fatal("No camera in file [%s]", argument.c_str());
        case camera_read_done:
            start_camera.given = true;
            break;
    }
}

std::int16_t flag_given(const char* letter) {
    std::int16_t present = 0;
    std::string argument;
    opt_lookup(letter, present, argument);
    return present;
}

// The file and the size of -P and -g; a size that is no whole number from
// 1 to picture_size_most is fatal.
void picture_options_read() {
    std::int16_t present = 0;
    std::string argument;
    opt_lookup("P", present, argument);
    viewer.picture_path = present ? argument : std::string();
    opt_lookup("g", present, argument);
    viewer.picture_size = 0;
    if (!present) return;
    int size = 0;
    bool good = !argument.empty() && argument.size() <= 5;
    for (char c : argument) {
        good = good && c >= '0' && c <= '9';
        if (good) size = size * 10 + (c - '0');
    }
    if (!good || size < 1 || size > picture_size_most)
        msg_fatal("Bad picture size [%s]", argument.c_str());
    viewer.picture_size = static_cast<std::int16_t>(size);
}

// What the loop sets up before its first pass: the side pictures queued,
// the main pane set up, the camera of -C, the shaded view of -s, and under
// -f the order scrambled once.
void loop_start() {
    side_panes_start();
    pane_setup(0);
    if (viewer.shade_start) view_flags().shade = 1;
    if (start_camera.given) {
        camera_file_apply(start_camera.values);
        pane_store(0);
    }
    if (viewer.main_view_first) scramble_polygons();
}

// -P: the complete picture the loop would draw with no key pressed (with
// -g the main view alone, its model without box, axes, legend or border),
// drawn into a frame that nothing shows, then written as F12 writes it.
void picture_write() {
    const std::int16_t size = viewer.picture_size;
    graphics_open_picture(size);
    ViewFlags& flags = view_flags();
    if (size == 0) {
        loop_start();
        while (side_panes_pending() || flags.redraw_stage != redraw_done)
            redraw_step();
    } else {
        pane_setup(0);
        flags.draw_extra = 0;
        if (viewer.shade_start) flags.shade = 1;
        if (start_camera.given) {
            camera_file_apply(start_camera.values);
            pane_store(0);
        }
        if (viewer.main_view_first) scramble_polygons();
        // The finish would add the border and the message strip.
        constexpr RedrawStage finish_stage = 11;
        while (flags.redraw_stage < finish_stage)
            redraw_step();
    }
    if (!png_replace_frame(gfx_state().frame, viewer.picture_path))
        msg_fatal("Picture not written [%s]", viewer.picture_path.c_str());
}

}  // namespace

ViewerOptions& viewer_options() {
    return viewer;
}

void viewer_options_reset() {
    viewer = ViewerOptions{};
}

void program_reset() {
    dbg_reset();
    opt_reset();
    memory_reset();
    msg_reset();
    viewer_options_reset();
    model_reset();
    parallel_reset();
    pieces_reset();
    fields_reset();
    read_3ds_reset();
    mesh_readers_reset();
    read_gltf_reset();
    ordering_reset();
    view_reset();
    pane_reset();
    view_flags_reset();
    gfx_reset();
    layout_reset();
    pane_draw_reset();
    redraw_reset();
    shade_reset();
    keymap_reset();
    commands_reset();
    models_reset();
    start_camera = StartCamera{};
}

// Stops at the first missing colon or unreadable number and keeps what it has: "2:3" gives (2, 3,
// 0) and "2,3" gives (2, 0, 0). Missing factors become 0, not the defaults used when -d is absent.
Vec3 parse_location_factors(const char* text) {
    float values[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (*text != ':') break;
            ++text;
        }
        const char* end = scan_float(text, values[i]);
        if (end == nullptr) break;
        text = end;
    }
    return Vec3{values[0], values[1], values[2]};
}

void entry_run(int count, char** list) {
    entry_prepare(count, list);
    if (!viewer.picture_path.empty()) {
        picture_write();
        msg_end();
    }
    graphics_open();
    run_loop();
    graphics_close();
    msg_end();
}

void entry_prepare(int count, char** list) {
    opt_start(count, list);
    long_options(count, list);
    opt_register("d:hftcyuvS", show_usage);
    opt_register("Q:m:", no_help);
    opt_register("012JFxo:", no_help);
    opt_register("C:W", show_usage_files);
    opt_register("sP:g:", show_usage_picture);
    msg_banner("Varnetide", "4.0", "Dec 27 1995");
    opt_prepare();
    dbg_setup();
    memory_sizing();
    file_buffer_take();

    opt_file_name(viewer.model_path);
    path_normalise(viewer.model_path);

    viewer.swap_yz = flag_given("y");
    viewer.flip_up = flag_given("u");
    viewer.colour_side_views = flag_given("c");
    viewer.trace_loading = flag_given("t");
    viewer.main_view_first = flag_given("f");
    std::int16_t present = 0;
    std::string argument;
    opt_lookup("d", present, argument);
    viewer.location_factors =
        present ? parse_location_factors(argument.c_str()) : Vec3{1.0f, 1.25f, 0.9f};
    viewer.shade_start = flag_given("s");
    start_camera_read();
    picture_options_read();
    // A picture written to a file waits for nobody after the statistics.
    dbg_skip_pause(!viewer.picture_path.empty());

    load_model(viewer.model_path);
    if (flag_given("W") && viewer.picture_path.empty()) model_watch_start();
}

void run_loop() {
    loop_start();
    CommandState& commands = command_state();
    while (commands.current_command != cmd_quit) {
        key_poll();
        redraw_step();
        execute_command();
    }
}

}  // namespace vt
