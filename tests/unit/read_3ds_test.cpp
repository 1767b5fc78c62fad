// The 3DS reader, run on written images through a staging area of its own.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "model/read_3ds.h"
#include "model/readers.h"
#include "platform/file.h"
#include "shell_fixture.h"
#include "tools/writers/writer_3ds.h"

namespace vt {
namespace {

constexpr std::uint32_t plenty = 64u << 20;

// What one lasting vertex record and one polygon count in the memory account.
constexpr std::uint32_t vertex_record_cost = sizeof(Vec3) + 6;
constexpr std::uint32_t polygon_cost = polygon_record_bytes + 6;

struct Drawn {
    std::int16_t count;
    std::int16_t color;
    std::vector<Vec3> corners;
};

Mesh3ds triangle_mesh(float base, std::size_t triangles = 1) {
    Mesh3ds mesh;
    for (std::size_t t = 0; t < triangles; ++t) {
        float x = base + static_cast<float>(t);
        mesh.vertices.push_back({x, 0, 0});
        mesh.vertices.push_back({x + 1, 0, 0});
        mesh.vertices.push_back({x, 1, 0});
        auto first = static_cast<std::uint16_t>(3 * t);
        mesh.faces.push_back({first, static_cast<std::uint16_t>(first + 1),
                              static_cast<std::uint16_t>(first + 2), 7});
    }
    return mesh;
}

Object3ds mesh_object(const std::string& name, std::vector<Mesh3ds> meshes) {
    Object3ds object;
    object.name = name;
    object.meshes = std::move(meshes);
    return object;
}

// Two objects with a light between them: "first" with one mesh of two
// triangles, "second" with one triangle.
Model3ds two_objects(bool with_extras) {
    Model3ds model;
    model.with_extras = with_extras;
    Mesh3ds first = triangle_mesh(0, 2);
    first.with_extras = with_extras;
    model.objects.push_back(mesh_object("first", {first}));
    Object3ds light;
    light.name = "lamp";
    light.kind = ObjectKind3ds::light;
    model.objects.push_back(light);
    model.objects.push_back(mesh_object("second", {triangle_mesh(10)}));
    return model;
}

class Read3dsTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        read_3ds_reset();
        memory_set_limit(plenty);
        begin_load();
    }

    void TearDown() override {
        end_load();
        read_3ds_reset();
        ShellTest::TearDown();
    }

    // Takes the staging area and builds the box, as the loader does.
    void begin_load() {
        ModelState& model = model_state();
        ASSERT_TRUE(model_stage_take());
        model.polygon_count = 0;
        model.build_failed = 0;
        add_bounding_box();
    }

    static void end_load() { model_stage_give(); }

    // A fresh model and reader, the box built again.
    void restart() {
        end_load();
        reset_all();
        read_3ds_reset();
        memory_set_limit(plenty);
        begin_load();
    }

    // Runs the reader on the bytes; the exit code of a fatal end, else -1.
    int read(const std::vector<unsigned char>& bytes) {
        File* file = file_open_memory(bytes.data(), bytes.size(), false);
        int code = exit_code_of([&] { read_3ds(file); });
        file_close(file);
        if (code == -1) fit_bounding_box();
        return code;
    }
    int read(const Image3ds& image) { return read(image.bytes); }

    // Loads the file through the loader, from a fresh start; the exit code of
    // a fatal end, else -1.
    int load(const std::string& path, bool trace = false) {
        end_load();
        reset_all();
        read_3ds_reset();
        memory_set_limit(plenty);
        viewer_options().trace_loading = trace;
        std::string model_path = path;
        return exit_code_of([&] { load_model(model_path); });
    }

    // The model's polygons after the box, in list order.
    static std::vector<Drawn> drawn() {
        std::vector<Drawn> out;
        for (std::int32_t k = 6; k < model_state().polygon_count; ++k) {
            PolygonCopy copy;
            fetch_polygon_at(k, copy);
            out.push_back({copy.count, copy.color, {copy.corner, copy.corner + 3}});
        }
        return out;
    }

    static std::vector<std::int16_t> colors() {
        std::vector<std::int16_t> out;
        for (const Drawn& polygon : drawn())
            out.push_back(polygon.color);
        return out;
    }
};

