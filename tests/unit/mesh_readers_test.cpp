// The STL, OBJ and PLY readers: their forms, objects and colours, large
// meshes in pieces, bad vertices, and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tools/writers/mesh_writers.h"

#include "load_fixture.h"

namespace vt {
namespace {

using MeshReadersTest = LoadTest;

// A quadrilateral and a triangle, then a raised triangle in a second object.
WriterModel two_objects() {
    // The second object starts its corner numbers at 1 again, so a writer or reader that joins the
    // objects has to shift them. Its highest corner, at z = 2, sets the upper bound of the whole
    // model.
    WriterModel model;
    model.objects.push_back(object_of(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                      {{{1, 2, 3, 4}}, {{1, 2, 4, 4}}}));
    model.objects.push_back(object_of(2, {{0, 0, 1}, {1, 0, 1}, {0, 1, 2}}, {{{1, 2, 3, 3}}}));
    return model;
}

// The expected form of one built polygon. The number of corners is taken from the list, so three
// entries stand for a triangle and four for a quadrilateral.
struct Polygon3 {
    std::int16_t color;
    std::vector<Vec3> corners;
};

// Compares the model with the expected polygons in order, corner by corner, the box left out. The
// size checks use ASSERT so that the loops cannot index past either list. Such a failure leaves
// only this function, and the calling test goes on with its next case, which is why the label is
// in every message.
void expect_polygons(const std::vector<Polygon3>& expected, const std::string& label) {
    const std::vector<PolygonCopy> polygons = model_polygons();
    ASSERT_EQ(polygons.size(), expected.size()) << label;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(polygons[i].color, expected[i].color) << label << " polygon " << i;
        ASSERT_EQ(polygons[i].count, static_cast<std::int16_t>(expected[i].corners.size()))
            << label << " polygon " << i;
        for (std::size_t k = 0; k < expected[i].corners.size(); ++k) {
            EXPECT_TRUE(same_point(polygons[i].corner[k], expected[i].corners[k]))
                << label << " polygon " << i << " corner " << k;
        }
    }
}

// two_objects as bare triangles: the quadrilateral split in two.
std::vector<Polygon3> two_objects_as_triangles(std::int16_t second_color) {
    // The quadrilateral is split from its first corner: 1, 2, 3 and then 1, 3, 4. The colour of
    // the last triangle is a parameter because it tells whether the format kept the objects apart
    // (2) or joined them (1).
    return {{1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
            {1, {{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
            {1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
            {second_color, {{0, 0, 1}, {1, 0, 1}, {0, 1, 2}}}};
}

TEST_F(MeshReadersTest, StlBinaryAndTextAndTheirObjects) {
    // Text: one solid per object; binary: one mesh, whatever its head says.
    Bytes binary = write_stl_binary(two_objects());
    Bytes solid_head = binary;
    // This overwrites the first 12 bytes of the 80-byte head and nothing else, so the count and
    // the triangles stay valid. A reader that took the word "solid" as proof of a text file would
    // find no facets here.
    std::memcpy(solid_head.data(), "solid binary", 12);
    const std::pair<std::string, std::pair<std::string, std::int16_t>> cases[] = {
        {"t.stl", {write_stl_text(two_objects()), 2}},
        {"b.stl", {as_text(binary), 1}},
        {"s.STL", {as_text(solid_head), 1}},
    };
    for (const auto& [name, content] : cases) {
        reload_start();
        write_file(name, content.first);
        EXPECT_EQ(load(path_of(name)), -1) << name;
        // The quadrilateral counts as two triangles, which gives 4 triangles and no quadrilaterals
        // for two objects of three faces.
        EXPECT_EQ(console_text(), loading_line(path_of(name)) + statistics(4, 0, "0 0 0", "1 1 2"))
            << name;
        expect_polygons(two_objects_as_triangles(content.second), name);
    }
}

TEST_F(MeshReadersTest, StlTextInAnySpacingAndCase) {
    const Vec3 a{1.5f, -2, 300}, b{0.25f, 1e-3f, 4}, c{-7, 8, 9};
    const std::vector<Polygon3> one = {{1, {a, b, c}}};
    const std::pair<const char*, std::vector<Polygon3>> cases[] = {
        {"solid x\nfacet normal 0 0 1\nouter loop\nvertex 1.5 -2 3e2\nvertex .25 1E-3 4\n"
         "vertex -7 8 9\nendloop\nendfacet\nendsolid x\n",
         one},
        {"SOLID X\r\n  FACET NORMAL 0 0 1\r\n OUTER LOOP\r\n\tVERTEX 1.5\t-2 +3.0e+2\r\n"
         "  Vertex 0.25 0.001 4\r\n vertex -7 8 9\r\n ENDLOOP\r\nENDFACET\r\nENDSOLID\r\n",
         one},
        // All on one line, no end of the last line, no name.
        {"solid facet normal 0 0 0 outer loop vertex 1.5 -2 300 vertex 0.25 0.001 4 vertex -7 8 "
         "9 endloop endfacet endsolid",
         {}},
        {"solid\nfacet normal 0 0 0 outer loop vertex 1.5 -2 300 vertex 0.25 0.001 4 vertex -7 8 "
         "9 endloop endfacet endsolid",
         one},
        // A facet of two corners, one of four, one with a number missing.
        {"solid x\nfacet\nvertex 1 2 3\nvertex 4 5 6\nendfacet\n"
         "facet\nvertex 1 2 3\nvertex 4 5 6\nvertex 1 0 0\nvertex 0 0 1\nendfacet\n"
         "facet\nvertex 1 2 3\nvertex 4 5\nvertex 0 0 1\nendfacet\n"
         "facet\nvertex 1.5 -2 3e2\nvertex .25 1E-3 4\nvertex -7 8 9\nendfacet\n",
         one},
    };
    // An empty list marks a text that must give no polygons. In the last text the facets with two
    // corners, with four corners and with a missing number are each dropped without spoiling the
    // next one, so only the complete fourth facet is left.
    for (const auto& [text, expected] : cases) {
        reload_start();
        write_file("c.stl", text);
        const int code = load(path_of("c.stl"));
        if (expected.empty()) {
            // The name of the solid takes the rest of its line.
            EXPECT_EQ(code, 255) << text;
            continue;
        }
        EXPECT_EQ(code, -1) << text;
        expect_polygons(expected, text);
    }
}

TEST_F(MeshReadersTest, StlSolidsTakeRunningColoursAndAreTraced) {
    std::string text;
    for (int i = 0; i < 17; ++i) {
        // The running z makes each solid's third corner different.
        text += "solid part" + std::to_string(i) +
                "\nfacet\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 " + std::to_string(i) +
                "\nendfacet\nendsolid\n";
    }
    write_file("p.stl", text);
    EXPECT_EQ(load(path_of("p.stl")), -1);
    std::vector<std::int16_t> colours;
    for (const PolygonCopy& p : model_polygons())
        colours.push_back(p.color);
    // Colours run from 1 to 14 and never reach 15: the fifteenth solid gets 14 again, and the
    // sixteenth and seventeenth both get 1.
    EXPECT_EQ(colours,
              (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 14, 1, 1}));

    reload_start();
    viewer_options().trace_loading = 1;
    // The name keeps its blank, and the end of the file closes a solid that has no endsolid. Six
    // corners become four vertices because equal ones are joined, so the second facet is traced as
    // 2 3 4 4.
    write_file("q.stl",
               "solid first one\nfacet\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
               "endfacet\nfacet\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 1 0\nendfacet\n");
    EXPECT_EQ(load(path_of("q.stl")), -1);
    const std::string console = console_text();
    const std::string object =
        "[first one]\n\nObject: Vertices:4 Faces:2 Index:1\nVertex: 1 ( 0 0 0 )\n"
        "Vertex: 2 ( 1 0 0 )\nVertex: 3 ( 0 1 0 )\nVertex: 4 ( 1 1 0 )\n"
        "Faces : 1 ( 1 2 3 3 )\nFaces : 2 ( 2 3 4 4 )\n";
    EXPECT_NE(console.find(object), std::string::npos) << console;
}

// A binary STL of count triangles, each with corners of their own.
Bytes separate_triangles(std::uint32_t count) {
    // Each triangle is an object of its own, so the corner numbers stay at 1 to 3 however large
    // the count is. One object is refilled on each round, which works because push_back stores a
    // copy. The binary form joins them all into one mesh again.
    WriterModel model;
    WriterObject object;
    for (std::uint32_t t = 0; t < count; ++t) {
        const float x = static_cast<float>(t);
        object.vertices = {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}};
        object.faces = {WriterFace{{1, 2, 3, 3}}};
        model.objects.push_back(object);
    }
    return write_stl_binary(model);
}

TEST_F(MeshReadersTest, StlLargerThanTheStagingAreaKeepsOneColourAndSharesCorners) {
    // 30000 triangles of 90000 corners go to the store in two pieces.
    write_file("l.stl", separate_triangles(30000));
    EXPECT_EQ(load(path_of("l.stl")), -1);
    const std::vector<PolygonCopy> polygons = model_polygons();
    ASSERT_EQ(polygons.size(), 30000u);
    // Looking at every 997th polygon reaches both pieces without comparing all 30000. Since
    // triangle i starts at x = i, the corner also shows that the order is kept across the pieces.
    for (std::size_t i = 0; i < polygons.size(); i += 997) {
        EXPECT_EQ(polygons[i].color, 1);
        EXPECT_TRUE(same_point(polygons[i].corner[2], Vec3{static_cast<float>(i), 1, 0}));
    }
    EXPECT_TRUE(console_text().ends_with(statistics(30000, 0, "0 0 0", "30000 1 0")));

    // Corners met again in one piece share a record: a strip of triangles.
    reload_start();
    // The limit leaves 2 MiB above what is in use now, enough for the staging area and for the
    // strip.
    memory_set_limit(memory_in_use() + (2u << 20));
    std::string text = "solid strip\n";
    for (int t = 0; t < 1000; ++t) {
        const std::string x = std::to_string(t), x1 = std::to_string(t + 1);
        // Each step along the strip adds the triangles (t, 0), (t+1, 0), (t, 1) and (t+1, 0),
        // (t+1, 1), (t, 1), so they have two corners in common.
        text += "facet\nvertex " + x + " 0 0\nvertex " + x1 + " 0 0\nvertex " + x + " 1 0\n" +
                "endfacet\nfacet\nvertex " + x1 + " 0 0\nvertex " + x1 + " 1 0\nvertex " + x +
                " 1 0\nendfacet\n";
    }
    write_file("strip.stl", text);
    const std::uint32_t before = memory_in_use();
    EXPECT_EQ(load(path_of("strip.stl")), -1);
    PolygonRefs first, second;
    // Polygons 0 to 5 are the box, so 6 and 7 are the first two of the strip. Both corners lie at
    // (1, 0, 0), but the check compares the records themselves, as equal coordinates would not
    // prove sharing.
    fetch_polygon_refs(6, first);
    fetch_polygon_refs(7, second);
    EXPECT_EQ(first.corner[1], second.corner[0]);
    // The strip has 1001 columns of 2 points, hence 2002 vertex records; without sharing there
    // would be 6000. The last 4096 bytes allow for the box.
    EXPECT_LT(memory_in_use() - before, 2000 * (polygon_record_bytes + 6) + 2002 * (12 + 6) + 4096);
}

TEST_F(MeshReadersTest, StlTriangleWithABadCornerIsDroppedAlone) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    WriterModel model;
    // Good and bad triangles alternate, so a reader that stopped at the first bad one, or lost its
    // place after it, would not give the three expected. Adding 1 leaves a NaN or an infinity as
    // it is, so two corners are bad each time.
    for (float bad : {1.0f, nan, 2.0f, -inf, 3.0f}) {
        model.objects.push_back(
            object_of(1, {{bad, 0, 0}, {bad + 1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3, 3}}}));
    }
    write_file("n.stl", write_stl_binary(model));
    EXPECT_EQ(load(path_of("n.stl")), -1);
    expect_polygons({{1, {{1, 0, 0}, {2, 0, 0}, {0, 1, 0}}},
                     {1, {{2, 0, 0}, {3, 0, 0}, {0, 1, 0}}},
                     {1, {{3, 0, 0}, {4, 0, 0}, {0, 1, 0}}}},
                    "bad corners");
}

TEST_F(MeshReadersTest, StlDamagedFilesEndCleanly) {
    Bytes binary = write_stl_binary(two_objects());
    // Four triangles of 50 bytes after the 84 bytes of head and count make 284 bytes; with 10 cut
    // off, the length no longer fits the count of 4.
    Bytes cut(binary.begin(), binary.end() - 10);
    // Bytes 80 to 83 hold the number of triangles, lowest byte first, so the change below turns 4
    // into 0x7F0000FF.
    Bytes counted = binary;
    counted[80] = 0xFF, counted[83] = 0x7F;  // a count far beyond the file
    const std::pair<const char*, Bytes> cases[] = {
        {"e.stl", Bytes()}, {"h.stl", Bytes(84, 0)},  {"c.stl", cut},
        {"n.stl", counted}, {"z.stl", Bytes(200, 0)},
    };
    // The remaining images are an empty file, a head with a count of zero and nothing after it,
    // and a count of zero followed by 116 more bytes.
    for (const auto& [name, image] : cases) {
        reload_start();
        write_file(name, image);
        const int code = load(path_of(name));
        // Zero triangles, or a length that does not match the count: read
        // as text, which has no facets.
        EXPECT_EQ(code, 255) << name;
        EXPECT_TRUE(console_text().ends_with("Error: No polygons to display in data file\n\n"))
            << name << console_text();
    }
}

// The faces of an OBJ or PLY file as triangles and quadrilaterals of their
// corners' numbers (from 0), found back from the corners' coordinates.
std::vector<std::vector<int>> faces_by_vertex(const std::vector<Vec3>& vertices) {
    // Numbering the corners by position lets one expected list serve for files that write the same
    // faces in different ways. The given vertices must all differ, since the first match wins.
    std::vector<std::vector<int>> out;
    for (std::size_t i = 0; i < model_polygons().size(); ++i) {
        std::vector<int> face;
        for (const Vec3& corner : model_corners(i)) {
            // A corner that matches none of the vertices stays -1, so it shows up as a difference
            // in the comparison and needs no check of its own.
            int found = -1;
            for (std::size_t k = 0; k < vertices.size() && found < 0; ++k)
                if (same_point(vertices[k], corner)) found = static_cast<int>(k);
            face.push_back(found);
        }
        out.push_back(face);
    }
    return out;
}

using Faces = std::vector<std::vector<int>>;

// Five different points, so each corner leads back to exactly one number. Points 0 to 3 form the
// square, and 4 is the apex used by the triangle.
const std::vector<Vec3> square_and_apex = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}};

