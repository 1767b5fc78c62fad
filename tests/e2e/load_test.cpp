// The real program loading a model in every format: the loading line, the
// percent counter, the statistics and the end, to the byte.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/program_text.h"
#include "tools/writers/model_writers.h"
#include "tools/writers/writer_3ds.h"

namespace vt {
namespace {

// One quadrilateral in object 3 and one triangle in object 18.
WriterModel two_objects() {
    WriterObject quad;
    quad.index = 3;
    // The two objects together fix the bounds: only the quad reaches x = 2, while every minimum
    // and the y and z maxima, 2 and 3, come from the triangle. Statistics of "-1 -2 -3" to "2 2 3"
    // therefore need both objects to be loaded.
    quad.vertices = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0.5f}};
    // Corners are numbered from 1 within the object, unlike the Face3ds corners below, which start
    // at 0.
    quad.faces = {WriterFace{{1, 2, 3, 4}}};
    WriterObject triangle;
    triangle.index = 18;
    triangle.vertices = {{-1, -2, -3}, {1, 2, 3}, {0, 0, 1}};
    // A face has four corner slots, so a triangle repeats its last corner.
    triangle.faces = {WriterFace{{1, 2, 3, 3}}};
    return WriterModel{{quad, triangle}};
}

// Builds the shapes of two_objects() again as a 3DS image, with the quad already cut into
// triangles because 3DS faces have three corners. The expected count is thus 3 triangles and no
// quads.
std::string three_ds_file() {
    Model3ds model;
    model.with_extras = true;
    Mesh3ds quad;
    quad.vertices = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0.5f}};
    // Both halves share the diagonal from corner 0 to corner 2, the same cut as in the RAY text
    // below.
    quad.faces = {Face3ds{0, 1, 2}, Face3ds{0, 2, 3}};
    Mesh3ds triangle;
    triangle.vertices = {{-1, -2, -3}, {1, 2, 3}, {0, 0, 1}};
    triangle.faces = {Face3ds{0, 1, 2}};
    // The light between the two meshes holds no faces: a reader must pass over it and still reach
    // the triangle, or the count drops from 3 to 2.
    model.objects = {Object3ds{"quad", ObjectKind3ds::meshes, {quad}},
                     Object3ds{"lamp", ObjectKind3ds::light, {}},
                     Object3ds{"triangle", ObjectKind3ds::meshes, {triangle}}};
    // The image is copied by iterator range, which keeps its zero bytes.
    const Image3ds image = write_3ds_image(model);
    return std::string(image.bytes.begin(), image.bytes.end());
}

// One file to load: the name it is saved and opened under, whose extension picks the reader, its
// full contents, and the statistics block the program must print for it.
struct FormatCase {
    const char* name;
    std::string bytes;
    std::string expected_statistics;
};

TEST(Loading, EveryFormatPrintsItsLoadToTheByte) {
    const WriterModel model = two_objects();
    // Formats that keep four-cornered faces report one triangle and one quad; the others report
    // the quad as two triangles, 3 in all. The bounds are the same either way.
    const std::string binary = statistics(1, 1, "-1 -2 -3", "2 2 3");
    const std::string split = statistics(3, 0, "-1 -2 -3", "2 2 3");
    // Four header lines come first, then one corner per line, three to a triangle. A blank line
    // follows the first triangle but not the second, so both layouts are covered. The expected z
    // bounds lie one above the numbers in the text: -3 shows as -2 and 3 as 4.
    const std::string ray_text =
        "header 1\nheader 2\nheader 3\nheader 4\n"
        "0 0 0\n2 0 0\n2 1 0\n\n"
        "0 0 0\n2 1 0\n0 1 0.5\n"
        "-1 -2 -3\n1 2 3\n0 0 1\n";
    const FormatCase cases[] = {
        {"model.raw", write_raw(model), split},
        {"model.ray", ray_text, statistics(3, 0, "-1 -2 -2", "2 2 4")},
        {"model.pol", as_text(write_pol(model, ByteOrder::little)), binary},
        {"big.pol", as_text(write_pol(model, ByteOrder::big)), binary},
        {"model.vol", as_text(write_vol(model, ByteOrder::little)), binary},
        {"big.vol", as_text(write_vol(model, ByteOrder::big)), binary},
        {"model.zdf", as_text(write_zdf(model, ByteOrder::little)), binary},
        {"big.zdf", as_text(write_zdf(model, ByteOrder::big)), binary},
        {"model.ac$", as_text(write_ac(model)), split},
        {"model.3ds", three_ds_file(), split},
    };
    for (const FormatCase& c : cases) {
        TempDir directory;
        write_whole_file(directory.at(c.name), c.bytes);
        RunOptions options;
        options.directory = directory.path;
        RunResult result = run_program({c.name}, options);
        // Without -m the output includes the "Sizing memory" line; the runs that pass -m expect an
        // empty string here.
        expect_load_output(result, c.name, c.expected_statistics, "Sizing memory\n");
    }
}

