// A fixture for the view geometry, the ordering and the pane set-up: every
// module they touch reset, a 640x480 framebuffer with the panes laid out,
// and models built through the model store.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "display/gfx.h"
#include "display/view_flags.h"
#include "geometry/pane.h"
#include "geometry/view.h"
#include "model/ordering.h"
#include "model/store.h"
#include "platform/test/test_backend.h"
#include "shell/entry.h"
#include "shell/memory.h"
#include "shell/messages.h"

namespace vt {

class GeometryTest : public ::testing::Test {
protected:
    void SetUp() override { reset_all(); }
    void TearDown() override {
        model_stage_give();
        reset_all();
    }

    static void reset_all() {
        test_backend_reset();
        program_reset();
        memory_set_limit(1u << 30);
        gfx_init(640, 480);
        // The 640x480 layout.
        const std::int16_t rects[5][4] = {{5, 5, 474, 474},
                                          {479, 5, 634, 155},
                                          {479, 160, 634, 315},
                                          {479, 320, 634, 456},
                                          {479, 461, 634, 474}};
        for (int i = 0; i < 5; ++i) {
            Pane& pane = pane_state().pane_table[i];
            pane.left = rects[i][0];
            pane.top = rects[i][1];
            pane.right = rects[i][2];
            pane.bottom = rects[i][3];
        }
    }

    // Takes the staging area and builds the box, as the loader does.
    void start_model() {
        ModelState& m = model_state();
        ASSERT_TRUE(model_stage_take());
        m.polygon_count = 0;
        m.build_failed = 0;
        add_bounding_box();
    }

    // One object: its vertices and its faces (1-based vertex numbers).
    void add(const std::vector<Vec3>& vertices, const std::vector<StageFace>& faces,
             std::int16_t index = 1) {
        ModelState& m = model_state();
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            m.stage_x[i] = vertices[i].x;
            m.stage_y[i] = vertices[i].y;
            m.stage_z[i] = vertices[i].z;
        }
        for (std::size_t f = 0; f < faces.size(); ++f)
            m.stage_faces[f] = faces[f];
        add_object(static_cast<std::uint16_t>(vertices.size()),
                   static_cast<std::uint16_t>(faces.size()), index);
    }

    // Fits the box and gives the staging area back.
    void finish_model() {
        fit_bounding_box();
        model_stage_give();
    }

    // A box-shaped model from lo to hi: its eight corners and six faces.
    void build_box_model(const Vec3& lo, const Vec3& hi) {
        start_model();
        add({{lo.x, lo.y, lo.z},
             {hi.x, lo.y, lo.z},
             {hi.x, hi.y, lo.z},
             {lo.x, hi.y, lo.z},
             {lo.x, lo.y, hi.z},
             {hi.x, lo.y, hi.z},
             {hi.x, hi.y, hi.z},
             {lo.x, hi.y, hi.z}},
            {{{4, 3, 2, 1}},
             {{2, 6, 5, 1}},
             {{3, 7, 6, 2}},
             {{4, 8, 7, 3}},
             {{1, 5, 8, 4}},
             {{5, 6, 7, 8}}});
        finish_model();
    }

    // A polygon as the list names it: its four corner records.
    using Listed = std::array<const Vec3*, 4>;

    // The list in order, the box included.
    static std::vector<Listed> list_order() {
        std::vector<Listed> order;
        for (std::int32_t k = 0; k < model_state().polygon_count; ++k) {
            PolygonRefs p;
            fetch_polygon_refs(k, p);
            order.push_back({p.corner[0], p.corner[1], p.corner[2], p.corner[3]});
        }
        return order;
    }

    // The distance of the polygon's corner average from the camera, in
    // floats, as the sort measures it (a triangle's third corner twice).
    static float depth_of(const Listed& p) {
        const Vec3& l = camera().location;
        const float sx = ((p[0]->x + p[1]->x) + p[2]->x) + p[3]->x;
        const float sy = ((p[0]->y + p[1]->y) + p[2]->y) + p[3]->y;
        const float sz = ((p[0]->z + p[1]->z) + p[2]->z) + p[3]->z;
        const float dx = sx * 0.25f - l.x;
        const float dy = sy * 0.25f - l.y;
        const float dz = sz * 0.25f - l.z;
        return static_cast<float>(std::sqrt(double(dx) * dx + double(dy) * dy + double(dz) * dz));
    }

    // A model of one polygon a point after the box, all four of its corners
    // on the point, in objects as large as the staging area holds.
    void build_point_model(const std::vector<Vec3>& points) {
        model_reset();
        start_model();
        ModelState& m = model_state();
        for (std::size_t first = 0; first < points.size(); first += stage_capacity) {
            const std::size_t count = std::min<std::size_t>(stage_capacity, points.size() - first);
            for (std::size_t i = 0; i < count; ++i) {
                m.stage_x[i] = points[first + i].x;
                m.stage_y[i] = points[first + i].y;
                m.stage_z[i] = points[first + i].z;
                const auto v = static_cast<std::uint16_t>(i + 1);
                m.stage_faces[i] = StageFace{{v, v, v, v}};
            }
            add_object(static_cast<std::uint16_t>(count), static_cast<std::uint16_t>(count), 1);
        }
        finish_model();
    }

    static bool finite(const Vec3& v) {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    }

    static double length(const Vec3& v) {
        return std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    }

    static double dot(const Vec3& a, const Vec3& b) {
        return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
    }
};

}  // namespace vt