TEST_F(MeshReadersTest, ObjFaceFormsAndLineForms) {
    const std::string vertices = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n";
    const Faces quad_and_triangle = {{0, 1, 2, 3}, {0, 1, 4}};
    // Each text must end in the same two faces. Relative numbers count back from the last vertex
    // read: with five vertices, -5 is the first and -1 the fifth. In the last text a face is
    // dropped when it names a vertex that has not been read yet, has fewer than three corners, or
    // holds something that is no usable number. The vertices with nan and inf still take numbers 6
    // and 7, and the faces that name them are dropped as well.
    const std::pair<const char*, std::string> cases[] = {
        {"bare", vertices + "f 1 2 3 4\nf 1 2 5\n"},
        {"texture", vertices + "vt 0 0\nf 1/1 2/1 3/1 4/1\nf 1/1 2/1 5/1\n"},
        {"normal", vertices + "vn 0 0 1\nf 1//1 2//1 3//1 4//1\nf 1//1 2//1 5//1\n"},
        {"both", vertices + "f 1/1/1 2/2/2 3/3/3 4/4/4\nf 1/2/3 2/3/4 5/5/5\n"},
        {"relative", vertices + "f -5 -4 -3 -2\nf -5/1 -4//2 -1\n"},
        {"fourth and colours",
         "v 0 0 0 1\nv 1 0 0 1 0.5 0.5 0.5\nv 1 1 0\nv 0 1 0 1\nv 0 0 1\nf 1 2 3 4\nf 1 2 5\n"},
        {"crlf, mark, comments, no last end",
         "\xEF\xBB\xBF# a comment\r\nv 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nv 0 1 0\r\n"
         "v 0 0 1\r\n\r\n  f 1 2 3 4 # the quad\r\n\tf\t1 2 5"},
        {"continued", vertices + "f 1 2 \\\n 3 4\nf 1 \\\r\n2 \\\n5\n"},
        {"numbers left out are 0", "v 0 0 0\nv 1\nv 1 1\nv 0 1 0\nv 0 0 1\nf 1 2 3 4\nf 1 2 5\n"},
        {"skipped statements", "mtllib m.mtl\n" + vertices +
                                   "s 1\nl 1 2\np 3\nvp 0.5\ncstype bezier\nf 1 2 3 4\n"
                                   "f 1 2 5\n"},
        {"forward and missing numbers",
         "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 1 1 0\nv 0 1 0\nv 0 0 1\nf 1 2 3 4\nf 1 2 9\n"
         "f 0 1 2\nf -6 1 2\nf 1 2\nf 1 x 2\nf 99999999999999999999 1 2\nf 1 2 5\n"
         "v nan 0 0\nv 0 inf 0\nf 1 2 6\nf 7 1 2 3\n"},
    };
    // The same file name is used again for each text, so the label is what tells the cases apart
    // in a message.
    for (const auto& [label, text] : cases) {
        reload_start();
        write_file("f.obj", text);
        EXPECT_EQ(load(path_of("f.obj")), -1) << label;
        EXPECT_EQ(faces_by_vertex(square_and_apex), quad_and_triangle) << label;
    }
}

