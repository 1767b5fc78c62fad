// The RAW reader: text triangles, nine numbers a line; short lines separate objects.
#include <string>

#include "model/fields.h"
#include "model/readers.h"
#include "model/store.h"
#include "platform/file.h"
#include "shell/entry.h"
#include "shell/messages.h"
#include "shell/number.h"

namespace vt {

namespace {

constexpr std::size_t shortest_triangle_line = 15;
constexpr std::int16_t largest_index = 32767;

// The next object index. Past the largest 16-bit index it steps back by a
// multiple of 16, so the colours run on in the same order and no object is lost.
std::int16_t next_index(std::int16_t index) {
    if (index == largest_index) return 16;
    return static_cast<std::int16_t>(index + 1);
}

}  // namespace

void read_raw(File* file) {
    const bool swap = viewer_options().swap_yz != 0;
    if (swap && !model_state().quiet_load) msg_print("Swapping Y and Z coordiantes ...\n");
    ModelState& model = model_state();
    model.stage_faces[0] = StageFace{{1, 2, 3, 3}};
    // Where the second and third number of each corner go.
    float* const second = swap ? model.stage_z : model.stage_y;
    float* const third = swap ? model.stage_y : model.stage_z;
    // The nine numbers of a line in the order of the file. A line's numbers
    // not reached keep the values of the line before, which start as the
    // staging area's.
    float numbers[9];
    for (int corner = 0; corner < 3; ++corner) {
        numbers[3 * corner] = model.stage_x[corner];
        numbers[3 * corner + 1] = second[corner];
        numbers[3 * corner + 2] = third[corner];
    }

    std::string line;  // a line across buffer ends, grown to the longest such line
    std::int16_t index = 1;
    for (;;) {
        // Most lines are read where the buffer holds them; the others are
        // copied into the line string, padded there for the number reader.
        std::size_t length = 0;
        char* in_place = take_line_in_place(file, number_padding, length);
        if (in_place == nullptr) {
            read_line(file, line);
            length = line.size();
            line.append(number_padding, '\0');
        }
        if (file_eof(file)) {  // a last line without a line feed is not used
            if (in_place != nullptr) release_line_in_place(in_place, length);
            return;
        }
        if (length < shortest_triangle_line) {
            if (in_place != nullptr) release_line_in_place(in_place, length);
            index = next_index(index);
            continue;
        }
        // Numbers convert as "%f" would; the first that does not convert ends
        // the line.
        const char* text = in_place != nullptr ? in_place : line.c_str();
        scan_floats_padded(text, text + length, numbers, 9);
        if (in_place != nullptr) release_line_in_place(in_place, length);
        for (int corner = 0; corner < 3; ++corner) {
            model.stage_x[corner] = numbers[3 * corner];
            second[corner] = numbers[3 * corner + 1];
            third[corner] = numbers[3 * corner + 2];
        }
        add_object(3, 1, index);
    }
}

}  // namespace vt
