// The glTF reader: accessors of every form, primitive modes, the node tree,
// buffers in a GLB, a data: URI or a file beside, compressed views, and
// damaged or hostile files.
#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/writers/gltf_writer.h"

#include "load_fixture.h"

namespace vt {
namespace {

// Four points and the same two triangles as indices of 8, 16 and 32 bits:
// positions [0, 48), u8 [48, 54), u16 [56, 68), u32 [68, 92).
Bytes square_buffer() {
    // The floats take 48 bytes and the u8 indices 6, which ends at 54. These offsets are written
    // out by hand in square_views, so a change of layout here has to be carried over there.
    Bytes bin;
    for (const float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 2.f, 0.f, 0.f, 2.f, 3.f})
        put_f32(bin, v, ByteOrder::little);
    const std::uint32_t numbers[6] = {0, 1, 2, 0, 2, 3};
    for (const std::uint32_t n : numbers)
        put_u8(bin, static_cast<std::uint8_t>(n));
    // Two zero bytes bring the size from 54 to 56. The twelve bytes of u16 then end at 68, a
    // multiple of 4, as the u32 indices after them need for their alignment.
    bin.resize(56, 0);
    for (const std::uint32_t n : numbers)
        put_u16(bin, static_cast<std::uint16_t>(n), ByteOrder::little);
    for (const std::uint32_t n : numbers)
        put_u32(bin, n, ByteOrder::little);
    return bin;
}

// The same four points that square_buffer writes as floats. Expected results are built from this
// table and the files from that one, so the two must be changed together.
const Vec3 corner_of[4] = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 3}};

// View n serves accessor n below: 0 the positions, 1 to 3 the indices in rising width. The four
// ranges leave out the padding at bytes 54 and 55.
const char* const square_views =
    R"([{"buffer":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":6},)"
    R"({"buffer":0,"byteOffset":56,"byteLength":12},{"buffer":0,"byteOffset":68,"byteLength":24}])";

// In the tests "indices":1, 2 or 3 therefore picks the u8, u16 or u32 form of the same six
// numbers, and POSITION is accessor 0.
const char* const square_accessors =
    R"([{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},)"
    R"({"bufferView":1,"componentType":5121,"count":6,"type":"SCALAR"},)"
    R"({"bufferView":2,"componentType":5123,"count":6,"type":"SCALAR"},)"
    R"({"bufferView":3,"componentType":5125,"count":6,"type":"SCALAR"}])";

// A glTF document of the parts given (each a JSON value); buffers names the
// buffer array, empty for one buffer of bin_size bytes (the GLB's chunk).
struct Doc {
    // The defaults together make a valid file of one node, one mesh and two triangles, so a test
    // replaces just the part it is about.
    std::string nodes = R"([{"mesh":0}])";
    std::string meshes = R"([{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}])";
    std::string accessors = square_accessors;
    std::string views = square_views;
    std::string buffers;
    // Unlike the other parts this one carries its own key and a trailing comma, since json_of
    // pastes it in as it stands. An empty string leaves the scene out and the JSON still parses.
    std::string scenes = R"("scene":0,"scenes":[{"nodes":[0]}],)";
};

// Pastes the parts together without checking them, which lets a test put damage anywhere. bin_size
// counts only when doc.buffers is empty; callers that name their own buffers pass 0.
std::string json_of(const Doc& doc, std::size_t bin_size) {
    const std::string buffers =
        doc.buffers.empty() ? R"([{"byteLength":)" + std::to_string(bin_size) + "}]" : doc.buffers;
    return R"({"asset":{"version":"2.0"},)" + doc.scenes + R"("nodes":)" + doc.nodes +
           R"(,"meshes":)" + doc.meshes + R"(,"accessors":)" + doc.accessors +
           R"(,"bufferViews":)" + doc.views + R"(,"buffers":)" + buffers + "}";
}

// The default buffer is declared with the true size of bin, so a container made here is consistent
// and damage comes from the Doc alone.
Bytes glb_of(const Doc& doc, const Bytes& bin) {
    return write_glb(json_of(doc, bin.size()), bin);
}

// Gives the whole buffers array, not just the URI, ready to be put in Doc::buffers.
std::string data_uri(const Bytes& bin) {
    return R"([{"byteLength":)" + std::to_string(bin.size()) +
           R"(,"uri":"data:application/octet-stream;base64,)" + base64_text(bin) + R"("}])";
}

// The file's point as it comes up: Y-up turned to Z-up.
Vec3 turned(const Vec3& p) {
    // The point (0, 2, 3) becomes (0, -3, 2). Subtracting from 0.0f keeps a zero z at plain +0,
    // where a bare minus would give -0.
    return Vec3{p.x, 0.0f - p.z, p.y};
}

struct Triangle {
    std::int16_t color;
    Vec3 corners[3];
};

