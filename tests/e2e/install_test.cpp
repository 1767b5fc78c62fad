// Installing this build into a temporary prefix: the files where they
// belong, and the installed program finds the installed help file (F1 on a
// pseudo-terminal, no display, with F12 screenshots taken while it shows).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "display/layout.h"
#include "support/help_picture.h"
#include "support/png_check.h"
#include "support/process.h"

namespace vt {
namespace {

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunOptions options;
        options.binary = VARNETIDE_CMAKE;
        const RunResult installed =
            run_program({"--install", VARNETIDE_BUILD_DIR, "--prefix", prefix_.path}, options);
        ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
        program_ = prefix_.at("bin/varnetide");
    }

    TempDir prefix_;
    std::string program_;
};

TEST_F(InstallTest, PutsEachFileWhereItBelongs) {
    struct stat status {};
    ASSERT_EQ(stat(program_.c_str(), &status), 0);
    EXPECT_TRUE(status.st_mode & S_IXUSR);
    EXPECT_EQ(read_whole_file(prefix_.at("share/varnetide/quorbix.hlp")),
              read_whole_file(VARNETIDE_SOURCE_DIR "/interaction/quorbix.hlp"));
    EXPECT_EQ(read_whole_file(prefix_.at("share/doc/varnetide/README.md")),
              read_whole_file(VARNETIDE_SOURCE_DIR "/README.md"));
    // The man page, compressed.
    EXPECT_EQ(read_whole_file(prefix_.at("share/man/man1/varnetide.1.gz")).substr(0, 2),
              "\x1f\x8b");
    const std::string desktop = read_whole_file(prefix_.at("share/applications/varnetide.desktop"));
    EXPECT_NE(desktop.find("\nExec=varnetide %f\n"), std::string::npos) << desktop;
    // Every format shared-mime-info names (PLY has no name there).
    EXPECT_NE(desktop.find("\nMimeType=image/x-3ds;model/stl;model/obj;model/3mf;model/gltf-binary;"
                           "model/gltf+json;\n"),
              std::string::npos)
        << desktop;
    // The README's paragraph on the entry names the same types, in backticks.
    const std::string readme = read_whole_file(VARNETIDE_SOURCE_DIR "/README.md");
    const std::size_t from = readme.find("The desktop entry opens");
    ASSERT_NE(from, std::string::npos);
    const std::string paragraph = readme.substr(from, readme.find("\n\n", from) - from);
    std::string named;
    for (std::size_t at = paragraph.find('`'); at != std::string::npos;
         at = paragraph.find('`', at + 1)) {
        const std::size_t end = paragraph.find('`', at + 1);
        if (end == std::string::npos) break;
        const std::string word = paragraph.substr(at + 1, end - at - 1);
        if (word.find('/') != std::string::npos) named += word + ";";
        at = end;
    }
    EXPECT_EQ(named, "image/x-3ds;model/stl;model/obj;model/3mf;model/gltf-binary;model/gltf+json;")
        << paragraph;
    EXPECT_NE(desktop.find(".zdf, .ac$, .ray, .3ds, .stl, .obj, .ply, .3mf, .gltf, .glb)"),
              std::string::npos)
        << desktop;
    // The copyright file in the machine-readable form, the changelog compressed.
    const std::string copyright = read_whole_file(prefix_.at("share/doc/varnetide/copyright"));
    EXPECT_TRUE(copyright.starts_with(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        << copyright;
    EXPECT_NE(copyright.find("Copyright: 2026 the Varnetide developers\nLicense: Expat\n"),
              std::string::npos);
    EXPECT_EQ(read_whole_file(prefix_.at("share/doc/varnetide/changelog.gz")).substr(0, 2),
              "\x1f\x8b");

    RunOptions options;
    options.binary = program_;
    options.directory = prefix_.path;
    const RunResult usage = run_program({"-h"}, options);
    EXPECT_EQ(usage.code, 0);
    const std::string shown = std::filesystem::canonical(program_).string();
    EXPECT_NE(usage.out.find("\n" + shown + " [options] filename\n"), std::string::npos)
        << usage.out;
}

// The thumbnailer entry, run as a file manager runs it: its command line
// with the size, the model and the picture put in, on every format of the
// samples, with no display and no terminal.
TEST_F(InstallTest, TheThumbnailerWritesTheMainViewAtTheSizeAsked) {
    const std::string entry =
        read_whole_file(prefix_.at("share/thumbnailers/varnetide.thumbnailer"));
    ASSERT_TRUE(entry.starts_with("[Thumbnailer Entry]\n")) << entry;
    // The types the desktop entry names, and those of the glTF and 3MF readers.
    EXPECT_NE(entry.find("\nMimeType=image/x-3ds;model/stl;model/obj;model/gltf-binary;"
                         "model/gltf+json;model/3mf;\n"),
              std::string::npos)
        << entry;
    const std::size_t exec = entry.find("\nExec=");
    ASSERT_NE(exec, std::string::npos);
    const std::string line = entry.substr(exec + 6, entry.find('\n', exec + 1) - exec - 6);
    std::vector<std::string> words;
    for (std::size_t at = 0; at <= line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], "varnetide");
    TempDir out;
    std::vector<std::string> formats;
    for (const auto& file : std::filesystem::directory_iterator(VARNETIDE_SOURCE_DIR "/samples"))
        if (file.path().stem() == "knot") formats.push_back(file.path().string());
    EXPECT_GE(formats.size(), 10u);
    for (const std::string& model : formats) {
        for (const char* size : {"128", "256"}) {
            const std::string picture =
                out.at(std::filesystem::path(model).filename().string() + "-" + size + ".png");
            std::vector<std::string> arguments;
            for (std::size_t i = 1; i < words.size(); ++i) {
                if (words[i] == "%s")
                    arguments.push_back(size);
                else if (words[i] == "%i")
                    arguments.push_back(model);
                else if (words[i] == "%o")
                    arguments.push_back(picture);
                else
                    arguments.push_back(words[i]);
            }
            RunOptions options;
            options.binary = program_;
            options.directory = out.path;
            options.environment = {"DISPLAY", "WAYLAND_DISPLAY"};
            const RunResult r = run_program(arguments, options);
            EXPECT_EQ(r.code, 0) << model << r.out << r.err;
            const RgbImage image = png_read_rgb(picture);
            EXPECT_EQ(image.width, std::stoi(size)) << model;
            EXPECT_EQ(image.height, std::stoi(size)) << model;
            // Shaded: more than the program's 16 colours show.
            std::set<std::uint32_t> colors;
            for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3)
                colors.insert(std::uint32_t{image.rgb[i]} << 16 | image.rgb[i + 1] << 8 |
                              image.rgb[i + 2]);
            EXPECT_GT(colors.size(), 16u) << model;
        }
    }
}