TEST_F(MeshReadersTest, ObjObjectsTakeRunningColours) {
    // A statement before the first face of its object only names it.
    write_file("o.obj",
               "mtllib x.mtl\no first\ng part\nusemtl red\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
               "f 1 2 3\ng second\nf 1 2 3\nusemtl blue\nf 1 2 3\nf 3 2 1\no fourth\n"
               "g\nf 1 2 3\n");
    EXPECT_EQ(load(path_of("o.obj")), -1);
    std::vector<std::int16_t> colours;
    for (const PolygonCopy& p : model_polygons())
        colours.push_back(p.color);
    // The first three statements come before any face and share colour 1. "g second" and "usemtl
    // blue" each follow a face and start 2 and 3, and blue has two faces. "o fourth" and the bare
    // "g" stand together before the last face, so they start only one object, colour 4.
    EXPECT_EQ(colours, (std::vector<std::int16_t>{1, 2, 3, 3, 4}));

    // Under -t every statement's name is traced where it is read.
    reload_start();
    viewer_options().trace_loading = 1;
    // The second object lists just the vertices its faces use, numbered in the order they are met.
    // Its face 3 2 1 therefore makes the file's vertex 3, at (0, 1, 0), its vertex 1. The first
    // object is traced as soon as the next statement closes it, ahead of the name [two].
    write_file("t.obj", "o one\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\ng two\nf 3 2 1\n");
    EXPECT_EQ(load(path_of("t.obj")), -1);
    const std::string console = console_text();
    const std::string traced =
        "[one]\n\nObject: Vertices:3 Faces:1 Index:1\nVertex: 1 ( 0 0 0 )\n"
        "Vertex: 2 ( 1 0 0 )\nVertex: 3 ( 0 1 0 )\nFaces : 1 ( 1 2 3 3 )\n[two]\n"
        "\nObject: Vertices:3 Faces:1 Index:2\nVertex: 1 ( 0 1 0 )\n";
    EXPECT_NE(console.find(traced), std::string::npos) << console;
}

