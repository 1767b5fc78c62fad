// Vertex records shared by bit pattern: a load with sharing and one without
// give the same display list, console, trace and memory account, also when
// the memory limit cuts the load short.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "load_fixture.h"

namespace vt {
namespace {

// What a load leaves behind, everything the rest of the program can see.
struct LoadResult {
    int exit_code = 0;
    std::string console;  // record addresses of the memory trace taken out
    std::uint32_t in_use = 0;
    std::int32_t polygon_count = 0;
    std::vector<PolygonCopy> polygons;
    std::vector<std::int16_t> colors;
    Vec3 lo, hi, center;
    std::size_t records = 0;  // distinct vertex records of the model
};

// The text with every "{" hexadecimal-digits "}" of the memory trace
// turned into "{address}".
std::string without_addresses(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t end = i + 1;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (text[i] == '{' && end - i > 8 && end < text.size() && text[end] == '}') {
            out += "{address}";
            i = end;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool same_bits(const Vec3& a, const Vec3& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class VertexSharingTest : public LoadTest {
protected:
    // Loads the file with -Q 0 (every record traced, unless told otherwise)
    // and the trace of -t when asked, under a limit of the given kilobytes.
    LoadResult load_with(const std::string& path, bool share, const std::string& kilobytes,
                         bool trace, bool memory_traced = true) {
        reload_start();
        if (memory_traced) {
            start({"-Q", "0", "-m", kilobytes});
        } else {
            start({"-m", kilobytes});
        }
        dbg_setup();
        memory_sizing();
        file_buffer_take();
        viewer_options().trace_loading = trace ? 1 : 0;
        model_share_vertices(share);
        LoadResult result;
        result.exit_code = load(path);
        result.console = without_addresses(console_text());
        result.in_use = memory_in_use();
        const ModelState& model = model_state();
        result.polygon_count = model.polygon_count;
        result.polygons = model_polygons();
        std::set<const Vec3*> records;
        int skip = 6;
        for (std::int32_t k = 0; k < model.polygon_count; ++k) {
            PolygonRefs p;
            fetch_polygon_refs(k, p);
            result.colors.push_back(p.color);
            if (skip > 0) {
                --skip;
                continue;
            }
            records.insert(p.corner, p.corner + 4);
        }
        result.records = records.size();
        result.lo = model.model_min;
        result.hi = model.model_max;
        result.center = model.model_center;
        return result;
    }

    void expect_same(const LoadResult& a, const LoadResult& b, const std::string& what) {
        EXPECT_EQ(a.console, b.console) << what;
        expect_same_model(a, b, what);
    }

    // The same model, account and exit, whatever the console showed.
    void expect_same_model(const LoadResult& a, const LoadResult& b, const std::string& what) {
        EXPECT_EQ(a.exit_code, b.exit_code) << what;
        EXPECT_EQ(a.in_use, b.in_use) << what;
        EXPECT_EQ(a.polygon_count, b.polygon_count) << what;
        EXPECT_EQ(a.colors, b.colors) << what;
        EXPECT_TRUE(same_bits(a.lo, b.lo) && same_bits(a.hi, b.hi) && same_bits(a.center, b.center))
            << what;
        ASSERT_EQ(a.polygons.size(), b.polygons.size()) << what;
        for (std::size_t i = 0; i < a.polygons.size(); ++i) {
            const PolygonCopy& p = a.polygons[i];
            const PolygonCopy& q = b.polygons[i];
            ASSERT_EQ(p.count, q.count) << what << " polygon " << i;
            ASSERT_EQ(p.color, q.color) << what << " polygon " << i;
            for (int k = 0; k < p.count; ++k)
                ASSERT_TRUE(same_bits(p.corner[k], q.corner[k])) << what << " polygon " << i;
        }
    }

    // Every limit from one that refuses the box to one that fits all, on and off.
    void compare_all(const std::string& path, int smallest_kilobytes, int largest_kilobytes,
                     int step) {
        for (int kilobytes = smallest_kilobytes; kilobytes <= largest_kilobytes;
             kilobytes += step) {
            for (bool trace : {false, true}) {
                const std::string what =
                    path + " at " + std::to_string(kilobytes) + " KiB" + (trace ? " traced" : "");
                const LoadResult shared = load_with(path, true, std::to_string(kilobytes), trace);
                const LoadResult own = load_with(path, false, std::to_string(kilobytes), trace);
                expect_same(shared, own, what);
            }
        }
    }
};

TEST_F(VertexSharingTest, RawGridLoadsTheSameWithAndWithoutSharing) {
    // A grid of triangles that repeat each corner, with 0 and -0, degenerate
    // triangles (two equal corners: flat), object separators and a line whose
    // numbers stop converting (the rest keep the previous triangle's values).
    std::string raw;
    for (int row = 0; row < 20; ++row) {
        for (int column = 0; column < 20; ++column) {
            const std::string x0 = std::to_string(column), x1 = std::to_string(column + 1);
            const std::string y0 = std::to_string(row), y1 = std::to_string(row + 1);
            const std::string z = column % 3 == 0 ? "-0" : "0";
            raw += x0 + " " + y0 + " " + z + " " + x1 + " " + y0 + " 0 " + x1 + " " + y1 + " 0\n";
            raw += x0 + " " + y0 + " 0 " + x1 + " " + y1 + " 0 " + x0 + " " + y1 + " " + z + "\n";
        }
        raw += row % 2 == 0 ? "\n" : "object " + std::to_string(row) + "\n";
        raw += "1 1 1 1 1 1 2 2 2\n";
        raw += "5 5 5 6 6 x 7 7 7\n";
    }
    const std::string path = write_file("grid.raw", raw);

    const LoadResult shared = load_with(path, true, "4000", false);
    const LoadResult own = load_with(path, false, "4000", false);
    expect_same(shared, own, "ample");
    EXPECT_EQ(shared.exit_code, -1);
    EXPECT_EQ(own.records, 3u * 840u);
    EXPECT_LT(shared.records, own.records / 3) << "most corners share a record";

    // From the staging area alone up to the whole model, in steps that cut
    // the load at many different vertices and polygons.
    compare_all(path, 2075, 2170, 3);
}

// Objects whose records surely fit and are not traced are built on a quicker
// road; it builds what the road that takes and traces each record builds:
// the same polygons, records, bounds and account, and stops at the same
// point when memory runs out. The binary model holds what text cannot:
// a signalling not-a-number and infinite coordinates, denormals, both
// zeros, faces that name missing vertices, and quadrilaterals.
TEST_F(VertexSharingTest, QuickRoadBuildsWhatTheTracedRoadBuilds) {
    std::string raw;
    for (int row = 0; row < 12; ++row) {
        for (int column = 0; column < 12; ++column) {
            const std::string x0 = std::to_string(column), x1 = std::to_string(column + 1);
            const std::string y0 = std::to_string(row), y1 = std::to_string(row + 1);
            raw += x0 + " " + y0 + " -0 " + x1 + " " + y0 + " 0 " + x1 + " " + y1 + " 0.5\n";
            raw += x0 + " " + y0 + " 0 " + x1 + " " + y1 + " 0.5 " + x0 + " " + y1 + " -0\n";
        }
        raw += "\n";
    }
    const std::uint32_t odd_bits[] = {0x7FA00000u, 0x00000001u, 0x80000000u, 0x7F800000u,
                                      0x3F800000u, 0xC2280000u, 0x00800000u, 0xFF7FFFFFu};
    WriterModel pol;
    for (int o = 0; o < 30; ++o) {
        WriterObject object;
        object.index = static_cast<std::int16_t>(o + 1);
        for (int v = 0; v < 6; ++v) {
            const auto bits = [&](int k) {
                const std::uint32_t pick = (o * 7 + v * 3 + k) % 23;
                return pick < 8 && o % 5 == 0 ? odd_bits[pick] : 0x40000000u + pick * 0x00100000u;
            };
            float x, y, z;
            const std::uint32_t b[3] = {bits(0), bits(1), bits(2)};
            std::memcpy(&x, &b[0], 4);
            std::memcpy(&y, &b[1], 4);
            std::memcpy(&z, &b[2], 4);
            object.vertices.push_back(Vec3{x, y, z});
        }
        object.faces = {WriterFace{{1, 2, 3, 3}}, WriterFace{{1, 2, 3, 4}},
                        WriterFace{{4, 5, 6, 6}}, WriterFace{{1, 7, 2, 2}},
                        WriterFace{{0, 1, 2, 2}}, WriterFace{{6, 5, 4, 1}}};
        pol.objects.push_back(object);
    }
    const std::string paths[] = {write_file("quick.raw", raw),
                                 write_file("quick.pol", write_pol(pol, ByteOrder::little))};
    for (const std::string& path : paths) {
        for (const char* kilobytes : {"4000", "2075", "2090", "2105"}) {
            const std::string what = path + " at " + kilobytes + " KiB";
            const LoadResult traced = load_with(path, true, kilobytes, false, true);
            const LoadResult quick = load_with(path, true, kilobytes, false, false);
            expect_same_model(traced, quick, what);
            EXPECT_EQ(traced.records, quick.records) << what;
        }
    }
}

TEST_F(VertexSharingTest, ANewModelSharesNothingOfTheLastOne) {
    // The memory of the first model given back without a reset of the
    // store: the second load must not reach the first one's records (the
    // sanitizer build sees any such use). The second model repeats two of
    // the first one's corners, where the first kept them no longer.
    const std::string first = write_file("one.raw", "0 0 0 1 0 0 0 1 0\n0 0 0 0 1 0 1 1 0\n");
    const std::string second = write_file("two.raw", "5 5 5 1 0 0 0 1 0\n");
    ASSERT_EQ(load_with(first, true, "4000", false).exit_code, -1);
    memory_reset();
    msg_reset();
    test_backend_reset();
    test_clock_set(0, 1000);
    model_state() = ModelState{};
    prepare_memory(64u << 20);
    ASSERT_EQ(load(second), -1);
    const std::vector<PolygonCopy> again = model_polygons();
    ASSERT_EQ(again.size(), 1u);
    ASSERT_EQ(again[0].count, 3);
    EXPECT_TRUE(same_bits(again[0].corner[0], Vec3{5, 5, 5}));
    EXPECT_TRUE(same_bits(again[0].corner[1], Vec3{1, 0, 0}));
    EXPECT_TRUE(same_bits(again[0].corner[2], Vec3{0, 1, 0}));
}

TEST_F(VertexSharingTest, EqualCornersOfOneObjectKeepTheirOwnRecords) {
    // A quadrilateral whose third and fourth corners are equal but distinct
    // vertices stays a quadrilateral; the second object repeats the first's
    // vertices and may share them.
    WriterObject first;
    first.index = 3;
    first.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}, {0, 0, 0}};
    first.faces = {WriterFace{{1, 2, 3, 4}}, WriterFace{{1, 5, 2, 3}}, WriterFace{{1, 2, 3, 3}}};
    WriterObject second = first;
    second.index = 4;
    const std::string path =
        write_file("q.pol", write_pol(WriterModel{{first, second}}, ByteOrder::little));

    const LoadResult shared = load_with(path, true, "4000", true);
    const LoadResult own = load_with(path, false, "4000", true);
    expect_same(shared, own, "ample");
    ASSERT_EQ(shared.polygons.size(), 6u);
    EXPECT_EQ(shared.polygons[0].count, 4);
    EXPECT_EQ(shared.polygons[1].count, 4);
    // The second object shares three of the first's records; its own two
    // repeated corners need records of their own again.
    EXPECT_EQ(shared.records, 7u);
    EXPECT_EQ(own.records, 10u);
    compare_all(path, 2075, 2080, 1);
}

}  // namespace
}  // namespace vt
