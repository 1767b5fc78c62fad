// The POL, VOL, ZDF and AC readers: byte orders, objects, cut-off and
// oversized files; and the sample models.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "load_fixture.h"

namespace vt {
namespace {

using BinaryReadersTest = LoadTest;

// A file format with its writer, for the tests that run over several formats. AC is not among
// them: its writer takes no byte order.
struct Format {
    const char* extension;
    Bytes (*write)(const WriterModel&, ByteOrder);
};

// CountsBeyondTheFileTakeNoMemory picks these by position, so the order matters.
const Format formats[] = {{".pol", write_pol}, {".vol", write_vol}, {".zdf", write_zdf}};

// Faces count vertices from 1, and a triangle repeats its last one: {1, 2, 4, 4} has three
// corners.
const WriterObject quad_and_triangle =
    object_of(3, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{{1, 2, 3, 4}}, {{1, 2, 4, 4}}});
// Index 19 is expected as colour 3 in mixed_shapes, in line with 19 mod 16; indexes 3 and 14 keep
// their value.
const WriterObject raised_triangle =
    object_of(19, {{0, 0, 1}, {1, 0, 1}, {0, 1, 2}}, {{{1, 2, 3, 3}}});

// Objects that show what the store keeps: an index-0 object vanishes, an
// empty object adds nothing, faces naming missing vertices are dropped.
WriterModel mixed_model() {
    WriterModel model;
    model.objects.push_back(quad_and_triangle);
    model.objects.push_back(object_of(0, {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}, {{{1, 2, 3, 3}}}));
    model.objects.push_back(object_of(5, {}, {}));
    model.objects.push_back(raised_triangle);
    // Of these three faces only the last survives: the first names vertex 0, the second vertex 4
    // of three. The survivor starts at vertex 3, which is 0, 1, -1 in mixed_shapes.
    model.objects.push_back(object_of(14, {{0, 0, -1}, {1, 0, -1}, {0, 1, -1}},
                                      {{{0, 1, 2, 2}}, {{1, 2, 4, 4}}, {{3, 2, 1, 1}}}));
    return model;
}

// What is compared of a loaded polygon. The first corner alone would not do: the quadrilateral and
// the triangle of quad_and_triangle both start at the origin and differ in their count.
struct Shape {
    std::int16_t count;
    std::int16_t color;
    Vec3 first;
};

void expect_shapes(const std::vector<Shape>& expected, const std::string& label) {
    std::vector<PolygonCopy> polygons = model_polygons();
    // The sizes must agree before the loop indexes both lists. The bounding box's six faces are
    // not among these polygons, though model_state().polygon_count includes them.
    ASSERT_EQ(polygons.size(), expected.size()) << label;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(polygons[i].count, expected[i].count) << label << " polygon " << i;
        EXPECT_EQ(polygons[i].color, expected[i].color) << label << " polygon " << i;
        EXPECT_TRUE(same_point(polygons[i].corner[0], expected[i].first)) << label << " " << i;
    }
}

const std::vector<Shape> mixed_shapes = {
    {4, 3, {0, 0, 0}}, {3, 3, {0, 0, 0}}, {3, 3, {0, 0, 1}}, {3, 14, {0, 1, -1}}};

TEST_F(BinaryReadersTest, ObjectFilesInBothByteOrders) {
    for (const Format& format : formats) {
        for (ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
            const std::string label =
                std::string(format.extension) + (order == ByteOrder::little ? " little" : " big");
            reload_start();
            const std::string name = std::string("m") + format.extension;
            write_file(name, format.write(mixed_model(), order));
            EXPECT_EQ(load(path_of(name)), -1) << label;
            // The dropped objects must leave no trace in the figures either: the index-0 object
            // reaches 6, yet the maxima stay at 1 1 2, and its triangle is not among the 3.
            EXPECT_EQ(console_text(),
                      loading_line(path_of(name)) + statistics(3, 1, "0 0 -1", "1 1 2"))
                << label;
            expect_shapes(mixed_shapes, label);
        }
    }
}