// The model's polygons as triangles of their colour and corners.
std::vector<Triangle> triangles_read() {
    // The order of model_polygons is kept, and expect_triangles relies on it. A polygon of another
    // count is reported, yet its first three corners are still copied.
    std::vector<Triangle> out;
    for (const PolygonCopy& p : model_polygons()) {
        EXPECT_EQ(p.count, 3);
        out.push_back(Triangle{p.color, {p.corner[0], p.corner[1], p.corner[2]}});
    }
    return out;
}

// Triangles of the file's points by number, each through move, all of colour.
std::vector<Triangle> expected(const std::vector<std::array<int, 3>>& numbers, std::int16_t color,
                               Vec3 (*move)(const Vec3&) = nullptr) {
    // move works in the file's own axes and so is applied before turned; the other way round a
    // shift or turn would act on the wrong axis. A null move leaves the points as they are.
    std::vector<Triangle> out;
    for (const auto& n : numbers) {
        Triangle t{color, {}};
        for (int k = 0; k < 3; ++k) {
            const Vec3 p = move != nullptr ? move(corner_of[n[k]]) : corner_of[n[k]];
            t.corners[k] = turned(p);
        }
        out.push_back(t);
    }
    return out;
}

// Equal within the rounding of a transform composed in doubles.
bool near_point(const Vec3& a, const Vec3& b) {
    // The tolerance is absolute. Near 10 neighbouring floats lie about 1e-6 apart, so rounding
    // passes; near 255 they lie 1.5e-5 apart, so there the values must match exactly. A NaN fails,
    // as each comparison with it is false.
    return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f &&
           std::fabs(a.z - b.z) < 1e-5f;
}

void expect_triangles(const std::vector<Triangle>& want, const std::string& label) {
    const std::vector<Triangle> got = triangles_read();
    // The sizes must agree before got is indexed by want's count. A failed ASSERT leaves this
    // function alone, so the caller's loop goes on to its next case.
    ASSERT_EQ(got.size(), want.size()) << label;
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Triangles and their corners are compared by position in the list. A right triangle that
        // starts at another corner, or comes in another order, counts as a failure.
        EXPECT_EQ(got[i].color, want[i].color) << label << " triangle " << i;
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(near_point(got[i].corners[k], want[i].corners[k]))
                << label << " triangle " << i << " corner " << k << ": " << got[i].corners[k].x
                << " " << got[i].corners[k].y << " " << got[i].corners[k].z;
    }
}

using GltfReaderTest = LoadTest;

Vec3 shifted(const Vec3& p) {
    return Vec3{p.x + 10, p.y, p.z};
}

// A quarter turn about the file's z, doubled, then moved by (10, 0, 0).
Vec3 trs(const Vec3& p) {
    // Scale, then turn, then move: (1, 2, 0) is doubled to (2, 4, 0), turned to (-4, 2, 0) and
    // moved to (6, 2, 0).
    return Vec3{-2 * p.y + 10, 2 * p.x, 2 * p.z};
}