// The Debian package of this build passes lintian without errors; its
// warnings are listed in the test's output.
TEST(Package, LintianFindsNoErrors) {
    if (!file_exists("/usr/bin/lintian") || !file_exists("/usr/bin/cpack"))
        GTEST_SKIP() << "lintian or cpack is not installed";
    TempDir out;
    RunOptions options;
    options.binary = "/usr/bin/cpack";
    options.directory = out.path;
    options.timeout_seconds = 600;
    const RunResult packed = run_program(
        {"--config", VARNETIDE_BUILD_DIR "/CPackConfig.cmake", "-G", "DEB", "-B", out.path},
        options);
    ASSERT_EQ(packed.code, 0) << packed.out << packed.err;
    options.binary = "/usr/bin/lintian";
    const RunResult lint = run_program({out.at("varnetide_4.0_amd64.deb")}, options);
    std::string errors, warnings;
    for (std::size_t at = 0; at < lint.out.size();) {
        std::size_t end = lint.out.find('\n', at);
        if (end == std::string::npos) end = lint.out.size();
        const std::string line = lint.out.substr(at, end - at + 1);
        if (line.starts_with("E: ")) errors += line;
        if (line.starts_with("W: ")) warnings += line;
        at = end + 1;
    }
    EXPECT_EQ(errors, "") << lint.out << lint.err;
    std::cout << "lintian warnings:\n" << (warnings.empty() ? "none\n" : warnings);
}

TEST_F(InstallTest, TheInstalledProgramShowsTheInstalledHelp) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    TempDir directory;
    PtyOptions options;
    options.binary = program_;
    options.directory = directory.path;
    // F1 once the model is loaded, then F12 again and again, each once the
    // screenshot before it is there: a screenshot is taken at a key test,
    // and the help has been drawn before the few key tests that follow F1
    // are over. F12 never reaches the program, so the help waits on; Esc
    // then ends the help and the program.
    const int shots = 5;
    auto shot = [&](int number) {
        char name[32];
        std::snprintf(name, sizeof name, "screen%03d.png", number);
        return directory.at(name);
    };
    std::vector<PtyStep> steps = {{"Maxima in xyz", "\x1bOP"}};
    for (int i = 1; i <= shots; ++i)
        steps.push_back({"", "\x1b[24~", false, i == 1 ? "" : shot(i - 1)});
    steps.push_back({"", "\x1b", false, shot(shots)});
    const PtyResult result =
        run_on_pty({"-m", "8000", VARNETIDE_SOURCE_DIR "/samples/knot.raw"}, steps, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.modes_restored);
    EXPECT_NE(without_carriage_returns(result.output).find("\nEnd\n\n"), std::string::npos);

    // Pane 0 of the last screenshot holds the installed help text, its
    // headings yellow and the maker's line light red.
    const std::string text = read_whole_file(prefix_.at("share/varnetide/quorbix.hlp"));
    const RgbImage wanted =
        help_screen(help_coloured(help_lines(text)), 640, 480, 5, 5, 474, 474, palette);
    EXPECT_EQ(picture_difference(png_read_rgb(shot(shots)), wanted, 5, 5, 474, 474), "");
}

// Every picture the README shows is a PNG of the source tree, and none is
// left out of the repository by an ignore rule.
TEST(Readme, ItsPicturesAreInTheSourceTree) {
    const std::string source = VARNETIDE_SOURCE_DIR;
    const std::string readme = read_whole_file(source + "/README.md");
    int pictures = 0;
    for (std::size_t at = readme.find("](samples/"); at != std::string::npos;
         at = readme.find("](samples/", at + 1)) {
        const std::string path = readme.substr(at + 2, readme.find(')', at) - at - 2);
        ++pictures;
        EXPECT_EQ(read_whole_file(source + "/" + path).substr(0, 8), "\x89PNG\r\n\x1a\n") << path;
        if (!file_exists(source + "/.git")) continue;
        RunOptions options;
        options.binary = "/usr/bin/git";
        const RunResult ignored = run_program({"-C", source, "check-ignore", "-q", path}, options);
        EXPECT_EQ(ignored.code, 1) << path << " is ignored";
    }
    EXPECT_GT(pictures, 0);
}

}  // namespace
}  // namespace vt
