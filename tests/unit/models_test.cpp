// The camera read back (-C, F6), the model read again (F7, -W), the folder's
// models stepped through (F8, F9), a dropped file, and the memory account
// over many reloads: whole sessions of the program through the test backend.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "display/layout.h"
#include "display/pane_draw.h"
#include "interaction/camera_file.h"
#include "interaction/models.h"
#include "model/store.h"
#include "platform/test/test_backend.h"
#include "shell_fixture.h"
#include "support/process.h"

namespace vt {
namespace {

const std::string samples = VARNETIDE_SOURCE_DIR "/samples/";

// A cube of the given half side as RAW text: two triangles a face.
std::string cube_raw(float h) {
    const float c[8][3] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                           {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
    const int faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                             {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 3, 7, 4}};
    std::string text = "cube\n";
    char line[256];
    for (const auto& f : faces) {
        const int triangles[2][3] = {{f[0], f[1], f[2]}, {f[0], f[2], f[3]}};
        for (const auto& t : triangles) {
            std::snprintf(line, sizeof line, "%g %g %g %g %g %g %g %g %g\n", c[t[0]][0], c[t[0]][1],
                          c[t[0]][2], c[t[1]][0], c[t[1]][1], c[t[1]][2], c[t[2]][0], c[t[2]][1],
                          c[t[2]][2]);
            text += line;
        }
    }
    return text;
}

// A path as the program shows it.
std::string dos(std::string path) {
    path_normalise(path);
    return path;
}

class ModelsTest : public ShellTest {
protected:
    TempDir dir;

    // From a full reset, the program on the model with the options: loaded, in its graphics
    // mode; then between(), the keys and Esc, the loop, in the directory.
    void session(
        std::vector<std::string> arguments, const std::string& keys,
        const std::function<void()>& between = [] {}, bool esc_after = true) {
        reset_all();
        code_ = -1;
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        words_ = {"/test/varnetide", "-m", "8000"};
        words_.insert(words_.end(), arguments.begin(), arguments.end());
        std::vector<char*> list;
        for (std::string& word : words_)
            list.push_back(word.data());
        try {
            entry_prepare(static_cast<int>(list.size()), list.data());
            graphics_open();
            between();
            test_keys_feed(esc_after ? keys + "\x1b" : keys);
            run_loop();
            graphics_close();
        } catch (const SysExit& exit) {
            code_ = exit.code;
        }
        std::filesystem::current_path(before);
    }

    std::vector<std::string> lines(const std::string& name) {
        std::vector<std::string> out;
        const std::string text = read_whole_file(dir.at(name));
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }

    // The lines of info.txt that begin with the text, in order.
    std::vector<std::string> info(const std::string& start) {
        std::vector<std::string> out;
        for (const std::string& line : lines("info.txt"))
            if (line.rfind(start, 0) == 0) out.push_back(line);
        return out;
    }

