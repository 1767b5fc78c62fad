// Model loading: the choice of reader, the messages, memory, the whole start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "load_fixture.h"

namespace vt {
namespace {

using LoaderTest = LoadTest;

// One triangle of three different corners, as every format can hold it.
WriterModel one_triangle(std::int16_t index = 1) {
    WriterObject object;
    // The index comes back as the colour of the built polygon, so passing 5, 6 or 7 lets a test
    // tell which file was read.
    object.index = index;
    object.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Corners are numbered from 1, and a fourth number equal to the third marks a triangle: 1, 2,
    // 3, 3 counts as one 3-vertex face.
    object.faces = {WriterFace{{1, 2, 3, 3}}};
    return WriterModel{{object}};
}

TEST_F(LoaderTest, PathWithoutKnownExtensionGetsVolAppended) {
    write_file("model.vol", write_vol(one_triangle(), ByteOrder::little));
    EXPECT_EQ(load(path_of("model")), -1);
    EXPECT_EQ(loaded_path_, path_of("model.vol"));
    EXPECT_EQ(console_text(),
              loading_line(path_of("model.vol")) + statistics(1, 0, "0 0 0", "1 1 0"));
    // The box's six polygons are left out of this list, though model_state().polygon_count
    // includes them.
    EXPECT_EQ(model_polygons().size(), 1u);
}

TEST_F(LoaderTest, FirstExtensionOfTheTableChoosesTheReader) {
    // Named like RAY but also like POL: the POL reader takes it.
    write_file("scene.ray.pol", write_pol(one_triangle(5), ByteOrder::big));
    EXPECT_EQ(load(path_of("scene.ray.pol")), -1);
    ASSERT_EQ(model_polygons().size(), 1u);
    EXPECT_EQ(model_polygons()[0].color, 5);
    // ".vol" is tested after ".zdf", and the extensions are case-sensitive.
    reload_start();
    write_file("a.vol.zdf", write_zdf(one_triangle(6), ByteOrder::little));
    EXPECT_EQ(load(path_of("a.vol.zdf")), -1);
    EXPECT_EQ(model_polygons().at(0).color, 6);
    reload_start();
    // The upper-case .POL does not count as .pol, so the VOL reader gets the file and gives colour
    // 7.
    write_file("b.POL.vol", write_vol(one_triangle(7), ByteOrder::little));
    EXPECT_EQ(load(path_of("b.POL.vol")), -1);
    EXPECT_EQ(model_polygons().at(0).color, 7);
}

TEST_F(LoaderTest, CentreIsTheRoundedMidpointOfTheBoundsEvenNearTheFloatRange) {
    // Bounds whose sums overflow the float range, and an ordinary one whose
    // midpoint lies half way between two floats (to even: 1).
    const std::pair<const char*, Vec3> cases[] = {
        {"0x1.8p127 1 -0x1.fffffep127 0x1.cp127 0x1.000002p0 0x1.fffffep127 0x1.8p127 1 0\n",
         {0x1.ap127f, 1, 0}},
        {"-0x1.cp127 -3 5 -0x1.8p127 -3 6 -0x1.8p127 -2 5\n", {-0x1.ap127f, -2.5f, 5.5f}},
    };
    // In the first case x runs from 1.5 * 2^127 to 1.75 * 2^127: the sum is beyond the largest
    // float, yet the midpoint 1.625 * 2^127 is not. Its y lies between 1 and the next float, and
    // its z bounds cancel to 0.
    for (const auto& [line, centre] : cases) {
        reload_start();
        write_file("c.raw", line);
        EXPECT_EQ(load(path_of("c.raw")), -1);
        const Vec3& got = model_state().model_center;
        EXPECT_TRUE(same_point(got, centre))
            << line << ": " << got.x << " " << got.y << " " << got.z;
    }
}

TEST_F(LoaderTest, RawOpensInTextModeAndAcInBinaryMode) {
    // Text mode drops carriage returns and ends the file at a byte 26.
    std::string raw = "0 0 0 1 0 0 0 1 0\r\n";
    // The literal stops at \x1a because a 0 right after it would be read as another digit of the
    // escape. The length 19 is 17 characters, the newline and the byte 26.
    raw += std::string("0 0 0 2 0 0 0 2 0\n\x1a", 19) + "0 0 0 3 0 0 0 3 0\n";
    write_file("t.raw", raw);
    EXPECT_EQ(load(path_of("t.raw")), -1);
    ASSERT_EQ(model_polygons().size(), 2u);
    EXPECT_EQ(model_polygons()[1].corner[1].x, 2.0f);

    // Binary mode keeps the bytes 13 and 26: 0x1A0D0D1A is an ordinary float.
    reload_start();
    Bytes ac(45, 0);
    // Its bytes are 1A 0D 0D 1A in either byte order, so a text-mode reading would end the file at
    // the first corner.
    const std::uint32_t bits = 0x1A0D0D1Au;
    float value;
    // Copying the bits gives exactly this pattern; a cast would convert the number instead. The
    // value is tiny but not zero, and the last check compares it exactly.
    std::memcpy(&value, &bits, sizeof value);
    for (Vec3 v : {Vec3{value, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}) {
        put_f32(ac, v.x, ByteOrder::little);
        put_f32(ac, v.y, ByteOrder::little);
        put_f32(ac, v.z, ByteOrder::little);
    }
    write_file("t.ac$", ac);
    EXPECT_EQ(load(path_of("t.ac$")), -1);
    ASSERT_EQ(model_polygons().size(), 1u);
    EXPECT_EQ(model_polygons()[0].corner[0].x, value);
}

TEST_F(LoaderTest, MissingFileIsFatalAndNamesTheLengthenedPath) {
    EXPECT_EQ(load(path_of("nothing")), 255);
    // The loading line comes before the file is opened, so it stands ahead of the error, and both
    // show the path with .vol added.
    EXPECT_EQ(console_text(), loading_line(path_of("nothing.vol")) + "\n\nError: File not found [" +
                                  path_of("nothing.vol") + "]\n\n");
}

TEST_F(LoaderTest, LongPathIsKeptWhole) {
    // With .vol the name has 244 characters, within the usual 255 for one name, while directory
    // and file together pass 480.
    std::string name(240, 'n');
    std::filesystem::create_directory(path_of(name));
    write_file(name + "/" + name, write_vol(one_triangle(), ByteOrder::little));
    std::filesystem::rename(path_of(name + "/" + name), path_of(name + "/" + name + ".vol"));
    const std::string path = path_of(name + "/" + name);
    EXPECT_EQ(load(path), -1);
    EXPECT_EQ(loaded_path_, path + ".vol");
    // The 26 characters beyond the path are .vol and the 22 of the loading line's own text; the
    // statistics after them are cut off.
    EXPECT_EQ(console_text().substr(0, path.size() + 26), loading_line(path + ".vol"));
}

// The bytes the staging area takes, with the account's 6 bytes each.
std::uint32_t staging_bytes() {
    // With 8-byte pointers this is 786438 + 524286 + 524286 = 1835010 bytes.
    return 3 * (65535 * 4 + 6) + (65535 * 8 + 6) + (65535 * sizeof(Vec3*) + 6);
}

TEST_F(LoaderTest, StagingAreaNotGrantedIsFatal) {
    write_file("m.raw", "0 0 0 1 0 0 0 1 0\n");
    // The limits refuse the first block, then let only part of the area through, then fall one
    // byte short of the whole. Blocks granted before the refusal must be returned. The console
    // holds no loading line, as the area is taken before the file is named.
    for (std::uint32_t limit : {0u, 1u << 20, staging_bytes() - 1}) {
        reload_start(limit);
        std::uint32_t before = memory_in_use();
        EXPECT_EQ(load(path_of("m.raw")), 255) << limit;
        EXPECT_EQ(test_console(), "\n\nError: Not enough memory to startup\n\n") << limit;
        EXPECT_EQ(memory_in_use(), before) << "staging blocks given back";
    }
}

TEST_F(LoaderTest, MemoryRunningOutKeepsWhatWasBuilt) {
    std::string raw;
    // The changing z gives each triangle a corner of its own, so each one needs new memory.
    for (int i = 0; i < 50; ++i)
        raw += "0 0 0 1 0 0 0 1 " + std::to_string(i + 1) + "\n";
    write_file("m.raw", raw);
    // Room for the box and a few triangles after the staging area.
    reload_start(staging_bytes() + 4000);
    EXPECT_EQ(load(path_of("m.raw")), -1);
    const std::size_t built = model_polygons().size();
    EXPECT_GT(built, 0u);
    EXPECT_LT(built, 50u);
    const std::string text = console_text();
    const std::string notice = "\nNot all polygons have been processed !\n";
    ASSERT_NE(text.find(notice), std::string::npos) << text;
    // The 17 characters are the newline and "3-vertex faces :", which shows that the statistics
    // follow the notice and the load goes on with what was built.
    EXPECT_EQ(text.substr(text.find(notice) + notice.size(), 17), "\n3-vertex faces :");
}

TEST_F(LoaderTest, BoxNotGrantedEndsWithNoPolygons) {
    write_file("m.raw", "0 0 0 1 0 0 0 1 0\n");
    // The 40 bytes left cannot hold the box, whose eight vertex records alone take 8 * 18 = 144
    // with the account's share. No polygon is built, so the notice is followed by the fatal end.
    reload_start(staging_bytes() + 40);
    EXPECT_EQ(load(path_of("m.raw")), 255);
    EXPECT_EQ(console_text(), loading_line(path_of("m.raw")) +
                                  "\nNot all polygons have been processed !\n"
                                  "\n\nError: No polygons to display in data file\n\n");
}

TEST_F(LoaderTest, FatalEndWhileReadingClosesTheFileAndGivesTheStagingBack) {
    // Walking the directory opens a descriptor itself, but it is in both counts, so comparing them
    // still holds.
    const auto open_descriptors = [] {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)entry;
            ++count;
        }
        return count;
    };
    // The length has to be given, since the zero bytes inside would otherwise end the string after
    // three characters.
    write_file("bad.3ds", std::string("\x01\x02\x10\x00\x00\x00rest", 10));
    const std::uint32_t before = memory_in_use();
    const std::size_t descriptors = open_descriptors();
    EXPECT_EQ(load(path_of("bad.3ds")), 255);
    EXPECT_TRUE(test_console().ends_with("\n\nError: Incorrect .3DS file\n\n")) << test_console();
    EXPECT_EQ(model_state().model_file, nullptr);
    EXPECT_EQ(open_descriptors(), descriptors);
    // What stays is the box: 8 vertex records and 6 polygons.
    EXPECT_EQ(model_state().stage_x, nullptr);
    EXPECT_EQ(memory_in_use() - before, 8 * (sizeof(Vec3) + 6) + 6 * (polygon_record_bytes + 6));
}

TEST_F(LoaderTest, StagingAreaIsGivenBackAfterTheLoad) {
    write_file("m.raw", "0 0 0 1 0 0 0 1 0\n");
    std::uint32_t before = memory_in_use();
    EXPECT_EQ(load(path_of("m.raw")), -1);
    // What stays: 11 vertex records and 7 polygons.
    EXPECT_EQ(memory_in_use() - before, 11 * (sizeof(Vec3) + 6) + 7 * (polygon_record_bytes + 6));
    EXPECT_EQ(model_state().model_file, nullptr);
    EXPECT_EQ(model_state().stage_x, nullptr);
}

TEST_F(LoaderTest, EscapeWhileLoadingAbortsAndOtherKeysAreLost) {
    write_file("m.raw", "0 0 0 1 0 0 0 1 0\n");
    // Keys waiting during a load are read and thrown away, so the "a" must not be left for the
    // viewer afterwards.
    test_keys_push("a");
    EXPECT_EQ(load(path_of("m.raw")), -1);
    EXPECT_FALSE(kbd_hit());

    reload_start();
    std::uint32_t before = memory_in_use();
    test_keys_push("\x1b");
    EXPECT_EQ(load(path_of("m.raw")), 255);
    // Escape is noticed after the box is built but before the loading line is printed: the box
    // stays in the account, and the console shows nothing but the abort.
    EXPECT_EQ(test_console(), "\nAbort\n\n");
    EXPECT_EQ(memory_in_use(), before + 8 * (sizeof(Vec3) + 6) + 6 * (polygon_record_bytes + 6));
    EXPECT_EQ(model_state().stage_faces, nullptr);
}

TEST_F(LoaderTest, PercentCounterFollowsTheFilePosition) {
    // Four triangle lines of 20 bytes: 25, 50, 75 and 100 percent.
    std::string line = "0 0 0 1 0 0 0 1 0.5\n";
    // After the first line the position is 20 of 80 bytes, so 25 percent. The check uses
    // test_console() because console_text() leaves the counter out.
    write_file("p.raw", line + line + line + line);
    EXPECT_EQ(load(path_of("p.raw")), -1);
    EXPECT_EQ(test_console(), loading_line(path_of("p.raw")) +
                                  "\r  0%\r 25%\r\r 50%\r\r 75%\r\r100%\r\r    \r" +
                                  statistics(4, 0, "0 0 0", "1 1 0.5"));
}

TEST_F(LoaderTest, StartUpLoadsTheModelBeforeTheEnd) {
    write_file("Model.RAW", "0 0 0 1 0 0 0 1 0\n");
    // The option -m keeps "Sizing memory" off the console, which is compared whole below, and 4000
    // leaves enough room for the staging area.
    std::vector<std::string> words = {"/test/varnetide", "-m", "4000", path_of("Model.RAW")};
    std::vector<char*> list;
    for (std::string& word : words)
        list.push_back(word.data());
    reset_all();
    const int code = exit_code_of([&] { entry_run(static_cast<int>(list.size()), list.data()); });
    EXPECT_EQ(code, 0);
    std::string shown = path_of("Model.RAW");
    path_normalise(shown);
    EXPECT_EQ(test_console(), banner() + loading_line(shown) + "\r  0%\r100%\r\r    \r" +
                                  statistics(1, 0, "0 0 0", "1 1 0") + "End\n\n");
    EXPECT_EQ(viewer_options().model_path, shown);
}

TEST_F(LoaderTest, TraceShowsObjectsVerticesAndFaces) {
    WriterObject object;
    object.index = 2;
    object.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The second face names vertex 4 of an object with three, so it is traced and dropped, and the
    // statistics count one triangle.
    object.faces = {WriterFace{{1, 2, 3, 3}}, WriterFace{{1, 2, 4, 4}}};
    write_file("t.pol", write_pol(WriterModel{{object}}, ByteOrder::little));
    viewer_options().trace_loading = 1;
    EXPECT_EQ(load(path_of("t.pol")), -1);
    // The box is an object too: it comes first.
    std::string box = "\nObject: Vertices:8 Faces:6 Index:15\n";
    // The box's corners are still all zero here, because it is built before the model's bounds are
    // known.
    for (int i = 1; i <= 8; ++i)
        box += "Vertex: " + std::to_string(i) + " ( 0 0 0 )\n";
    box +=
        "Faces : 1 ( 4 3 2 1 )\nFaces : 2 ( 2 6 5 1 )\nFaces : 3 ( 3 7 6 2 )\n"
        "Faces : 4 ( 4 8 7 3 )\nFaces : 5 ( 1 5 8 4 )\nFaces : 6 ( 5 6 7 8 )\n";
    EXPECT_EQ(console_text(),
              box + loading_line(path_of("t.pol")) +
                  "\nObject: Vertices:3 Faces:2 Index:2\n"
                  "Vertex: 1 ( 0 0 0 )\nVertex: 2 ( 1 0 0 )\nVertex: 3 ( 0 1 0 )\n"
                  "Faces : 1 ( 1 2 3 3 )\n"
                  "Faces : 2 ( 1 2 4 4 ) names a missing vertex ! Dropping Face !\n" +
                  statistics(1, 0, "0 0 0", "1 1 0"));
}

TEST_F(LoaderTest, RealRawModel) {
    const std::string path = VARNETIDE_SOURCE_DIR "/../shared/models/Wuson.raw";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "shared models not found at " << path;
    EXPECT_EQ(load(path), -1);
    EXPECT_EQ(console_text(),
              loading_line(path) +
                  statistics(3732, 0, "-0.459976 -0.000566 -1.62224", "0.459976 1.51525 1.62224"));
    // The count is the 3732 triangles of the file and the 6 polygons of the box.
    EXPECT_EQ(model_state().polygon_count, 3738);
}

}  // namespace
}  // namespace vt
