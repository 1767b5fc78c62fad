// The model store: objects built from the staging area on each of its
// roads (flat faces, colours, bad vertices, the trace and the statistics),
// and its flatness test against a plain extended-precision form of it, on
// random faces made to sit at the edges: collinear and nearly collinear
// corners, tiny and huge coordinates, not-a-number patterns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "model/store.h"
#include "shell_fixture.h"

namespace vt {
namespace {

float from_bits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The flatness test written out directly: z differences and components in
// single precision, the rest extended.
bool reference_is_flat(const Vec3* const corner[4]) {
    using Wide = long double;
    for (int i = 0; i < 4; ++i) {
        const Vec3& p = *corner[i];
        const Vec3& q = *corner[(i + 1) % 4];
        const Vec3& r = *corner[(i + 2) % 4];
        const float a = q.z - r.z;
        const float b = r.z - p.z;
        const float c = p.z - q.z;
        const float nx = static_cast<float>(Wide(p.y) * a + Wide(q.y) * b + Wide(r.y) * c);
        const float ny = static_cast<float>(-(Wide(p.x) * a + Wide(q.x) * b + Wide(r.x) * c));
        const float nz =
            static_cast<float>(Wide(p.x) * (Wide(q.y) - r.y) + Wide(q.x) * (Wide(r.y) - p.y) +
                               Wide(r.x) * (Wide(p.y) - q.y));
        const Wide length = std::sqrt(Wide(nx) * nx + Wide(ny) * ny + Wide(nz) * nz);
        if (length != 0 && !std::isnan(length)) return false;
    }
    return true;
}

class FaceMaker {
public:
    explicit FaceMaker(std::uint64_t seed) : random_(seed) {}

    // One coordinate of the face's kind, or of any kind.
    float coordinate() {
        switch (kind_ < 0 ? random_() % 8 : static_cast<std::uint64_t>(kind_)) {
            case 0:  // small integers: exact zeros and collinear triples
                return static_cast<float>(static_cast<int>(random_() % 9) - 4);
            case 1:  // below and around the smallest normal float
                return from_bits(sign() | static_cast<std::uint32_t>(random_() % 0x01800000u));
            case 2:  // huge: differences overflow to infinity
                return from_bits(
                    sign() | (0x7E000000u + static_cast<std::uint32_t>(random_() % 0x01800000u)));
            case 3:  // not-a-number patterns that pass the bad-vertex test
                return from_bits(sign() | 0x7F800000u |
                                 (1 + static_cast<std::uint32_t>(random_() % 0x3FFFFFu)));
            case 4:  // exponents anywhere
                return from_bits(static_cast<std::uint32_t>(random_()) & 0xFF7FFFFFu);
            default:  // ordinary model sizes
                return std::uniform_real_distribution<float>(-1000, 1000)(random_);
        }
    }

