// The 3MF reader: build items and the components they place, parts of the
// production extension, the unit in the trace, large meshes, and damaged
// packages (zip and XML) that end cleanly with a line saying why.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/writers/writer_3mf.h"

#include "load_fixture.h"

namespace vt {
namespace {

using Read3mfTest = LoadTest;

// The core namespace is bound as the default in model_xml. BodiesInEveryFormReadAlike also binds
// it to a prefix, so the same elements can be written both ways.
const std::string core_space = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";
const std::string production_space =
    "http://schemas.microsoft.com/3dmanufacturing/production/2015/06";

// Joins the pieces as they are, without escaping or checking, so a test can put damage in any of
// them. The attributes text lands right behind a closing quote and must begin with a blank, as in
// " unit=\"inch\"".
std::string model_xml(const std::string& resources, const std::string& build,
                      const std::string& attributes = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model xmlns=\"" + core_space +
           "\" xmlns:p=\"" + production_space + "\"" + attributes + ">\n<resources>\n" + resources +
           "</resources>\n<build>\n" + build + "</build>\n</model>\n";
}

// A mesh object of the corners and triangles (vertex numbers from 0).
std::string mesh_object(int id, const std::vector<Vec3>& corners,
                        const std::vector<std::vector<long long>>& triangles) {
    std::string out = "<object id=\"" + std::to_string(id) + "\"><mesh><vertices>\n";
    for (const Vec3& c : corners) {
        char line[160];
        // Nine significant digits bring a float back exactly when it is read again. A corner that
        // is no number is printed as nan, which the damaged-package test needs. At about 15
        // characters a number, the line stays well inside the buffer.
        std::snprintf(line, sizeof line, "<vertex x=\"%.9g\" y=\"%.9g\" z=\"%.9g\"/>\n",
                      static_cast<double>(c.x), static_cast<double>(c.y), static_cast<double>(c.z));
        out += line;
    }
    out += "</vertices><triangles>\n";
    // The indices are long long and go out unchecked, so a test can name vertex -1 or 4294967296.
    // Each inner vector needs at least three entries.
    for (const std::vector<long long>& t : triangles)
        out += "<triangle v1=\"" + std::to_string(t[0]) + "\" v2=\"" + std::to_string(t[1]) +
               "\" v3=\"" + std::to_string(t[2]) + "\"/>\n";
    return out + "</triangles></mesh></object>\n";
}

// An empty transform or path leaves its attribute out rather than writing an empty one. The path
// uses the prefix p, so the result must stand inside model_xml, which binds that prefix.
std::string component(int id, const std::string& transform = "", const std::string& path = "") {
    std::string out = "<component objectid=\"" + std::to_string(id) + "\"";
    if (!transform.empty()) out += " transform=\"" + transform + "\"";
    if (!path.empty()) out += " p:path=\"" + path + "\"";
    return out + "/>\n";
}

// Takes component elements already written out, usually several calls of component joined
// together. An id may name an object that is defined later, or this object itself, which the cycle
// cases use.
std::string components_object(int id, const std::string& components) {
    return "<object id=\"" + std::to_string(id) + "\"><components>\n" + components +
           "</components></object>\n";
}

// Builds one entry for the build argument of model_xml. The order in which items are joined is the
// order in which the tests expect their polygons.
std::string item(int id, const std::string& transform = "") {
    std::string out = "<item objectid=\"" + std::to_string(id) + "\"";
    if (!transform.empty()) out += " transform=\"" + transform + "\"";
    return out + "/>\n";
}

// A package of the root model part and other parts.
Bytes package(const std::string& root, std::vector<ZipPart> others = {}) {
    // The parts from package_parts_3mf come first and include the relationships that lead the
    // reader to the root model, so a package built here lacks nothing unless the caller damages
    // it.
    std::vector<ZipPart> parts = package_parts_3mf();
    parts.push_back({"3D/3dmodel.model", root});
    // The list was taken by value, so its parts can be moved out instead of copying their text.
    for (ZipPart& part : others)
        parts.push_back(std::move(part));
    return write_zip(parts);
}

// Writes the low half first, which makes the eight bytes little-endian as a whole: 2^32 becomes
// four zero bytes, then 1, 0, 0, 0.
void put_u64(Bytes& out, std::uint64_t value) {
    put_u32(out, static_cast<std::uint32_t>(value), ByteOrder::little);
    put_u32(out, static_cast<std::uint32_t>(value >> 32), ByteOrder::little);
}

// A zip64 archive of stored parts, every size and offset in the zip64
// fields, and count (when not 0) as its zip64 count of entries.
Bytes zip64_stored(const std::vector<ZipPart>& parts, std::uint64_t count = 0) {
    // One pass fills both buffers: each part's local header and bytes go to out, its central
    // record to directory. The directory can only be appended after the last part, when its own
    // offset is known.
    Bytes out, directory;
    for (const ZipPart& part : parts) {
        // Must be taken before the header is written, since the central record points at the
        // header's first byte.
        const std::uint64_t local = out.size();
        const auto crc =
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(part.bytes.data()),
                                             static_cast<uInt>(part.bytes.size())));
        const auto name_length = static_cast<std::uint16_t>(part.name.size());
        put_u32(out, 0x04034b50, ByteOrder::little);
        // Version 4.5 is the first that knows zip64. The zeros are the flags, method 0 (stored),
        // time and date.
        for (std::uint16_t field : {45, 0, 0, 0, 0})
            put_u16(out, field, ByteOrder::little);
        put_u32(out, crc, ByteOrder::little);
        // All ones in a 32-bit size tells the reader that the true value is in the zip64 extra
        // field. The packed and the inflated size are both written this way.
        put_u32(out, 0xFFFFFFFFu, ByteOrder::little);
        put_u32(out, 0xFFFFFFFFu, ByteOrder::little);
        put_u16(out, name_length, ByteOrder::little);
        // The length of the extra field: 2 bytes of id, 2 of length and two sizes of 8 bytes make
        // 20.
        put_u16(out, 20, ByteOrder::little);
        out.insert(out.end(), part.name.begin(), part.name.end());
        // Id 1 marks the zip64 field, and 16 counts only the data behind these four bytes.
        for (std::uint16_t field : {1, 16})
            put_u16(out, field, ByteOrder::little);
        put_u64(out, part.bytes.size());
        put_u64(out, part.bytes.size());
        out.insert(out.end(), part.bytes.begin(), part.bytes.end());