TEST_F(BinaryReadersTest, ByteOrderMarks) {
    // Offset of the mark, and values other than the little-endian one.
    struct Mark {
        const char* extension;
        Bytes (*write)(const WriterModel&, ByteOrder);
        std::size_t offset;
        std::vector<unsigned char> big_marks;
    };
    const Mark marks[] = {{".pol", write_pol, 2, {0, 2, 255}},
                          {".vol", write_vol, 0, {0, 12, 1}},
                          {".zdf", write_zdf, 2, {0, 2, 11}}};
    for (const Mark& mark : marks) {
        for (unsigned char value : mark.big_marks) {
            reload_start();
            Bytes image = mark.write(mixed_model(), ByteOrder::big);
            // Only the mark changes, the data after it stays big-endian. A reader that took one of
            // these values for the little-endian mark would misread the counts and fail on the
            // shapes.
            image[mark.offset] = value;
            const std::string name = std::string("b") + mark.extension;
            write_file(name, image);
            EXPECT_EQ(load(path_of(name)), -1) << mark.extension << " " << int(value);
            expect_shapes(mixed_shapes, name);
        }
    }
    // The unused bytes of the ZDF header do not count.
    reload_start();
    // Here the data is little-endian and the mark at offset 2 is left alone, so the same shapes
    // must come out whatever the two bytes before it hold.
    Bytes image = write_zdf(mixed_model(), ByteOrder::little);
    image[0] = 1;
    image[1] = 11;
    write_file("u.zdf", image);
    EXPECT_EQ(load(path_of("u.zdf")), -1);
    expect_shapes(mixed_shapes, "u.zdf");
}

TEST_F(BinaryReadersTest, HeaderOnlyFilesHaveNoPolygons) {
    // The names starting with h hold a header and no objects, those with s end inside the header,
    // and e.vol is empty. All must end in the same error, without a separate message for a short
    // file.
    const std::pair<const char*, Bytes> cases[] = {
        {"h.pol", write_pol({}, ByteOrder::little)},
        {"h.vol", write_vol({}, ByteOrder::big)},
        {"h.zdf", write_zdf({}, ByteOrder::little)},
        {"h.ac$", write_ac({})},
        {"s.pol", Bytes(5, 1)},
        {"s.vol", Bytes(30, 11)},
        {"s.zdf", Bytes(3, 1)},
        {"s.ac$", Bytes(20, 0)},
        {"e.vol", Bytes()},
    };
    // Pins the header sizes that other parts rely on: 30 bytes is one short of a VOL header,
    // vol_with_counts skips 31, and the AC tests build on 45.
    EXPECT_EQ(cases[0].second.size(), 18u);
    EXPECT_EQ(cases[1].second.size(), 31u);
    EXPECT_EQ(cases[2].second.size(), 7u);
    EXPECT_EQ(cases[3].second.size(), 45u);
    for (const auto& [name, image] : cases) {
        reload_start();
        write_file(name, image);
        EXPECT_EQ(load(path_of(name)), 255) << name;
        EXPECT_EQ(console_text(), loading_line(path_of(name)) +
                                      "\n\nError: No polygons to display in data file\n\n")
            << name;
    }
}

TEST_F(BinaryReadersTest, ObjectCutOffByTheEndIsDroppedAndWhatCameBeforeLoads) {
    WriterModel model;
    model.objects = {quad_and_triangle, raised_triangle};
    WriterModel first;
    first.objects = {quad_and_triangle};
    for (const Format& format : formats) {
        const Bytes whole = format.write(model, ByteOrder::big);
        // A file with the first object alone is as long as the offset at which the second one
        // starts in the whole file.
        const std::size_t first_size = format.write(first, ByteOrder::big).size();
        // Tries each length from none of the second object up to one byte short of all of it, so
        // the cut falls into its head, its vertices and its faces in turn. The first object's two
        // polygons must load each time.
        for (std::size_t size = first_size; size < whole.size(); ++size) {
            reload_start();
            const std::string name = std::string("c") + format.extension;
            write_file(name, whole.data(), size);
            const std::string label = name + " cut at " + std::to_string(size);
            EXPECT_EQ(load(path_of(name)), -1) << label;
            expect_shapes({{4, 3, {0, 0, 0}}, {3, 3, {0, 0, 0}}}, label);
        }
    }
}