TEST_F(MeshReadersTest, ObjLargeFacesAreSplitByEars) {
    // A concave outline of seven corners (a comb's two teeth), two
    // corners on one edge, and a face repeated with its corners reversed.
    write_file("c.obj",
               "v 0 0 0\nv 3 0 0\nv 3 2 0\nv 2 2 0\nv 1.5 0.5 0\nv 1 2 0\nv 0 2 0\n"
               "f 1 2 3 4 5 6 7\nf 7 6 5 4 3 2 1\n");
    EXPECT_EQ(load(path_of("c.obj")), -1);
    const std::vector<PolygonCopy> polygons = model_polygons();
    // An outline of seven corners gives 7 - 2 = 5 triangles, and the face is there twice.
    ASSERT_EQ(polygons.size(), 10u);
    // The sum of the sizes shows whether the pieces stay inside the outline. A plain fan from the
    // first corner would also give five triangles, but they overlap across the notch and add up to
    // 3 + 1 + 1 + 1.25 + 1 = 7.25 instead of 5.25.
    double area = 0;
    for (const PolygonCopy& p : polygons) {
        ASSERT_EQ(p.count, 3);
        const Vec3 &a = p.corner[0], &b = p.corner[1], &c = p.corner[2];
        // This is twice the signed area. The reversed face turns the other way, so the size is
        // taken without its sign, and a zero would mean a triangle whose corners lie on one line.
        const double twice =
            (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
        EXPECT_NE(twice, 0);
        area += std::fabs(twice) / 2;
    }
    // 6 less the notch of 1 * 1.5 / 2, twice.
    EXPECT_DOUBLE_EQ(area, 2 * (6 - 0.75));
}

TEST_F(MeshReadersTest, ObjSwapsYAndZUnderY) {
    viewer_options().swap_yz = 1;
    write_file("s.obj", "v 1 2 3\nv 4 5 6\nv 7 8 10\nf 1 2 3\n");
    EXPECT_EQ(load(path_of("s.obj")), -1);
    // The second and third numbers change places in each vertex, so 1 2 3 is built as (1, 3, 2).
    // The option is set before the load because the coordinates are exchanged while the model is
    // loaded.
    expect_polygons({{1, {{1, 3, 2}, {4, 6, 5}, {7, 10, 8}}}}, "swapped");
    EXPECT_NE(console_text().find("Swapping Y and Z coordiantes ...\n"), std::string::npos);
}

// A grid of side x side quadrilaterals in one OBJ object.
std::string obj_grid(int side) {
    // One object holds the whole grid, so the reader itself has to divide it when it is larger
    // than the staging area.
    std::string text = "o grid\n";
    for (int i = 0; i <= side; ++i)
        for (int k = 0; k <= side; ++k)
            text += "v " + std::to_string(i) + " " + std::to_string(k) + " 0\n";
    for (int i = 0; i < side; ++i) {
        for (int k = 0; k < side; ++k) {
            // OBJ numbers vertices from 1, and k runs fastest, so point (i, k) has the number i *
            // (side + 1) + k + 1. The next i is side + 1 numbers further on. For side 300, i = 1
            // and k = 0 the face is 302 603 604 303.
            const int a = i * (side + 1) + k + 1;
            text += "f " + std::to_string(a) + " " + std::to_string(a + side + 1) + " " +
                    std::to_string(a + side + 2) + " " + std::to_string(a + 1) + "\n";
        }
    }
    return text;
}

TEST_F(MeshReadersTest, ObjLargerThanTheStagingAreaKeepsOneColourAndItsCorners) {
    const int side = 300;  // 90601 vertices, 90000 faces
    write_file("g.obj", obj_grid(side));
    EXPECT_EQ(load(path_of("g.obj")), -1);
    const std::vector<PolygonCopy> polygons = model_polygons();
    ASSERT_EQ(polygons.size(), 90000u);
    for (std::size_t f = 0; f < polygons.size(); f += 89) {
        // Faces are written with k running fastest, so the face number divided by the side gives i
        // and the remainder gives k. Face 301 is i = 1, k = 1, with corners from (1, 1) to (2, 2).
        const float i = static_cast<float>(f / side), k = static_cast<float>(f % side);
        EXPECT_EQ(polygons[f].color, 1);
        ASSERT_EQ(polygons[f].count, 4);
        EXPECT_TRUE(same_point(polygons[f].corner[0], Vec3{i, k, 0})) << f;
        EXPECT_TRUE(same_point(polygons[f].corner[2], Vec3{i + 1, k + 1, 0})) << f;
    }
    // Neighbours in one piece share their corner records.
    PolygonRefs first, second;
    fetch_polygon_refs(6, first);
    fetch_polygon_refs(7, second);
    // The fourth corner of face (0, 0) and the first corner of face (0, 1) are both the point (0,
    // 1). The check is for one record, not for equal numbers.
    EXPECT_EQ(first.corner[3], second.corner[0]);
    EXPECT_TRUE(console_text().ends_with(statistics(0, 90000, "0 0 0", "300 300 0")));
}

TEST_F(MeshReadersTest, PlyInEveryEncodingGivesTheSameModel) {
    const std::pair<const char*, PlyEncoding> encodings[] = {
        {"ascii", PlyEncoding::ascii}, {"little", PlyEncoding::little}, {"big", PlyEncoding::big}};
    for (const auto& [label, encoding] : encodings) {
        reload_start();
        write_file("m.ply", write_ply(two_objects(), encoding));
        EXPECT_EQ(load(path_of("m.ply")), -1) << label;
        // PLY keeps the quadrilateral whole, so the same model counts as 2 triangles and 1
        // quadrilateral here, against 4 triangles in STL.
        EXPECT_EQ(console_text(),
                  loading_line(path_of("m.ply")) + statistics(2, 1, "0 0 0", "1 1 2"))
            << label;
        // The format has one list of vertices and one of faces, so the second object loses its own
        // colour and becomes 1. Its corners still have to come out at z = 1 and 2, which fails if
        // its vertex numbers are not shifted.
        expect_polygons({{1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
                         {1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                         {1, {{0, 0, 1}, {1, 0, 1}, {0, 1, 2}}}},
                        label);
    }
}

// A binary little-endian PLY of the given header lines (between the format
// line and end_header) and data.
Bytes ply_file(const std::string& header, const Bytes& data,
               const char* format = "binary_little_endian") {
    // Data begins with the byte right after the newline of end_header, so nothing may be put
    // between the two.
    const std::string head =
        std::string("ply\nformat ") + format + " 1.0\n" + header + "end_header\n";
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Appends value as the PLY type names it, little-endian.
void put_as(Bytes& out, const std::string& type, double value) {
    // Going through a signed 64-bit number keeps a negative value's low bytes when it is narrowed
    // to an unsigned type; the values used here are small enough for every type.
    const auto whole = static_cast<std::int64_t>(value);
    if (type == "char" || type == "int8" || type == "uchar" || type == "uint8") {
        put_u8(out, static_cast<std::uint8_t>(whole));
    } else if (type == "short" || type == "int16" || type == "ushort" || type == "uint16") {
        put_u16(out, static_cast<std::uint16_t>(whole), ByteOrder::little);
    } else if (type == "float" || type == "float32") {
        put_f32(out, static_cast<float>(value), ByteOrder::little);
    } else if (type == "double" || type == "float64") {
        // A double goes out as two 32-bit halves, the low one first, which gives its eight bytes
        // in little-endian order.
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        put_u32(out, static_cast<std::uint32_t>(bits), ByteOrder::little);
        put_u32(out, static_cast<std::uint32_t>(bits >> 32), ByteOrder::little);
    } else {
        // The four names of 32-bit integers end up here, and so would a misspelt type name, so a
        // new type needs a branch of its own.
        put_u32(out, static_cast<std::uint32_t>(whole), ByteOrder::little);
    }
}

TEST_F(MeshReadersTest, PlyScalarTypesAndLayouts) {
    const char* const types[] = {"char",   "int8",    "uchar",  "uint8",  "short", "int16",
                                 "ushort", "uint16",  "int",    "int32",  "uint",  "uint32",
                                 "float",  "float32", "double", "float64"};
    const std::vector<Vec3> corners = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
    const std::vector<Polygon3> expected = {{1, corners}};
    for (const char* type : types) {
        // Every coordinate type meets every type of face number, 64 loads in all, so a wrong size
        // for one type moves the bytes after it and spoils the corners.
        for (const char* index_type : {"uchar", "ushort", "int", "uint32"}) {
            reload_start();
            // A property before x, and with uchar numbers a list after z,
            // are skipped (vertices of one size are read column by column);
            // the face list is vertex_index; a comment and obj_info lines
            // come between.
            const bool list = std::string(index_type) == "uchar";
            std::string header = "comment made by hand\nelement vertex 3\n";
            for (const char* axis : {"w", "x", "y", "z"})
                header.append("property ").append(type).append(" ").append(axis).append("\n");
            if (list) header += "property list uchar int extra\n";
            header.append("obj_info x\nelement face 1\nproperty list uchar ")
                .append(index_type)
                .append(" vertex_index\n");
            Bytes data;
            for (const Vec3& v : corners) {
                // The 9 belongs to the property w. A reader that took the first three columns
                // without looking at their names would build (9, 1, 2) as the first corner.
                for (float value : {9.0f, v.x, v.y, v.z})
                    put_as(data, type, value);
                if (!list) continue;
                // One entry, 77, follows z. With a list in it a vertex no longer has a fixed size,
                // so the reader has to go through the file vertex by vertex.
                put_u8(data, 1);
                put_u32(data, 77, ByteOrder::little);
            }
            put_u8(data, 3);
            for (int k = 0; k < 3; ++k)
                put_as(data, index_type, k);
            write_file("t.ply", ply_file(header, data));
            EXPECT_EQ(load(path_of("t.ply")), -1) << type << " " << index_type;
            expect_polygons(expected, std::string(type) + " " + index_type);
        }
    }
    // Faces before the vertices, an element of other things between, a
    // header ended by CRLF, and text data.
    const std::string text =
        "ply\r\nformat ascii 1.0\r\nelement face 2\r\nproperty list uchar int vertex_indices\r\n"
        "property uchar red\r\nelement edge 1\r\nproperty int vertex1\r\nproperty list uchar "
        "float weights\r\nelement vertex 4\r\nproperty double x\r\nproperty double y\r\n"
        "property double z\r\nend_header\r\n3 0 1 2 255\r\n4 0 1 2 3 0\r\n 7 2 0.5 0.5\r\n"
        "1 2 3\r\n4 5 6\r\n7 8 1e1\r\n0 0 0\r\n";
    reload_start();
    // The faces come first and name vertices that have not been read yet. The 255 and 0 after
    // their corners are the red values, "7 2 0.5 0.5" is the edge with its list of two weights,
    // and 1e1 is the z of 10.
    write_file("o.ply", text);
    EXPECT_EQ(load(path_of("o.ply")), -1);
    expect_polygons({{1, corners}, {1, {corners[0], corners[1], corners[2], {0, 0, 0}}}}, "order");
}

TEST_F(MeshReadersTest, PlyDamagedFilesEndCleanly) {
    const std::string vertex_header =
        "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
    Bytes vertices;
    for (float value : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f})
        put_f32(vertices, value, ByteOrder::little);
    // The vertices are sound in the files built here, so what happens depends on the face data
    // alone.
    auto with_faces = [&](const std::string& face_header, const Bytes& faces) {
        Bytes data = vertices;
        data.insert(data.end(), faces.begin(), faces.end());
        return ply_file(vertex_header + face_header, data);
    };
    const std::string face_header = "element face 2\nproperty list uchar int vertex_indices\n";
    Bytes good_face;
    // One face takes 13 bytes: the count in one byte and three numbers of four bytes.
    put_u8(good_face, 3);
    for (std::uint32_t k : {0u, 1u, 2u})
        put_u32(good_face, k, ByteOrder::little);
    // The count is given apart from the numbers so that it can be wrong: 255 with three numbers
    // describes a face that runs past the end of the file.
    auto then = [&](std::initializer_list<std::uint32_t> numbers, std::uint8_t count) {
        Bytes faces = good_face;
        put_u8(faces, count);
        for (std::uint32_t k : numbers)
            put_u32(faces, k, ByteOrder::little);
        return faces;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Bytes bad_vertices = vertices;
    // Byte 4 starts the y of vertex 0. Both faces of that case use vertex 0, so neither can be
    // built.
    std::memcpy(bad_vertices.data() + 4, &nan, 4);
    Bytes cut = with_faces(face_header, then({0, 1, 2}, 3));
    // The second face loses 3 of the 4 bytes of its last number, while the first one stays
    // complete.
    cut.resize(cut.size() - 3);
    // One good face, then what each case does with the second.
    struct Case {
        const char* label;
        Bytes file;
        std::size_t faces;  // 0: no polygons at all
    };
    // Counts beyond the file end differently. Too many faces still give the two that are there,
    // but too many vertices give nothing, as the faces behind them are never reached. An element
    // without properties takes no bytes, so its huge count must be passed over without counting
    // through it. The byte 0xFD is -3 as a char, and the numbers after it would make a valid face
    // if the sign were ignored.
    const Case cases[] = {
        {"second cut off", cut, 1},
        {"second names vertex 3", with_faces(face_header, then({0, 1, 3}, 3)), 1},
        {"second names vertex -1", with_faces(face_header, then({0, 0xFFFFFFFFu, 2}, 3)), 1},
        {"second of two corners", with_faces(face_header, then({0, 1}, 2)), 1},
        {"second of 255 corners past the end", with_faces(face_header, then({0, 1, 2}, 255)), 1},
        {"faces counted beyond the file",
         with_faces("element face 4000000000\nproperty list uchar int vertex_indices\n",
                    then({2, 1, 0}, 3)),
         2},
        {"vertices counted beyond the file",
         ply_file("element vertex 99999999999\nproperty float x\nproperty float y\n"
                  "property float z\n" +
                      face_header,
                  vertices),
         0},
        {"a list count of four billion",
         with_faces("element face 1\nproperty list uint int vertex_indices\n",
                    Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
         0},
        {"an element of nothing counted in billions",
         ply_file("element nothing 999999999999999999\n" + vertex_header + face_header,
                  [&] {
                      Bytes data = vertices;
                      Bytes faces = then({2, 1, 0}, 3);
                      data.insert(data.end(), faces.begin(), faces.end());
                      return data;
                  }()),
         2},
        {"a negative list count",
         with_faces("element face 1\nproperty list char int vertex_indices\n",
                    Bytes{0xFD, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}),
         0},
        {"a text coordinate that is no number",
         ply_file(vertex_header + face_header, Bytes{'0', ' ', '0', ' ', '0', '\n', '1', ' ', 'x'},
                  "ascii"),
         0},
        {"vertices only", ply_file(vertex_header, vertices), 0},
        {"no end of header", Bytes{'p', 'l', 'y', '\n', 'f'}, 0},
        {"not a PLY header", Bytes{'p', 'l', 'x', '\n'}, 0},
        {"unknown type", ply_file("element vertex 3\nproperty quad x\n", vertices), 0},
        {"bad vertex",
         ply_file(vertex_header + face_header,
                  [&] {
                      Bytes data = bad_vertices;
                      Bytes faces = then({0, 1, 2}, 3);
                      data.insert(data.end(), faces.begin(), faces.end());
                      return data;
                  }()),
         0},
    };
    for (const Case& c : cases) {
        reload_start();
        write_file("d.ply", c.file);
        const int code = load(path_of("d.ply"));
        // A file without any usable face ends the program with the message, while one with at
        // least one face loads normally and silently leaves out the rest.
        if (c.faces == 0) {
            EXPECT_EQ(code, 255) << c.label;
            EXPECT_TRUE(console_text().ends_with("Error: No polygons to display in data file\n\n"))
                << c.label << console_text();
        } else {
            EXPECT_EQ(code, -1) << c.label;
            EXPECT_EQ(model_polygons().size(), c.faces) << c.label;
        }
    }
}

TEST_F(MeshReadersTest, MemoryLimitsAsForTheOtherFormats) {
    // Room for the staging area and some records: the STL stops building
    // where the limit is met, and says so; the vertices of an OBJ or PLY
    // file that do not fit end the program, as the 3DS reader's do.
    const std::uint32_t room = 2300u << 10;
    // 2300 KiB is 2355200 bytes, which leaves 520190 after the staging area where pointers take 8
    // bytes. The box and the model have to share that.
    reload_start(room);
    write_file("l.stl", separate_triangles(30000));
    EXPECT_EQ(load(path_of("l.stl")), -1);
    const std::string console = console_text();
    EXPECT_NE(console.find("\nNot all polygons have been processed !\n"), std::string::npos);
    // How many triangles fit depends on the size of the records, so only the two ends are checked:
    // some were built, but not all.
    EXPECT_GT(model_polygons().size(), 0u);
    EXPECT_LT(model_polygons().size(), 30000u);

    const std::pair<const char*, std::string> cases[] = {
        {"g.obj", obj_grid(300)},
        {"g.ply", as_text(write_ply(WriterModel{{object_of(1, std::vector<Vec3>(60000), {})}},
                                    PlyEncoding::little))},
    };
    for (const auto& [name, content] : cases) {
        reload_start(room);
        write_file(name, content);
        EXPECT_EQ(load(path_of(name)), 255) << name;
        EXPECT_TRUE(console_text().ends_with("\n\nError: Out of memory reading vertices\n\n"))
            << name << console_text();
    }
}

TEST_F(MeshReadersTest, QuietLoadsPrintNothingAndRefuseWhatDoesNotFit) {
    // A model loaded again beside the one on screen: no console text, -y
    // and -t included; vertices that do not fit refuse the load.
    viewer_options().swap_yz = 1;
    write_file("q.stl", write_stl_text(two_objects()));
    std::string path = path_of("q.stl");
    // A quiet load hands its result back as a value instead of ending the program, so a failed
    // load can be dealt with by the caller.
    EXPECT_EQ(load_model_file(path, true), load_done);
    EXPECT_EQ(model_polygons().size(), 4u);
    write_file("q.txt", "no model\n");
    path = path_of("q.txt");
    // A name with no known extension is refused here and the path stays as it was, whereas the
    // start-up load adds .vol and tries again with that.
    EXPECT_EQ(load_model_file(path, true), load_unknown_kind);
    EXPECT_EQ(path, path_of("q.txt"));
    EXPECT_EQ(test_console(), "");

    reload_start(2300u << 10);
    write_file("g.obj", obj_grid(300));
    path = path_of("g.obj");
    // At the same limit, this file ends the program with a message in an ordinary load. Here the
    // caller only learns that there are no polygons, and the console stays empty.
    EXPECT_EQ(load_model_file(path, true), load_no_polygons);
    EXPECT_EQ(test_console(), "");
}

}  // namespace
}  // namespace vt
