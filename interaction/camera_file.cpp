// Reading a camera back from a snapshot or scene file.
#include "interaction/camera_file.h"

#include <cmath>

#include "display/view_flags.h"
#include "geometry/view.h"
#include "platform/file.h"
#include "shell/number.h"

namespace vt {

namespace {

// Files larger than this hold no camera of ours.
constexpr std::int64_t camera_file_most = 16 << 20;

// Matches text against a pattern at its start: '#' reads a number, a blank
// skips any blanks (none too), every other character must stand there.
// Returns the numbers read, or -1 when the text does not match.
int match(const char* text, const char* pattern, float* values) {
    int count = 0;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (*p == ' ') {
            while (*text == ' ' || *text == '\t')
                ++text;
        } else if (*p == '#') {
            const char* end = scan_float(text, values[count]);
            if (end == nullptr) return -1;
            text = end;
            ++count;
        } else {
            if (*text != *p) return -1;
            ++text;
        }
    }
    return count;
}

const char* const snapshot_pattern = "vport_float11 : # # # # # # # # # # #";
const char* const scene_pattern =
    "camera = {perspective = #, scale = #, location = (#, #, #), target = (#, #, #), "
    "up = (#, #, #)}";

bool finite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

double length_squared(const Vec3& v) {
    return double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z;
}

// A camera the view and the commands can work with.
bool usable(const CameraFile& c) {
    if (!std::isfinite(c.perspective) || !std::isfinite(c.scale) || !(c.scale > 0)) return false;
    if (!std::isfinite(c.scale * 2) || !finite(c.location) || !finite(c.target) || !finite(c.up))
        return false;
    const Vec3 d{c.target.x - c.location.x, c.target.y - c.location.y, c.target.z - c.location.z};
    return finite(d) && length_squared(d) > 0 && length_squared(c.up) > 0;
}

CameraFile from_values(const float* v) {
    return CameraFile{v[0], v[1], Vec3{v[2], v[3], v[4]}, Vec3{v[5], v[6], v[7]},
                      Vec3{v[8], v[9], v[10]}};
}

}  // namespace

bool camera_text_read(const std::string& text, CameraFile& out) {
    const bool scene = text.rfind("#zqf", 0) == 0;
    const char* pattern = scene ? scene_pattern : snapshot_pattern;
    const std::string key = scene ? "camera" : "vport_float11";
    bool found = false;
    CameraFile last;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        float values[11];
        // The line of the key counts, readable or not: the scene's first
        // camera, the snapshot's last line.
        found = match(line.c_str() + start, pattern, values) == 11;
        if (found) last = from_values(values);
        if (found && !usable(last)) found = false;
        if (scene) break;
    }
    if (found) out = last;
    return found;
}

CameraRead camera_file_read(const char* dos_path, CameraFile& out) {
    File* file = file_open(dos_path, "rt");
    if (file == nullptr) return camera_read_no_file;
    std::string text;
    char block[4096];
    for (;;) {
        const std::size_t count = file_read(file, block, sizeof block);
        text.append(block, count);
        if (count < sizeof block || static_cast<std::int64_t>(text.size()) > camera_file_most)
            break;
    }
    file_close(file);
    return camera_text_read(text, out) ? camera_read_done : camera_read_no_camera;
}

void camera_file_apply(const CameraFile& values) {
    Camera& cam = camera();
    cam.perspective = values.perspective;
    cam.scale = values.scale * 2;
    cam.location = values.location;
    cam.target = values.target;
    cam.up = values.up;
}

void output_read_camera() {
    CameraFile values;
    if (camera_file_read("snapshot.zq1", values) != camera_read_done) return;
    camera_file_apply(values);
    view_flags().redraw_stage = 0;
}

}  // namespace vt