    std::vector<std::string> words_;
    int code_ = -1;
};

TEST(CameraText, SnapshotAndSceneCamerasAndWhatIsNone) {
    struct Case {
        const char* text;
        bool found;
        float scale;  // as written
        float up_z;
    };
    const Case cases[] = {
        // The last line of a snapshot counts.
        {"vport_float11 : 0.02 5 1 2 3 0 0 0 0 0 1 \nvport_float11 : 0.03 7.5 4 5 6 1 1 1 0 1 0 \n",
         true, 7.5f, 0},
        {"#zqf 0.02;\n\n[cameras];\ncamera = {perspective = 0.5, scale = 12.5, location = (1, 2, "
         "3), target = (0, 0, 0), up = (0, 0, 1)};\n\n#end;\n",
         true, 12.5f, 1},
        // A broken last line hides the good one before it.
        {"vport_float11 : 0.02 5 1 2 3 0 0 0 0 0 1 \nvport_float11 : 0.02 5 1 2\n", false, 0, 0},
        // A scene file's camera is not read as a snapshot, nor the other way round.
        {"camera = {perspective = 0.5, scale = 12.5, location = (1, 2, 3), target = (0, 0, 0), "
         "up = (0, 0, 1)};\n",
         false, 0, 0},
        {"#zqf 0.02;\nvport_float11 : 0.02 5 1 2 3 0 0 0 0 0 1 \n", false, 0, 0},
        // No line of sight, no scale, a number out of range.
        {"vport_float11 : 0.02 5 1 2 3 1 2 3 0 0 1 \n", false, 0, 0},
        {"vport_float11 : 0.02 0 1 2 3 0 0 0 0 0 1 \n", false, 0, 0},
        {"vport_float11 : 0.02 5 1e39 2 3 0 0 0 0 0 1 \n", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        CameraFile values;
        EXPECT_EQ(camera_text_read(c.text, values), c.found) << c.text;
        if (!c.found) continue;
        EXPECT_EQ(values.scale, c.scale) << c.text;
        EXPECT_EQ(values.up.z, c.up_z) << c.text;
    }
}

TEST_F(ModelsTest, StartedFromEachKindOfFileF3WritesTheCameraAsRead) {
    const std::string line = "vport_float11 : 0.0345 1234.5 2.5 3 -4 0.1 0.2 0.3 0 0.6 0.8 ";
    write_whole_file(dir.at("old.zq1"), "vport_float11 : 1 2 3 4 5 6 7 8 9 10 11 \n" + line + "\n");
    session({"-C", "old.zq1", samples + "knot.raw"}, "=");
    EXPECT_EQ(code_, -1) << test_console();
    ASSERT_EQ(lines("snapshot.zq1").size(), 1u) << test_console();
    EXPECT_EQ(lines("snapshot.zq1")[0], line);

    // F4's scene of that camera starts the same camera again.
    std::filesystem::remove(dir.at("snapshot.zq1"));
    session({"-C", "old.zq1", samples + "knot.raw"}, ">");
    session({"-C", "snapshot.zqf", samples + "knot.raw"}, "=");
    EXPECT_EQ(code_, -1) << test_console();
    ASSERT_EQ(lines("snapshot.zq1").size(), 1u) << read_whole_file(dir.at("snapshot.zqf"));
    EXPECT_EQ(lines("snapshot.zq1")[0], line);
}

TEST_F(ModelsTest, TheSideMarkersShowTheCameraReadFromTheFirstPicture) {
    // The markers in the side panes after a few idle passes: started with
    // -C, they stand where F6 with the same line puts them, not at the start's.
    write_whole_file(dir.at("snapshot.zq1"), "vport_float11 : 0.05 5000 4 5 6 0 0.5 0 0 0 1 \n");
    auto markers = [] {
        const PaneDrawState& draw = pane_draw_state();
        std::vector<int> out;
        for (int pane = 1; pane <= 3; ++pane)
            out.insert(out.end(),
                       {draw.marker_x[marker_location][pane], draw.marker_y[marker_location][pane],
                        draw.marker_x[marker_target][pane]});
        return out;
    };
    const std::string idle(10, ' ');
    session({"-C", "snapshot.zq1", samples + "knot.raw"}, idle);
    const std::vector<int> started = markers();
    ASSERT_NE(started, std::vector<int>(started.size(), 0));
    session({samples + "knot.raw"}, "@" + idle);
    EXPECT_EQ(markers(), started);
    session({samples + "knot.raw"}, idle);
    EXPECT_NE(markers(), started);
}

TEST_F(ModelsTest, ACameraFileMissingOrWithoutACameraEndsTheStart) {
    write_whole_file(dir.at("broken.zq1"), "vport_float11 : 0.02 5 1 2\n");
    const std::pair<const char*, const char*> cases[] = {
        {"missing.zq1", "\n\nError: Camera file not found [missing.zq1]\n\n"},
        {"broken.zq1", "\n\nError: No camera in file [broken.zq1]\n\n"},
    };
    for (const auto& [name, error] : cases) {
        session({"-C", name, samples + "knot.raw"}, "");
        EXPECT_EQ(code_, 255);
        const std::string& console = test_console();
        EXPECT_TRUE(console.ends_with(error)) << console;
        // Ended before the model was loaded.
        EXPECT_EQ(console.find("Loading file"), std::string::npos) << console;
    }
}

TEST_F(ModelsTest, F6AfterF3AndMovesGivesTheF3CameraBack) {
    // F3, moves, turns and a zoom, F6, F3: the two lines are the same;
    // F6 with no snapshot file changes nothing.
    session({samples + "knot.raw"}, "@=-8tHI@=");
    const std::vector<std::string> written = lines("snapshot.zq1");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], written[1]);

