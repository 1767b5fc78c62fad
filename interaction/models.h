// The model files while the picture is up: the model read again (F7, and by
// itself under -W), the previous and next model of its folder (F8, F9), and
// a file dropped on the window.
//
// A model is replaced only once the new one has loaded: the old one is set
// aside while the file is read, given back when the new one is there, and
// put back when the file is gone or holds no polygons, with a banner that
// says so. The load is quiet (no console text, no pause). Reading the same
// file again keeps the camera, the view mode and the flags; another file
// comes up as at start. The side panes and the box follow the new bounds.
//
// The folder's models are its files whose names the loader reads, in the
// order of their names as the program shows them (lower case), wrapping.
//
// -W watches the model's file (platform/file.h): a write that has ended, or
// a file renamed onto its name, reloads it once. The watch stays open while
// the file is read again, so a change that lands during a reload makes one
// more after it, and the last version written is the one shown. F7 presses
// typed during a reload fold into one reload after it, as do the watch's.
//
// F8 and F9 step past the files that do not load, naming each in the strip
// ("No model in file junk.ply"), to the next one that does; when none does
// they stop at the model on screen. A dropped file that does not load is
// named the same way.
//
// Callers: the command executor (F7, F8, F9, a dropped file), the key poll
// (the watch), the entry point (-W). Reads and writes the model, the camera,
// the view flags, the pane state and model_path.
#pragma once

#include <string>
#include <vector>

namespace vt {

// F7: the model file again, the view kept.
void models_reload();

// F8 (-1) and F9 (+1): the previous or next model of the folder.
void models_step(int direction);

// A file dropped on the window (as the system names it).
void models_open_dropped(const std::string& system_path);

// -W: watches model_path's file from now on.
void model_watch_start();

// Whether the watched file got a new content; at most one look at the
// system in a tenth of a second. False without a watch.
bool model_watch_poll();

// Whether a reload is due now: F7 pressed while the last one ran, or the
// watched file changed (model_watch_poll; looked at at once when a key is
// waiting, so that the change is acted on before the key).
bool models_reload_due(bool key_waiting);

// Sorts names of a folder into the order of F8 and F9, keeping only those
// which the loader reads, sorted by their lower-case names.
void models_in_order(std::vector<std::string>& names);

// Back to the state at program start (for tests); ends the watch.
void models_reset();

}  // namespace vt