// The object head of each format with the counts and index 1.
Bytes head_of(const std::string& extension, std::uint16_t vertices, std::uint16_t faces) {
    const ByteOrder order = ByteOrder::little;
    Bytes head;
    // The heads differ around the three common numbers: VOL has one more in front, making 8 bytes,
    // POL has 4 bytes behind them, making 10, and ZDF has 10, making 16.
    if (extension == ".vol") put_u16(head, 0, order);
    put_u16(head, vertices, order);
    put_u16(head, faces, order);
    put_u16(head, 1, order);
    if (extension == ".pol") head.resize(head.size() + 4, 0);
    if (extension == ".zdf") head.resize(head.size() + 10, 0);
    return head;
}

TEST_F(BinaryReadersTest, CountsBeyondTheFileTakeNoMemory) {
    // The largest counts each format reads, with far too little data behind them.
    const std::pair<Format, std::uint16_t> cases[] = {
        {formats[0], 65535}, {formats[1], 32767}, {formats[2], 65535}};
    for (const auto& [format, count] : cases) {
        const std::string name = std::string("x") + format.extension;
        reload_start();
        write_file(name, format.write({}, ByteOrder::little));
        EXPECT_EQ(load(path_of(name)), 255);
        // A load without any objects still uses some memory, so that amount is measured and serves
        // as the yardstick for the second load.
        const std::uint32_t box_only = memory_in_use();

        reload_start();
        Bytes image = format.write({}, ByteOrder::little);
        const Bytes head = head_of(format.extension, count, count);
        image.insert(image.end(), head.begin(), head.end());
        image.resize(image.size() + 100, 0x3F);
        write_file(name, image);
        EXPECT_EQ(load(path_of(name)), 255) << name;
        // Equal use shows that nothing stays reserved for the claimed counts, which 100 bytes of
        // data cannot fill.
        EXPECT_EQ(memory_in_use(), box_only) << name;
        EXPECT_EQ(console_text(), loading_line(path_of(name)) +
                                      "\n\nError: No polygons to display in data file\n\n");
    }
}

// A VOL image of the given objects where object `oversized` claims the counts.
Bytes vol_with_counts(const WriterModel& model, std::size_t oversized, std::uint16_t vertices,
                      std::uint16_t faces) {
    // Puts the image together from three parts: the objects before the oversized one, a head with
    // the claimed counts, and the remaining objects. With oversized at 0 the head follows the
    // file's header directly.
    Bytes image = write_vol(WriterModel{{model.objects.begin(), model.objects.begin() + oversized}},
                            ByteOrder::little);
    put_u16(image, 0, ByteOrder::little);
    put_u16(image, vertices, ByteOrder::little);
    put_u16(image, faces, ByteOrder::little);
    put_u16(image, 1, ByteOrder::little);
    Bytes rest = write_vol(WriterModel{{model.objects.begin() + oversized, model.objects.end()}},
                           ByteOrder::little);
    // The second image brings its own 31-byte header, which must not appear again in the middle of
    // the file.
    image.insert(image.end(), rest.begin() + 31, rest.end());
    return image;
}

TEST_F(BinaryReadersTest, VolCountsFrom32768RefuseTheObjectAndTheRest) {
    WriterModel model;
    model.objects = {quad_and_triangle, raised_triangle};
    // One count from 32768 up is enough, whichever it is. raised_triangle follows the refused head
    // intact, so its absence below shows that reading stopped there.
    const std::pair<std::uint16_t, std::uint16_t> counts[] = {
        {32768, 0}, {0, 32768}, {65535, 65535}, {3, 40000}};
    for (const auto& [vertices, faces] : counts) {
        reload_start();
        write_file("o.vol", vol_with_counts(model, 1, vertices, faces));
        EXPECT_EQ(load(path_of("o.vol")), -1) << vertices << " " << faces;
        expect_shapes({{4, 3, {0, 0, 0}}, {3, 3, {0, 0, 0}}}, "o.vol");
    }
    // The trace names the refusal; the largest counts still load.
    reload_start();
    viewer_options().trace_loading = 1;
    write_file("o.vol", vol_with_counts(model, 0, 32768, 1));
    // The refused head is the first object here, so nothing is left to display and the load ends
    // with 255, unlike the loads above.
    EXPECT_EQ(load(path_of("o.vol")), 255);
    EXPECT_NE(test_console().find("\nObject: Vertices:32768 Faces:1 Index:1\n"
                                  "Counts are too large ! Skipping rest of file !\n"),
              std::string::npos);
}

