// The RAY reader: text triangles, one corner a line, coloured by height.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "model/fields.h"
#include "model/parallel.h"
#include "model/pieces.h"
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

// Stands for a number a line did not reach: a signalling not-a-number,
// which no conversion gives.
constexpr std::uint32_t not_reached = 0x7F8A5A5Au;

// A corner line as read on a worker: its numbers (not_reached where the
// line gave none) and the position once it is read.
struct RayCorner {
    std::uint32_t numbers[3];
    std::int64_t position;
};

struct RayPiece {
    std::vector<RayCorner> corners;
    bool file_ends = false;
    std::string line;
};

void ray_piece_read(const FileView& view, std::size_t piece, std::size_t header_end,
                    RayPiece& out) {
    out.corners.clear();
    LineCursor cursor = piece_lines(view, piece, out.line);
    if (cursor.at < header_end) cursor.at = header_end;
    TextLine line;
    while (piece_next_line(cursor, line)) {
        if (line.length <= longest_skipped_line) continue;
        float numbers[3];
        std::memcpy(&numbers[0], &not_reached, sizeof(float));
        numbers[1] = numbers[2] = numbers[0];
        const char* text = line.text;
        const char* const end = text + line.length;
        for (int n = 0; n < 3 && text != nullptr; ++n)
            text = scan_float(text, end, numbers[n]);
        RayCorner& corner = out.corners.emplace_back();
        std::memcpy(corner.numbers, numbers, sizeof numbers);
        corner.position = line.position;
    }
    out.file_ends = cursor.stopped;
}

// The end of the header's lines, or false when the file ends within them.
bool ray_header_end(const FileView& view, std::size_t& end) {
    std::string line;
    LineCursor cursor = piece_lines(view, 0, line);
    cursor.limit = view.size;
    TextLine header;
    for (int i = 0; i < header_lines; ++i) {
        if (!piece_next_line(cursor, header) || !header.ended) return false;
    }
    end = cursor.at;
    return end < view.size;
}

// The file read in pieces on every core, the triangles handed over in the
// file's order: what the stream road below does, line for line.
void read_ray_pieces(const FileView& view) {
    ModelState& model = model_state();
    std::size_t header_end = 0;
    if (!ray_header_end(view, header_end)) return;
    std::vector<RayPiece> slots(static_cast<std::size_t>(parallel_threads()) * 2);
    int corner_index = 0;  // the corner of the triangle the next line gives
    bool ended = false;
    const auto work = [&](std::size_t piece, std::size_t slot) {
        ray_piece_read(view, piece, header_end, slots[slot]);
        piece_release(view, piece);
    };
    const auto commit = [&](std::size_t, std::size_t slot) {
        if (ended) return;
        const RayPiece& piece = slots[slot];
        float* const targets[3] = {model.stage_x, model.stage_y, model.stage_z};
        for (const RayCorner& corner : piece.corners) {
            const int i = corner_index;
            for (int n = 0; n < 3; ++n) {
                if (corner.numbers[n] != not_reached)
                    std::memcpy(&targets[n][i], &corner.numbers[n], sizeof(float));
            }
            model.stage_y[i] = -model.stage_y[i];
            model.stage_z[i] = model.stage_z[i] + 1;
            if (++corner_index < 3) continue;
            corner_index = 0;
            model.stage_position = corner.position;
            add_object(3, 1, index_of_height(model.stage_z[0], model.stage_z[1], model.stage_z[2]));
        }
        ended = piece.file_ends;
    };
    parallel_pieces(piece_count(view), slots.size(), work, commit);
    model.stage_position = -1;
}

struct ViewScope {
    FileView view;
    ~ViewScope() { file_view_give(view); }
};

}  // namespace

void read_ray(File* file) {
    ModelState& model = model_state();
    model.stage_faces[0] = StageFace{{1, 2, 3, 3}};
    ViewScope scope;
    if (parallel_threads() > 1 && file_view_take(file, scope.view)) {
        read_ray_pieces(scope.view);
        return;
    }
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