TEST_F(GltfReaderTest, AccessorFormsModesAndTransforms) {
    const Bytes bin = square_buffer();
    const std::vector<std::array<int, 3>> both = {{{0, 1, 2}}, {{0, 2, 3}}};
    // The fields are appended right after the attributes object, so they must begin with a comma
    // or be empty.
    const auto primitive = [](const std::string& fields) {
        return R"([{"primitives":[{"attributes":{"POSITION":0})" + fields + "}]}]";
    };
    struct Case {
        const char* label;
        Doc doc;
        std::vector<Triangle> want;
    };
    std::vector<Case> cases;
    // Takes a copy of doc, so the code below can go on changing the same Doc from case to case.
    // Parts not reassigned carry over until doc is set to Doc{} again.
    const auto add = [&](const char* label, const Doc& doc, std::vector<Triangle> want) {
        cases.push_back(Case{label, doc, std::move(want)});
    };
    Doc doc;
    add("u8 indices", doc, expected(both, 1));
    doc.meshes = primitive(R"(,"indices":2)");
    add("u16 indices", doc, expected(both, 1));
    doc.meshes = primitive(R"(,"indices":3)");
    add("u32 indices", doc, expected(both, 1));
    // Four points make one whole triangle and leave one point over, which must not give a second.
    doc.meshes = primitive(R"(,"mode":4)");
    add("no indices: the first three points", doc, expected({{{0, 1, 2}}}, 1));
    // Strips turn every other triangle so that all face one way; fans share the first point.
    doc.meshes = primitive(R"(,"mode":5)");
    add("strip", doc, expected({{{0, 1, 2}}, {{1, 3, 2}}}, 1));
    // The corner order matters to expect_triangles: in a fan the shared point 0 comes last, so
    // points 0 to 3 give (1, 2, 0) and (2, 3, 0).
    doc.meshes = primitive(R"(,"mode":6)");
    add("fan", doc, expected({{{1, 2, 0}}, {{2, 3, 0}}}, 1));
    // Modes 0, 1 and 3 are points, lines and a line strip. The fourth primitive names no mode,
    // which in glTF means triangles, and its triangle is still expected in colour 1.
    doc.meshes = R"([{"primitives":[{"attributes":{"POSITION":0},"mode":0},)"
                 R"({"attributes":{"POSITION":0},"mode":1},{"attributes":{"POSITION":0},"mode":3},)"
                 R"({"attributes":{"POSITION":0}}]}])";
    doc.accessors = square_accessors;
    add("points and lines skipped", doc, expected({{{0, 1, 2}}}, 1));

    doc = Doc{};
    // The quaternion (0, 0, sin 45, cos 45) is a quarter turn about z. Node 2 has a matrix but no
    // mesh, so as a child it must add no triangles.
    doc.nodes = R"([{"mesh":0,"translation":[10,0,0]},{"mesh":0,"children":[2],)"
                R"("rotation":[0,0,0.70710678118654752,0.70710678118654752],"scale":[2,2,2]},)"
                R"({"matrix":[1,0,0,0, 0,1,0,0, 0,0,1,0, 5,0,0,1]}])";
    // Scene 1 is the default and lists node 1 before node 0. The triangles must come in that
    // order, with colour 1 for the first node and 2 for the second; reading scene 0 would give
    // node 0 alone.
    doc.scenes = R"("scenes":[{"nodes":[0]},{"nodes":[1,0]}],"scene":1,)";
    {
        // Node 1 turns, node 0 moves: a mesh of two nodes drawn twice.
        std::vector<Triangle> want;
        // The same turn and scale as trs without the move, since the translation belongs to the
        // other node. The lambda captures nothing, which lets it pass as a plain function pointer.
        for (const Triangle& t : expected(both, 1, [](const Vec3& p) {
                 return Vec3{-2 * p.y, 2 * p.x, 2 * p.z};
             }))
            want.push_back(t);
        for (Triangle t : expected(both, 2, shifted))
            want.push_back(t);
        add("the default scene, TRS and a mesh used twice", doc, want);
    }
    // The parent moves and the child turns and scales, so the product must equal trs. Composed the
    // other way round, the move of 10 would itself be doubled and turned.
    doc.nodes =
        R"([{"children":[1],"translation":[10,0,0]},)"
        R"({"mesh":0,"rotation":[0,0,0.70710678118654752,0.70710678118654752],"scale":[2,2,2]}])";
    // Without scenes the roots are the nodes that are nobody's child. Node 1 must be reached
    // through node 0 only; taken as a root as well, it would give four triangles instead of two.
    doc.scenes = "";
    add("no scene: every root, its transform above its child's", doc, expected(both, 1, trs));
    // glTF matrices are stored by columns: the first four numbers are where x goes, (0, 2, 0), and
    // the last four hold the move. So x' = -2y + 10 and y' = 2x, as in trs.
    doc.nodes = R"([{"mesh":0,"matrix":[0,2,0,0, -2,0,0,0, 0,0,2,0, 10,0,0,1]}])";
    add("a matrix", doc, expected(both, 1, trs));

    // Interleaved: each point followed by 8 bytes of something else.
    Bytes wide;
    // Twelve bytes of point and eight of filler make the stride of 20. A reader that ignored the
    // stride would look for point 1 at byte 12, in the 0xEE bytes, instead of at 20.
    for (int v = 0; v < 4; ++v) {
        put_f32(wide, corner_of[v].x, ByteOrder::little);
        put_f32(wide, corner_of[v].y, ByteOrder::little);
        put_f32(wide, corner_of[v].z, ByteOrder::little);
        for (int k = 0; k < 8; ++k)
            put_u8(wide, 0xEE);
    }
    doc = Doc{};
    doc.views = R"([{"buffer":0,"byteLength":80,"byteStride":20}])";
    doc.accessors = R"([{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"}])";
    doc.meshes = primitive("");
    add("byteStride", doc, expected({{{0, 1, 2}}}, 1));  // the first three points
    // This case needs the wide buffer, while the first loop below writes the square one with each
    // file, so it is taken out of cases into a list of its own.
    std::vector<Case> wide_cases = {cases.back()};
    cases.pop_back();

    // Sparse: no view, all zero, then points 1 and 2 given.
    doc = Doc{};
    doc.accessors = square_accessors;
    // Drops the closing bracket so that a fifth accessor, number 4, can be appended; the appended
    // text closes the array again. Its values start at byte 12 of view 0, which is point 1 of the
    // square.
    doc.accessors.pop_back();
    doc.accessors += R"(,{"componentType":5126,"count":3,"type":"VEC3","sparse":{"count":2,)"
                     R"("indices":{"bufferView":1,"componentType":5121},)"
                     R"("values":{"bufferView":0,"byteOffset":12}}}])";
    doc.meshes = R"([{"primitives":[{"attributes":{"POSITION":4}}]}])";
    {
        Triangle t{1, {turned({0, 0, 0}), turned(corner_of[1]), turned(corner_of[2])}};
        // Sparse indices are the u8 numbers 0 and 1: points 0 and 1 get (1 0 0) and (1 2 0).
        t.corners[0] = turned(corner_of[1]);
        t.corners[1] = turned(corner_of[2]);
        // The third point has no sparse entry and keeps the zero it began with.
        t.corners[2] = turned({0, 0, 0});
        add("sparse over zeros", doc, {t});
    }

    for (const Case& c : cases) {
        // expect_triangles counts the whole model, so each case begins afresh. A load that leaves
        // polygons gives -1, one that leaves none gives 255, as the last test shows.
        reload_start();
        write_file("m.glb", glb_of(c.doc, bin));
        EXPECT_EQ(load(path_of("m.glb")), -1) << c.label << "\n" << console_text();
        expect_triangles(c.want, c.label);
    }
    for (const Case& c : wide_cases) {
        reload_start();
        write_file("m.glb", glb_of(c.doc, wide));
        EXPECT_EQ(load(path_of("m.glb")), -1) << c.label << "\n" << console_text();
        expect_triangles(c.want, c.label);
    }
}

