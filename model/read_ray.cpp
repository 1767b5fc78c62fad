// The RAY reader: text triangles, one corner a line, coloured by height.
#include <cmath>
#include <string>

#include "model/fields.h"
#include "model/readers.h"
#include "model/store.h"
#include "platform/file.h"
#include "shell/number.h"

namespace vt {

namespace {

constexpr int header_lines = 4;
constexpr std::size_t longest_skipped_line = 3;

// Reads the next line that can hold a corner, skipping lines of three
// characters or fewer. False when the file ends before one is complete; a
// last line without a line feed still counts when it holds text.
bool read_corner_line(File* file, std::string& line) {
    for (;;) {
        read_line(file, line);
        if (file_eof(file)) return line.size() > longest_skipped_line;
        if (line.size() > longest_skipped_line) return true;
    }
}

// Converts "x y z" as "%f%f%f" into entry i, then mirrors y and raises z by
// one. Numbers that do not convert leave the previous value, which is then
// turned as well.
void convert_corner(const std::string& line, int i) {
    ModelState& model = model_state();
    float* const targets[3] = {&model.stage_x[i], &model.stage_y[i], &model.stage_z[i]};
    const char* text = line.c_str();
    const char* const end = text + line.size();
    for (int n = 0; n < 3 && text != nullptr; ++n)
        text = scan_float(text, end, *targets[n]);
    model.stage_y[i] = -model.stage_y[i];
    model.stage_z[i] = model.stage_z[i] + 1;
}

// One index per 1/32 of mean height, from 1 at a mean (raised) height of 0.
// Indexes beyond the 16-bit range step back by a multiple of 16, keeping
// their colour; a lower mean, or a height that is not a number, gives 0
// (not shown).
std::int16_t index_of_height(float z0, float z1, float z2) {
    long double scaled = (static_cast<long double>(z0) + z1 + z2) * 32 / 3;
    long double whole = std::trunc(scaled) + 1;
    if (!(whole >= 1) || std::isinf(whole)) return 0;
    if (whole <= 32767) return static_cast<std::int16_t>(whole);
    return static_cast<std::int16_t>(16 + static_cast<int>(std::fmod(whole, 16.0L)));
}

}  // namespace

void read_ray(File* file) {
    ModelState& model = model_state();
    model.stage_faces[0] = StageFace{{1, 2, 3, 3}};
    std::string line;  // reused from line to line, grown to the longest line
    for (int i = 0; i < header_lines; ++i)
        read_line(file, line);
    for (;;) {
        // Blank and short lines are skipped between triangles and inside them
        // alike; a triangle cut off by the end of the file is dropped.
        bool complete = true;
        for (int i = 0; i < 3 && complete; ++i) {
            complete = read_corner_line(file, line);
            if (complete) convert_corner(line, i);
        }
        if (!complete) return;
        add_object(3, 1, index_of_height(model.stage_z[0], model.stage_z[1], model.stage_z[2]));
    }
}

}  // namespace vt