        put_u32(directory, 0x02014b50, ByteOrder::little);
        // The central record has one version more than the local header: the version made by, then
        // the version needed. Flags, method, time and date follow.
        for (std::uint16_t field : {45, 45, 0, 0, 0, 0})
            put_u16(directory, field, ByteOrder::little);
        put_u32(directory, crc, ByteOrder::little);
        put_u32(directory, 0xFFFFFFFFu, ByteOrder::little);
        put_u32(directory, 0xFFFFFFFFu, ByteOrder::little);
        // The extra field is 28 bytes here, 4 of heading and 24 of data, as it also carries the
        // offset. The zeros are the comment length, disk number and internal attributes. The casts
        // give the braced list a single type, which the loop needs.
        for (std::uint16_t field :
             {name_length, std::uint16_t{28}, std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{0}})
            put_u16(directory, field, ByteOrder::little);
        put_u32(directory, 0, ByteOrder::little);
        // The offset of the local header is also sent to the zip64 field.
        put_u32(directory, 0xFFFFFFFFu, ByteOrder::little);
        directory.insert(directory.end(), part.name.begin(), part.name.end());
        for (std::uint16_t field : {1, 24})
            put_u16(directory, field, ByteOrder::little);
        // The order is fixed by the format: inflated size, packed size, then offset. For a stored
        // part the two sizes are equal.
        put_u64(directory, part.bytes.size());
        put_u64(directory, part.bytes.size());
        put_u64(directory, local);
    }
    const std::uint64_t directory_at = out.size();
    out.insert(out.end(), directory.begin(), directory.end());
    const std::uint64_t end_at = out.size();
    put_u32(out, 0x06064b50, ByteOrder::little);
    // The size of the rest of this zip64 end record, without the signature and this field: 2 + 2 +
    // 4 + 4 + 8 + 8 + 8 + 8 = 44.
    put_u64(out, 44);
    put_u16(out, 45, ByteOrder::little);
    put_u16(out, 45, ByteOrder::little);
    put_u32(out, 0, ByteOrder::little);
    put_u32(out, 0, ByteOrder::little);
    // Only these two numbers follow count. The directory still holds its true records, so a false
    // count contradicts an otherwise whole archive.
    put_u64(out, count != 0 ? count : parts.size());
    put_u64(out, count != 0 ? count : parts.size());
    put_u64(out, directory.size());
    put_u64(out, directory_at);
    // The locator is what leads a reader from the ordinary end record at the tail back to the
    // zip64 one, through end_at.
    put_u32(out, 0x07064b50, ByteOrder::little);
    put_u32(out, 0, ByteOrder::little);
    put_u64(out, end_at);
    put_u32(out, 1, ByteOrder::little);
    put_u32(out, 0x06054b50, ByteOrder::little);
    // The counts of entries are all ones, like the size and offset of the directory below, so a
    // reader has to go to the zip64 end record for them.
    for (std::uint16_t field : {0, 0, 0xFFFF, 0xFFFF})
        put_u16(out, field, ByteOrder::little);
    put_u32(out, 0xFFFFFFFFu, ByteOrder::little);
    put_u32(out, 0xFFFFFFFFu, ByteOrder::little);
    put_u16(out, 0, ByteOrder::little);
    return out;
}

