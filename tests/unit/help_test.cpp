// The help: the text we ship fits the main pane at 640x480 and names every
// key, and F1 shows a help file line by line in its colours, clipped to the
// pane, from beside the program or from the share folder of an installed one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "display/gfx.h"
#include "display/layout.h"
#include "display/view_flags.h"
#include "geometry_fixture.h"
#include "interaction/commands.h"
#include "shell/options.h"
#include "support/help_picture.h"
#include "support/process.h"

namespace vt {
namespace {

TEST(HelpText, FitsTheMainPaneAndNamesEveryKey) {
    const std::string text = read_whole_file(VARNETIDE_SOURCE_DIR "/interaction/quorbix.hlp");
    const std::vector<std::string> lines = help_lines(text);
    ASSERT_FALSE(lines.empty());
    // Pane 0 at 640x480 shows 39 lines of 58 whole characters.
    EXPECT_LE(lines.size(), 39u);
    int maker_lines = 0;
    std::vector<std::string> words;
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 58u) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        if (line.find("Tessaloran") != std::string::npos) ++maker_lines;
        std::istringstream in(line);
        for (std::string word; in >> word;)
            words.push_back(word);
    }
    EXPECT_EQ(maker_lines, 1);
    EXPECT_EQ(text.back(), '\n');

    // Every key of the key table, as a word of its own.
    const char* const keys[] = {
        "Esc",        "F1",        ";",        "F2",      "<",         "F3",   "=",         "F4",
        ">",          "Home",      "G",        "Ins",     "R",         "Del",  "S",         "z",
        "Alt-3",      "p",         "Alt-F9",   "c",       "Ctrl-F6",   "q",    "Alt-F10",   "PgUp",
        "I",          "PgDn",      "Q",        "/",       "*",         "-",    "+",         "8",
        "2",          "4",         "6",        "Ctrl-Up", "Ctrl-Down", "s",    "Ctrl-Left", "t",
        "Ctrl-Right", "Alt-Right", "Alt-Left", "Up",      "H",         "Down", "P",         "Left",
        "K",          "Right",     "M",        "F11",     "F12",       "F6",   "@",         "F7",
        "A",          "F8",        "B",        "F9",      "C",         "F5",   "?"};
    for (const char* key : keys)
        EXPECT_NE(std::find(words.begin(), words.end(), key), words.end()) << key;
    // The options, the formats and the output files.
    for (const char* word :
         {"-d",   "-f",   "-c",   "-y",   "-u",   ".gltf",    ".glb",         ".stl",        ".obj",
          ".ply", "-v",   "-S",   "-t",   "-h",   "-C",       "-W",           ".raw",        ".pol",
          ".vol", ".zdf", ".ac$", ".ray", ".3ds", "info.txt", "snapshot.zq1", "snapshot.zqf"})
        EXPECT_NE(std::find(words.begin(), words.end(), word), words.end()) << word;
}

TEST(HelpText, TheBuildPutsItBesideTheProgram) {
    const std::filesystem::path program = VARNETIDE_BINARY;
    EXPECT_EQ(read_whole_file((program.parent_path() / "quorbix.hlp").string()),
              read_whole_file(VARNETIDE_SOURCE_DIR "/interaction/quorbix.hlp"));
}

// Colour numbers that all look different, so that a screenshot tells them apart.
void distinct_palette() {
    std::uint32_t colors[16];
    for (int i = 0; i < 16; ++i)
        colors[i] = static_cast<std::uint32_t>(i * 4);
    gfx_remap_palette(colors);
}

class HelpTest : public GeometryTest {
protected:
    void SetUp() override {
        GeometryTest::SetUp();
        // A shown 640x480 frame (the fixture keeps the 640x480 pane layout).
        gfx_set_mode(gfx_mode_640);
        distinct_palette();
        test_screenshot_directory(shots_.path);
    }

    // The program as if started from the directory.
    void start_from(const std::string& directory) {
        program_ = directory + "/varnetide";
        list_[0] = program_.data();
        opt_start(1, list_);
    }

    // Runs the help with F12 and then x typed: the screenshot is taken while
    // the help waits for a key, and x ends the wait.
    RgbImage shown_by_help() {
        test_keys_push(std::string("\0\x86", 2) + "x");
        view_flags().redraw_stage = 7;
        output_help();
        EXPECT_EQ(view_flags().redraw_stage, 0);
        // The key that ends the help is left for the next pass's command.
        EXPECT_TRUE(kbd_hit());
        EXPECT_EQ(kbd_read(), 'x');
        // The wait ends with pane 0 as the viewport, cleared.
        const GfxState& g = gfx_state();
        EXPECT_EQ(g.clip_left, 5);
        EXPECT_EQ(g.clip_top, 5);
        EXPECT_EQ(g.clip_right, 474);
        EXPECT_EQ(g.clip_bottom, 474);
        EXPECT_EQ(gfx_pixel(5 + 3, 5 + 5), 0);
        return png_read_rgb(shots_.at("screen001.png"));
    }