void expect_corner(const Vec3& corner, float x, float y, float z) {
    EXPECT_EQ(corner.x, x);
    EXPECT_EQ(corner.y, y);
    EXPECT_EQ(corner.z, z);
}

TEST_F(Read3dsTest, MeshesBecomeObjectsWithConsecutiveIndexes) {
    for (bool with_extras : {false, true}) {
        restart();
        std::uint32_t before = memory_in_use();
        ASSERT_EQ(read(write_3ds_image(two_objects(with_extras))), -1) << test_console();
        std::vector<Drawn> polygons = drawn();
        ASSERT_EQ(polygons.size(), 3u) << with_extras;
        EXPECT_EQ(colors(), (std::vector<std::int16_t>{1, 1, 2}));
        for (const Drawn& polygon : polygons)
            EXPECT_EQ(polygon.count, 3);
        // Face (0, 1, 2) of the first mesh is its first three vertices, in order.
        expect_corner(polygons[0].corners[0], 0, 0, 0);
        expect_corner(polygons[0].corners[1], 1, 0, 0);
        expect_corner(polygons[0].corners[2], 0, 1, 0);
        expect_corner(polygons[1].corners[0], 1, 0, 0);
        expect_corner(polygons[2].corners[1], 11, 0, 0);
        EXPECT_EQ(model_state().polygon_count, 9);
        expect_corner(model_state().model_max, 11, 1, 0);
        EXPECT_EQ(read_3ds_mesh_number(), 3);
        EXPECT_EQ(test_console(), "");
        // Only the lasting records stay taken: every mesh and list block is back.
        EXPECT_EQ(memory_in_use(), before + 9 * vertex_record_cost + 3 * polygon_cost);
    }
}

TEST_F(Read3dsTest, TraceNamesEachObjectBeforeItsData) {
    viewer_options().trace_loading = 1;
    ASSERT_EQ(read(write_3ds_image(two_objects(true))), -1);
    const std::string& console = test_console();
    std::size_t first = console.find("[first]\n");
    std::size_t object1 = console.find("\nObject: Vertices:6 Faces:2 Index:1\n");
    std::size_t lamp = console.find("[lamp]\n");
    std::size_t second = console.find("[second]\n");
    std::size_t object2 = console.find("\nObject: Vertices:3 Faces:1 Index:2\n");
    ASSERT_NE(object2, std::string::npos) << console;
    EXPECT_EQ(first, 0u);
    EXPECT_LT(first, object1);
    EXPECT_LT(object1, lamp);
    EXPECT_LT(lamp, second);
    EXPECT_LT(second, object2);
}

TEST_F(Read3dsTest, MeshesOfOneObjectGetTheirOwnIndexes) {
    Model3ds model;
    model.objects.push_back(mesh_object("pair", {triangle_mesh(0), triangle_mesh(5)}));
    ASSERT_EQ(read(write_3ds_image(model)), -1);
    EXPECT_EQ(colors(), (std::vector<std::int16_t>{1, 2}));
}

TEST_F(Read3dsTest, LightsAndCamerasAddNothing) {
    Model3ds model;
    model.with_extras = true;
    for (ObjectKind3ds kind : {ObjectKind3ds::light, ObjectKind3ds::camera}) {
        Object3ds object;
        object.name = "not a mesh";
        object.kind = kind;
        model.objects.push_back(object);
    }
    ASSERT_EQ(read(write_3ds_image(model)), -1);
    EXPECT_EQ(model_state().polygon_count, 6);
    EXPECT_EQ(read_3ds_mesh_number(), 1);
}

TEST_F(Read3dsTest, FirstChunkOtherThanMainIsRefused) {
    Image3ds other = write_3ds_image(two_objects(false));
    other.bytes[0] = 0x3D;  // 0x4D3D
    const std::vector<unsigned char> cases[] = {other.bytes, {}, {0x4D, 0x4D, 6}};
    for (const std::vector<unsigned char>& bytes : cases) {
        restart();
        EXPECT_EQ(read(bytes), 255);
        EXPECT_EQ(test_console(), "\n\nError: Incorrect .3DS file\n\n");
        EXPECT_EQ(model_state().polygon_count, 6);
    }
}

