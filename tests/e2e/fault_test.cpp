// The real binary when the machine around it fails: model files that cannot
// be read or change size, output files that cannot be opened or written,
// standard input closed, signals while it loads and while it shows the
// picture, a memory limit too small to start. Each run goes on or ends with
// its framed message and a non-zero code, and the terminal gets its modes back.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/program_text.h"

namespace vt {
namespace {

const std::string sample = std::string(VARNETIDE_SOURCE_DIR) + "/samples/scene.raw";
const std::string sample_statistics =
    "3-vertex faces :     330\n4-vertex faces :       6\n"
    "Total faces    :     336 (makes 342 triangles)\n\n"
    "Minima in xyz  : (-4 -4 -0.1)\nMaxima in xyz  : (4 4 3)\n";

RunResult run_in(const TempDir& directory, const std::vector<std::string>& arguments,
                 Stdin stdin_kind = Stdin::null) {
    RunOptions options;
    options.directory = directory.path;
    options.stdin_kind = stdin_kind;
    return run_program(arguments, options);
}

// A RAW model of many triangles, large enough that loading it takes a while.
std::string big_raw(int triangles) {
    std::string text = "big\n";
    for (int i = 0; i < triangles; ++i) {
        const std::string x = std::to_string(i % 1000);
        text += x + " 0 0 " + x + " 1 0 " + x + " 0 1\n";
    }
    return text;
}

TEST(Faults, ModelFilesThatCannotBeRead) {
    struct Case {
        const char* name;
        std::string target;  // what the model name stands for
        bool directory;
        std::string ending;  // the end of the output
        int code;
    };
    const Case cases[] = {
        // A directory cannot be opened as a file.
        {"d.raw", "", true, fatal("File not found [d.raw]"), 255},
        // Files whose length reads as 0 are read to their real end all the same.
        {"v.3ds", "/proc/version", false, fatal("Incorrect .3DS file"), 255},
        {"s.pol", "/proc/self/status", false, fatal("No polygons to display in data file"), 255},
        {"s.raw", "/proc/self/status", false, "Maxima in xyz  : (0 0 0)\nEnd\n\n", 0},
    };
    for (const Case& c : cases) {
        TempDir directory;
        if (c.directory)
            std::filesystem::create_directory(directory.at(c.name));
        else
            std::filesystem::create_symlink(c.target, directory.at(c.name));
        RunResult result = run_in(directory, {"-m", "4000", c.name});
        EXPECT_TRUE(result.out.ends_with(c.ending)) << c.name << ": " << result.out;
        EXPECT_EQ(result.code, c.code) << c.name;
    }
}

TEST(Faults, ModelFromAPipeIsReadToItsEnd) {
    // A FIFO has no length: everything the writer sends is read all the same.
    TempDir directory;
    ASSERT_EQ(mkfifo(directory.at("pipe.raw").c_str(), 0600), 0);
    const std::string model = read_whole_file(sample);
    std::thread writer([&] { write_whole_file(directory.at("pipe.raw"), model); });
    RunResult result = run_in(directory, {"-m", "4000", "pipe.raw"});
    writer.join();
    EXPECT_TRUE(result.out.ends_with(sample_statistics + "End\n\n")) << result.out;
    EXPECT_EQ(result.code, 0);
}

TEST(Faults, EndlessModelIsReadOnlyAsFarAsTheMemoryLimit) {
    // A model that is never done: read whole, it counts in the memory
    // account, and the account's limit ends it with its framed error.
    const auto ends_out_of_memory = [](const RunResult& result) {
        EXPECT_NE(result.out.find("\n\nError: Unexpected EOM need("), std::string::npos)
            << result.out;
        EXPECT_TRUE(result.out.ends_with(" in ()\n\n")) << result.out;
        EXPECT_EQ(result.code, 255);
    };
    for (const char* name : {"zero.stl", "zero.obj", "zero.ply", "zero.3ds"}) {
        SCOPED_TRACE(name);
        TempDir directory;
        std::filesystem::create_symlink("/dev/zero", directory.at(name));
        ends_out_of_memory(run_in(directory, {"-m", "20000", name}));
    }
    // A FIFO fed for as long as it is read, and one that ends in time.
    const auto old_pipe_action = signal(SIGPIPE, SIG_IGN);
    TempDir directory;
    ASSERT_EQ(mkfifo(directory.at("feed.obj").c_str(), 0600), 0);
    std::thread feeder([&] {
        // Opened once the program has opened it to read (never waits on a
        // program that does not come).
        int fd = -1;
        for (int i = 0; i < 60000 && fd < 0; ++i) {
            fd = open(directory.at("feed.obj").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) usleep(1000);
        }
        if (fd < 0) return;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const std::string lines = "v 1 2 3\nv 4 5 6\nv 7 8 0\nf 1 2 3\n";
        while (write(fd, lines.data(), lines.size()) > 0) {
        }
        close(fd);
    });
    ends_out_of_memory(run_in(directory, {"-m", "20000", "feed.obj"}));
    feeder.join();
    signal(SIGPIPE, old_pipe_action);
    ASSERT_EQ(mkfifo(directory.at("pipe.stl").c_str(), 0600), 0);
    std::thread writer([&] {
        write_whole_file(directory.at("pipe.stl"),
                         "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                         "vertex 0 1 0\nendloop\nendfacet\nendsolid s\n");
    });
    RunResult result = run_in(directory, {"-m", "4000", "pipe.stl"});
    writer.join();
    EXPECT_TRUE(result.out.ends_with("Maxima in xyz  : (1 1 0)\nEnd\n\n")) << result.out;
    EXPECT_EQ(result.code, 0);
}

TEST(Faults, ModelCutShortWhileItLoads) {
    // Another process cuts the file to half its length once the load has
    // begun: the load ends as for a damaged or changed file, with a framed
    // error, or is done before the cut; never by a signal.
    std::string obj;
    for (int i = 0; i < 600000; ++i)
        obj += "v " + std::to_string(i % 1000) + " " + std::to_string(i / 1000) + " 1\n";
    for (int i = 1; i + 2 <= 600000; i += 3)
        obj += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " +
               std::to_string(i + 2) + "\n";
    std::string stl(84, '\0');
    const std::uint32_t count = 1500000;
    std::memcpy(&stl[80], &count, 4);
    for (std::uint32_t t = 0; t < count; ++t) {
        float record[12] = {0,
                            0,
                            1,
                            float(t % 999),
                            float(t / 999),
                            0,
                            float(t % 999 + 1),
                            float(t / 999),
                            0,
                            float(t % 999),
                            float(t / 999 + 1),
                            1};
        stl.append(reinterpret_cast<const char*>(record), sizeof record);
        stl.append(2, '\0');
    }
    const std::pair<const char*, const std::string*> models[] = {{"cut.stl", &stl},
                                                                 {"cut.obj", &obj}};
    for (const auto& [name, content] : models) {
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(name) + " on " + threads + " threads");
            TempDir directory;
            write_whole_file(directory.at(name), *content);
            RunOptions options;
            options.directory = directory.path;
            options.stdout_path = directory.at("out.txt");
            options.environment = {std::string("VARNETIDE_THREADS=") + threads};
            std::thread cutter([&] {
                for (int i = 0; i < 20000; ++i) {
                    if (read_whole_file(options.stdout_path).find("Loading file") !=
                        std::string::npos)
                        break;
                    usleep(100);
                }
                EXPECT_EQ(
                    truncate(directory.at(name).c_str(), static_cast<off_t>(content->size() / 2)),
                    0);
            });
            const RunResult result = run_program({"-m", "1000000", name}, options);
            cutter.join();
            const std::string out = read_whole_file(options.stdout_path);
            EXPECT_EQ(result.signal, 0) << out;
            EXPECT_TRUE(result.code == 0 || result.code == 255) << result.code << out;
            if (result.code == 255) {
                EXPECT_TRUE(out.ends_with(
                                fatal("File changed while loading [" + std::string(name) + "]")) ||
                            out.ends_with(fatal("No polygons to display in data file")))
                    << out;
            }
        }
    }
}

TEST(Faults, StandardInputClosedOrNoTerminal) {
    // No key source: the loop ends at once, as after Esc, with the normal end.
    for (Stdin kind : {Stdin::closed, Stdin::null}) {
        TempDir directory;
        RunResult result = run_in(directory, {"-m", "4000", sample}, kind);
        EXPECT_TRUE(result.out.ends_with(sample_statistics + "End\n\n")) << result.out;
        EXPECT_EQ(result.code, 0);
    }
    // No arguments and no line to read: the empty command line ends the run.
    TempDir directory;
    RunResult result = run_in(directory, {}, Stdin::closed);
    EXPECT_TRUE(result.out.ends_with("End\n\n")) << result.out;
    EXPECT_EQ(result.code, 0);
}

TEST(Faults, MemoryLimitTooSmall) {
    const struct {
        const char* kilobytes;
        std::string error;
    } cases[] = {
        {"1", "Not enough memory to allocate file buffer"},
        {"0", "Not enough memory to allocate file buffer"},
        {"40", "Not enough memory to startup"},
    };
    for (const auto& c : cases) {
        TempDir directory;
        RunResult result = run_in(directory, {"-m", c.kilobytes, sample});
        EXPECT_TRUE(result.out.ends_with(fatal(c.error))) << c.kilobytes << ": " << result.out;
        EXPECT_EQ(result.code, 255) << c.kilobytes;
    }
}

TEST(Faults, MemoryLimitThatLeavesNothingForThePicture) {
    // Room for the staging area and a few polygons only (the limit sits just
    // above what the loading needs to start): the model is cut short, and the
    // sort and scramble typed in the picture find no room for their tables.
    // The viewer goes on all the same and ends normally at Esc.
    TempDir directory;
    PtyOptions options;
    options.directory = directory.path;
    PtyResult result =
        run_on_pty({"-m", "1850", sample}, {{"Maxima in xyz", "SRSR"}, {"", "\x1b"}}, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    const std::string output = without_carriage_returns(result.output);
    EXPECT_NE(output.find("Not all polygons have been processed !\n"), std::string::npos) << output;
    EXPECT_TRUE(output.ends_with("End\n\n")) << output;
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.modes_restored);
}

// The output files of the three write commands, on a terminal that types
// F2, F3, F4 and then Esc once the picture is up.
PtyResult write_commands(const TempDir& directory) {
    PtyOptions options;
    options.directory = directory.path;
    return run_on_pty({"-m", "4000", sample},
                      {{"Maxima in xyz", "\x1bOQ\x1bOR\x1bOS"}, {"", "\x1b"}}, options);
}

TEST(Faults, OutputFilesThatCannotBeOpenedOrWritten) {
    const std::vector<std::string> names = {"info.txt", "snapshot.zq1", "snapshot.zqf"};
    {
        // Directories of those names: nothing is written, the viewer goes on.
        TempDir directory;
        for (const std::string& name : names)
            std::filesystem::create_directory(directory.at(name));
        PtyResult result = write_commands(directory);
        ASSERT_FALSE(result.timed_out) << result.output;
        EXPECT_TRUE(without_carriage_returns(result.output).ends_with("End\n\n"));
        EXPECT_EQ(result.code, 0);
        EXPECT_TRUE(result.modes_restored);
        for (const std::string& name : names)
            EXPECT_TRUE(std::filesystem::is_directory(directory.at(name))) << name;
    }
    {
        // A full disk: the appended files fail and stay as they were; the
        // scene, written beside and then moved over the name, is whole.
        TempDir directory;
        for (const std::string& name : names)
            std::filesystem::create_symlink("/dev/full", directory.at(name));
        PtyResult result = write_commands(directory);
        ASSERT_FALSE(result.timed_out) << result.output;
        EXPECT_TRUE(without_carriage_returns(result.output).ends_with("End\n\n"));
        EXPECT_EQ(result.code, 0);
        EXPECT_TRUE(result.modes_restored);
        for (const std::string& name : {names[0], names[1]})
            EXPECT_TRUE(std::filesystem::is_symlink(directory.at(name))) << name;
        const std::string scene = read_whole_file(directory.at("snapshot.zqf"));
        EXPECT_TRUE(std::filesystem::is_regular_file(directory.at("snapshot.zqf")));
        EXPECT_TRUE(scene.starts_with("#zqf 0.02;\n")) << scene;
        EXPECT_TRUE(scene.ends_with("#end;\n\n")) << scene;
        for (const auto& entry : std::filesystem::directory_iterator(directory.path))
            EXPECT_TRUE(names[0] == entry.path().filename() ||
                        names[1] == entry.path().filename() || names[2] == entry.path().filename())
                << "left behind: " << entry.path();
    }
}

TEST(Faults, LogAndOutputFileOnAFullDisk) {
    // The debug log on a full disk is dropped; the console still shows all.
    {
        TempDir directory;
        std::filesystem::create_symlink("/dev/full", directory.at("debug.tmp"));
        RunResult result = run_in(directory, {"-m", "4000", "-J", sample});
        EXPECT_TRUE(result.out.ends_with(sample_statistics + "End\n\n")) << result.out;
        EXPECT_EQ(result.code, 0);
    }
    // The -o file on a full disk: the text is lost there, the run goes on
    // and ends normally, and standard error says so at the end.
    {
        TempDir directory;
        std::filesystem::create_symlink("/dev/full", directory.at("out.txt"));
        RunResult result = run_in(directory, {"-m", "4000", "-o", "out.txt", sample});
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.out.find("End"), std::string::npos) << result.out;
        EXPECT_EQ(result.err,
                  "Console text could not all be written to out.txt: No space left on device\n");
        EXPECT_TRUE(std::filesystem::is_symlink(directory.at("out.txt")));
    }
    // A file that takes the text: nothing on standard error.
    {
        TempDir directory;
        RunResult result = run_in(directory, {"-m", "4000", "-o", "out.txt", sample});
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(read_whole_file(directory.at("out.txt")).ends_with("End\n\n"));
    }
    // A directory as the -o file: the framed error.
    {
        TempDir directory;
        std::filesystem::create_directory(directory.at("out.txt"));
        RunResult result = run_in(directory, {"-m", "4000", "-o", "out.txt", sample});
        EXPECT_TRUE(result.out.ends_with(fatal("Can't open file (out.txt) for output")))
            << result.out;
        EXPECT_EQ(result.code, 255);
    }
}

