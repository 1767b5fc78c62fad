// The real program loading STL, OBJ and PLY files: its own and those made
// by other tools, to the byte of the statistics; names it cannot read.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/program_text.h"
#include "tools/writers/mesh_writers.h"

namespace vt {
namespace {

// A quadrilateral and a triangle in one object, a triangle in another.
WriterModel two_objects() {
    WriterObject first;
    first.vertices = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0.5f}, {-1, -2, -3}};
    first.faces = {WriterFace{{1, 2, 3, 4}}, WriterFace{{1, 2, 5, 5}}};
    WriterObject second;
    second.index = 2;
    second.vertices = {{1, 2, 3}, {0, 0, 1}, {1, 0, 1}};
    second.faces = {WriterFace{{1, 2, 3, 3}}};
    return WriterModel{{first, second}};
}

TEST(MeshLoading, EachFormatPrintsItsLoadToTheByte) {
    const WriterModel model = two_objects();
    const std::string split = statistics(4, 0, "-1 -2 -3", "2 2 3");
    // OBJ and PLY come up Y-up: (x, y, z) shows as (x, -z, y).
    const std::string kept = statistics(2, 1, "-1 -3 -2", "2 3 2");
    const std::pair<const char*, std::string> cases[] = {
        {"model.stl", write_stl_text(model)},
        {"binary.stl", as_text(write_stl_binary(model))},
        {"model.obj", write_obj(model)},
        {"model.ply", as_text(write_ply(model, PlyEncoding::ascii))},
        {"little.ply", as_text(write_ply(model, PlyEncoding::little))},
        {"big.ply", as_text(write_ply(model, PlyEncoding::big))},
    };
    for (const auto& [name, bytes] : cases) {
        TempDir directory;
        write_whole_file(directory.at(name), bytes);
        RunOptions options;
        options.directory = directory.path;
        // The file opens on descriptor 0 when standard input is closed.
        for (Stdin input : {Stdin::null, Stdin::closed}) {
            if (input == Stdin::closed && std::string(name) != "binary.stl") continue;
            options.stdin_kind = input;
            const RunResult result = run_program({"-m", "8000", name}, options);
            expect_load_output(result, name, std::string(name).ends_with(".stl") ? split : kept,
                               "");
        }
    }
}