// A chunk that does not fit ends the walk of its level; the levels above go on.
TEST_F(Read3dsTest, ChunkThatDoesNotFitEndsItsLevel) {
    struct Case {
        const char* what;
        std::uint16_t id;
        std::size_t nth;
        std::uint32_t length;
        std::vector<std::int16_t> colors;
    };
    const Case cases[] = {
        {"material of length 0 before the objects", 0xAFFF, 0, 0, {}},
        {"material of length 5", 0xAFFF, 0, 5, {}},
        {"second object of length 0", 0x4000, 2, 0, {1, 1}},
        {"second object ends past the editor", 0x4000, 2, 100000, {1, 1}},
        {"length that wraps the position around", 0x4000, 2, 0xFFFFFFF0u, {1, 1}},
        {"vertex list ends past its mesh", 0x4110, 0, 100000, {2}},
        {"face list of length 0", 0x4120, 0, 0, {2}},
        {"smoothing group of length 1 inside a face list", 0x4150, 0, 1, {1, 1, 2}},
        {"mesh matrix of length 0 before the lists", 0x4160, 0, 0, {2}},
        {"main chunk of length 3", 0x4D4D, 0, 3, {}},
        {"keyframer past the end of the file", 0xB000, 0, 100000, {1, 1, 2}},
    };
    for (const Case& c : cases) {
        restart();
        Image3ds image = write_3ds_image(two_objects(true));
        std::size_t offset = chunk_3ds_offset(image, c.id, c.nth);
        ASSERT_NE(offset, SIZE_MAX) << c.what;
        patch_3ds_u32(image, offset + 2, c.length);
        ASSERT_EQ(read(image), -1) << c.what;
        EXPECT_EQ(colors(), c.colors) << c.what;
    }
}

// A file cut short keeps what lies before the cut when the main chunk's
// length runs past the end; every prefix reads without a fault.
TEST_F(Read3dsTest, TruncatedFilesReadWhatIsWhole) {
    Image3ds image = write_3ds_image(two_objects(true));
    std::size_t keyframer = chunk_3ds_offset(image, 0xB000);
    for (std::size_t size = 0; size <= image.bytes.size(); ++size) {
        restart();
        std::vector<unsigned char> prefix(image.bytes.begin(), image.bytes.begin() + size);
        int code = read(prefix);
        if (size < 6) {
            EXPECT_EQ(code, 255) << size;
            continue;
        }
        ASSERT_EQ(code, -1) << size;
        if (size >= keyframer) {
            EXPECT_EQ(colors(), (std::vector<std::int16_t>{1, 1, 2})) << size;
        } else {
            EXPECT_EQ(colors(), std::vector<std::int16_t>{}) << size;
        }
    }
}

// Random damage to a valid file: no read outside a buffer (the sanitizer
// build checks), no hang, every block given back.
TEST_F(Read3dsTest, DamagedBytesNeverFault) {
    const Image3ds image = write_3ds_image(two_objects(true));
    std::mt19937 random(3);
    for (int round = 0; round < 3000; ++round) {
        restart();
        std::vector<unsigned char> bytes = image.bytes;
        int damage = 1 + round % 4;
        for (int d = 0; d < damage; ++d) {
            std::size_t at = random() % (bytes.size() - 2) + 2;  // keep the main id
            bytes[at] = static_cast<unsigned char>(random());
        }
        viewer_options().trace_loading = 1;
        std::uint32_t before = memory_in_use();
        ASSERT_EQ(read(bytes), -1) << round;
        // One trace line per vertex record taken: nothing else may stay taken.
        std::uint32_t records = 0;
        for (std::size_t at = test_console().find("Vertex: "); at != std::string::npos;
             at = test_console().find("Vertex: ", at + 1)) {
            ++records;
        }
        std::uint32_t polygons = static_cast<std::uint32_t>(model_state().polygon_count - 6);
        EXPECT_EQ(memory_in_use(), before + records * vertex_record_cost + polygons * polygon_cost)
            << round;
    }
}

TEST_F(Read3dsTest, LongNamesAreCutAndTheirObjectsRead) {
    for (std::size_t length : {254u, 255u, 300u}) {
        restart();
        viewer_options().trace_loading = 1;
        Model3ds model;
        model.objects.push_back(mesh_object(std::string(length, 'n'), {triangle_mesh(0)}));
        ASSERT_EQ(read(write_3ds_image(model)), -1);
        std::string kept(std::min<std::size_t>(length, 254), 'n');
        EXPECT_EQ(test_console().rfind("[" + kept + "]\n", 0), 0u) << length;
        EXPECT_EQ(colors(), std::vector<std::int16_t>{1}) << length;
    }
}