    std::filesystem::remove(dir.at("snapshot.zq1"));
    session({samples + "knot.raw"}, "-@=");
    session({samples + "knot.raw"}, "-=");
    ASSERT_EQ(lines("snapshot.zq1").size(), 2u);
    EXPECT_EQ(lines("snapshot.zq1")[0], lines("snapshot.zq1")[1]);
}

TEST_F(ModelsTest, F7ShowsTheRewrittenFileAndKeepsTheView) {
    const std::string model = dir.at("cube.raw");
    write_whole_file(model, cube_raw(1));
    // Moved and the z lock off before; F2, F7, F2.
    session({model}, "-z<A<", [&] { write_whole_file(model, cube_raw(3)); });
    EXPECT_EQ(info("Minima"),
              (std::vector<std::string>{"Minima xyz  : (-1 -1 -1)", "Minima xyz  : (-3 -3 -3)"}));
    const std::vector<std::string> location = info("Location");
    ASSERT_EQ(location.size(), 2u);
    EXPECT_EQ(location[0], location[1]);
    EXPECT_EQ(info("Up vector")[0], info("Up vector")[1]);
}

TEST_F(ModelsTest, F7UnderTraceAndSwapReadsEveryFormatQuietly) {
    // A quiet load neither traces nor counts percent, whatever the reader.
    struct Case {
        const char* name;
        std::string (*text)(float size);
    };
    const Case cases[] = {
        {"cube.raw", cube_raw},
        {"tri.obj",
         [](float size) {
             const std::string s = std::to_string(static_cast<int>(size));
             return "v -" + s + " -" + s + " -" + s + "\nv " + s + " 0 0\nv 0 " + s + " " + s +
                    "\nf 1 2 3\n";
         }},
        {"tri.stl",
         [](float size) {
             const std::string s = std::to_string(static_cast<int>(size));
             return "solid t\nfacet normal 0 0 1\nouter loop\nvertex -" + s + " -" + s + " -" + s +
                    "\nvertex " + s + " 0 0\nvertex 0 " + s + " " + s +
                    "\nendloop\nendfacet\nendsolid t\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.at("info.txt"));
        const std::string model = dir.at(c.name);
        write_whole_file(model, c.text(1));
        session({"-t", "-y", model}, "<A<", [&] { write_whole_file(model, c.text(3)); });
        EXPECT_EQ(code_, -1) << test_console();
        EXPECT_EQ(info("Minima"), (std::vector<std::string>{"Minima xyz  : (-1 -1 -1)",
                                                            "Minima xyz  : (-3 -3 -3)"}));
    }
}

TEST_F(ModelsTest, F7OnAFileRemovedOrBrokenKeepsTheModel) {
    const std::string model = dir.at("cube.raw");
    const std::function<void()> spoil[] = {
        [&] { std::filesystem::remove(model); },
        [&] { write_whole_file(model, "x\ny\n"); },
    };
    for (const auto& between : spoil) {
        std::filesystem::remove(dir.at("info.txt"));
        write_whole_file(model, cube_raw(1));
        session({model}, "<A<-<", between);
        const std::vector<std::string> minima = info("Minima");
        ASSERT_EQ(minima.size(), 3u);
        EXPECT_EQ(minima[0], minima[1]);
        EXPECT_EQ(minima[1], minima[2]);
        EXPECT_EQ(info("Model")[2], "Model       : (" + dos(model) + ")");
    }
}

TEST_F(ModelsTest, AReloadLeavesTheMemoryAccountAsTheFirstLoad) {
    // Under -Q the model given back is traced with the account after it.
    session({"-Q", "1000", samples + "knot.3ds"}, "", [&] {
        const std::uint32_t loaded = memory_in_use();
        const std::uint32_t records = block_lasting_count();
        for (int i = 0; i < 100; ++i) {
            models_reload();
            ASSERT_EQ(memory_in_use(), loaded) << i;
            ASSERT_EQ(block_lasting_count(), records) << i;
        }
        // A reload beside the model that the limit cuts short (the staging
        // area and the box fit, the mesh's vertex list does not) keeps it.
        const std::uint32_t limit = memory_limit();
        memory_set_limit(loaded + stage_capacity * 28 + 5 * 6 + 8 * 18 + 6 * 54 + 256);
        models_reload();
        EXPECT_EQ(memory_in_use(), loaded);
        EXPECT_EQ(block_lasting_count(), records);
        memory_set_limit(limit);
        // Reloads that fail give back what they took: a file with no model,
        // then no file.
        const std::int32_t polygons = model_state().polygon_count;
        const std::string copy = dir.at("copy.3ds");
        write_whole_file(copy, "not a 3DS file");
        viewer_options().model_path = dos(copy);
        for (int i = 0; i < 2; ++i) {
            models_reload();
            EXPECT_EQ(memory_in_use(), loaded) << i;
            EXPECT_EQ(block_lasting_count(), records) << i;
            EXPECT_EQ(model_state().polygon_count, polygons) << i;
            std::filesystem::remove(copy);
        }
    });
    EXPECT_EQ(code_, -1) << test_console();
    const std::string& console = test_console();
    const std::size_t given = console.find("Memory: given [");
    ASSERT_NE(given, std::string::npos) << console.substr(0, 2000);
    const std::size_t model = console.find("{Model}", given);
    ASSERT_NE(model, std::string::npos);
    // The line names the model's first record, never a null address.
    const std::size_t line = console.rfind("Memory: given [", model);
    EXPECT_EQ(console.substr(model - 11, 11).find("{00000000}"), std::string::npos)
        << console.substr(line, model - line + 7);
}

TEST_F(ModelsTest, F8AndF9StepThroughTheFolderInNameOrderAndWrap) {
    for (const char* name : {"knot.raw", "scene.pol", "Sphere.3ds", "knot.ac$"})
        std::filesystem::copy_file(
            samples + (std::string(name) == "Sphere.3ds" ? "sphere.3ds" : name), dir.at(name));
    write_whole_file(dir.at("notes.txt"), "not a model\n");
    // F9 four times (round again), then F8 twice, F2 after each.
    session({"knot.ac$"}, "C<C<C<C<B<B<");
    const std::vector<std::string> models = info("Model");
    EXPECT_EQ(models, (std::vector<std::string>{
                          "Model       : (knot.raw)", "Model       : (scene.pol)",
                          "Model       : (sphere.3ds)", "Model       : (knot.ac$)",
                          "Model       : (sphere.3ds)", "Model       : (scene.pol)"}));
    EXPECT_EQ(test_video_title(), "Varnetide - scene.pol");
    // Each comes up as at start: the camera placed for its own box.
    EXPECT_NE(info("Location")[0], info("Location")[1]);
}

TEST_F(ModelsTest, F8AndF9StepPastFilesThatDoNotLoadAndStopWhereTheyStarted) {
    // F2 after each step names the model; the strip names each file that failed.
    struct Case {
        const char* label;
        std::vector<std::string> junk;  // of a.ply, b.ply, c.obj; the rest are models
        std::string keys;
        std::vector<std::string> models;
        std::vector<std::string> failures;
    };
    const Case cases[] = {
        {"forward past one",
         {"b.ply"},
         "C<C<",
         {"Model       : (c.obj)", "Model       : (a.ply)"},
         {"No model in file b.ply"}},
        {"back past one",
         {"b.ply"},
         "B<B<",
         {"Model       : (c.obj)", "Model       : (a.ply)"},
         {"No model in file b.ply"}},
        // Every other file fails: each press tries them all, then stays.
        {"none other loads",
         {"b.ply", "c.obj"},
         "C<C<",
         {"Model       : (a.ply)", "Model       : (a.ply)"},
         {"No model in file b.ply", "No model in file c.obj", "No model in file b.ply",
          "No model in file c.obj"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(dir.at("info.txt"));
        const std::pair<const char*, const char*> files[] = {
            {"a.ply", "knot.ply"}, {"b.ply", "sphere.ply"}, {"c.obj", "sphere.obj"}};
        for (const auto& [name, sample] : files) {
            std::filesystem::remove(dir.at(name));
            if (std::find(c.junk.begin(), c.junk.end(), name) != c.junk.end())
                write_whole_file(dir.at(name), "not a model\n");
            else
                std::filesystem::copy_file(samples + sample, dir.at(name));
        }
        session({"-Q", "1000", "a.ply"}, c.keys);
        EXPECT_EQ(code_, -1) << test_console();
        EXPECT_EQ(info("Model"), c.models);
        std::vector<std::string> failures;
        for (const std::string& text : test_video_strip_texts())
            if (text.rfind("No model", 0) == 0) failures.push_back(text);
        EXPECT_EQ(failures, c.failures);
        // Where none loads, the model on screen is not read again.
        if (c.junk.size() == 2) {
            EXPECT_EQ(test_console().find("{Model}"), std::string::npos);
        }
    }
}

TEST_F(ModelsTest, ADroppedFileThatDoesNotLoadIsNamed) {
    write_whole_file(dir.at("Junk.PLY"), "ply\nnot a model\n");
    session({samples + "knot.raw"}, "<", [&] { test_drop_file(dir.at("Junk.PLY")); });
    const std::vector<std::string>& strip = test_video_strip_texts();
    EXPECT_NE(std::find(strip.begin(), strip.end(), "No model in file junk.ply"), strip.end());
    EXPECT_EQ(info("Model"),
              std::vector<std::string>{"Model       : (" + dos(samples + "knot.raw") + ")"});
}

TEST_F(ModelsTest, F7PressesWaitingAndAWatchedChangeFoldIntoOneReload) {
    // -Q traces each model given back ("{Model}"): one a reload.
    auto reloads = [] {
        int count = 0;
        const std::string& console = test_console();
        for (std::size_t at = console.find("{Model}"); at != std::string::npos;
             at = console.find("{Model}", at + 1))
            ++count;
        return count;
    };
    std::string presses;
    for (int i = 0; i < 200; ++i)
        presses += std::string("\0A", 2);
    session({"-Q", "1000", samples + "knot.raw"}, presses + "<");
    EXPECT_EQ(code_, -1) << test_console();
    EXPECT_EQ(reloads(), 1);
    EXPECT_EQ(info("Model").size(), 1u);

    // The file rewritten under -W, and F7 pressed three times.
    const std::string model = dir.at("cube.raw");
    write_whole_file(model, cube_raw(1));
    std::filesystem::remove(dir.at("info.txt"));
    session({"-W", "-Q", "1000", model}, presses.substr(0, 6) + "<",
            [&] { write_whole_file(model, cube_raw(2)); });
    EXPECT_EQ(code_, -1) << test_console();
    EXPECT_EQ(reloads(), 1);
    EXPECT_EQ(info("Minima"), std::vector<std::string>{"Minima xyz  : (-2 -2 -2)"});
}

TEST_F(ModelsTest, WhatCameDuringAReloadMakesOneMoreWithTheLastVersion) {
    // A first reload reads the model's second version; while it runs (once it
    // has read the file and given the old model back, "{Model}" under -Q),
    // a third version is renamed onto the name, and either -W watches it or
    // F7 is pressed 14 times; F2 follows. One reload more shows the third.
    struct Case {
        const char* label;
        bool watch;
        std::string first_keys;  // what starts the first reload, beside -W
        std::string during;      // typed while it runs
    };
    // 14 presses and F2 fill the 15 keys the keyboard holds.
    std::string presses;
    for (int i = 0; i < 14; ++i)
        presses += std::string("\0A", 2);
    const Case cases[] = {
        {"renamed under -W", true, "", "<"},
        {"F7 pressed", false, std::string("\0A", 2), presses + "<"},
    };
    for (const Case& c : cases) {
        for (const char* threads : {"1", "8"}) {
            SCOPED_TRACE(std::string(c.label) + ", threads " + threads);
            setenv("VARNETIDE_THREADS", threads, 1);
            std::filesystem::remove(dir.at("info.txt"));
            const std::string model = dir.at("cube.raw"), third = dir.at("third.raw");
            write_whole_file(model, cube_raw(1));
            std::vector<std::string> arguments = {"-Q", "1000", model};
            if (c.watch) arguments.insert(arguments.begin(), "-W");
            session(
                arguments, c.first_keys,
                [&] {
                    write_whole_file(model, cube_raw(2));
                    write_whole_file(third, cube_raw(3));
                    // Every look at the clock half a second on: the watch is looked at each pass.
                    test_clock_set(0, 50);
                    test_keys_idle(100);
                    test_console_action("{Model}", [&] {
                        std::filesystem::rename(third, model);
                        test_keys_push(c.during);
                    });
                },
                false);
            unsetenv("VARNETIDE_THREADS");
            EXPECT_EQ(code_, -1) << test_console();
            EXPECT_EQ(info("Minima"), std::vector<std::string>{"Minima xyz  : (-3 -3 -3)"});
            int reloads = 0;
            const std::string& console = test_console();
            for (std::size_t at = console.find("{Model}"); at != std::string::npos;
                 at = console.find("{Model}", at + 1))
                ++reloads;
            EXPECT_EQ(reloads, 2);
        }
    }
}

TEST_F(ModelsTest, AFolderWithOneModelStepsToItself) {
    std::filesystem::create_directory(dir.at("only"));
    std::filesystem::copy_file(samples + "knot.raw", dir.at("only/Knot.RAW"));
    session({"only/Knot.RAW"}, "-<C<B<");
    const std::vector<std::string> models = info("Model");
    EXPECT_EQ(models, std::vector<std::string>(3, "Model       : (only\\knot.raw)"));
    // Back to the start camera, not the moved one.
    const std::vector<std::string> location = info("Location");
    EXPECT_NE(location[0], location[1]);
    EXPECT_EQ(location[1], location[2]);
}

TEST_F(ModelsTest, ADroppedFileOpensLikeTheNextModel) {
    std::filesystem::copy_file(samples + "sphere.zdf", dir.at("Sphere.ZDF"));
    session({samples + "knot.raw"}, "<", [&] { test_drop_file(dir.at("Sphere.ZDF")); });
    const std::string expected = dos(dir.at("Sphere.ZDF"));
    EXPECT_EQ(info("Model"), std::vector<std::string>{"Model       : (" + expected + ")"});
    EXPECT_EQ(test_video_title(), "Varnetide - " + expected);
}

TEST_F(ModelsTest, AWatchedFileWrittenInTwoStepsReloadsOnceAfterTheSecond) {
    const std::string model = dir.at("cube.raw");
    write_whole_file(model, cube_raw(1));
    session({"-W", model}, "<", [&] {
        test_clock_set(0, 50);
        const std::string text = cube_raw(2);
        const int fd = open(model.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), 40), 40);
        EXPECT_FALSE(model_watch_poll());
        ASSERT_EQ(write(fd, text.data() + 40, text.size() - 40),
                  static_cast<ssize_t>(text.size() - 40));
        EXPECT_FALSE(model_watch_poll());
        close(fd);
        EXPECT_TRUE(model_watch_poll());
        EXPECT_FALSE(model_watch_poll());
        // The reload itself, as the key poll gives it.
        write_whole_file(model, cube_raw(2));
    });
    EXPECT_EQ(info("Minima"), std::vector<std::string>{"Minima xyz  : (-2 -2 -2)"});
}

}  // namespace
}  // namespace vt