TEST(Loading, MemoryTheSystemRefusesIsFatal) {
#if defined(__SANITIZE_ADDRESS__)
    // The skip also leaves the test, so nothing below runs in such a build.
    GTEST_SKIP() << "the sanitizer's own memory does not fit under a data limit";
#endif
    // A limit of 2000 MB from -m, but the system grants only a few MB of
    // data: the staging area or the records of 200,000 triangles are refused
    // by the system itself.
    TempDir directory;
    std::string raw;
    for (int i = 0; i < 200000; ++i) {
        // Triangles lie on a grid 500 wide and 400 high, one to a line as nine numbers. For i =
        // 501, x and y are 1 and x1 and y1 are 2, giving "1 1 0 2 1 1 1 2 2".
        const std::string x = std::to_string(i % 500), y = std::to_string(i / 500);
        const std::string x1 = std::to_string(i % 500 + 1), y1 = std::to_string(i / 500 + 1);
        raw += x + " " + y + " 0 " + x1 + " " + y + " 1 " + x + " " + y1 + " 2\n";
    }
    write_whole_file(directory.at("big.raw"), raw);
    // Both ulimit -d and -m count in kilobytes, so the system's limits of about 2 MB and 12 MB lie
    // far below what -m allows.
    for (const char* kilobytes : {"2000", "12000"}) {
        RunOptions options;
        options.directory = directory.path;
        options.binary = "/bin/sh";
        const std::string script =
            std::string("ulimit -d ") + kilobytes + "; exec \"$0\" -m 2000000 big.raw";
        // With sh -c, the first argument after the script becomes $0, here the program's path. The
        // exec replaces the shell, so the program inherits the limit and the exit code is its own.
        RunResult result = run_program({"-c", script, VARNETIDE_BINARY}, options);
        EXPECT_EQ(result.code, 255) << kilobytes << "\n" << result.out;
        // The amount needed is left out of the comparison; only the text before it and the end of
        // the message are pinned.
        EXPECT_NE(result.out.find("\n\nError: Unexpected EOM need("), std::string::npos)
            << kilobytes << "\n"
            << result.out;
        EXPECT_TRUE(result.out.ends_with(") in ()\n\n")) << kilobytes << "\n" << result.out;
    }
    // Under -Q the memory trace shows the refusal too, before the error.
    RunOptions options;
    options.directory = directory.path;
    options.binary = "/bin/sh";
    const std::string script = "ulimit -d 2000; exec \"$0\" -Q 2000000000 -m 2000000 big.raw";
    RunResult result = run_program({"-c", script, VARNETIDE_BINARY}, options);
    EXPECT_EQ(result.code, 255) << result.out;
    // This pattern cannot match inside the final message, where "Error: " stands between the line
    // break and the word. Searching on from this position then proves that the trace came first.
    const std::size_t traced = result.out.find("\nUnexpected EOM need(");
    ASSERT_NE(traced, std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\n\nError: Unexpected EOM need(", traced), std::string::npos)
        << result.out;
}

TEST(Loading, ModelOpensWhenStandardInputIsClosed) {
    // The model file then gets descriptor 0.
    const WriterModel model = two_objects();
    const FormatCase cases[] = {
        {"model.raw", write_raw(model), statistics(3, 0, "-1 -2 -3", "2 2 3")},
        {"model.pol", as_text(write_pol(model, ByteOrder::little)),
         statistics(1, 1, "-1 -2 -3", "2 2 3")},
        // Chunks skipped by seeking on descriptor 0.
        {"model.3ds", three_ds_file(), statistics(3, 0, "-1 -2 -3", "2 2 3")},
    };
    for (const FormatCase& c : cases) {
        TempDir directory;
        write_whole_file(directory.at(c.name), c.bytes);
        RunOptions options;
        options.directory = directory.path;
        // POSIX open returns the lowest free descriptor, so a reader that took 0 for a failure
        // would break here.
        options.stdin_kind = Stdin::closed;
        RunResult result = run_program({"-m", "4000", c.name}, options);
        expect_load_output(result, c.name, c.expected_statistics, "");
        // The counter follows the file's length to its end (the 3DS reader shows none).
        if (!std::string_view(c.name).ends_with(".3ds")) {
            EXPECT_NE(result.out.find("\r100%\r"), std::string::npos) << c.name;
        }
    }
}

TEST(Loading, NameWithoutExtensionIsReadAsVolAndRawSwapsUnderY) {
    TempDir directory;
    const WriterModel model = two_objects();
    write_whole_file(directory.at("model.vol"), as_text(write_vol(model, ByteOrder::little)));
    write_whole_file(directory.at("model.raw"), write_raw(model));
    RunOptions options;
    options.directory = directory.path;

    // Both model.vol and model.raw exist, so the loading line shows which one is chosen. The name
    // is given in capitals and must come out in lower case.
    RunResult result = run_program({"-m", "4000", "MODEL"}, options);
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.out.starts_with(banner() + "Loading file   : model.vol ...\n"))
        << result.out;
    EXPECT_TRUE(result.out.ends_with(statistics(1, 1, "-1 -2 -3", "2 2 3") + "End\n\n"));

    result = run_program({"-y", "-m", "4000", "model.raw"}, options);
    EXPECT_EQ(result.code, 0);
    // The reader announces the swap once the counter has started.
    EXPECT_TRUE(result.out.starts_with(banner() + "Loading file   : model.raw ...\n" +
                                       "\r  0%Swapping Y and Z coordiantes ...\n"))
        << result.out;
    // The swap exchanges the y and z ranges: y from -2..2 to -3..3, and z from -3..3 to -2..2. The
    // x range stays.
    EXPECT_TRUE(result.out.ends_with(statistics(3, 0, "-1 -3 -2", "2 3 2") + "End\n\n"));
}

TEST(Loading, FailuresEndWithTheirFramedMessages) {
    TempDir directory;
    write_whole_file(directory.at("empty.raw"), "short\n\n");
    // The length is passed because the data holds zero bytes; built from the literal alone, the
    // string would end after three bytes.
    write_whole_file(directory.at("bad.3ds"), std::string("\x4e\x4d\x06\x00\x00\x00", 6));
    write_whole_file(directory.at("notes.txt"), "no model\n");
    RunOptions options;
    options.directory = directory.path;
    const std::pair<const char*, const char*> cases[] = {
        {"empty.raw", "No polygons to display in data file"},
        {"bad.3ds", "Incorrect .3DS file"},
        {"missing.pol", "File not found [missing.pol]"},
        {"notes.txt",
         "Unknown kind of file [notes.txt]; the kinds read are .raw .pol .vol .zdf .ac$ .ray .3ds "
         ".stl .obj .ply .3mf .gltf .glb"},
    };
    for (const auto& [name, message] : cases) {
        RunResult result = run_program({"-m", "4000", name}, options);
        EXPECT_EQ(result.code, 255) << name;
        // Only the end is compared, since what is printed before the error differs from case to
        // case.
        EXPECT_TRUE(result.out.ends_with(std::string("\n\nError: ") + message + "\n\n"))
            << result.out;
    }
    // The staging area does not fit a small limit.
    RunResult result = run_program({"-m", "100", "empty.raw"}, options);
    EXPECT_EQ(result.code, 255);
    // The whole output is compared here: no loading line may appear, so the refusal must come
    // before the file is announced.
    EXPECT_EQ(result.out, banner() + "\n\nError: Not enough memory to startup\n\n");
}

TEST(Loading, BundledSamplesLoad) {
    for (const char* name : {"knot.raw", "sphere.pol", "scene.3ds", "knot.vol", "scene.zdf",
                             "sphere.ac$", "scene.ray"}) {
        RunResult result =
            run_program({"-m", "8000", VARNETIDE_SOURCE_DIR "/samples/" + std::string(name)});
        EXPECT_EQ(result.code, 0) << name;
        // The exact numbers are not checked, only that a statistics block closes with its
        // parenthesis and the normal end follows.
        EXPECT_TRUE(result.out.ends_with(")\nEnd\n\n")) << name << result.out;
    }
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST(Loading, OneThreadAndAllCoresPrintTheSame) {
    // Files of several megabytes, so that every core gets pieces: a RAW torus
    // with returns, separators and a byte 26 near its end, a RAY of the same
    // corners, and a binary STL of the same triangles.
    std::string raw, ray = "1\n2\n3\n4\n";
    // A binary STL starts with an 80-byte header and a 4-byte triangle count, here 2 * 200 * 300 =
    // 120000. With 50 bytes per triangle the file comes to 6,000,084 bytes. Count and floats are
    // copied in the machine's byte order, so the host must be little-endian, as STL is.
    std::string stl(80, ' ');
    const int columns = 200, rows = 300;
    const std::uint32_t count = 2 * columns * rows;
    stl.append(reinterpret_cast<const char*>(&count), 4);
    // Gives a corner of a torus with ring radius 200 and tube radius 60. The modulo makes column
    // 200 equal column 0 and row 300 equal row 0, so the seams close on identical floats.
    const auto point = [&](int i, int j, float* out) {
        const double u = 6.283185307179586 * (i % columns) / columns;
        const double v = 6.283185307179586 * (j % rows) / rows;
        out[0] = static_cast<float>((200 + 60 * std::cos(u)) * std::cos(v));
        out[1] = static_cast<float>((200 + 60 * std::cos(u)) * std::sin(v));
        out[2] = static_cast<float>(60 * std::sin(u));
    };
    // Ample room: no coordinate exceeds 260 in size, so three of them with two spaces take at most
    // 35 characters.
    char text[96];
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            // Each grid cell gives two triangles on one diagonal: half 0 is (i, j), (i+1, j),
            // (i+1, j+1), and half 1 is (i, j), (i+1, j+1), (i, j+1).
            for (int half = 0; half < 2; ++half) {
                // The first three floats are the normal, left at zero; the corners start at 3, 6
                // and 9.
                float record[12] = {};
                point(i, j, record + 3);
                point(i + 1, j + half, record + 6);
                point(i + 1 - half, j + 1, record + 9);
                stl.append(reinterpret_cast<const char*>(record), sizeof record);
                // Two attribute bytes complete the 50-byte record.
                stl.append(2, '\0');
                for (int k = 0; k < 3; ++k) {
                    const float* p = record + 3 + 3 * k;
                    std::snprintf(text, sizeof text, "%f %f %f", p[0], p[1], p[2]);
                    raw += text;
                    // RAW keeps three corners on one line, and every third column ends its line
                    // with a return as well. RAY below puts each corner on its own line.
                    raw += k < 2 ? " " : (i % 3 == 0 ? "\r\n" : "\n");
                    ray += text;
                    ray += '\n';
                }
            }
        }
        raw += "row\n";
    }
    raw.insert(raw.size() - 5000, 1, '\x1a');
    const std::pair<const char*, std::string> files[] = {
        {"torus.raw", raw}, {"torus.ray", ray}, {"torus.stl", stl}};
    for (const auto& [name, bytes] : files) {
        TempDir directory;
        write_whole_file(directory.at(name), bytes);
        RunOptions options;
        options.directory = directory.path;
        options.environment = {"VARNETIDE_THREADS=1"};
        const RunResult one = run_program({"-m", "500000", name}, options);
        EXPECT_EQ(one.code, 0) << name << "\n" << one.out;
        options.environment = {"VARNETIDE_THREADS"};
        const RunResult all = run_program({"-m", "500000", name}, options);
        // The single-threaded run is the reference: code and full output must match it, counter
        // included.
        EXPECT_EQ(all.code, one.code) << name;
        EXPECT_EQ(all.out, one.out) << name;
        // Out of memory part way, at the same polygon.
        options.environment = {"VARNETIDE_THREADS=1"};
        const RunResult one_short = run_program({"-m", "4000", name}, options);
        // This shows that the limit really was reached; without it the comparison below could pass
        // on two complete loads.
        EXPECT_NE(one_short.out.find("Not all polygons have been processed !"), std::string::npos)
            << name << "\n"
            << one_short.out;
        // A fixed count above one keeps this comparison threaded whatever the number of cores.
        options.environment = {"VARNETIDE_THREADS=7"};
        const RunResult seven_short = run_program({"-m", "4000", name}, options);
        EXPECT_EQ(seven_short.code, one_short.code) << name;
        EXPECT_EQ(seven_short.out, one_short.out) << name;
    }
}

}  // namespace
}  // namespace vt