// An object chunk that is all name, without its zero byte, ends at its own end.
TEST_F(Read3dsTest, NameWithoutEndStopsAtTheChunkEnd) {
    viewer_options().trace_loading = 1;
    Image3ds image;
    std::size_t main = chunk_3ds_open(image, 0x4D4D);
    std::size_t editor = chunk_3ds_open(image, 0x3D3D);
    write_3ds_opaque(image, 0x4000, "abc");
    write_3ds_object(image, mesh_object("whole", {triangle_mesh(0)}));
    chunk_3ds_close(image, editor);
    chunk_3ds_close(image, main);
    ASSERT_EQ(read(image), -1);
    EXPECT_EQ(test_console().rfind("[abc]\n[whole]\n", 0), 0u) << test_console();
    EXPECT_EQ(colors(), std::vector<std::int16_t>{1});
}

// A mesh that lacks a list adds nothing but still uses up its index.
TEST_F(Read3dsTest, MeshWithoutAListAddsNothing) {
    Mesh3ds no_vertices = triangle_mesh(0);
    no_vertices.has_vertex_list = false;
    Mesh3ds no_faces = triangle_mesh(0);
    no_faces.has_face_list = false;
    Model3ds model;
    model.objects.push_back(mesh_object("gaps", {no_vertices, no_faces, triangle_mesh(3)}));
    std::uint32_t before = memory_in_use();
    ASSERT_EQ(read(write_3ds_image(model)), -1);
    EXPECT_EQ(colors(), std::vector<std::int16_t>{3});
    EXPECT_EQ(memory_in_use(), before + 3 * vertex_record_cost + polygon_cost);
    expect_corner(model_state().model_min, 3, 0, 0);
}

// A second vertex or face list in a mesh replaces the first; the first's block is given back.
TEST_F(Read3dsTest, SecondListReplacesTheFirst) {
    Image3ds image;
    std::size_t main = chunk_3ds_open(image, 0x4D4D);
    std::size_t editor = chunk_3ds_open(image, 0x3D3D);
    std::size_t object = chunk_3ds_open(image, 0x4000);
    image.bytes.push_back(0);
    std::size_t mesh = chunk_3ds_open(image, 0x4100);
    write_3ds_vertex_list(image, {{9, 9, 9}, {8, 8, 8}, {7, 7, 7}});
    write_3ds_face_list(image, {{0, 1, 2, 0}, {2, 1, 0, 0}}, false);
    write_3ds_vertex_list(image, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}});
    write_3ds_face_list(image, {{0, 1, 3, 0}}, true);
    chunk_3ds_close(image, mesh);
    chunk_3ds_close(image, object);
    chunk_3ds_close(image, editor);
    chunk_3ds_close(image, main);
    std::uint32_t before = memory_in_use();
    ASSERT_EQ(read(image), -1);
    std::vector<Drawn> polygons = drawn();
    ASSERT_EQ(polygons.size(), 1u);
    expect_corner(polygons[0].corners[0], 0, 0, 0);
    expect_corner(polygons[0].corners[1], 2, 0, 0);
    expect_corner(polygons[0].corners[2], 0, 0, 2);
    EXPECT_EQ(memory_in_use(), before + 4 * vertex_record_cost + polygon_cost);
}

// Face numbers beyond the mesh (65535 becomes 0 when made 1-based) drop their face.
TEST_F(Read3dsTest, FacesNamingMissingVerticesAreDropped) {
    Mesh3ds mesh = triangle_mesh(0);
    mesh.faces.push_back({0, 1, 3, 0});
    mesh.faces.push_back({65535, 1, 2, 0});
    mesh.faces.push_back({2, 1, 0, 0});
    Model3ds model;
    model.objects.push_back(mesh_object("m", {mesh}));
    ASSERT_EQ(read(write_3ds_image(model)), -1);
    std::vector<Drawn> polygons = drawn();
    ASSERT_EQ(polygons.size(), 2u);
    expect_corner(polygons[1].corners[0], 0, 1, 0);
}