TEST(Faults, HangUpAndCtrlCWhileLoadingAndWhileShowing) {
    TempDir models;
    write_whole_file(models.at("big.raw"), big_raw(400000));
    struct Case {
        const char* name;
        std::string wait_for;
        std::string typed;
        int sent;
        int died_of;
    };
    const Case cases[] = {
        {"hang-up while loading", "  1%", "", SIGHUP, SIGHUP},
        {"ctrl-c while loading", "  1%", "\x03", 0, SIGINT},
        {"hang-up in the picture", "Maxima in xyz", "", SIGHUP, SIGHUP},
        {"ctrl-c in the picture", "Maxima in xyz", "\x03", 0, SIGINT},
    };
    for (const Case& c : cases) {
        TempDir directory;
        PtyOptions options;
        options.directory = directory.path;
        options.signal_after_steps = c.sent;
        PtyResult result =
            run_on_pty({"-m", "200000", models.at("big.raw")}, {{c.wait_for, c.typed}}, options);
        ASSERT_FALSE(result.timed_out) << c.name << ": " << result.output;
        EXPECT_EQ(result.signal, c.died_of) << c.name;
        EXPECT_TRUE(result.modes_restored) << c.name;
        // The signals meant for the loading arrive before its end.
        if (c.wait_for == "  1%") {
            EXPECT_EQ(result.output.find("3-vertex faces"), std::string::npos) << c.name;
        }
    }
}

}  // namespace
}  // namespace vt