TEST(MeshLoading, FilesOfOtherToolsGiveTheirStatisticsAndBounds) {
    const std::filesystem::path models =
        std::filesystem::path(VARNETIDE_SOURCE_DIR) / ".." / "shared" / "models";
    if (!std::filesystem::is_directory(models))
        GTEST_SKIP() << models << " is absent: no real model files to read";
    struct Case {
        const char* name;
        std::string statistics;
    };
    const Case cases[] = {
        {"Spider_binary.stl", statistics(1368, 0, "-3.11489 -4 -1.64933", "3.11489 4 1.64933")},
        {"triangle_with_two_solids.stl", statistics(2, 0, "-1 -1 0", "3 3 0")},
        // OBJ, PLY and glTF are Y-up: the bounds of the file's (x, y, z) as (x, -z, y).
        {"spider.obj", statistics(1368, 0, "-92.6552 -86.6912 -42.2338", "57.9362 106.691 37.504")},
        {"box.obj", statistics(0, 6, "-0.5 -0.5 -0.5", "0.5 0.5 0.5")},
        // One polygon of 66 corners, split into 64 triangles.
        {"concave_polygon.obj",
         statistics(64, 0, "-1.146 -3.0905 1.6575", "-1.146 -1.6055 3.1425")},
        {"cube.ply", statistics(0, 6, "0 -1 0", "1 0 1")},
        {"cube_binary.ply", statistics(12, 0, "0 -1 0", "1 0 1")},
        {"Wuson.ply",
         statistics(3732, 0, "-0.459976 -1.62224 -0.000566", "0.459976 1.62224 1.51525")},
        {"gltf/BoxTextured-glb/BoxTextured.glb",
         statistics(12, 0, "-0.5 -0.5 -0.5", "0.5 0.5 0.5")},
        {"gltf/BoxTextured-gltf/BoxTextured.gltf",
         statistics(12, 0, "-0.5 -0.5 -0.5", "0.5 0.5 0.5")},
        {"gltf/BoxTextured-embedded/BoxTextured.gltf",
         statistics(12, 0, "-0.5 -0.5 -0.5", "0.5 0.5 0.5")},
        {"gltf/2CylinderEngine-glb/2CylinderEngine.glb",
         statistics(121496, 0, "-371.692 -128 -180.972", "371.692 140 92.0416")},
        {"gltf/draco/2CylinderEngine.gltf",
         statistics(110336, 0, "-371.692 -128 -180.972", "371.691 140 92.017")},
        {"gltf/cameras/Cameras.gltf", statistics(2, 0, "0 0 0", "1 0.707592 0.706622")},
        {"gltf/simple_skin/simple_skin.gltf", statistics(8, 0, "0 0 0", "1 0 2")},
        {"gltf/simple_skin/quad_skin.glb",
         statistics(2, 0, "-100 -100 -2.9728e-05", "100 100 2.9728e-05")},
    };
    for (const Case& c : cases) {
        const std::string path = (models / c.name).string();
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        const RunResult result = run_program({"-m", "64000", path});
        EXPECT_EQ(result.code, 0) << c.name << "\n" << result.out;
        EXPECT_TRUE(result.out.ends_with("\r    \r" + c.statistics + "End\n\n")) << c.name << "\n"
                                                                                 << result.out;
    }
    // One square in each primitive mode: points and lines give nothing.
    for (int mode = 0; mode <= 15; ++mode) {
        char name[64];
        std::snprintf(name, sizeof name, "gltf/Mesh_PrimitiveMode/Mesh_PrimitiveMode_%02d.gltf",
                      mode);
        const bool triangles = (mode >= 4 && mode <= 6) || mode >= 11;
        const RunResult result = run_program({"-m", "8000", (models / name).string()});
        EXPECT_EQ(result.code, triangles ? 0 : 255) << name << "\n" << result.out;
        EXPECT_TRUE(result.out.ends_with(
            triangles ? statistics(2, 0, "-0.5 0 -0.5", "0.5 0 0.5") + "End\n\n"
                      : "\n\nError: No polygons to display in data file\n\n"))
            << name << "\n"
            << result.out;
    }
    // Damaged files: the bad part dropped and said, the rest shown.
    const std::string none = "\n\nError: No polygons to display in data file\n\n";
    const struct {
        const char* name;
        const char* message;
        std::string tail;
    } damaged[] = {
        {"gltf/IndexOutOfRange/IndexOutOfRange.gltf",
         "\nMesh 0 primitive 0: 1 triangles name missing vertices ! Dropping them !\n",
         statistics(11, 0, "-0.5 -0.5 -0.5", "0.5 0.5 0.5") + "End\n\n"},
        {"gltf/IndexOutOfRange/AllIndicesOutOfRange.gltf",
         "\nMesh 0 primitive 0: 12 triangles name missing vertices ! Dropping them !\n", none},
        {"gltf/RecursiveNodes/RecursiveNodes.gltf",
         "\nNode 0 is its own ancestor ! Skipping it !\n", none},
    };
    for (const auto& [name, message, tail] : damaged) {
        const RunResult result = run_program({"-m", "8000", (models / name).string()});
        EXPECT_NE(result.out.find(message), std::string::npos) << name << "\n" << result.out;
        EXPECT_TRUE(result.out.ends_with(tail)) << name << "\n" << result.out;
    }
}

TEST(MeshLoading, ThreeMfFilesOfOtherToolsGiveTheirTrianglesAndBounds) {
    const std::filesystem::path models =
        std::filesystem::path(VARNETIDE_SOURCE_DIR) / ".." / "shared" / "models" / "3mf";
    if (!std::filesystem::is_directory(models))
        GTEST_SKIP() << models << " is absent: no real 3MF files to read";
    struct Case {
        const char* name;
        std::string statistics;
    };
    const Case cases[] = {
        {"box.3mf", statistics(12, 0, "0 0 0", "10 20 30")},
        {"cube_gears.3mf", statistics(25692, 0, "2.61457 2.61846 2.2479", "170.61 127.72 35.8492")},
        {"box_prod.3mf", statistics(12, 0, "35 33 16.92", "45 53 46.92")},
        {"production_components.3mf", statistics(8, 0, "0 0 0", "25 10 10")},
        {"pyramid_vertexcolor.3mf", statistics(4, 0, "0 0 0", "10 10 10")},
    };
    for (const Case& c : cases) {
        const std::string path = (models / c.name).string();
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        const RunResult result = run_program({"-m", "8000", path});
        EXPECT_EQ(result.code, 0) << c.name << "\n" << result.out;
        EXPECT_TRUE(result.out.ends_with("\r    \r" + c.statistics + "End\n\n")) << c.name << "\n"
                                                                                 << result.out;
    }
    // Under -t the unit and each build item are named.
    const RunResult traced = run_program({"-m", "8000", "-t", (models / "box.3mf").string()});
    EXPECT_NE(traced.out.find("Units          : millimeter\nUp axis        : Z\n[object 1]\n"),
              std::string::npos)
        << traced.out;
}