const std::vector<Vec3> unit_triangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

struct Seen {
    // Follows the place of the build item, counted from 1, and not the object id: in the first
    // test object 4 is the first item and gives 1, while object 1 is the second and gives 2.
    std::int16_t color;
    std::vector<Vec3> corners;
};

// Compares in order, so the expected list must follow the order of the items and, within one, of
// its components. A failed ASSERT leaves only this helper, and the calling test goes on with its
// next case.
void expect_polygons(const std::vector<Seen>& expected, const std::string& label) {
    const std::vector<PolygonCopy> polygons = model_polygons();
    ASSERT_EQ(polygons.size(), expected.size()) << label;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(polygons[i].color, expected[i].color) << label << " polygon " << i;
        // Stops here on another count, as the loop below reads three corners.
        ASSERT_EQ(polygons[i].count, 3) << label << " polygon " << i;
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_TRUE(same_point(polygons[i].corner[k], expected[i].corners[k]))
                << label << " polygon " << i << " corner " << k << ": " << polygons[i].corner[k].x
                << " " << polygons[i].corner[k].y << " " << polygons[i].corner[k].z;
        }
    }
}

TEST_F(Read3mfTest, BuildItemsPlaceTheirComponentsDownToTheMeshes) {
    // Object 4 holds object 3 turned a quarter about z and raised by 5;
    // object 3 holds object 2 (from another part) moved by 10 along x and
    // object 1 scaled by 2. Items: 4 raised by 100, then 1 as it is.
    // Objects 2 and 3 are no items: they are drawn only through 4.
    const std::string root = model_xml(
        mesh_object(1, unit_triangle, {{0, 1, 2}}) +
            components_object(3, component(2, "1 0 0 0 1 0 0 0 1 10 0 0", "/3D/other.model") +
                                     component(1, "2 0 0 0 2 0 0 0 2 0 0 0")) +
            components_object(4, component(3, "0 1 0 -1 0 0 0 0 1 0 0 5")),
        item(4, "1 0 0 0 1 0 0 0 1 0 0 100") + item(1));
    // The second part has an empty build: it only defines object 2, which the root reaches through
    // the component's path.
    const std::string other =
        model_xml(mesh_object(2, {{0, 0, 0}, {2, 0, 0}, {0, 0, 2}}, {{0, 1, 2}}), "");
    // Twelve numbers are three rows and then the shift, applied to a row vector, innermost first.
    // Corner (2, 0, 0) of object 2 moves to (12, 0, 0), the turn and lift in object 4 give (0, 12,
    // 5), and the item raises it to (0, 12, 105). Corner (0, 1, 0) of object 1 goes to (0, 2, 0),
    // (-2, 0, 5) and (-2, 0, 105).
    const std::vector<Seen> expected = {
        {1, {{0, 10, 105}, {0, 12, 105}, {0, 10, 107}}},
        {1, {{0, 0, 105}, {0, 2, 105}, {-2, 0, 105}}},
        {2, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
    };
    std::vector<ZipPart> zip64 = package_parts_3mf();
    zip64.push_back({"3D/3dmodel.model", root});
    zip64.push_back({"3D/other.model", other});
    // The same model must come out of each form of zip. Two of them name the part Other.model
    // while the component asks for /3D/other.model, so these loads also need names matched without
    // regard to case and without the leading slash.
    const std::pair<const char*, Bytes> packages[] = {
        {"deflated", package(root, {{"3D/Other.model", other, true}})},
        {"stored", package(root, {{"3D/Other.model", other, false}})},
        {"zip64", zip64_stored(zip64)},
    };
    for (const auto& [label, bytes] : packages) {
        reload_start();
        write_file("c.3mf", bytes);
        EXPECT_EQ(load(path_of("c.3mf")), -1) << label << console_text();
        expect_polygons(expected, label);
    }
}

TEST_F(Read3mfTest, EachBuildItemIsAnObjectAndTheUnitIsTraced) {
    WriterModel model;
    // The writer's corners count from 1. The four-cornered face comes back as two triangles fanned
    // from its first corner, 1 2 3 and 1 3 4, and a face whose last number is repeated comes back
    // as one triangle.
    model.objects.push_back(
        object_of(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{{1, 2, 3, 4}}}));
    model.objects.push_back(object_of(2, {{0, 0, 1}, {1, 0, 1}, {0, 1, 2}}, {{{1, 2, 3, 3}}}));
    write_file("m.3mf", write_3mf(model));
    EXPECT_EQ(load(path_of("m.3mf")), -1);
    expect_polygons({{1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
                     {1, {{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
                     {2, {{0, 0, 1}, {1, 0, 1}, {0, 1, 2}}}},
                    "two objects");

    // The empty string stands for no unit attribute at all. The trace must then name millimeter,
    // the default of the format.
    for (const char* unit : {"", "inch", "micron"}) {
        reload_start();
        viewer_options().trace_loading = 1;
        const std::string attribute = *unit ? std::string(" unit=\"") + unit + "\"" : "";
        write_file("u.3mf", package(model_xml(mesh_object(7, unit_triangle, {{0, 1, 2}}), item(7),
                                              attribute)));
        EXPECT_EQ(load(path_of("u.3mf")), -1);
        const std::string shown = *unit ? unit : "millimeter";
        // One search over the joined lines also checks their order. Id 7 on the only item shows
        // that the trace gives the id in the file, not the item's place in the build.
        EXPECT_NE(
            console_text().find("Units          : " + shown + "\nUp axis        : Z\n[object 7]\n"),
            std::string::npos)
            << console_text();
    }
}

TEST_F(Read3mfTest, AMeshLargerThanTheStagingAreaKeepsOneColour) {
    // A strip of 70,000 vertices and 69,998 triangles.
    std::vector<Vec3> corners;
    std::vector<std::vector<long long>> triangles;
    for (int i = 0; i < 70000; ++i) {
        // The integer division puts vertices in pairs: 0 and 1 at x = 0, 2 and 3 at x = 1, with y
        // going between 0 and 1.
        corners.push_back(Vec3{static_cast<float>(i / 2), static_cast<float>(i % 2), 0});
        // Odd steps swap the first two vertices so that neighbours wind the same way: 0 1 2, then
        // 2 1 3.
        if (i >= 2)
            triangles.push_back(i % 2 == 0 ? std::vector<long long>{i - 2, i - 1, i}
                                           : std::vector<long long>{i - 1, i - 2, i});
    }
    write_file("l.3mf", package(model_xml(mesh_object(1, corners, triangles), item(1))));
    EXPECT_EQ(load(path_of("l.3mf")), -1);
    const std::vector<PolygonCopy> polygons = model_polygons();
    ASSERT_EQ(polygons.size(), 69998u);
    for (const PolygonCopy& p : polygons)
        ASSERT_EQ(p.color, 1);
    // The last triangle is built at i = 69999, so its third corner is (69999 / 2, 1) = (34999, 1).
    // This shows that late indices still reach the right vertices.
    EXPECT_TRUE(same_point(polygons.back().corner[2], Vec3{34999, 1, 0}));
}

// The text with every from turned into to.
std::string prefixed(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so the loop ends even when to contains from. An
    // empty from would never end.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_F(Read3mfTest, BodiesInEveryFormReadAlike) {
    // The same square of two triangles, its vertices and triangles written in
    // the forms XML allows: plain bodies are read by the reader's own scanner,
    // the others by expat, and all give the same model.
    const std::string head = "<?xml version=\"1.0\"?>\n<model xmlns=\"" + core_space +
                             "\" xmlns:c=\"" + core_space + "\">\n<resources>\n";
    const std::string vertices =
        "<vertex x=\"0\" y=\"0\" z=\"1\"/><vertex x=\"2\" y=\"0\" z=\"1\"/>\n"
        "<vertex x=\"2\" y=\"3\" z=\"1\"/><vertex x=\"0\" y=\"3\" z=\"1\"/>\n";
    const std::string triangles =
        "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/><triangle v1=\"0\" v2=\"2\" v3=\"3\"/>\n";
    // The before text goes inside the resources, ahead of object 1. A case can so put bodies in
    // the way that must not be taken for those of object 1.
    const auto model = [&](const std::string& v, const std::string& t,
                           const std::string& before = "") {
        return head + before + "<object id=\"1\"><mesh><vertices>" + v + "</vertices><triangles>" +
               t + "</triangles></mesh></object>\n</resources><build><item objectid=\"1\"/>" +
               "</build></model>\n";
    };
    // Whatever the spelling, the four vertices keep their values and order, so one expected list
    // serves each case. For the character reference, &#48; is the digit 0, and the substr drops
    // the plain first vertex that it replaces. The prefixed case writes its whole object out
    // because the model helper knows only names without a prefix.
    const std::pair<const char*, std::string> cases[] = {
        {"plain", model(vertices, triangles)},
        {"quotes, blanks and order of every kind",
         model("\n\t<vertex z='1'\ty = \"0\"\r\n x='0' /> <vertex x=\"2\" y=\"0\" z=\"1\"/>"
               "<vertex  x=\" 2\" y=\"3 \" z=\"1\"/><vertex x=\"0\" y=\"3\" z=\"1\"/>",
               "<triangle v3=\"2\" pid=\"1\" v2=\"1\" p1=\"0\" v1=\"0\"/>"
               "<triangle v1=' 0' v2='2 ' v3='3'/>")},
        {"a comment in a body", model("<!-- first -->" + vertices, triangles + "<!-- end -->")},
        {"a character reference",
         model("<vertex x=\"&#48;\" y=\"0\" z=\"1\"/>" + vertices.substr(vertices.find("/>") + 2),
               triangles)},
        {"entries with end tags", model(vertices,
                                        "<triangle v1=\"0\" v2=\"1\" v3=\"2\"></triangle>"
                                        "<triangle v1=\"0\" v2=\"2\" v3=\"3\"/>")},
        {"elements of a prefix",
         head + "<c:object id=\"1\"><c:mesh><c:vertices>" +
             prefixed(vertices, "<vertex", "<c:vertex") + "</c:vertices><c:triangles>" +
             prefixed(triangles, "<triangle", "<c:triangle") +
             "</c:triangles></c:mesh></c:object>\n</resources><build><item objectid=\"1\"/>"
             "</build></model>\n"},
        {"a body of vertices in a comment and in an element of another kind",
         model(vertices, triangles,
               "<!-- <vertices><vertex x=\"9\" y=\"9\" z=\"9\"/></vertices> -->\n"
               "<other><vertices><vertex x=\"9\" y=\"9\" z=\"9\"/></vertices></other>\n")},
        {"empty bodies before", model(vertices, triangles,
                                      "<object id=\"2\"><mesh><vertices/><triangles>"
                                      "</triangles></mesh></object>\n")},
    };
    for (const auto& [label, xml] : cases) {
        reload_start();
        write_file("f.3mf", package(xml));
        EXPECT_EQ(load(path_of("f.3mf")), -1) << label << console_text();
        expect_polygons(
            {{1, {{0, 0, 1}, {2, 0, 1}, {2, 3, 1}}}, {1, {{0, 0, 1}, {2, 3, 1}, {0, 3, 1}}}},
            label);
    }
    // An attribute twice is no XML, whichever reads the body.
    reload_start();
    write_file("f.3mf",
               package(model("<vertex x=\"0\" x=\"0\" y=\"0\" z=\"1\"/>" + vertices, triangles)));
    EXPECT_EQ(load(path_of("f.3mf")), 255);
    EXPECT_NE(console_text().find("is no XML (duplicate attribute at line 4)"), std::string::npos)
        << console_text();
}

// The central directory record of the named entry in a zip, or null.
unsigned char* directory_record(Bytes& zip, const std::string& name) {
    // The signature with 1 and 2 belongs to central records; local headers have 3 and 4 there. The
    // name starts behind 46 fixed bytes, and the loop bound keeps the comparison inside the
    // archive. The pointer returned holds only while the zip is not resized.
    for (std::size_t at = 0; at + 46 + name.size() <= zip.size(); ++at) {
        if (zip[at] == 'P' && zip[at + 1] == 'K' && zip[at + 2] == 1 && zip[at + 3] == 2 &&
            std::memcmp(&zip[at + 46], name.data(), name.size()) == 0)
            return &zip[at];
    }
    return nullptr;
}

// Works byte by byte, low byte first, so the result does not depend on the byte order of the
// machine.
void set_u32(unsigned char* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The top byte is widened to unsigned before its shift, since 24 places could push it into the
// sign bit of an int.
std::uint32_t get_u32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The package with the root part's directory field at offset changed by change.
Bytes patched(const std::string& root, std::size_t offset, std::uint32_t (*change)(std::uint32_t)) {
    // The offsets used are those of the central record: 16 is the CRC, 20 the packed size, 24 the
    // inflated size and 42 the place of the local header. The local header keeps its true values,
    // so the damage lies in the directory alone.
    Bytes zip = package(root);
    unsigned char* record = directory_record(zip, "3D/3dmodel.model");
    // An ASSERT cannot be used in a function that returns a value, hence the check and the
    // separate test for null.
    EXPECT_NE(record, nullptr);
    if (record != nullptr) set_u32(record + offset, change(get_u32(record + offset)));
    return zip;
}

TEST_F(Read3mfTest, DamagedPackagesEndCleanlyWithALineSayingWhy) {
    const std::string good =
        model_xml(mesh_object(1, unit_triangle, {{0, 1, 2}, {0, 2, 1}}), item(1));
    const std::string two_triangles = model_xml(
        mesh_object(1, unit_triangle, {{0, 1, 2}}) + mesh_object(2, unit_triangle, {{2, 1, 0}}),
        item(1) + item(2));
    // The elements are left open, so the expected message about depth has to come before the
    // parser reaches the end of the text and finds them unclosed.
    std::string deep = "<model xmlns=\"" + core_space + "\">";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    // Each level holds the next twice: 2^40 copies of one triangle, of
    // good corners or of corners that are no numbers (which build nothing).
    std::string doubling;
    // Levels 2 to 41 are 40 doublings above object 1, which is why the cases build item 41.
    for (int level = 2; level <= 41; ++level)
        doubling += components_object(level, component(level - 1) + component(level - 1));
    const float nan = __builtin_nanf("");
    const std::string good_copies = mesh_object(1, unit_triangle, {{0, 1, 2}}) + doubling;
    // One nan in each corner spoils the triangle. As nothing is ever stored, the reader has to
    // stop on the number of copies and not on the room they fill.
    const std::string bad_copies =
        mesh_object(1, {{nan, 0, 0}, {1, nan, 0}, {0, 1, nan}}, {{0, 1, 2}}) + doubling;
    // The leading newline makes the match begin at the start of a line and lets two of these texts
    // be joined when two messages must follow each other.
    const auto said = [](const std::string& what) {
        return "\nDamaged 3MF file: " + what + " !\n";
    };
    struct Case {
        const char* label;
        Bytes file;
        std::string line;      // the console line that says what is wrong
        std::size_t polygons;  // 0: none at all, the load ends
        // The memory account for this load in bytes, handed to reload_start. Cases that must run
        // out give less than the usual 64 MB.
        std::uint32_t room = 64u << 20;
    };
    // Index 4294967296 would pass as vertex 0 if it were cut to 32 bits; only 0 1 2 of that case's
    // four triangles may be drawn. In the directory, 0xFFFFFFF0 is an ordinary size, but
    // 0xFFFFFFFF refers to a zip64 field that is not there, hence the different message. In the
    // cycle case, a single polygon means that the triangle of object 1 is not drawn through both
    // items.
    const Case cases[] = {
        {"not a zip", Bytes{'n', 'o', ' ', 'z', 'i', 'p'}, said("it is not a zip package"), 0},
        {"no relationships", write_zip({{"3D/3dmodel.model", good}}),
         said("part [_rels/.rels] is not in the package"), 0},
        {"relationships of no model",
         write_zip({{"_rels/.rels", "<Relationships/>"}, {"3D/3dmodel.model", good}}),
         said("its relationships name no model part"), 0},
        {"root part missing", write_zip({package_parts_3mf("/3D/gone.model")[1]}),
         said("part [3D/gone.model] is not in the package"), 0},
        {"inflated size a byte short", patched(good, 24, [](std::uint32_t v) { return v - 1; }),
         said("part [3D/3dmodel.model] does not hold what its sizes say"), 0},
        {"inflated size a byte long", patched(good, 24, [](std::uint32_t v) { return v + 1; }),
         said("part [3D/3dmodel.model] does not hold what its sizes say"), 0},
        {"inflated size past any deflate stream",
         patched(good, 24, [](std::uint32_t) { return 0xFFFFFFF0u; }),
         said("part [3D/3dmodel.model] does not hold what its sizes say"), 0},
        {"packed size past the archive",
         patched(good, 20, [](std::uint32_t v) { return v + 100000; }),
         said("part [3D/3dmodel.model] does not hold what its sizes say"), 0},
        {"local header past the archive",
         patched(good, 42, [](std::uint32_t) { return 0x7FFFFFFFu; }),
         said("part [3D/3dmodel.model] does not hold what its sizes say"), 0},
        {"wrong CRC", patched(good, 16, [](std::uint32_t v) { return v ^ 1; }),
         said("part [3D/3dmodel.model] does not hold what its sizes say"), 0},
        {"a zip64 count of 2^32 entries",
         zip64_stored({package_parts_3mf()[1], {"3D/3dmodel.model", good}}, 1ull << 32),
         said("it is not a zip package"), 0},
        {"sizes of 2^32 without their zip64 field",
         patched(good, 24, [](std::uint32_t) { return 0xFFFFFFFFu; }),
         said("it is not a zip package"), 0},
        // 48 MB of blanks inflate past the account's 16 MB.
        {"zip bomb", package(std::string(48u << 20, ' ') + good),
         said("part [3D/3dmodel.model] inflates past the memory limit"), 0, 16u << 20},
        {"not XML", package("<model><resources></model>"),
         said("part [3D/3dmodel.model] is no XML (mismatched tag at line 1)"), 0},
        {"a document type", package("<!DOCTYPE model [<!ENTITY a \"aaaa\">]>" + good),
         said("part [3D/3dmodel.model]: a part declares a document type"), 0},
        {"deep nesting", package(deep), said("part [3D/3dmodel.model]: its elements nest too deep"),
         0},
        {"indices past the vertices and of 2^32",
         package(model_xml(mesh_object(1, unit_triangle,
                                       {{0, 1, 3}, {0, 1, 2}, {0, 4294967296LL, 2}, {-1, 0, 1}}),
                           item(1))),
         said("object 1 names vertices it does not have"), 1},
        {"a component cycle beside a good item",
         package(model_xml(mesh_object(1, unit_triangle, {{0, 1, 2}}) +
                               components_object(2, component(3) + component(1)) +
                               components_object(3, component(2)),
                           item(2) + item(1))),
         said("object 2 holds itself through its components"), 1},
        {"an object that holds itself",
         package(model_xml(components_object(5, component(5)), item(5))),
         said("object 5 holds itself through its components"), 0},
        {"an item of an object not defined",
         package(model_xml(mesh_object(1, unit_triangle, {{0, 1, 2}}), item(9) + item(1))),
         said("object 9 of part [3D/3dmodel.model] is not defined"), 1},
        {"thirty items of objects not defined",
         package(model_xml(mesh_object(1, unit_triangle, {{0, 1, 2}}),
                           [] {
                               std::string items = item(1);
                               // Ids 100 to 129 are thirty faults. The expected text has the
                               // twentieth, 119, followed at once by the line that says more is
                               // not shown.
                               for (int i = 100; i < 130; ++i)
                                   items += item(i);
                               return items;
                           }())),
         said("object 119 of part [3D/3dmodel.model] is not defined") +
             said("more damage not shown"),
         1},
        {"a component of a part not in the package",
         package(model_xml(components_object(2, component(1, "", "/3D/none.model")), item(2))),
         said("part [3D/none.model] is not in the package"), 0},
        {"a transform of three numbers",
         package(two_triangles.substr(0, two_triangles.find("<item")) +
                 "<item objectid=\"1\" transform=\"1 0 0\"/>" + item(2) + "</build></model>"),
         said("a build item of object 1 has no transform of twelve numbers"), 1},
        {"2^40 copies of a triangle of bad corners", package(model_xml(bad_copies, item(41))),
         said("it builds more triangles than memory can hold"), 0, 16u << 20},
        {"2^40 copies of a triangle", package(model_xml(good_copies, item(41))),
         "\nNot all polygons have been processed !\n", 100000, 4u << 20},
    };
    for (const Case& c : cases) {
        reload_start(c.room);
        write_file("d.3mf", c.file);
        const int code = load(path_of("d.3mf"));
        const std::string console = console_text();
        EXPECT_NE(console.find(c.line), std::string::npos) << c.label << "\n" << console;
        // Without a polygon the load fails with 255, and the general error must be the last thing
        // printed, behind the line that names the damage.
        if (c.polygons == 0) {
            EXPECT_EQ(code, 255) << c.label;
            EXPECT_TRUE(console.ends_with("Error: No polygons to display in data file\n\n"))
                << c.label << console;
        } else {
            EXPECT_EQ(code, -1) << c.label;
            // The two bounds together demand exactly one polygon where the case says 1: damage in
            // one item or triangle must not lose the good one. For the 2^40 copies they only
            // demand that some were kept and the load stopped early.
            EXPECT_LE(model_polygons().size(), c.polygons) << c.label;
            EXPECT_GE(model_polygons().size(), 1u) << c.label;
        }
    }
    // What the file holds counts in the account: 200,000 objects do not fit 8 MB.
    reload_start(8u << 20);
    std::string objects;
    // These objects have no mesh and draw nothing, so what fills the account is the record of the
    // objects themselves. The load then ends with the out of memory line and not with the one
    // about polygons.
    for (int i = 1; i <= 200000; ++i)
        objects += "<object id=\"" + std::to_string(i) + "\"/>";
    write_file("d.3mf", package(model_xml(objects, item(1))));
    EXPECT_EQ(load(path_of("d.3mf")), 255);
    EXPECT_TRUE(console_text().ends_with("Error: Out of memory reading mesh\n\n"))
        << console_text();

    // Loaded again beside a model on screen, a damaged package says nothing.
    reload_start();
    write_file("d.3mf", package("<model>"));
    std::string path = path_of("d.3mf");
    // The true argument asks for the quiet form: the failure is told by the return value alone,
    // and the console must stay empty.
    EXPECT_EQ(load_model_file(path, true), load_no_polygons);
    EXPECT_EQ(test_console(), "");
}

}  // namespace
}  // namespace vt
