// The files the load benchmarks write: the three RAW shapes of raw_shapes.h,
// a 3DS grid of 1,000,000 faces in 16 meshes of 31,626 vertices each, and the
// same grid in the binary object formats: POL, VOL and ZDF of one object per
// mesh with its 500,000 quadrilaterals, AC of its 1,000,000 triangles.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/raw_shapes.h"
#include "tools/writers/model_writers.h"
#include "tools/writers/writer_3ds.h"

namespace vt {

constexpr int mesh_count = 16;
constexpr int mesh_columns = 125;  // 125 × 250 quads: 62,500 faces, 31,626 vertices
constexpr int mesh_rows = 250;

inline float height(float x, float y) {
    return 10.0f * std::sin(x * 0.05f) * std::cos(y * 0.07f);
}

inline bool write_raw(const std::string& path, RawShape shape) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    RawShapeWriter writer = raw_shape_start(shape);
    std::string buffer(1 << 20, '\0');
    char* const begin = buffer.data();
    char* out = begin;
    for (long line = 0; line < raw_shape_lines; ++line) {
        if (buffer.size() - static_cast<std::size_t>(out - begin) < 256) {
            std::fwrite(begin, 1, static_cast<std::size_t>(out - begin), file);
            out = begin;
        }
        out = raw_shape_line(writer, line, out);
    }
    std::fwrite(begin, 1, static_cast<std::size_t>(out - begin), file);
    return std::fclose(file) == 0;
}

inline bool write_grid(const std::string& path) {
    return write_raw(path, RawShape::grid);
}

inline bool write_ring(const std::string& path) {
    return write_raw(path, RawShape::ring);
}

inline bool write_random(const std::string& path) {
    return write_raw(path, RawShape::random);
}

// The vertices of the grid's mesh m, and calls quad(a, b, c, d) with the
// 0-based corners of each of its quadrilaterals.
template <typename Quad>
std::vector<Vec3> grid_mesh(int m, Quad quad) {
    std::vector<Vec3> vertices;
    const float base = static_cast<float>(m * mesh_rows);
    for (int row = 0; row <= mesh_rows; ++row) {
        for (int column = 0; column <= mesh_columns; ++column) {
            float x = static_cast<float>(column), y = base + static_cast<float>(row);
            vertices.push_back({x, y, height(x, y)});
        }
    }
    const int stride = mesh_columns + 1;
    for (int row = 0; row < mesh_rows; ++row) {
        for (int column = 0; column < mesh_columns; ++column) {
            auto a = static_cast<std::uint16_t>(row * stride + column);
            quad(a, static_cast<std::uint16_t>(a + 1), static_cast<std::uint16_t>(a + stride + 1),
                 static_cast<std::uint16_t>(a + stride));
        }
    }
    return vertices;
}

inline bool write_tds(const std::string& path) {
    Model3ds model;
    for (int m = 0; m < mesh_count; ++m) {
        Object3ds object;
        object.name = "grid" + std::to_string(m);
        Mesh3ds mesh;
        mesh.vertices = grid_mesh(m, [&](auto a, auto b, auto c, auto d) {
            mesh.faces.push_back({a, b, c, 7});
            mesh.faces.push_back({a, c, d, 7});
        });
        object.meshes.push_back(std::move(mesh));
        model.objects.push_back(std::move(object));
    }
    model.with_extras = true;
    return write_3ds_file(path, model);
}

inline WriterModel grid_objects() {
    WriterModel model;
    for (int m = 0; m < mesh_count; ++m) {
        WriterObject object;
        object.index = static_cast<std::int16_t>(m + 1);
        object.vertices = grid_mesh(m, [&](auto a, auto b, auto c, auto d) {
            const auto one = [](std::uint16_t v) { return static_cast<std::uint16_t>(v + 1); };
            object.faces.push_back({{one(a), one(b), one(c), one(d)}});
        });
        model.objects.push_back(std::move(object));
    }
    return model;
}

inline bool write_bytes(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// POL little-endian, VOL and ZDF big-endian (their values put together
// byte by byte), AC.
inline bool write_pol_grid(const std::string& path) {
    return write_bytes(path, write_pol(grid_objects(), ByteOrder::little));
}

inline bool write_vol_grid(const std::string& path) {
    return write_bytes(path, write_vol(grid_objects(), ByteOrder::big));
}

inline bool write_zdf_grid(const std::string& path) {
    return write_bytes(path, write_zdf(grid_objects(), ByteOrder::big));
}

inline bool write_ac_grid(const std::string& path) {
    return write_bytes(path, write_ac(grid_objects()));
}

}  // namespace vt
