// Reloading the model, stepping through its folder, opening a dropped file.
#include "interaction/models.h"

#include <algorithm>

#include "display/layout.h"
#include "display/pane_draw.h"
#include "display/view_flags.h"
#include "geometry/pane.h"
#include "geometry/view.h"
#include "interaction/keymap.h"
#include "model/ordering.h"
#include "model/readers.h"
#include "model/store.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "shell/entry.h"
#include "shell/options.h"

namespace vt {

namespace {

// Hundredths of a second between two looks at the watched file.
constexpr std::uint32_t watch_interval = 10;

// F7's extended code (its key byte in the key table).
constexpr std::uint8_t key_reload = 65;

struct ModelsState {
    bool watching = false;
    std::uint32_t last_look = 0;
    // F7 pressed, or the watched file written, while a reload ran: one more is due.
    bool reload_due = false;
};

ModelsState state;

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return text;
}

const char* failure_text(LoadOutcome outcome) {
    switch (outcome) {
        case load_not_found:
            return "File not found";
        case load_no_memory:
            return "Not enough memory";
        default:
            return "No model in file";
    }
}

// The side panes and the main pane for the model now in the store; the
// camera, view mode and flags as they were when kept.
void panes_for_new_model(bool keep_view) {
    const Camera kept_camera = camera();
    const ViewFlags kept_flags = view_flags();
    PaneState& panes = pane_state();
    if (!keep_view) panes.main_view_mode = 0;
    // The side panes are drawn anew: no marker of theirs is on screen.
    side_panes_setup();
    pane_draw_state().side_markers_none = 1;
    pane_setup(0);
    if (viewer_options().main_view_first) scramble_polygons();
    if (keep_view) {
        camera() = kept_camera;
        ViewFlags& flags = view_flags();
        flags = kept_flags;
        flags.redraw_stage = 0;
        if (flags.sorted_order) sort_polygons();
        pane_store(0);
    }
}

// The failure in the message strip, naming the file when asked to ("No
// model in file junk.ply"): the last part of its name as the program shows it.
void show_failure(LoadOutcome outcome, const std::string& dos_path, bool name_it) {
    std::string text = failure_text(outcome);
    if (name_it) text += " " + dos_path.substr(dos_path.find_last_of('\\') + 1);
    show_banner_text(text.c_str());
    // The slices still to come belong to the main pane.
    pane_viewport(0, 0);
}

// Loads the file in place of the model; the old model stays when it fails,
// and the strip says why (naming the file when name_it is set).
bool replace_model(std::string dos_path, bool keep_view, bool name_it) {
    ModelKeep old = model_set_aside();
    const LoadOutcome outcome = load_model_file(dos_path, true);
    if (outcome != load_done) {
        model_restore(old);
        show_failure(outcome, dos_path, name_it);
        return false;
    }
    model_give(old);
    // Another file is watched from now on; the same one keeps its watch, so
    // that a change which landed while it was read is not lost.
    const bool other_file = dos_path != viewer_options().model_path;
    viewer_options().model_path = dos_path;
    const std::string title = "Varnetide - " + dos_path;
    video_title(title.c_str());
    panes_for_new_model(keep_view);
    if (state.watching && other_file) model_watch_start();
    return true;
}

// The folder part of a DOS path with its separator ("" for a bare name).
std::string dos_folder(const std::string& dos_path) {
    const std::size_t last = dos_path.find_last_of('\\');
    return last == std::string::npos ? std::string() : dos_path.substr(0, last + 1);
}

bool name_before(const std::string& a, const std::string& b) {
    const std::string la = lower(a), lb = lower(b);
    return la != lb ? la < lb : a < b;
}

}  // namespace

void models_in_order(std::vector<std::string>& names) {
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) { return !model_name_readable(name); }),
                names.end());
    std::sort(names.begin(), names.end(), name_before);
}

void models_reload() {
    // What asked for a reload before this one starts is answered by it: the
    // F7 presses waiting and the changes the watch has seen so far.
    kbd_skip_key(key_reload);
    if (state.watching) file_watch_changed();
    state.reload_due = false;
    replace_model(viewer_options().model_path, true, false);
    // Presses typed while the file was read make one reload more, not one each.
    if (kbd_skip_key(key_reload) > 0) state.reload_due = true;
}

bool models_reload_due(bool key_waiting) {
    if (state.reload_due) {
        state.reload_due = false;
        return true;
    }
    // A key waiting looks at the watch at once, so that no key overtakes a
    // change that came before it.
    if (key_waiting && state.watching) {
        state.last_look = clock_hundredths();
        return file_watch_changed();
    }
    return model_watch_poll();
}

void models_step(int direction) {
    const std::string& current = viewer_options().model_path;
    const std::string folder = dos_folder(current);
    const std::string resolved = file_resolve(current.c_str());
    const std::size_t slash = resolved.rfind('/');
    const std::string system_folder = slash == std::string::npos ? "" : resolved.substr(0, slash);
    const std::string name = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
    std::vector<std::string> names;
    file_list_directory(system_folder, names);
    models_in_order(names);
    if (names.empty()) {
        show_failure(load_not_found, current, false);
        return;
    }
    // The model's place in the order; a model no longer there stands where its name would.
    const auto at = std::lower_bound(names.begin(), names.end(), name, name_before);
    const std::size_t count = names.size();
    std::size_t index = static_cast<std::size_t>(at - names.begin());
    const bool present = at != names.end() && *at == name;
    if (direction > 0) {
        index = present ? (index + 1) % count : index % count;
    } else {
        index = (index + count - 1) % count;
    }
    // Past the files that do not load, each named in the strip as it fails,
    // to the next one that does; back at the model on screen (or once round
    // the folder when it is gone), the model stays.
    for (std::size_t tried = 0; tried < count; ++tried) {
        if (tried > 0 && present && names[index] == name) return;
        std::string next = folder + names[index];
        path_normalise(next);
        if (replace_model(next, false, true)) return;
        index = direction > 0 ? (index + 1) % count : (index + count - 1) % count;
    }
}

void models_open_dropped(const std::string& system_path) {
    std::string path = system_path;
    path_normalise(path);
    replace_model(path, false, true);
}

void model_watch_start() {
    state.watching = true;
    file_watch_start(file_resolve(viewer_options().model_path.c_str()));
    state.last_look = clock_hundredths();
}

bool model_watch_poll() {
    if (!state.watching) return false;
    const std::uint32_t now = clock_hundredths();
    if (now - state.last_look < watch_interval) return false;
    state.last_look = now;
    return file_watch_changed();
}

void models_reset() {
    file_watch_stop();
    state = ModelsState{};
}

}  // namespace vt