TEST_F(GltfReaderTest, QuantizedPositions) {
    // KHR_mesh_quantization: integers as they are, or normalised to [-1, 1] or [0, 1].
    Bytes bin;
    // Three points of three values, then one spare zero that brings the size from 18 to 20, where
    // the byte view starts. The cast to unsigned keeps the bits of the negative value.
    for (const std::int16_t v : {0, 0, 0, 32767, 0, 0, 0, -32767, 16384, 0})
        put_u16(bin, static_cast<std::uint16_t>(v), ByteOrder::little);
    for (const std::uint8_t v : {0, 0, 0, 255, 0, 0, 1, 2, 3})
        put_u8(bin, v);
    bin.resize(32, 0);
    Doc doc;
    doc.views =
        R"([{"buffer":0,"byteLength":18,"byteStride":6},{"buffer":0,"byteOffset":20,"byteLength":9}])";
    // The second and third read the same nine bytes and differ only in "normalized", so 255 must
    // come out as 1 in one and as 255 in the other.
    const char* const accessors[] = {
        R"([{"bufferView":0,"componentType":5122,"normalized":true,"count":3,"type":"VEC3"}])",
        R"([{"bufferView":1,"componentType":5121,"normalized":true,"count":3,"type":"VEC3"}])",
        R"([{"bufferView":1,"componentType":5121,"count":3,"type":"VEC3"}])",
    };
    // A normalised 16-bit value is divided by 32767, so -32767 gives exactly -1 and 16384 gives
    // about 0.50002. Bytes are divided by 255.
    const Vec3 want[3][3] = {{{0, 0, 0}, {1, 0, 0}, {0, -1, 16384 / 32767.0f}},
                             {{0, 0, 0}, {1, 0, 0}, {1 / 255.0f, 2 / 255.0f, 3 / 255.0f}},
                             {{0, 0, 0}, {255, 0, 0}, {1, 2, 3}}};
    doc.meshes = R"([{"primitives":[{"attributes":{"POSITION":0}}]}])";
    for (int c = 0; c < 3; ++c) {
        reload_start();
        doc.accessors = accessors[c];
        write_file("q.glb", glb_of(doc, bin));
        EXPECT_EQ(load(path_of("q.glb")), -1) << c << console_text();
        expect_triangles({{1, {turned(want[c][0]), turned(want[c][1]), turned(want[c][2])}}},
                         "case " + std::to_string(c));
    }
}

