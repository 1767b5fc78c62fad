// The RAW reader: text triangles, nine numbers a line; short lines separate objects.
#include <cstring>
#include <string>
#include <vector>

#include "model/fields.h"
#include "model/parallel.h"
#include "model/pieces.h"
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

// Stands for a number a line did not reach: a signalling not-a-number,
// which no conversion gives.
constexpr std::uint32_t not_reached = 0x7F8A5A5Au;

// A triangle line as read on a worker: its numbers (not_reached where the
// line gave none), the separator lines before it since the last triangle of
// its piece, and the position once it is read.
struct RawTriangle {
    std::uint32_t numbers[9];
    std::uint32_t separators;
    std::int64_t position;
};

// What a worker reads from one piece, and builds of it when the piece's
// first triangle gives all its numbers (the others take what a line does
// not reach from the line before, within the piece).
struct RawPiece {
    std::vector<RawTriangle> triangles;
    std::uint32_t trailing_separators = 0;  // separators after the last triangle
    bool file_ends = false;                 // the file ends within the piece
    std::string line;
    bool built = false;
    ModelBuilder builder;
    float carried[9] = {};  // the numbers after its last triangle, when built
};

// What a worker finds first of each piece: its separator lines and whether
// the file ends within it, so that every piece knows the object index it
// starts at before it is built.
struct RawCount {
    std::uint32_t separators = 0;
    bool file_ends = false;
};

void raw_piece_count(const FileView& view, std::size_t piece, std::string& buffer, RawCount& out) {
    out = RawCount{};
    LineCursor cursor = piece_lines(view, piece, buffer);
    TextLine line;
    while (piece_next_line(cursor, line)) {
        if (!line.ended) break;
        if (line.length < shortest_triangle_line) ++out.separators;
    }
    out.file_ends = cursor.stopped;
}

void raw_piece_read(const FileView& view, std::size_t piece, RawPiece& out) {
    out.triangles.clear();
    out.trailing_separators = 0;
    LineCursor cursor = piece_lines(view, piece, out.line);
    TextLine line;
    std::uint32_t separators = 0;
    while (piece_next_line(cursor, line)) {
        if (!line.ended) break;  // a last line without a line feed is not used
        if (line.length < shortest_triangle_line) {
            ++separators;
            continue;
        }
        float numbers[9];
        const float marker = [] {
            float value;
            std::memcpy(&value, &not_reached, sizeof value);
            return value;
        }();
        for (float& number : numbers)
            number = marker;
        scan_floats_padded(line.text, line.text + line.length, numbers, 9);
        RawTriangle& triangle = out.triangles.emplace_back();
        std::memcpy(triangle.numbers, numbers, sizeof numbers);
        triangle.separators = separators;
        triangle.position = line.position;
        separators = 0;
    }
    out.trailing_separators = separators;
    out.file_ends = cursor.stopped;
}

// The line's numbers over those of the line before, where it reached them;
// then spread over the three corners' first, second and third coordinates.
void take_numbers(const RawTriangle& triangle, float numbers[9], float* first, float* second,
                  float* third) {
    for (int k = 0; k < 9; ++k) {
        if (triangle.numbers[k] != not_reached)
            std::memcpy(&numbers[k], &triangle.numbers[k], sizeof(float));
    }
    for (int corner = 0; corner < 3; ++corner) {
        first[corner] = numbers[3 * corner];
        second[corner] = numbers[3 * corner + 1];
        third[corner] = numbers[3 * corner + 2];
    }
}

std::int16_t skip_indexes(std::int16_t index, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i)
        index = next_index(index);
    return index;
}

// Builds the piece read into piece, from object index on: every triangle an
// object of its own, as the loading thread would build them.
void raw_piece_build(RawPiece& piece, std::int16_t index, bool swap) {
    piece.built = false;
    if (!piece.triangles.empty()) {
        for (const std::uint32_t number : piece.triangles.front().numbers)
            if (number == not_reached) return;
    }
    model_build_begin(piece.builder);
    static const StageFace face{{1, 2, 3, 3}};
    float first[3], second[3], third[3];
    float* numbers = piece.carried;
    for (const RawTriangle& triangle : piece.triangles) {
        index = skip_indexes(index, triangle.separators);
        take_numbers(triangle, numbers, first, second, third);
        model_build_object(piece.builder, first, swap ? third : second, swap ? second : third,
                           &face, 3, 1, index);
    }
    piece.built = true;
}

// The file read in pieces on every core, the triangles handed over in the
// file's order: what the stream road below does, line for line. When the
// workers build, a first pass counts each piece's separators.
void read_raw_pieces(const FileView& view, float* second, float* third, float numbers[9],
                     bool swap) {
    ModelState& model = model_state();
    const std::size_t pieces = piece_count(view);
    std::vector<RawPiece> slots(static_cast<std::size_t>(parallel_threads()) * 2);
    struct Give {
        std::vector<RawPiece>& slots;
        ~Give() {
            for (RawPiece& piece : slots)
                model_builder_give(piece.builder);
            model_build_end();
        }
    } give{slots};
    const bool build = model_builds_on_workers();
    std::vector<std::int16_t> starts(pieces, 1);
    if (build) {
        std::vector<RawCount> counts(pieces);
        parallel_pieces(
            pieces, slots.size(),
            [&](std::size_t piece, std::size_t slot) {
                raw_piece_count(view, piece, slots[slot].line, counts[piece]);
            },
            [](std::size_t, std::size_t) {});
        std::int16_t start = 1;
        for (std::size_t piece = 0; piece < pieces && !(piece > 0 && counts[piece - 1].file_ends);
             ++piece) {
            starts[piece] = start;
            start = skip_indexes(start, counts[piece].separators);
        }
    }
    std::int16_t index = 1;
    bool ended = false;
    const auto work = [&](std::size_t piece, std::size_t slot) {
        RawPiece& out = slots[slot];
        raw_piece_read(view, piece, out);
        piece_release(view, piece);
        if (build) raw_piece_build(out, starts[piece], swap);
    };
    const auto commit = [&](std::size_t, std::size_t slot) {
        if (ended) return;
        RawPiece& piece = slots[slot];
        ended = piece.file_ends;
        if (piece.built) {
            if (model_build_fits(piece.builder)) {
                for (const RawTriangle& triangle : piece.triangles) {
                    index = skip_indexes(index, triangle.separators);
                    model.stage_position = triangle.position;
                    model_object_progress();
                }
                model_build_link(piece.builder);
                if (!piece.triangles.empty())
                    std::memcpy(numbers, piece.carried, sizeof(float) * 9);
                index = skip_indexes(index, piece.trailing_separators);
                return;
            }
            model_build_drop(piece.builder);
        }
        for (const RawTriangle& triangle : piece.triangles) {
            index = skip_indexes(index, triangle.separators);
            take_numbers(triangle, numbers, model.stage_x, second, third);
            model.stage_position = triangle.position;
            add_object(3, 1, index);
        }
        index = skip_indexes(index, piece.trailing_separators);
    };
    parallel_pieces(pieces, slots.size(), work, commit);
    model.stage_position = -1;
}

// A view of the file given back however the reading ends.
struct ViewScope {
    FileView view;
    ~ViewScope() { file_view_give(view); }
};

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

    ViewScope scope;
    if (parallel_threads() > 1 && file_view_take(file, scope.view)) {
        read_raw_pieces(scope.view, second, third, numbers, swap);
        return;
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
