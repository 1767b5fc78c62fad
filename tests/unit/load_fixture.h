// A fixture for in-process tests of model loading: every module reset, a
// temporary directory for model files, the shared stream buffer taken, and
// helpers that load a file and read the resulting display list.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "model/fields.h"
#include "model/readers.h"
#include "model/store.h"
#include "shell_fixture.h"
#include "support/program_text.h"
#include "tools/writers/model_writers.h"

namespace vt {

// The model's polygons, after the six of the box, as fetch_polygon gives
// them: a disabled (flat) one with count 0 and colour 0.
inline std::vector<PolygonCopy> model_polygons() {
    std::vector<PolygonCopy> out;
    const ModelState& model = model_state();
    for (std::int32_t k = 6; k < model.polygon_count; ++k) {
        PolygonCopy copy;
        fetch_polygon_at(k, copy);
        out.push_back(copy);
    }
    return out;
}

// The corners of the model's polygon number i (from 0, after the box) as
// its vertex records hold them, disabled or not: three for a triangle, four
// for a quadrilateral.
inline std::vector<Vec3> model_corners(std::size_t i) {
    if (6 + i >= static_cast<std::size_t>(model_state().polygon_count)) return {};
    PolygonRefs p;
    fetch_polygon_refs(static_cast<std::int32_t>(6 + i), p);
    std::vector<Vec3> corners;
    for (int k = 0; k < p.count; ++k)
        corners.push_back(*p.corner[k]);
    return corners;
}

class LoadTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        char pattern[] = "/tmp/vt_load_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        prepare_memory(64u << 20);
    }

    void TearDown() override {
        ShellTest::TearDown();
        std::filesystem::remove_all(directory_);
    }

    // A fresh start for one more load within the same test.
    void reload_start(std::uint32_t room = 64u << 20) {
        reset_all();
        prepare_memory(room);
    }

    // Takes the shared stream buffer, then leaves room bytes under the limit.
    static void prepare_memory(std::uint32_t room) {
        memory_set_limit(1u << 20);
        file_buffer_take();
        memory_set_limit(memory_in_use() + room);
    }

    std::string path_of(const std::string& name) const { return directory_ + "/" + name; }

    std::string write_file(const std::string& name, const void* data, std::size_t size) {
        std::string path = path_of(name);
        std::FILE* out = std::fopen(path.c_str(), "wb");
        EXPECT_NE(out, nullptr);
        if (size > 0) std::fwrite(data, 1, size, out);
        std::fclose(out);
        return path;
    }
    std::string write_file(const std::string& name, const Bytes& bytes) {
        return write_file(name, bytes.data(), bytes.size());
    }
    std::string write_file(const std::string& name, const std::string& text) {
        return write_file(name, text.data(), text.size());
    }

    // Loads the path; the exit code, or -1 when load_model returned.
    int load(std::string path) {
        loaded_path_ = path;
        return exit_code_of([&] { load_model(loaded_path_); });
    }

    // The console with the percent counter taken out.
    static std::string console_text() {
        const std::string& in = test_console();
        std::string out;
        auto is_counter = [&](std::size_t i) {
            if (i + 4 >= in.size() || in[i + 4] != '%') return false;
            for (std::size_t k = i + 1; k < i + 4; ++k)
                if (in[k] != ' ' && (in[k] < '0' || in[k] > '9')) return false;
            return true;
        };
        for (std::size_t i = 0; i < in.size();) {
            if (in.compare(i, 6, "\r    \r") == 0) {
                i += 6;
            } else if (in[i] == '\r') {
                i += is_counter(i) ? 5 : 1;
            } else {
                out += in[i++];
            }
        }
        return out;
    }

    static std::string loading_line(const std::string& path) {
        return "Loading file   : " + path + " ...\n";
    }

    std::string directory_;
    std::string loaded_path_;  // the path as load_model left it
};

// An object for the writers, from its index, vertices and faces.
inline WriterObject object_of(std::int16_t index, std::vector<Vec3> vertices,
                              std::vector<WriterFace> faces) {
    WriterObject object;
    object.index = index;
    object.vertices = std::move(vertices);
    object.faces = std::move(faces);
    return object;
}

inline bool same_point(const Vec3& a, const Vec3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

}  // namespace vt