TEST_F(GltfReaderTest, BuffersBesideInADataUriAndCompressedByMeshopt) {
    const Bytes bin = square_buffer();
    const std::vector<Triangle> want = expected({{{0, 1, 2}}, {{0, 2, 3}}}, 1);
    Doc doc;
    // The three files made in this test hold the same square, so one expected list serves them
    // all.
    doc.buffers = data_uri(bin);
    write_file("embedded.gltf", json_of(doc, 0));
    // %20 has to be decoded to a space before the file is looked for. 92 is the size square_buffer
    // gives.
    doc.buffers = R"([{"byteLength":92,"uri":"sub/my%20square.bin"}])";
    std::filesystem::create_directory(path_of("sub"));
    write_file("sub/My Square.BIN", bin);  // names match in any case, as the loader's do
    write_file("beside.gltf", json_of(doc, 0));

    // meshopt: the positions as a vertex stream, the indices as a triangle stream.
    std::vector<float> points;
    for (const Vec3& p : corner_of)
        points.insert(points.end(), {p.x, p.y, p.z});
    // The bound is the most the encoder can need; the encoder then returns the bytes it really
    // used. The shrunk size goes into the JSON as byteLength, so the unused tail must be cut off
    // first.
    std::vector<unsigned char> encoded(meshopt_encodeVertexBufferBound(4, 12));
    encoded.resize(
        meshopt_encodeVertexBuffer(encoded.data(), encoded.size(), points.data(), 4, 12));
    const unsigned int numbers[6] = {0, 1, 2, 0, 2, 3};
    std::vector<unsigned char> index_stream(meshopt_encodeIndexBufferBound(6, 4));
    index_stream.resize(
        meshopt_encodeIndexBuffer(index_stream.data(), index_stream.size(), numbers, 6));
    Bytes packed(encoded.begin(), encoded.end());
    // Rounds up to a multiple of 4: 50 would give 53 / 4 * 4 = 52, while 52 stays 52. The gap is
    // filled with zeros, and the view below names index_at as its offset.
    const std::size_t index_at = (packed.size() + 3) / 4 * 4;
    packed.resize(index_at, 0);
    packed.insert(packed.end(), index_stream.begin(), index_stream.end());
    Doc compressed;
    // Buffer 0 is the GLB's chunk with the packed streams. Buffer 1 is a fallback with no data of
    // its own: it gives the unpacked views a place to refer to, at [0, 48) and [48, 72).
    compressed.buffers =
        R"([{"byteLength":)" + std::to_string(packed.size()) +
        R"(},{"byteLength":120,"extensions":{"EXT_meshopt_compression":{"fallback":true}}}])";
    // Each view has two sets of numbers: the outer ones describe the unpacked bytes in buffer 1,
    // the extension's the packed ones in buffer 0. Count times stride must equal the outer length:
    // 4 * 12 = 48 and 6 * 4 = 24.
    compressed.views =
        R"([{"buffer":1,"byteLength":48,"byteStride":12,"extensions":{"EXT_meshopt_compression":)"
        R"({"buffer":0,"byteLength":)" +
        std::to_string(encoded.size()) +
        R"(,"byteStride":12,"count":4,"mode":"ATTRIBUTES"}}},)"
        R"({"buffer":1,"byteOffset":48,"byteLength":24,"extensions":{"EXT_meshopt_compression":)"
        R"({"buffer":0,"byteOffset":)" +
        std::to_string(index_at) + R"(,"byteLength":)" + std::to_string(index_stream.size()) +
        R"(,"byteStride":4,"count":6,"mode":"TRIANGLES"}}}])";
    // The accessors refer to the unpacked data, so they read like those of a plain file, with the
    // indices as 32-bit numbers.
    compressed.accessors = R"([{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},)"
                           R"({"bufferView":1,"componentType":5125,"count":6,"type":"SCALAR"}])";
    write_file("meshopt.glb", write_glb(json_of(compressed, 0), packed));

    for (const char* name : {"embedded.gltf", "beside.gltf", "meshopt.glb"}) {
        reload_start();
        EXPECT_EQ(load(path_of(name)), -1) << name << "\n" << console_text();
        expect_triangles(want, name);
    }
}

TEST_F(GltfReaderTest, TraceNamesTheUpAxisAndTheMeshes) {
    Doc doc;
    doc.meshes = R"([{"name":"square","primitives":[{"attributes":{"POSITION":0},"indices":1}]}])";
    write_file("t.glb", glb_of(doc, square_buffer()));
    // The same file is read both ways: flip_up off turns Y-up to Z-up, flip_up on keeps the axes
    // as written. Both options are set before the load they are meant for.
    for (const bool as_written : {false, true}) {
        reload_start();
        viewer_options().trace_loading = 1;
        viewer_options().flip_up = as_written;
        EXPECT_EQ(load(path_of("t.glb")), -1);
        const std::string text = console_text();
        EXPECT_NE(
            text.find(as_written ? "Up axis        : Z\n" : "Up axis        : Y (turned to Z)\n"),
            std::string::npos)
            << text;
        EXPECT_NE(text.find("[square]\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nObject: Vertices:4 Faces:2 Index:1\n"), std::string::npos) << text;
        // Under -u the file's own axes.
        EXPECT_TRUE(same_point(model_polygons()[0].corner[2],
                               as_written ? corner_of[2] : turned(corner_of[2])));
    }
}

TEST_F(GltfReaderTest, QuietLoadsSayNothingOfDamage) {
    // A model loaded again beside the one on screen: the damage dropped as
    // ever, not a word on the console.
    Doc doc;
    // Two faults in the tree at once: nodes 0 and 1 are each other's children, and node 7 does not
    // exist. Both stay in place for the second load.
    doc.nodes = R"([{"mesh":0,"children":[1]},{"mesh":0,"children":[0,7]}])";
    // This URI leads out of the model's folder, so the buffer is refused and the first load ends
    // with no polygons.
    doc.buffers = R"([{"byteLength":92,"uri":"../../etc/passwd"}])";
    write_file("q.gltf", json_of(doc, 0));
    std::string path = path_of("q.gltf");
    EXPECT_EQ(load_model_file(path, true), load_no_polygons);
    EXPECT_EQ(test_console(), "");
    reload_start();
    doc.buffers = data_uri(square_buffer());
    write_file("q.gltf", json_of(doc, 0));
    EXPECT_EQ(load_model_file(path, true), load_done);
    // Node 0 and its child node 1 each draw the mesh of two triangles, which makes four. The cycle
    // back to node 0 and the missing node 7 add nothing.
    EXPECT_EQ(model_polygons().size(), 4u);
    EXPECT_EQ(test_console(), "");
}