// A count that promises more than its chunk holds is cut to what is there:
// the blocks stay small, so a tight memory limit is not met.
TEST_F(Read3dsTest, CountsBeyondTheChunkAreCut) {
    Image3ds image = write_3ds_image(two_objects(false));
    for (int nth = 0; nth < 2; ++nth) {
        std::size_t vertices = chunk_3ds_offset(image, 0x4110, nth);
        std::size_t faces = chunk_3ds_offset(image, 0x4120, nth);
        image.bytes[vertices + 6] = image.bytes[vertices + 7] = 0xFF;
        image.bytes[faces + 6] = image.bytes[faces + 7] = 0xFF;
    }
    memory_set_limit(memory_in_use() + 4096);
    ASSERT_EQ(read(image), -1) << test_console();
    EXPECT_EQ(colors(), (std::vector<std::int16_t>{1, 1, 2}));

    // A face list of three faces holding only the bytes of one and a half.
    restart();
    Image3ds cut;
    std::size_t main = chunk_3ds_open(cut, 0x4D4D);
    std::size_t editor = chunk_3ds_open(cut, 0x3D3D);
    std::size_t object = chunk_3ds_open(cut, 0x4000);
    cut.bytes.push_back(0);
    std::size_t mesh = chunk_3ds_open(cut, 0x4100);
    write_3ds_vertex_list(cut, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    std::size_t face_list = chunk_3ds_open(cut, 0x4120);
    put_3ds_u16(cut, 3);
    for (std::uint16_t value : {0, 1, 2, 0, 2, 1, 0})
        put_3ds_u16(cut, value);
    chunk_3ds_close(cut, face_list);
    for (std::size_t open : {mesh, object, editor, main})
        chunk_3ds_close(cut, open);
    ASSERT_EQ(read(cut), -1);
    EXPECT_EQ(colors(), std::vector<std::int16_t>{1});
}

// Lists too short for their count, and a mesh of no vertices, add nothing and read nothing wrong.
TEST_F(Read3dsTest, EmptyAndHeadlessLists) {
    Mesh3ds no_vertex = triangle_mesh(0);
    no_vertex.vertices.clear();
    Model3ds model;
    model.objects.push_back(mesh_object("empty", {no_vertex, triangle_mesh(0)}));
    Image3ds image = write_3ds_image(model);
    ASSERT_EQ(read(image), -1);
    EXPECT_EQ(colors(), std::vector<std::int16_t>{2});

    // A vertex list chunk of only its head (no count) counts as missing.
    restart();
    Image3ds headless;
    std::size_t main = chunk_3ds_open(headless, 0x4D4D);
    std::size_t editor = chunk_3ds_open(headless, 0x3D3D);
    std::size_t object = chunk_3ds_open(headless, 0x4000);
    headless.bytes.push_back(0);
    std::size_t mesh = chunk_3ds_open(headless, 0x4100);
    write_3ds_opaque(headless, 0x4110, "");
    write_3ds_face_list(headless, {{0, 1, 2, 0}}, false);
    for (std::size_t open : {mesh, object, editor, main})
        chunk_3ds_close(headless, open);
    ASSERT_EQ(read(headless), -1);
    EXPECT_EQ(model_state().polygon_count, 6);
}

// With the memory left growing byte by byte, the mesh block, the vertex
// block and the face block are refused in turn, each after the statistics.
TEST_F(Read3dsTest, OutOfMemoryPrintsStatisticsThenEnds) {
    // With more and more room the reader runs out at the mesh record, then
    // at the vertices, then at the faces: each message in turn, every time
    // after the statistics of what was built and with the mesh's blocks back.
    Model3ds model;
    model.objects.push_back(mesh_object("m", {triangle_mesh(0)}));
    const Image3ds image = write_3ds_image(model);
    std::vector<std::string> seen;  // each message once, as the room grows
    std::uint32_t left = 0;
    for (;; ++left) {
        ASSERT_LT(left, 1000u);
        restart();
        const std::uint32_t before = memory_in_use();
        memory_set_limit(before + left);
        const int code = read(image);
        if (code == -1) break;
        ASSERT_EQ(code, 255) << left;
        const std::string statistics =
            "\n3-vertex faces :       0\n4-vertex faces :       6\n"
            "Total faces    :       6 (makes 12 triangles)\n\n"
            "Minima in xyz  : (3.40282e+38 3.40282e+38 3.40282e+38)\n"
            "Maxima in xyz  : (-3.40282e+38 -3.40282e+38 -3.40282e+38)\n"
            "\n\nError: ";
        const std::string& console = test_console();
        ASSERT_TRUE(console.starts_with(statistics) && console.ends_with("\n\n")) << console;
        const std::string message =
            console.substr(statistics.size(), console.size() - statistics.size() - 2);
        if (seen.empty() || seen.back() != message) seen.push_back(message);
        EXPECT_EQ(memory_in_use(), before) << left;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Out of memory reading mesh",
                                              "Out of memory reading vertices",
                                              "Out of memory reading faces"}));
}