    // A corner on the line through a and b, or next to it by a few units
    // in the last place.
    Vec3 near_line(const Vec3& a, const Vec3& b) {
        const float t = std::uniform_real_distribution<float>(-2, 3)(random_);
        Vec3 v{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
        float* parts[3] = {&v.x, &v.y, &v.z};
        for (float* part : parts) {
            int steps = static_cast<int>(random_() % 5) - 2;
            for (; steps > 0; --steps)
                *part = std::nextafter(*part, INFINITY);
            for (; steps < 0; ++steps)
                *part = std::nextafter(*part, -INFINITY);
        }
        return v;
    }

    Vec3 point() { return Vec3{coordinate(), coordinate(), coordinate()}; }

    // Four corners; the third and the fourth the same record for a triangle.
    void face(Vec3 corner[4], bool& triangle) {
        const int shape = static_cast<int>(random_() % 4);
        kind_ = random_() % 2 == 0 ? -1 : static_cast<int>(random_() % 8);
        corner[0] = point();
        corner[1] = random_() % 4 == 0 ? corner[0] : point();
        corner[2] = shape < 2 ? near_line(corner[0], corner[1]) : point();
        corner[3] = shape % 2 == 0 ? near_line(corner[1], corner[2]) : point();
        triangle = random_() % 2 == 0;
    }

    std::uint64_t next() { return random_(); }

private:
    std::uint32_t sign() { return random_() % 2 == 0 ? 0u : 0x80000000u; }
    std::mt19937_64 random_;
    int kind_ = -1;
};

TEST(StoreTest, FaceIsFlatAgreesWithTheExtendedTestOnEdgeCases) {
    FaceMaker maker(20261222);
    int flat = 0;
    int tested = 0;
    for (int round = 0; round < 400000; ++round) {
        Vec3 corner[4];
        bool triangle = false;
        maker.face(corner, triangle);
        bool bad = false;
        for (const Vec3& v : corner)
            bad = bad || vertex_is_bad(v.x, v.y, v.z);
        if (bad) continue;
        const Vec3* refs[4];
        for (int k = 0; k < 4; ++k)
            refs[k] = &corner[k];
        if (triangle) refs[3] = refs[2];
        const bool expected = reference_is_flat(refs);
        ASSERT_EQ(face_is_flat(refs), expected)
            << "round " << round << ": (" << corner[0].x << ' ' << corner[0].y << ' ' << corner[0].z
            << ") (" << corner[1].x << ' ' << corner[1].y << ' ' << corner[1].z << ") ("
            << corner[2].x << ' ' << corner[2].y << ' ' << corner[2].z << ") (" << corner[3].x
            << ' ' << corner[3].y << ' ' << corner[3].z << ")";
        flat += expected;
        ++tested;
    }
    // Both answers occur often enough for the comparison to mean something.
    EXPECT_GT(flat, tested / 100);
    EXPECT_GT(tested - flat, tested / 10);
}

// The ways an object is built: in one piece (the common case), record by
// record without trace (sharing off takes that road), and record by record
// with the trace of -t.
enum class Road { quick, one_by_one, traced };

const char* name_of(Road road) {
    switch (road) {
        case Road::quick:
            return "quick";
        case Road::one_by_one:
            return "one by one";
        case Road::traced:
            return "traced";
    }
    return "";
}

constexpr Road every_road[] = {Road::quick, Road::one_by_one, Road::traced};

class ModelStoreTest : public ShellTest {
protected:
    void TearDown() override {
        model_stage_give();
        ShellTest::TearDown();
    }

    // An empty store with its box, as the loader leaves it before the reader
    // runs, building on the given road; the console is cleared.
    void begin(Road road) {
        model_stage_give();
        reset_all();
        memory_set_limit(64u << 20);
        viewer_options().trace_loading = road == Road::traced ? 1 : 0;
        model_share_vertices(road != Road::one_by_one);
        ASSERT_TRUE(model_stage_take());
        model_state().polygon_count = 0;
        model_state().build_failed = 0;
        add_bounding_box();
        test_console_clear();
    }

    // Stages one object (faces as 1-based vertex numbers) and builds it.
    static void add(const std::vector<Vec3>& vertices, const std::vector<StageFace>& faces,
                    std::int16_t index) {
        ModelState& model = model_state();
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            model.stage_x[i] = vertices[i].x;
            model.stage_y[i] = vertices[i].y;
            model.stage_z[i] = vertices[i].z;
        }
        for (std::size_t f = 0; f < faces.size(); ++f)
            model.stage_faces[f] = faces[f];
        add_object(static_cast<std::uint16_t>(vertices.size()),
                   static_cast<std::uint16_t>(faces.size()), index);
    }