TEST_F(GltfReaderTest, APrimitiveLargerThanTheStagingAreaKeepsOneColour) {
    // A strip of 70000 points: 69998 triangles in runs the store can build.
    Bytes bin;
    const int count = 70000;
    // Point i lies at (i / 2, i % 2, 0) in whole-number division, a zigzag: (0, 0), (0, 1), (1,
    // 0), (1, 1) and so on.
    for (int i = 0; i < count; ++i) {
        put_f32(bin, static_cast<float>(i / 2), ByteOrder::little);
        put_f32(bin, static_cast<float>(i % 2), ByteOrder::little);
        put_f32(bin, 0, ByteOrder::little);
    }
    Doc doc;
    doc.views = R"([{"buffer":0,"byteLength":)" + std::to_string(bin.size()) + "}]";
    // The count is written out in the JSON and must be changed together with the constant above.
    doc.accessors = R"([{"bufferView":0,"componentType":5126,"count":70000,"type":"VEC3"}])";
    doc.meshes = R"([{"primitives":[{"attributes":{"POSITION":0},"mode":5}]}])";
    write_file("big.glb", glb_of(doc, bin));
    EXPECT_EQ(load(path_of("big.glb")), -1) << console_text();
    const std::vector<PolygonCopy> polygons = model_polygons();
    ASSERT_EQ(polygons.size(), static_cast<std::size_t>(count - 2));
    // ASSERT stops at the first wrong colour, where EXPECT could report tens of thousands of them.
    for (const PolygonCopy& p : polygons)
        ASSERT_EQ(p.color, 1);
    // The last triangle has the odd number 69997, so its corners are turned to 69997, 69999,
    // 69998. Its third corner is point 69998, at (34999, 0, 0); without the turn it would be
    // 69999, with y = 1.
    EXPECT_TRUE(same_point(polygons.back().corner[2], turned({count / 2 - 1.0f, 0, 0})));
}