TEST_F(Read3dsTest, MeshNumberStepsBackPastTheLargest) {
    Image3ds image;
    std::size_t main = chunk_3ds_open(image, 0x4D4D);
    std::size_t editor = chunk_3ds_open(image, 0x3D3D);
    std::size_t object = chunk_3ds_open(image, 0x4000);
    image.bytes.push_back(0);
    for (int i = 1; i < 32767; ++i)
        write_3ds_opaque(image, 0x4100, "");
    write_3ds_mesh(image, triangle_mesh(0));  // index 32767
    write_3ds_mesh(image, triangle_mesh(0));  // index 16
    for (std::size_t open : {object, editor, main})
        chunk_3ds_close(image, open);
    ASSERT_EQ(read(image), -1);
    EXPECT_EQ(colors(), (std::vector<std::int16_t>{14, 1}));
    EXPECT_EQ(read_3ds_mesh_number(), 17);
}

// Through the loader: the file is read and closed, the statistics follow,
// and a file without a mesh is refused.
TEST_F(Read3dsTest, LoadedThroughTheLoader) {
    char folder[] = "/tmp/read3ds-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string models = std::string(folder) + "/model.3ds";
    const std::string lights = std::string(folder) + "/lights.3ds";
    Model3ds only_light;
    only_light.objects.push_back(two_objects(false).objects[1]);
    ASSERT_TRUE(write_3ds_file(models, two_objects(true)));
    ASSERT_TRUE(write_3ds_file(lights, only_light));

    EXPECT_EQ(load(models), -1) << test_console();
    EXPECT_EQ(test_console().rfind("Loading file   : " + models + " ...\n", 0), 0u);
    EXPECT_NE(test_console().find("3-vertex faces :       3\n"), std::string::npos);
    EXPECT_EQ(colors(), (std::vector<std::int16_t>{1, 1, 2}));
    EXPECT_EQ(model_state().model_file, nullptr);

    EXPECT_EQ(load(lights), 255);
    EXPECT_TRUE(test_console().ends_with("\n\nError: No polygons to display in data file\n\n"));
    std::filesystem::remove_all(folder);
}

struct RealFile {
    const char* name;
    std::int16_t meshes;
    std::int32_t faces;  // 0: not known exactly
};

// Files written by other programs, loaded as the program does: the name
// lower-cased, opened without regard to case.
TEST_F(Read3dsTest, RealFiles) {
    const std::filesystem::path folder = VARNETIDE_SOURCE_DIR "/../shared/models";
    if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no folder " << folder;
    const RealFile files[] = {
        {"test1.3ds", 9, 0},
        {"fels.3ds", 1, 768},
        {"cubes_with_alpha.3DS", 5, 0},
    };
    for (const RealFile& real : files) {
        std::string path = (folder / real.name).string();
        for (char& c : path)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(load(path, true), -1) << real.name << test_console();
        EXPECT_EQ(read_3ds_mesh_number() - 1, real.meshes) << real.name;
        std::int32_t faces = model_state().polygon_count - 6;
        if (real.faces != 0) {
            EXPECT_EQ(faces, real.faces) << real.name;
        } else {
            EXPECT_GE(faces, 2 * real.meshes) << real.name;
        }
        EXPECT_EQ(test_console().find("missing vertex"), std::string::npos) << real.name;
        EXPECT_EQ(test_console().find("Vertex is bad"), std::string::npos) << real.name;
        const Vec3& lo = model_state().model_min;
        const Vec3& hi = model_state().model_max;
        EXPECT_LT(lo.x, hi.x) << real.name;
        EXPECT_LT(lo.y, hi.y) << real.name;
        EXPECT_LE(lo.z, hi.z) << real.name;
    }
}

}  // namespace
}  // namespace vt