    // What the screen should hold while the help waits: the lines in pane 0,
    // nothing elsewhere.
    static std::string differs_from(const RgbImage& shown, const HelpLines& lines) {
        const RgbImage wanted =
            help_screen(lines, 640, 480, 5, 5, 474, 474, gfx_state().frame.palette);
        return picture_difference(shown, wanted, 0, 0, 639, 479);
    }

    TempDir files_;
    TempDir shots_;
    std::string program_;
    char* list_[1] = {};
};

TEST_F(HelpTest, AHelpFileThatCannotBeOpenedLeavesThePaneAlone) {
    start_from(files_.path);
    gfx_set_viewport(5, 5, 474, 474);
    gfx_set_color(color_light_cyan);
    gfx_rectangle(gfx_fill, 0, 0, 469, 469);
    test_keys_push("x");
    view_flags().redraw_stage = 7;
    output_help();
    EXPECT_EQ(view_flags().redraw_stage, 0);
    for (int y = 5; y <= 474; ++y)
        for (int x = 5; x <= 474; ++x)
            ASSERT_EQ(gfx_pixel(x, y), color_light_cyan) << x << "," << y;
    EXPECT_EQ(kbd_read(), 'x');
}

TEST_F(HelpTest, LinesShowInTheirColoursAndLongLinesDoNotWrap) {
    const std::string long_line(70, 'W');
    write_whole_file(files_.at("quorbix.hlp"),
                     "plain words\n"
                     "- a rule or heading\n"
                     "-- Tessaloran heading\n"
                     "made by Tessaloran\n"
                     "tessaloran, not the name\n"
                     " - indented dash\n"
                     "\n" +
                         long_line +
                         "\n"
                         "after the long line\r\n"
                         "end\n");
    start_from(files_.path);
    // The long line shows as far as the pane reaches and the next line
    // follows on the next row; the carriage return is not drawn, nor the
    // empty line after the last line end.
    EXPECT_EQ(differs_from(shown_by_help(), {{"plain words", color_white},
                                             {"- a rule or heading", color_yellow},
                                             {"-- Tessaloran heading", color_light_red},
                                             {"made by Tessaloran", color_light_red},
                                             {"tessaloran, not the name", color_white},
                                             {" - indented dash", color_white},
                                             {"", color_white},
                                             {long_line, color_white},
                                             {"after the long line", color_white},
                                             {"end", color_white}}),
              "");
}

TEST_F(HelpTest, LinesBelowThePaneAreNotShown) {
    std::string text;
    HelpLines lines;
    for (int i = 0; i < 45; ++i) {
        const std::string line = (i % 2 == 0 ? "- line " : "line ") + std::to_string(i);
        text += line + "\n";
        // 39 lines fit in 470 rows.
        if (i < 39) lines.push_back({line, i % 2 == 0 ? color_yellow : color_white});
    }
    write_whole_file(files_.at("quorbix.hlp"), text);
    start_from(files_.path);
    EXPECT_EQ(differs_from(shown_by_help(), lines), "");
}

TEST_F(HelpTest, FoundBesideTheProgramElseInTheShareFolder) {
    struct Case {
        bool beside;
        bool installed;
        const char* shown;
    };
    const Case cases[] = {
        {true, false, "beside"},
        {false, true, "installed"},
        {true, true, "beside"},
    };
    for (const Case& c : cases) {
        TempDir prefix;
        std::filesystem::create_directories(prefix.at("bin"));
        std::filesystem::create_directories(prefix.at("share/varnetide"));
        if (c.beside) write_whole_file(prefix.at("bin/quorbix.hlp"), "beside\n");
        if (c.installed) write_whole_file(prefix.at("share/varnetide/quorbix.hlp"), "installed\n");
        start_from(prefix.at("bin"));
        std::filesystem::remove(shots_.at("screen001.png"));
        EXPECT_EQ(differs_from(shown_by_help(), {{c.shown, color_white}}), "") << c.shown;
    }
}

TEST_F(HelpTest, TheHelpFileIsClosedAfterShowing) {
    const auto open_files = [] {
        int n = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator("/proc/self/fd"))
            ++n;
        return n;
    };
    write_whole_file(files_.at("quorbix.hlp"), "- one\ntwo\n");
    start_from(files_.path);
    const int before = open_files();
    for (int i = 0; i < 3; ++i) {
        test_keys_push("x");
        output_help();
        EXPECT_EQ(kbd_read(), 'x');
    }
    EXPECT_EQ(open_files(), before);
}

}  // namespace
}  // namespace vt
