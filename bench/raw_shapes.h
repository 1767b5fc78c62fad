// The three shapes of RAW file that the load and number benchmarks read, a
// million triangles (lines of nine numbers) each:
//   grid    a height field over whole x and y, numbers of up to six
//           significant digits, lines under 64 bytes; each corner in up to
//           six triangles, mostly of the same or the next row;
//   ring    a torus of radii 200 and 60 as an exporter writes a mesh's
//           triangles: every number with "%f" (six decimals, up to 260), the
//           triangles in the mesh's order, each corner in six triangles;
//   random  random triangles, every number with "%.6f" between -100 and
//           100, no corner repeated.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace vt {

enum class RawShape { grid, ring, random };

constexpr long raw_shape_lines = 1000000;

struct RawShapeWriter {
    RawShape shape = RawShape::grid;
    std::vector<std::string> ring_vertex;  // the text of every vertex of the ring
    std::mt19937_64 random{11};
};

namespace raw_shape_detail {

constexpr int grid_columns = 500;  // 500 × 1000 quads, two triangles each
constexpr int ring_columns = 500;  // 500 × 1000 quads, two triangles each
constexpr int ring_rows = 1000;

inline float grid_height(float x, float y) {
    return 10.0f * std::sin(x * 0.05f) * std::cos(y * 0.07f);
}

// "x y z " of a point, each number with up to six significant digits.
inline char* put_grid_point(char* out, float x, float y) {
    for (float value : {x, y, grid_height(x, y)}) {
        out = std::to_chars(out, out + 32, value, std::chars_format::general, 6).ptr;
        *out++ = ' ';
    }
    return out;
}

inline char* put_grid_line(long line, char* out) {
    const float x0 = static_cast<float>(line / 2 % grid_columns), x1 = x0 + 1;
    const float y0 = static_cast<float>(line / 2 / grid_columns), y1 = y0 + 1;
    out = put_grid_point(out, x0, y0);
    if (line % 2 == 0) {
        out = put_grid_point(out, x1, y0);
        out = put_grid_point(out, x1, y1);
    } else {
        out = put_grid_point(out, x1, y1);
        out = put_grid_point(out, x0, y1);
    }
    out[-1] = '\n';
    return out;
}

inline const std::string& ring_corner(const RawShapeWriter& writer, int row, int column) {
    return writer.ring_vertex[static_cast<std::size_t>(row % ring_rows) * ring_columns +
                              column % ring_columns];
}

inline char* put_ring_line(const RawShapeWriter& writer, long line, char* out) {
    const int column = static_cast<int>(line / 2 % ring_columns);
    const int row = static_cast<int>(line / 2 / ring_columns);
    const std::string* corners[3] = {&ring_corner(writer, row, column),
                                     &ring_corner(writer, row, column + 1),
                                     &ring_corner(writer, row + 1, column + 1)};
    if (line % 2 == 1) {
        corners[1] = corners[2];
        corners[2] = &ring_corner(writer, row + 1, column);
    }
    for (const std::string* corner : corners) {
        std::memcpy(out, corner->data(), corner->size());
        out += corner->size();
        *out++ = ' ';
    }
    out[-1] = '\n';
    return out;
}

// A whole number of millionths between -100 and 100 drawn at random, written
// as "%.6f" writes that value.
inline char* put_random_line(RawShapeWriter& writer, char* out) {
    std::uniform_int_distribution<long> millionths(-100000000, 100000000);
    for (int n = 0; n < 9; ++n) {
        const long value = millionths(writer.random);
        out += std::snprintf(out, 32, "%s%ld.%06ld", value < 0 ? "-" : "",
                             std::labs(value) / 1000000, std::labs(value) % 1000000);
        *out++ = n < 8 ? ' ' : '\n';
    }
    return out;
}

}  // namespace raw_shape_detail

// A writer at the first line of the shape.
inline RawShapeWriter raw_shape_start(RawShape shape) {
    RawShapeWriter writer;
    writer.shape = shape;
    if (shape == RawShape::ring) {
        using namespace raw_shape_detail;
        writer.ring_vertex.resize(static_cast<std::size_t>(ring_columns) * ring_rows);
        for (int row = 0; row < ring_rows; ++row) {
            for (int column = 0; column < ring_columns; ++column) {
                const double u = 2 * std::numbers::pi * column / ring_columns;
                const double v = 2 * std::numbers::pi * row / ring_rows;
                const double radius = 200 + 60 * std::cos(v);
                char text[96];
                std::snprintf(text, sizeof text, "%f %f %f", radius * std::cos(u),
                              radius * std::sin(u), 60 * std::sin(v));
                writer.ring_vertex[static_cast<std::size_t>(row) * ring_columns + column] = text;
            }
        }
    }
    return writer;
}

// Writes line number line (the lines come in order, from 0 to
// raw_shape_lines - 1) at out, its line feed included, and returns its end.
// A line takes at most 256 bytes.
inline char* raw_shape_line(RawShapeWriter& writer, long line, char* out) {
    using namespace raw_shape_detail;
    switch (writer.shape) {
        case RawShape::grid:
            return put_grid_line(line, out);
        case RawShape::ring:
            return put_ring_line(writer, line, out);
        case RawShape::random:
            return put_random_line(writer, out);
    }
    return out;
}

}  // namespace vt