TEST_F(BinaryReadersTest, LargestVolObjectLoads) {
    WriterObject strip;
    strip.index = 6;
    for (int i = 0; i < 32767; ++i)
        strip.vertices.push_back(Vec3{static_cast<float>(i), static_cast<float>(i % 2), 0});
    for (int i = 1; i + 2 <= 32767; ++i)
        strip.faces.push_back(
            WriterFace{{static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i + 1),
                        static_cast<std::uint16_t>(i + 2), static_cast<std::uint16_t>(i + 2)}});
    // And two more faces: 32767 of them, the most there may be.
    strip.faces.push_back(WriterFace{{1, 2, 3, 3}});
    strip.faces.push_back(WriterFace{{2, 3, 4, 4}});
    write_file("l.vol", write_vol(WriterModel{{strip}}, ByteOrder::big));
    EXPECT_EQ(load(path_of("l.vol")), -1);
    // The six faces of the box come on top: 32773 in all, more than a signed 16-bit number holds.
    EXPECT_EQ(model_state().polygon_count, 6 + 32767);
}

TEST_F(BinaryReadersTest, AcTrianglesAndTheirCutOffEnd) {
    // A quadrilateral split in two, a triangle, the index-0 object's triangle
    // (AC has no indexes: every triangle has colour 2) and one more: five.
    WriterModel model = mixed_model();
    model.objects.pop_back();
    const Bytes whole = write_ac(model);
    // A triangle takes three corners of three 4-byte floats, 36 bytes, so five of them after the
    // header make 225.
    ASSERT_EQ(whole.size(), 45u + 36 * 5);
    // Up to 35 bytes more do not complete a sixth triangle and must be ignored.
    for (std::size_t extra : {0u, 20u, 35u}) {
        reload_start();
        Bytes image = whole;
        image.resize(whole.size() + extra, 0x41);
        write_file("t.ac$", image);
        EXPECT_EQ(load(path_of("t.ac$")), -1) << extra;
        std::vector<PolygonCopy> polygons = model_polygons();
        ASSERT_EQ(polygons.size(), 5u) << extra;
        for (const PolygonCopy& p : polygons)
            EXPECT_EQ(p.color, 2);
        // The three corners checked show the order: the second half of the split quadrilateral,
        // then the index-0 object's triangle fourth and the raised one fifth.
        EXPECT_TRUE(same_point(polygons[1].corner[1], Vec3{1, 1, 0}));
        EXPECT_TRUE(same_point(polygons[3].corner[0], Vec3{5, 5, 5}));
        EXPECT_TRUE(same_point(polygons[4].corner[2], Vec3{0, 1, 2}));
    }
    // The fixed byte order: a big-endian file elsewhere does not change it.
    reload_start();
    set_byte_order(0);
    Bytes one(45, 0);
    // Read the other way round, 1.0f (0x3F800000) would be 0x0000803F, a tiny number, so the check
    // of the first corner tells the two orders apart.
    for (float v : {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f})
        put_f32(one, v, ByteOrder::little);
    write_file("o.ac$", one);
    EXPECT_EQ(load(path_of("o.ac$")), -1);
    EXPECT_TRUE(same_point(model_polygons().at(0).corner[0], Vec3{1, 0, 0}));
}

TEST_F(BinaryReadersTest, SampleModelsLoadAlikeInEveryFormat) {
    const std::string directory = VARNETIDE_SOURCE_DIR "/samples";
    for (const char* model : {"knot", "sphere", "scene"}) {
        std::string triangles;
        for (const char* extension : {".raw", ".pol", ".vol", ".zdf", ".ac$", ".ray", ".3ds"}) {
            const std::string path = directory + "/" + model + extension;
            ASSERT_TRUE(std::filesystem::exists(path)) << path;
            reload_start();
            EXPECT_EQ(load(path), -1) << path;
            const std::string text = console_text();
            // The number of triangles made is compared, not the number of faces: a quadrilateral
            // that AC stores as two triangles changes the face counts but not this figure.
            const std::size_t at = text.find("(makes ");
            ASSERT_NE(at, std::string::npos) << path;
            const std::string made = text.substr(at, text.find('\n', at) - at);
            // The first format, .raw, sets the figure the others must match; it starts afresh for
            // each model.
            if (triangles.empty()) triangles = made;
            EXPECT_EQ(made, triangles) << path;
        }
    }
}

}  // namespace
}  // namespace vt
