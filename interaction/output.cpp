// The commands that write files for a renderer, and the help display.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "display/gfx.h"
#include "display/layout.h"
#include "display/view_flags.h"
#include "geometry/pane.h"
#include "geometry/view.h"
#include "interaction/commands.h"
#include "model/fields.h"
#include "model/store.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "shell/entry.h"
#include "shell/options.h"

namespace vt {

namespace {

// Formats the model's bounds and the camera as text files, and draws a text file into pane 0 until
// a key is pressed. Each writer gathers its whole text in one string through append and
// append_point, then passes it to file_write_whole in a single call. The help command picks its
// file by trying two places, then reads and draws it line by line. Every command sets redraw_stage
// to 0 before it returns, also when the help file cannot be opened.
const char* const rule = "---------------------------------------------------------";

// Help lines are shown up to this many characters.
constexpr std::size_t help_line_max = 255;

// The attribute lets the compiler check the arguments against the format: parameter 2 is the
// format, and the values start at parameter 3.
void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void append(std::string& out, const char* format, ...) {
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the full text would have, not what fitted, so the count is
    // capped at 511, the buffer without its terminator. One call thus adds at most 511 characters,
    // and a failed conversion (negative length) adds nothing.
    if (length > 0) out.append(buffer, std::min<std::size_t>(length, sizeof buffer - 1));
}

// The format must hold exactly three floating-point conversions, filled in the order x, y, z.
void append_point(std::string& out, const char* format, const Vec3& v) {
    append(out, format, v.x, v.y, v.z);
}

// Tests by opening for reading, so a file that is there but cannot be opened counts as absent.
bool file_exists(const std::string& dos_path) {
    File* file = file_open(dos_path.c_str(), "rt");
    if (file == nullptr) return false;
    file_close(file);
    return true;
}

std::int16_t help_line_color(const std::string& line) {
    // Tested first, so a line that holds this name and also starts with '-' comes out red, not
    // yellow.
    if (line.find("Tessaloran") != std::string::npos) return color_light_red;
    if (!line.empty() && line[0] == '-') return color_yellow;
    return color_white;
}

}  // namespace

void output_write_info() {
    const ModelState& model = model_state();
    const Camera& cam = camera();
    std::string out;
    append(out, "Model       : (%s)\n", viewer_options().model_path.c_str());
    append(out, "%s\n", rule);
    append_point(out, "Minima xyz  : (%g %g %g)\n", model.model_min);
    append_point(out, "Maxima xyz  : (%g %g %g)\n", model.model_max);
    append_point(out, "Center      : (%g %g %g)\n\n", model.model_center);
    append(out, "Camera\n");
    append(out, "%s\n", rule);
    append(out, "Perspective : %g\n", cam.perspective);
    // All three writers give half the camera's scale: a scale of 3 is written as 1.5. Change them
    // together.
    append(out, "Scale       : %g\n", cam.scale * 0.5);
    append_point(out, "Location    : (%g %g %g)\n", cam.location);
    append_point(out, "Looking at  : (%g %g %g)\n", cam.target);
    append_point(out, "Up vector   : (%g %g %g)\n", cam.up);
    append(out, "\n%s\n\n", rule);
    file_write_whole("info.txt", out.data(), out.size(), true);
    view_flags().redraw_stage = 0;
}

void output_write_snapshot() {
    pane_select(0);
    pane_viewport(0, 0);
    const Camera& cam = camera();
    std::string out;
    // The label is followed by eleven numbers on one line: perspective, halved scale, then three
    // each for location, target and up vector.
    append(out, "vport_float11 : %g ", cam.perspective);
    append(out, "%g ", cam.scale * 0.5);
    append_point(out, "%g %g %g ", cam.location);
    append_point(out, "%g %g %g ", cam.target);
    append_point(out, "%g %g %g ", cam.up);
    append(out, "\n");
    file_write_whole("snapshot.zq1", out.data(), out.size(), true);
    view_flags().redraw_stage = 0;
}

void output_write_scene() {
    const Vec3& lo = model_state().model_min;
    const Vec3& hi = model_state().model_max;
    const Camera& cam = camera();
    std::string out;
    append(out, "#zqf 0.02;\n\n");
    append(out, "[lights];\n");
    const char* light = "light = {intensity = 1, color_rgb = (%s), location = (%g, %g, %g)};\n";
    // The lights take four corners of the bounding box, no two of them joined by an edge. For a
    // box from 0 to 1 they are (0,0,0), (1,1,0), (0,1,1) and (1,0,1).
    append(out, light, "0.9, 0.7, 0.5", lo.x, lo.y, lo.z);
    append(out, light, "0.6, 0.8, 0.8", hi.x, hi.y, lo.z);
    append(out, light, "0.8, 0.6, 0.6", lo.x, hi.y, hi.z);
    append(out, light, "0.5, 0.5, 0.9", hi.x, lo.y, hi.z);
    append(out, "\n[cameras];\n");
    append(out, "camera = {perspective = %g, ", cam.perspective);
    append(out, "scale = %g, ", cam.scale * 0.5);
    append_point(out, "location = (%g, %g, %g), ", cam.location);
    append_point(out, "target = (%g, %g, %g), ", cam.target);
    append_point(out, "up = (%g, %g, %g)", cam.up);
    append(out, "};\n\n");
    append(out, "#end;\n\n");
    // The scene is replaced whole: the old one stays when the new cannot be written.
    file_write_whole("snapshot.zqf", out.data(), out.size(), false);
    view_flags().redraw_stage = 0;
}

std::string help_file_name() {
    std::string program;
    opt_program_name(program);
    std::string directory;
    path_directory(program, directory);
    // Nothing is put between the two parts, so the directory has to end in its own separator.
    const std::string beside = directory + "quorbix.hlp";
    if (file_exists(beside)) return beside;
    const std::string installed = directory + "..\\share\\varnetide\\quorbix.hlp";
    if (file_exists(installed)) return installed;
    // With neither file found this name is still returned; the open in output_help then fails and
    // the command ends without waiting for a key.
    return beside;
}

void output_help() {
    pane_store(0);
    File* file = file_open(help_file_name().c_str(), "rt");
    if (file == nullptr) {
        view_flags().redraw_stage = 0;
        return;
    }
    pane_viewport(0, 1);
    const Pane& main = pane_state().pane_table[0];
    const int bottom = main.bottom - main.top;
    std::string line;
    std::vector<std::string> shown;
    // Lines below the pane would be clipped away: reading stops there.
    for (int y = 5; y <= bottom; y += 12) {
        read_line(file, line);
        if (line.size() > help_line_max) line.resize(help_line_max);
        gfx_set_color(help_line_color(line));
        gfx_move_to(3, static_cast<std::int16_t>(y));
        gfx_text(line.c_str());
        shown.push_back(line);
        // Tested after the line is drawn and kept, so a last line without a line feed still
        // appears.
        if (file_eof(file)) break;
    }
    file_close(file);
    video_help_text(shown.data(), static_cast<int>(shown.size()), main.left, main.top, main.right,
                    main.bottom);
    kbd_wait();
    // Ends the text display with a null list while shown is still alive; the strings passed above
    // must outlast the wait for the key.
    video_help_text(nullptr, 0, 0, 0, 0, 0);
    pane_select(0);
    pane_viewport(0, 1);
    view_flags().redraw_stage = 0;
}

}  // namespace vt