    // What fetch_polygon gives for every polygon of the list, the box first.
    static std::vector<PolygonCopy> fetched() {
        std::vector<PolygonCopy> out;
        ModelState& model = model_state();
        for (std::int32_t k = 0; k < model.polygon_count; ++k) {
            model.current_polygon = k;
            PolygonCopy copy;
            fetch_polygon(copy);
            out.push_back(copy);
        }
        return out;
    }
};

float from(std::uint32_t bits) {
    return from_bits(bits);
}

bool same(const Vec3& a, const Vec3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

const StageFace triangle{{1, 2, 3, 3}};
const StageFace quadrilateral{{1, 2, 3, 4}};

TEST_F(ModelStoreTest, PercentCounterFollowsPositionsBeyondFourGibibytes) {
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    begin(Road::quick);
    progress_start(8 * gib);
    test_console_clear();
    model_state().skip_progress_once = 0;
    for (const std::uint64_t position : {2 * gib, 6 * gib}) {
        model_state().stage_position = static_cast<std::int64_t>(position);
        add({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {triangle}, 1);
    }
    EXPECT_EQ(test_console(), "\r 25%\r\r 75%\r");
}

TEST_F(ModelStoreTest, FlatFacesStayInTheListDisabled) {
    struct Case {
        const char* name;
        std::vector<Vec3> corners;  // three for a triangle, four for a quadrilateral
        std::int16_t count;         // what fetch_polygon gives: 0 when disabled
    };
    const Case cases[] = {
        {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 3},
        {"upright triangle", {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}}, 3},
        {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, 0},
        {"collinear across x and y", {{0, 0, 5}, {1, 2, 5}, {2, 4, 5}}, 0},
        {"collinear across x and z", {{0, 7, 0}, {1, 7, 2}, {2, 7, 4}}, 0},
        {"collinear across y and z", {{7, 0, 0}, {7, 1, 2}, {7, 2, 4}}, 0},
        {"collinear, out of order", {{2, 4, 6}, {0, 0, 0}, {1, 2, 3}}, 0},
        {"two corners the same", {{1, 2, 3}, {1, 2, 3}, {4, 5, 6}}, 0},
        // Collinear, but in double precision the terms of its normal do not
        // cancel exactly.
        {"collinear, sizes far apart",
         {{1199341305856.0f, -8.186325430870056e-07f, 0},
          {1199341305856.0f, -256, 0},
          {1199341305856.0f, -1024, 0}},
         0},
        {"one point", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, 0},
        {"tiny", {{0, 0, 0}, {1e-20f, 0, 0}, {0, 1e-20f, 0}}, 3},
        {"huge", {{3e38f, 0, 0}, {0, 3e38f, 0}, {-3e38f, -3e38f, 3e38f}}, 3},
        {"quadrilateral", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 4},
        {"first two corners the same", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 4},
        {"first three collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}}, 4},
        {"last three collinear", {{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 4},
        {"four collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 0},
        {"quadrilateral of two points", {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}}, 0},
    };
    for (Road road : every_road) {
        SCOPED_TRACE(name_of(road));
        begin(road);
        long triangles = 0;
        long quadrilaterals = 0;
        for (const Case& c : cases) {
            const bool is_triangle = c.corners.size() == 3;
            add(c.corners, {is_triangle ? triangle : quadrilateral}, 3);
            (is_triangle ? triangles : quadrilaterals) += 1;
        }
        const std::vector<PolygonCopy> polygons = fetched();
        ASSERT_EQ(polygons.size(), 6 + std::size(cases));
        // The box is never tested, though its corners all lie at the origin now.
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(polygons[i].count, 4) << "box face " << i;
            EXPECT_EQ(polygons[i].color, 14) << "box face " << i;
        }
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            const PolygonCopy& got = polygons[6 + i];
            EXPECT_EQ(got.count, c.count) << c.name;
            EXPECT_EQ(got.color, c.count == 0 ? 0 : 3) << c.name;
            for (int k = 0; k < got.count; ++k)
                EXPECT_TRUE(same(got.corner[k], c.corners[k])) << c.name << " corner " << k;
        }
        // Disabled polygons are counted as the faces they are.
        EXPECT_EQ(model_state().polygon_count, static_cast<std::int32_t>(6 + std::size(cases)));
        test_console_clear();
        print_model_statistics();
        const std::string counts = test_console().substr(0, test_console().find("\n\nMinima"));
        char expected[256];
        std::snprintf(expected, sizeof expected,
                      "\n3-vertex faces : %7ld\n4-vertex faces : %7ld\n"
                      "Total faces    : %7ld (makes %ld triangles)",
                      triangles, quadrilaterals + 6, triangles + quadrilaterals + 6,
                      triangles + 2 * (quadrilaterals + 6));
        EXPECT_EQ(counts, expected);
    }
}

TEST_F(ModelStoreTest, TraceNamesADisabledFace) {
    begin(Road::traced);
    add({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {triangle}, 2);
    EXPECT_EQ(test_console(),
              "\nObject: Vertices:3 Faces:1 Index:2\n"
              "Vertex: 1 ( 0 0 0 )\nVertex: 2 ( 1 1 1 )\nVertex: 3 ( 2 2 2 )\n"
              "Face is bad ! Disabeling Face !\n"
              "Faces : 1 ( 1 2 3 3 )\n");
}

TEST_F(ModelStoreTest, ObjectIndexGivesTheColourAndBelowOneNothing) {
    const std::pair<std::int16_t, std::int16_t> cases[] = {
        {1, 1},   {2, 2},   {13, 13}, {14, 14},    {15, 14},     {16, 1},  {17, 1},
        {30, 14}, {31, 14}, {32, 1},  {32767, 14}, {-32768, -1}, {-1, -1}, {0, -1},
    };
    for (Road road : every_road) {
        SCOPED_TRACE(name_of(road));
        begin(road);
        std::vector<std::int16_t> expected;
        for (const auto& [index, color] : cases) {
            add({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {triangle, triangle}, index);
            if (color > 0) expected.insert(expected.end(), 2, color);
        }
        std::vector<std::int16_t> colors;
        const std::vector<PolygonCopy> polygons = fetched();
        for (std::size_t i = 6; i < polygons.size(); ++i)
            colors.push_back(polygons[i].color);
        EXPECT_EQ(colors, expected);
        // An object below index 1 leaves no trace either.
        EXPECT_EQ(test_console().find("Index:0"), std::string::npos);
        EXPECT_EQ(test_console().find("Index:-"), std::string::npos);
    }
}

TEST(StoreTest, VertexIsBadOnlyForInfinitiesAndTheTwoQuietNotANumbers) {
    const std::pair<std::uint32_t, bool> patterns[] = {
        {0x7F800000u, true},  {0xFF800000u, true},  {0x7FC00000u, true},  {0xFFC00000u, true},
        {0x7FC00001u, false}, {0xFFC00001u, false}, {0x7FA00000u, false}, {0xFF800001u, false},
        {0x7F7FFFFFu, false}, {0xFF7FFFFFu, false}, {0x00000000u, false}, {0x80000000u, false},
        {0x00000001u, false}, {0x3F800000u, false},
    };
    for (const auto& [bits, bad] : patterns) {
        const float v = from(bits);
        EXPECT_EQ(vertex_is_bad(v, 1, 2), bad) << std::hex << bits;
        EXPECT_EQ(vertex_is_bad(1, v, 2), bad) << std::hex << bits;
        EXPECT_EQ(vertex_is_bad(1, 2, v), bad) << std::hex << bits;
    }
}

TEST_F(ModelStoreTest, BadVertexDropsTheRestOfItsObject) {
    const std::uint32_t bad[] = {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u};
    for (Road road : every_road) {
        for (std::uint32_t bits : bad) {
            for (int axis = 0; axis < 3; ++axis) {
                SCOPED_TRACE(std::string(name_of(road)) + " axis " + std::to_string(axis));
                begin(road);
                add({{-1, -1, -1}, {1, 1, 1}, {1, -1, 0}}, {triangle}, 1);
                // The second vertex is bad: the first has widened the bounds,
                // the third never does, and the object has no face.
                Vec3 bad_vertex{5, 6, 7};
                (axis == 0 ? bad_vertex.x : axis == 1 ? bad_vertex.y : bad_vertex.z) = from(bits);
                add({{-2, 3, 4}, bad_vertex, {9, 9, 9}, {0, 0, 0}}, {triangle, {{1, 3, 4, 4}}}, 2);
                // What comes after is built as usual.
                add({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {triangle}, 4);
                const std::vector<PolygonCopy> polygons = fetched();
                ASSERT_EQ(polygons.size(), 8u);
                EXPECT_EQ(polygons[6].color, 1);
                EXPECT_EQ(polygons[7].color, 4);
                EXPECT_EQ(model_state().polygon_count, 8);
                EXPECT_EQ(model_state().build_failed, 0);
                EXPECT_TRUE(same(model_state().model_min, Vec3{-2, -1, -1}));
                EXPECT_TRUE(same(model_state().model_max, Vec3{1, 3, 4}));
            }
        }
    }
}

TEST_F(ModelStoreTest, BoundsTakeOnlySmallerAndLargerCoordinates) {
    // A zero of the other sign is neither smaller nor larger: the first one
    // met stays.
    const float minus_zero = from(0x80000000u);
    for (Road road : every_road) {
        SCOPED_TRACE(name_of(road));
        begin(road);
        add({{0, minus_zero, 5}, {minus_zero, 0, 7}, {-1, -2, 6}}, {triangle}, 1);
        add({{minus_zero, 3, minus_zero}, {0, 4, 0}, {1, 3, 0}}, {triangle}, 1);
        test_console_clear();
        print_model_statistics();
        const std::string& console = test_console();
        EXPECT_NE(console.find("Minima in xyz  : (-1 -2 -0)\n"), std::string::npos) << console;
        EXPECT_NE(console.find("Maxima in xyz  : (1 4 7)\n"), std::string::npos) << console;
        begin(road);
        add({{0, minus_zero, 0}, {minus_zero, 0, minus_zero}, {-1, -2, -3}}, {triangle}, 1);
        test_console_clear();
        print_model_statistics();
        EXPECT_NE(test_console().find("Maxima in xyz  : (0 -0 0)\n"), std::string::npos)
            << test_console();
    }
}

TEST_F(ModelStoreTest, RecordNotGrantedEndsTheObjectAndIgnoresTheRest) {
    const std::uint32_t record = sizeof(Vec3) + 6;
    const std::uint32_t polygon = polygon_record_bytes + 6;
    struct Case {
        const char* name;
        std::uint32_t room;     // bytes left for the first object
        std::int32_t polygons;  // what it keeps of its two faces
    };
    const Case cases[] = {
        {"the second vertex refused", record, 0},
        {"the first polygon refused", 3 * record + polygon - 1, 0},
        {"the second polygon refused", 3 * record + polygon, 1},
    };
    for (Road road : every_road) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name_of(road)) + ", " + c.name);
            begin(road);
            memory_set_limit(memory_in_use() + c.room);
            add({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {triangle, {{3, 2, 1, 1}}}, 2);
            EXPECT_EQ(model_state().build_failed, 1);
            EXPECT_EQ(model_state().polygon_count, 6 + c.polygons);
            // From then on nothing is built, whatever room there is.
            memory_set_limit(memory_in_use() + (1u << 20));
            add({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {triangle}, 3);
            EXPECT_EQ(model_state().polygon_count, 6 + c.polygons);
        }
    }
}

TEST_F(ModelStoreTest, StatisticsPauseForASecond) {
    begin(Road::quick);
    test_clock_set(0, 10);  // every look at the clock: a tenth of a second later
    const std::uint32_t before = clock_hundredths();
    print_model_statistics();
    EXPECT_GT(clock_hundredths() - before, 100u);
}

TEST_F(ModelStoreTest, TraceNamesTheBadVertex) {
    begin(Road::traced);
    add({{5, 6, 7}, {5, from(0x7F800000u), 7}, {8, 8, 8}}, {triangle}, 2);
    EXPECT_EQ(test_console(),
              "\nObject: Vertices:3 Faces:1 Index:2\n"
              "Vertex: 1 ( 5 6 7 )\nVertex: 2 ( 5 inf 7 )\n"
              "Vertex is bad ! Skipping Faces !\n");
}

}  // namespace
}  // namespace vt