TEST_F(GltfReaderTest, DamagedAndHostileFilesEndCleanly) {
    const Bytes bin = square_buffer();
    const std::string none = "\n\nError: No polygons to display in data file\n\n";
    // The message may stand anywhere in the console text. A polygons of 0 also means exit code 255
    // and the closing error above; another number means -1 and exactly that many polygons kept.
    struct Case {
        const char* label;
        Bytes bytes;
        const char* name;      // .gltf or .glb
        std::string message;   // the console says it
        std::size_t polygons;  // what is left (0: the file gives nothing)
    };
    std::vector<Case> cases;
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const auto add_doc = [&](const char* label, const Doc& doc, std::string message,
                             std::size_t polygons) {
        cases.push_back(Case{label, glb_of(doc, bin), "h.glb", std::move(message), polygons});
    };
    Doc doc;
    // Each node is drawn once on the way down, two triangles apiece, before the walk meets node 0
    // again. What was read before the damage is kept.
    doc.nodes = R"([{"mesh":0,"children":[1]},{"mesh":0,"children":[0]}])";
    add_doc("a node cycle", doc, "\nNode 0 is its own ancestor ! Skipping it !\n", 4);
    // The same child is named twice by one parent, which counts as two parents: it is drawn the
    // first time and skipped the second.
    doc.nodes = R"([{"children":[1,1]},{"mesh":0}])";
    add_doc("a node of two parents", doc, "\nNode 1 has two parents ! Skipping it !\n", 2);
    doc.nodes = R"([{"mesh":7,"children":[9]}])";
    add_doc("a missing mesh and node", doc, "\nMesh 7 is missing ! Skipping it !\n", 0);
    doc = Doc{};
    // Five points of 12 bytes need 60, but the view has 48.
    doc.accessors = R"([{"bufferView":0,"componentType":5126,"count":5,"type":"VEC3"}])";
    add_doc("an accessor past its view", doc,
            "\nAccessor 0 is bad or reaches past its buffer ! Skipping primitive !\n", 0);
    // 4294967296 cut to 32 bits would be 0, an accessor that fits anywhere; 4294967295 times 12
    // wraps in 32 bits. The others are the largest 64-bit number, a negative and a fraction, and
    // all must be refused alike.
    for (const char* count : {"4294967296", "4294967295", "18446744073709551615", "-1", "1.5"}) {
        doc.accessors = R"([{"bufferView":0,"componentType":5126,"count":)" + std::string(count) +
                        R"(,"type":"VEC3"}])";
        add_doc("an overflowing count", doc,
                "\nAccessor 0 is bad or reaches past its buffer ! Skipping primitive !\n", 0);
    }
    // The offset is 2^64 - 4. Adding the 12 bytes of one point in 64 bits wraps round to 8, which
    // would seem to fit in the view, so the bounds check must not rely on that sum.
    doc.accessors = R"([{"bufferView":0,"byteOffset":18446744073709551612,"componentType":5126,)"
                    R"("count":1,"type":"VEC3"}])";
    add_doc("an offset past the end", doc,
            "\nAccessor 0 is bad or reaches past its buffer ! Skipping primitive !\n", 0);
    doc = Doc{};
    // Offset 60 and length 48 end at 108, past the 92 bytes of the buffer, though each alone is
    // within it.
    doc.views = R"([{"buffer":0,"byteOffset":60,"byteLength":48}])";
    add_doc("a view past its buffer", doc, "\nView 0 reaches past its buffer ! Skipping it !\n", 0);
    doc.views = R"([{"buffer":0,"byteLength":48,"byteStride":4}])";
    add_doc("a stride shorter than an element", doc,
            "\nAccessor 0 is bad or reaches past its buffer ! Skipping primitive !\n", 0);
    doc = Doc{};
    // The new accessor 4 reads the floats of point 1 as 32-bit indices. The bits of 1.0f are
    // 1065353216, far past the four vertices, so the one triangle is dropped.
    doc.accessors =
        std::string(square_accessors).substr(0, std::strlen(square_accessors) - 1) +
        R"(,{"bufferView":0,"byteOffset":12,"componentType":5125,"count":3,"type":"SCALAR"}])";
    doc.meshes = R"([{"primitives":[{"attributes":{"POSITION":0},"indices":4}]}])";
    add_doc("indices past the vertices", doc,
            "\nMesh 0 primitive 0: 1 triangles name missing vertices ! Dropping them !\n", 0);
    doc = Doc{};
    // Byte 5 of the u8 view holds the number 3, the first value past the valid range 0 to 2 of
    // three points.
    doc.accessors = std::string(square_accessors).substr(0, std::strlen(square_accessors) - 1) +
                    R"(,{"componentType":5126,"count":3,"type":"VEC3","sparse":{"count":1,)"
                    R"("indices":{"bufferView":1,"byteOffset":5,"componentType":5121},)"
                    R"("values":{"bufferView":0}}}])";
    doc.meshes = R"([{"primitives":[{"attributes":{"POSITION":4}}]}])";
    add_doc("a sparse index past the count", doc,
            "\nAccessor sparse indices are bad ! Skipping primitive !\n", 0);
    // Both views do hold four entries, so here the bounds of the buffers give no reason to refuse
    // it; the sparse count itself has to be held against the accessor's count of 3.
    doc.accessors =
        std::string(square_accessors).substr(0, std::strlen(square_accessors) - 1) +
        R"(,{"componentType":5126,"count":3,"type":"VEC3","sparse":{"count":4,)"
        R"("indices":{"bufferView":1,"componentType":5121},"values":{"bufferView":0}}}])";
    add_doc("a sparse count past the count", doc,
            "\nAccessor 4 is bad or reaches past its buffer ! Skipping primitive !\n", 0);
    // With no bufferView there is no view to limit the count, and the zeros alone would take 48
    // billion bytes.
    doc.accessors =
        std::string(square_accessors).substr(0, std::strlen(square_accessors) - 1) +
        R"(,{"componentType":5126,"count":4000000000,"type":"VEC3","sparse":{"count":1,)"
        R"("indices":{"bufferView":1,"componentType":5121},"values":{"bufferView":0}}}])";
    add_doc("zeros of a count past the buffers", doc,
            "\nAccessor 4 is bad or reaches past its buffer ! Skipping primitive !\n", 0);
    doc = Doc{};
    // Eight bytes claim to unpack to 16000000 * 128 = 2048000000 bytes. That is still below 2^31,
    // so a check for overflow alone would let it through.
    doc.views = R"([{"buffer":0,"byteLength":48,"extensions":{"EXT_meshopt_compression":)"
                R"({"buffer":0,"byteLength":8,"byteStride":128,"count":16000000}}}])";
    add_doc("meshopt of a count past what its bytes can hold", doc,
            "\nView 0: meshopt data is bad ! Skipping it !\n", 0);
    doc = Doc{};
    // View 0 holds plain floats, so the Draco decoder is given bytes that are no Draco stream.
    doc.meshes =
        R"([{"primitives":[{"attributes":{"POSITION":0},"extensions":)"
        R"({"KHR_draco_mesh_compression":{"bufferView":0,"attributes":{"POSITION":0}}}}]}])";
    add_doc("Draco data of junk", doc,
            "\nMesh 0 primitive 0: Draco data is bad ! Skipping primitive !\n", 0);
    doc = Doc{};
    // The sizes agree, 4 * 12 = 48, so it takes more than a comparison of lengths to refuse these
    // plain floats.
    doc.views = R"([{"buffer":0,"byteLength":48,"extensions":{"EXT_meshopt_compression":)"
                R"({"buffer":0,"byteLength":48,"byteStride":12,"count":4}}}])";
    add_doc("meshopt data of junk", doc, "\nView 0: meshopt data is bad ! Skipping it !\n", 0);

    // Buffers named by URIs: only a file beside the model is read.
    const auto uri_doc = [&](const std::string& uri) {
        Doc d;
        d.buffers = R"([{"byteLength":92,"uri":")" + uri + R"("}])";
        return text(json_of(d, 0));
    };
    const struct {
        const char* uri;
        const char* why;
    } refused[] = {
        {"../../etc/passwd", "outside the model's folder"},
        {"a/../../x.bin", "outside the model's folder"},
        {"%2e%2e/x.bin", "outside the model's folder"},
        {"/etc/passwd", "an absolute path"},
        {"http://example.com/x.bin", "a URL"},
        {"file:///etc/passwd", "a URL"},
        {"C:x.bin", "a URL"},
    };
    // The message quotes the URI as the file has it, so %2e%2e is expected undecoded, though it
    // has to be decoded to be known as a step up. C: before a name is expected to count as a URL's
    // scheme.
    for (const auto& r : refused)
        cases.push_back(
            Case{r.uri, uri_doc(r.uri), "h.gltf",
                 "\nBuffer 0 is " + std::string(r.why) + " [" + r.uri + "] ! Skipping it !\n", 0});
    cases.push_back(Case{"a file not there", uri_doc("none.bin"), "h.gltf",
                         "\nBuffer file not found [none.bin] ! Skipping it !\n", 0});
    cases.push_back(Case{"base64 of junk", uri_doc("data:application/octet-stream;base64,AA*A"),
                         "h.gltf", "\nBuffer 0 holds bad base64 ! Skipping it !\n", 0});
    cases.push_back(Case{"data not base64", uri_doc("data:text/plain,abc"), "h.gltf",
                         "\nBuffer 0 is not base64 data ! Skipping it !\n", 0});

    // The JSON and the GLB container.
    cases.push_back(Case{"JSON of junk", text("{\"asset\":"), "h.gltf",
                         "\nglTF JSON is bad ! Nothing read !\n", 0});
    cases.push_back(Case{"JSON not an object", text("[1,2]"), "h.gltf",
                         "\nglTF JSON is bad ! Nothing read !\n", 0});
    cases.push_back(
        Case{"an empty file", {}, "h.gltf", "\nglTF JSON is bad ! Nothing read !\n", 0});
    Bytes glb = glb_of(Doc{}, bin);
    // The GLB head takes 12 bytes and the first chunk's length 4 more, so the file ends before
    // that chunk's type.
    cases.push_back(Case{"a GLB head alone", Bytes(glb.begin(), glb.begin() + 16), "h.glb",
                         "\nGLB head is bad ! Nothing read !\n", 0});
    Bytes lying = glb;
    // The length is stored low byte first in bytes 8 to 11, so this makes it at least 16777215.
    // The chunks themselves are whole, and both triangles must still be read.
    lying[8] = 0xFF, lying[9] = 0xFF, lying[10] = 0xFF;  // the total length
    cases.push_back(Case{"a total length past the file", lying, "h.glb",
                         "\nGLB chunks run past the end of the file ! Reading what it holds !\n",
                         2});
    lying = glb;
    // This is the top byte of the length in bytes 12 to 15, which becomes more than two billion.
    // Unlike the case before, nothing can be drawn from it.
    lying[15] = 0x7F;  // the JSON chunk's length
    cases.push_back(Case{"a JSON chunk past the file", lying, "h.glb",
                         "\nGLB chunks run past the end of the file ! Reading what it holds !\n",
                         0});
    // Of the 92 bytes 52 are left: the positions are whole, but only four of the six u8 indices
    // remain, and no polygons are expected.
    Bytes cut(glb.begin(), glb.end() - 40);  // the binary chunk cut short
    cases.push_back(Case{"a binary chunk past the file", cut, "h.glb",
                         "\nGLB chunks run past the end of the file ! Reading what it holds !\n",
                         0});

    for (const Case& c : cases) {
        reload_start();
        write_file(c.name, c.bytes);
        const int code = load(path_of(c.name));
        const std::string console = console_text();
        EXPECT_NE(console.find(c.message), std::string::npos) << c.label << "\n" << console;
        EXPECT_EQ(code, c.polygons == 0 ? 255 : -1) << c.label << "\n" << console;
        if (c.polygons == 0) {
            // The error must be the last thing on the console, after the message that tells why.
            EXPECT_TRUE(console.ends_with(none)) << c.label << "\n" << console;
        } else {
            EXPECT_EQ(model_polygons().size(), c.polygons) << c.label;
        }
    }
}

}  // namespace
}  // namespace vt
