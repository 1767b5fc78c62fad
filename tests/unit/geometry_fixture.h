// A fixture for the view geometry, the ordering and the pane set-up: every
// module they touch reset, a 640x480 framebuffer with the panes laid out,
// and models built through the model store.
#pragma once

#include <gtest/gtest.h>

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

    // The list in order, the box included.
    static std::vector<Polygon*> list_order() {
        std::vector<Polygon*> order;
        for (Polygon* p = model_state().first_polygon; p != nullptr; p = p->next)
            order.push_back(p);
        return order;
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