TEST(MeshLoading, NamesAndExtensions) {
    TempDir directory;
    const std::string stl = write_stl_text(two_objects());
    write_whole_file(directory.at("Part.STL"), stl);
    write_whole_file(directory.at("scene.ray.obj"), write_obj(two_objects()));
    write_whole_file(directory.at("notes.txt"), "not a model\n");
    write_whole_file(directory.at("old"), "a file beside old.vol\n");
    write_whole_file(directory.at("old.vol"), "");
    RunOptions options;
    options.directory = directory.path;

    // The last extension, in any case, chooses the reader.
    RunResult result = run_program({"-m", "8000", "Part.STL"}, options);
    EXPECT_EQ(result.code, 0) << result.out;
    EXPECT_TRUE(result.out.ends_with(statistics(4, 0, "-1 -2 -3", "2 2 3") + "End\n\n"))
        << result.out;
    result = run_program({"-m", "8000", "scene.ray.obj"}, options);
    EXPECT_EQ(result.code, 0) << result.out;

    // A file the program cannot read, with no ".vol" file beside it.
    result = run_program({"-m", "8000", "notes.txt"}, options);
    EXPECT_EQ(result.code, 255);
    EXPECT_EQ(result.out,
              banner() +
                  "\n\nError: Unknown kind of file [notes.txt]; the kinds read are "
                  ".raw .pol .vol .zdf .ac$ .ray .3ds .stl .obj .ply .3mf .gltf .glb\n\n");
    // With one, or with neither, the name gets ".vol" as before.
    result = run_program({"-m", "8000", "old"}, options);
    EXPECT_EQ(result.code, 255);
    EXPECT_EQ(result.out, banner() + "Loading file   : old.vol ...\n\r  0%\r    \r" +
                              "\n\nError: No polygons to display in data file\n\n");
    result = run_program({"-m", "8000", "part.stl.x"}, options);
    EXPECT_EQ(result.code, 255);
    EXPECT_EQ(result.out, banner() + "Loading file   : part.stl.x.vol ...\n" +
                              "\n\nError: File not found [part.stl.x.vol]\n\n");
}

// The statistics block of a finished load: from the face counts to the bounds.
std::string statistics_of(const RunResult& result) {
    const std::size_t at = result.out.find("\n3-vertex faces");
    return at == std::string::npos ? "" : result.out.substr(at);
}

TEST(MeshLoading, BundledSamplesMatchTheirRawAndPolTwins) {
    // The same shapes as the RAW (bare triangles) and POL (faces as made) samples.
    for (const char* base : {"knot", "sphere", "scene"}) {
        const std::string dir = VARNETIDE_SOURCE_DIR "/samples/" + std::string(base);
        const std::string triangles = statistics_of(run_program({"-m", "8000", dir + ".raw"}));
        const std::string faces = statistics_of(run_program({"-m", "8000", dir + ".pol"}));
        ASSERT_FALSE(triangles.empty()) << base;
        // STL, 3MF and glTF hold triangles only; OBJ, PLY and glTF are written Y-up.
        for (const std::string extension : {".stl", ".obj", ".ply", ".3mf", ".gltf", ".glb"}) {
            const RunResult result = run_program({"-m", "8000", dir + extension});
            EXPECT_EQ(result.code, 0) << base << extension;
            const bool bare =
                extension == ".stl" || extension == ".3mf" || extension.starts_with(".gl");
            EXPECT_EQ(statistics_of(result), bare ? triangles : faces) << base << extension;
        }
    }
}

TEST(MeshLoading, EveryBlockTheReadersTakeIsGivenBack) {
    // Under -Q every block above 1 KiB is traced as taken and given: the
    // staging area and the readers' vertex arrays as they grow, with the
    // same size and address. Only the shared stream buffer stays.
    for (const char* name : {"knot.stl", "sphere.stl", "knot.obj", "knot.ply", "sphere.ply",
                             "knot.3mf", "scene.3mf", "knot.gltf", "scene.glb"}) {
        const RunResult result = run_program(
            {"-Q", "1024", "-m", "8000", VARNETIDE_SOURCE_DIR "/samples/" + std::string(name)});
        EXPECT_EQ(result.code, 0) << name;
        std::multiset<std::string> held;
        std::size_t taken = 0;
        for (std::size_t at = result.out.find("Memory: "); at != std::string::npos;
             at = result.out.find("Memory: ", at + 1)) {
            const std::string line = result.out.substr(at, result.out.find('\n', at) - at);
            const std::size_t size_at = line.find('[');
            const std::size_t address_at = line.find('{');
            const std::string block = line.substr(size_at, line.find(']') - size_at) + " " +
                                      line.substr(address_at, line.find('}') - address_at);
            if (line.starts_with("Memory: taken")) {
                if (line.ends_with("{File buffer 1}")) continue;
                held.insert(block);
                ++taken;
            } else if (line.starts_with("Memory: given")) {
                EXPECT_EQ(held.erase(block), 1u) << name << ": " << line;
            }
        }
        EXPECT_GE(taken, 5u) << name;  // the staging area at least
        EXPECT_TRUE(held.empty()) << name << ": " << held.size() << " blocks not given back";
    }
}

}  // namespace
}  // namespace vt
