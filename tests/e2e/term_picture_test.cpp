// The terminal picture on a pseudo-terminal with no display, through a small
// program over the real backend: the alternate screen entered and left, the
// cursor hidden and shown, the terminal's modes given back on every way out,
// keys still delivered, console text kept off the picture, and a resize.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/process.h"

namespace vt {
namespace {

const std::string enter_screen = "\x1b[?1049h";
const std::string leave_screen = "\x1b[?1049l";
const std::string hide_cursor = "\x1b[?25l";
const std::string show_cursor = "\x1b[?25h";
const std::string half_block = "\xe2\x96\x80";
// The screen cleared to black.
const std::string clear_black = "\x1b[0m\x1b[48;5;16m\x1b[2J\x1b[0m";

// No display of any kind, a terminal that has colours.
PtyOptions picture_options(const TempDir& directory) {
    PtyOptions options;
    options.binary = PICTURE_PROBE_BINARY;
    options.directory = directory.path;
    options.environment = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "COLORTERM",
                           "TERM=xterm-256color"};
    return options;
}

// Where text is in the output; npos when it is not there.
std::size_t first(const std::string& output, const std::string& text) {
    return output.find(text);
}
std::size_t last(const std::string& output, const std::string& text) {
    return output.rfind(text);
}

// Entered, and the last entry followed by leaving, with the cursor shown again.
// A sequence that is missing fails here rather than passing as npos.
void expect_screen_given_back(const PtyResult& result) {
    const std::string& out = result.output;
    for (const std::string* sequence : {&enter_screen, &hide_cursor, &leave_screen, &show_cursor})
        ASSERT_NE(first(out, *sequence), std::string::npos)
            << testing::PrintToString(*sequence) << " missing in " << out;
    EXPECT_LT(first(out, enter_screen), first(out, hide_cursor));
    EXPECT_LT(last(out, enter_screen), last(out, leave_screen));
    EXPECT_LT(last(out, hide_cursor), last(out, show_cursor));
    EXPECT_TRUE(result.modes_restored);
}

TEST(TermPicture, EscLeavesTheAlternateScreenWithTheKeysAndEndOnTheNormalOne) {
    TempDir directory;
    // The picture shows, then a letter, an arrow and Esc are typed.
    PtyResult result = run_on_pty({"keys"}, {{half_block, "a"}, {"", "\x1b[A"}, {"", "\x1b"}},
                                  picture_options(directory));
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0);
    expect_screen_given_back(result);
    const std::string& out = result.output;
    // "Start" stays on the normal screen before the picture, the keys and
    // "End" come after it.
    EXPECT_LT(first(out, "Start\r\n"), first(out, enter_screen));
    EXPECT_EQ(out.substr(last(out, leave_screen) + leave_screen.size()),
              "keys 97 0 72 27\r\nEnd\r\n");
    // Without COLORTERM, the 256-colour set.
    EXPECT_NE(first(out, "38;5;"), std::string::npos);
    EXPECT_EQ(first(out, "38;2;"), std::string::npos);
}

TEST(TermPicture, ATerminalThatGivesNoSizeGetsThePictureAtTheUsualSize) {
    TempDir directory;
    PtyOptions options = picture_options(directory);
    options.columns = 0;
    options.rows = 0;
    PtyResult result = run_on_pty({"keys"}, {{half_block, "\x1b"}}, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0);
    expect_screen_given_back(result);
    // Cells down to the 24th row of 80 columns.
    EXPECT_NE(first(result.output, "\x1b[24;"), std::string::npos);
}

TEST(TermPicture, CtrlCAndACrashGiveTheScreenAndTheModesBack) {
    struct Case {
        const char* name;
        std::string typed;  // once the picture shows
        int sent;           // a signal sent then
        int died_of;
    };
    const Case cases[] = {
        {"Ctrl-C", "\x03", 0, SIGINT},
        {"segmentation fault", "", SIGSEGV, SIGSEGV},
        {"terminate", "", SIGTERM, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir directory;
        PtyOptions options = picture_options(directory);
        options.signal_after_steps = c.sent;
        PtyResult result = run_on_pty({"keys"}, {{half_block, c.typed}}, options);
        ASSERT_FALSE(result.timed_out) << result.output;
        EXPECT_EQ(result.signal, c.died_of);
        expect_screen_given_back(result);
    }
}

TEST(TermPicture, ACrashInTheProgramGivesTheScreenBack) {
    TempDir directory;
    PtyResult result = run_on_pty({"crash"}, {{half_block, "x"}}, picture_options(directory));
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.signal, SIGSEGV);
    expect_screen_given_back(result);
}

TEST(TermPicture, ATerminalThatIsNotTheControllingOneShowsThePictureToo) {
    // No foreground group can be asked for: the picture is shown as in the foreground.
    TempDir directory;
    PtyOptions options = picture_options(directory);
    options.job = PtyJob::detached;
    PtyResult result = run_on_pty({"keys"}, {{half_block, "\x1b"}}, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0);
    expect_screen_given_back(result);
}

TEST(TermPicture, ATerminalWithoutANameIsOpenedThroughTheDescriptor) {
    TempDir directory;
    PtyOptions options = picture_options(directory);
    options.environment.push_back(std::string("LD_PRELOAD=") + NO_TTY_NAME_LIBRARY);
    // The sanitizer's runtime would otherwise refuse a library loaded before it.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    options.environment.push_back(std::string("ASAN_OPTIONS=") +
                                  (sanitizer != nullptr ? sanitizer : "") +
                                  ":verify_asan_link_order=0");
    PtyResult result = run_on_pty({"keys"}, {{half_block, "\x1b"}}, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0);
    expect_screen_given_back(result);
}

TEST(TermPicture, AHangUpUnderNohupEndsTheProgram) {
    // The terminal goes while the picture is shown, its hang-up signal
    // ignored: the way back to the normal screen cannot be written, and the
    // program still ends.
    TempDir directory;
    PtyOptions options = picture_options(directory);
    options.ignore_hangup = true;
    options.timeout_seconds = 30;
    PtyStep hang_up{half_block, ""};
    hang_up.hang_up = true;
    PtyResult result = run_on_pty({"keys"}, {hang_up}, options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.code, 0);
}

TEST(TermPicture, ConsoleTextGoesToTheNormalScreenAndThePictureComesBack) {
    TempDir directory;
    const std::string note = "note while the picture is on\r\n";
    // Esc once the picture is back after the note.
    PtyResult result =
        run_on_pty({"text"}, {{note + enter_screen, "\x1b"}}, picture_options(directory));
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0);
    expect_screen_given_back(result);
    const std::string& out = result.output;
    // Left before the text, entered again after it, cleared (a terminal
    // without an alternate screen still has the text there) and painted again.
    const std::size_t at = first(out, note);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.rfind(leave_screen, at) + leave_screen.size(), at);
    const std::size_t again = out.find(enter_screen, at);
    ASSERT_NE(again, std::string::npos);
    const std::string cleared = enter_screen + hide_cursor + "\x1b[?7l" + clear_black;
    EXPECT_EQ(out.compare(again, cleared.size(), cleared), 0) << out.substr(again);
    EXPECT_NE(out.find(half_block, again), std::string::npos);
    // The cleared screen is painted whole, the unchanged top row included
    // (640x480 in 80x24 cells starts at column 9).
    EXPECT_NE(out.find("\x1b[1;9H", again), std::string::npos) << out.substr(again);
}

TEST(TermPicture, OnlyTheFirstFrameClearsTheScreen) {
    TempDir directory;
    // A key draws a line once the picture shows; Esc comes after that
    // frame has had time to go out.
    std::vector<PtyStep> steps = {{half_block, "a"}, {"", "\x1b"}};
    steps.back().pause_milliseconds = 500;
    PtyResult result = run_on_pty({"keys"}, steps, picture_options(directory));
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0);
    const std::string& out = result.output;
    const std::string clear = "\x1b[2J";
    const std::size_t at = first(out, clear);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(clear, at + 1), std::string::npos) << out.substr(at);
}

TEST(TermPicture, AResizedTerminalGetsThePictureScaledAnewInFullColour) {
    TempDir directory;
    PtyOptions options = picture_options(directory);
    options.environment.push_back("COLORTERM=truecolor");
    // 640x480 in 80x24 cells starts at column 9; in 40x12 at column 5.
    PtyStep shrink{half_block, ""};
    shrink.resize_columns = 40;
    shrink.resize_rows = 12;
    PtyResult result = run_on_pty({"keys"}, {shrink, {clear_black + "\x1b[1;5H", "\x1b"}}, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0);
    expect_screen_given_back(result);
    const std::string& out = result.output;
    EXPECT_LT(first(out, "\x1b[1;9H"), first(out, "\x1b[1;5H"));
    EXPECT_NE(first(out, "38;2;"), std::string::npos);
    EXPECT_EQ(first(out, "38;5;"), std::string::npos);
}

TEST(TermPicture, EveryModeIsShownAsItIsSetAndTheResizeSignalIsGivenBack) {
    TempDir directory;
    PtyOptions options = picture_options(directory);
    options.environment.push_back("COLORTERM=truecolor");
    // No key test: a mode under an all-black palette, a 320x200 mode, the text mode.
    PtyResult result = run_on_pty({"modes"}, {}, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0);
    expect_screen_given_back(result);
    const std::string& out = result.output;
    // Each shown on a screen cleared to black as it is set: 640x480 in black,
    // which the clear alone shows; 320x200 painted in full from column 2, in
    // white.
    const std::size_t at = first(out, enter_screen + hide_cursor + "\x1b[?7l" + clear_black);
    ASSERT_NE(at, std::string::npos) << out;
    const std::size_t second = out.find(clear_black, at + clear_black.size());
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_EQ(out.substr(at, second - at).find(half_block), std::string::npos);
    EXPECT_EQ(out.substr(at, second - at).find("\x1b[1;9H"), std::string::npos);
    const std::string white = clear_black + "\x1b[1;2H\x1b[48;2;243;243;243m ";
    EXPECT_EQ(out.compare(second, white.size(), white), 0) << out;
    // The program's own handler has the resize signal back.
    EXPECT_EQ(out.substr(last(out, leave_screen) + leave_screen.size()),
              "resize handled\r\nEnd\r\n");
}

// A large terminal in full colour, whose output is no longer read once the
// picture shows (the first step), until it is full (the second, which types
// the key).
PtyOptions stalling_options(const TempDir& directory) {
    PtyOptions options = picture_options(directory);
    options.environment.emplace_back("COLORTERM=truecolor");
    options.columns = 200;
    options.rows = 60;
    return options;
}

PtyStep stall_step() {
    PtyStep stall{half_block, ""};
    stall.stop_reading = true;
    return stall;
}

PtyStep full_step(const std::string& key) {
    PtyStep full{"", key};
    full.until_output_full = true;
    return full;
}

TEST(TermPicture, ATerminalThatIsNotKeepingUpDoesNotHoldTheProgramUp) {
    TempDir directory;
    PtyOptions options = stalling_options(directory);
    // With the terminal full, keys still reach the program, and it still acts on them.
    const PtyStep stall = stall_step();
    const PtyStep full = full_step("w");
    PtyStep second{"", "w"};
    second.wait_for_file = directory.at("alive-1");
    PtyStep end{"", "\x1b"};
    end.wait_for_file = directory.at("alive-2");
    PtyResult result = run_on_pty({"busy"}, {stall, full, second, end}, options);
    ASSERT_FALSE(result.timed_out) << result.output.size();
    EXPECT_EQ(result.code, 0);
    expect_screen_given_back(result);
    const std::string& out = result.output;
    EXPECT_EQ(out.substr(last(out, leave_screen) + leave_screen.size()),
              "keys 119 119 27\r\nEnd\r\n");
}

TEST(TermPicture, AFrameAfterTextCutShortByAResizeCancelsTheCutSequence) {
    TempDir directory;
    PtyOptions options = stalling_options(directory);
    // Once the terminal is full, a new palette makes a whole frame that
    // cannot go out. Then the terminal shrinks, and a second p has the
    // program take the new size (and drop what was left of that frame)
    // before the terminal reads again.
    const PtyStep stall = stall_step();
    const PtyStep full = full_step("p");
    PtyStep shrink{"", ""};
    shrink.wait_for_file = directory.at("tried-1");
    shrink.resize_columns = 100;
    shrink.resize_rows = 30;
    PtyStep again{"", "p"};
    PtyStep resume{"", ""};
    resume.wait_for_file = directory.at("tried-2");
    resume.resume_reading = true;
    // 640x480 in 100x30 cells starts at column 11.
    const std::string new_frame = clear_black + "\x1b[1;11H";
    PtyStep end{new_frame, "\x1b"};
    PtyResult result = run_on_pty({"busy"}, {stall, full, shrink, again, resume, end}, options);
    ASSERT_FALSE(result.timed_out) << result.output.size();
    EXPECT_EQ(result.code, 0);
    expect_screen_given_back(result);
    const std::string& out = result.output;
    // The screen may hold half a sequence: the new frame ends it first (CAN,
    // and ST for a terminal that reads a control string on until ST).
    const std::size_t at = first(out, new_frame);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.substr(at - 3, 3), "\x18\x1b\\");
    EXPECT_EQ(out.substr(last(out, leave_screen) + leave_screen.size()),
              "keys 112 112 27\r\nEnd\r\n");
}

TEST(TermPicture, NothingIsShownWhereTheTerminalCannotShowIt) {
    TempDir directory;
    // Standard output a pipe.
    RunOptions piped;
    piped.binary = PICTURE_PROBE_BINARY;
    piped.directory = directory.path;
    piped.environment = {"DISPLAY", "WAYLAND_DISPLAY", "TERM=xterm-256color"};
    RunResult result = run_program({"keys"}, piped);
    EXPECT_EQ(result.out, "Start\nno picture\nkeys 27\nEnd\n");
    // A terminal that says it has no escape sequences, and one whose user
    // wants no picture: one line says so, and the keys still act.
    for (const char* setting : {"TERM=dumb", "VARNETIDE_PICTURE=none"}) {
        SCOPED_TRACE(setting);
        PtyOptions options = picture_options(directory);
        options.environment.push_back(setting);
        PtyResult on_pty = run_on_pty({"keys"}, {{"no picture", "\x1b"}}, options);
        ASSERT_FALSE(on_pty.timed_out) << on_pty.output;
        EXPECT_EQ(on_pty.output,
                  "Start\r\nNo picture can be shown on this terminal; the keys still act.\r\n"
                  "no picture\r\nkeys 27\r\nEnd\r\n");
        EXPECT_TRUE(on_pty.modes_restored);
    }
}

// The viewer itself: the model's picture in the terminal, steered by keys.
struct ViewerSession {
    PtyResult result;
    std::string snapshot;  // what F3 wrote
};

ViewerSession run_viewer(const std::string& term) {
    TempDir directory;
    PtyOptions options = picture_options(directory);
    options.binary = VARNETIDE_BINARY;
    options.environment.push_back("TERM=" + term);
    // Once the picture is up (or the statistics are out, without one): Up
    // turns the model, F3 writes the camera as a snapshot line, Esc ends.
    const std::string shown = term == "dumb" ? "Maxima" : enter_screen;
    const std::vector<PtyStep> steps = {{shown, "\x1b[A\x1bOR\x1b"}};
    ViewerSession session;
    session.result =
        run_on_pty({"-m", "8000", VARNETIDE_SOURCE_DIR "/samples/knot.raw"}, steps, options);
    session.snapshot = read_whole_file(directory.at("snapshot.zq1"));
    return session;
}

TEST(TermPictureViewer, TheModelIsShownUntilEscAndEndFollowsOnTheNormalScreen) {
    ViewerSession session = run_viewer("xterm-256color");
    const PtyResult& result = session.result;
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0);
    expect_screen_given_back(result);
    const std::string& out = result.output;
    EXPECT_LT(first(out, "Total faces"), first(out, enter_screen));
    EXPECT_EQ(out.substr(last(out, leave_screen) + leave_screen.size()), "End\r\n\r\n");
    // The keys steered the viewer as they do without the picture.
    ViewerSession plain = run_viewer("dumb");
    ASSERT_FALSE(plain.result.timed_out) << plain.result.output;
    EXPECT_EQ(first(plain.result.output, enter_screen), std::string::npos);
    EXPECT_EQ(session.snapshot.rfind("vport_float11 : ", 0), 0u) << session.snapshot;
    EXPECT_EQ(session.snapshot, plain.snapshot);
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST(TermPictureViewer, TheStripAndTheHelpAreReadableTextBesideTheHalfBlocks) {
    TempDir directory;
    PtyOptions options = picture_options(directory);
    options.binary = VARNETIDE_BINARY;
    options.environment.push_back("VARNETIDE_PICTURE=cells");
    options.columns = 160;
    options.rows = 50;
    // The strip's line is the last row; the help's first line comes over the
    // main pane while F1 waits for its key.
    const std::string strip = "\x1b[50;1H\x1b[0m\x1b[2K";
    const std::string help_line = "-- Varnetide keys -------------- a key leaves the help ---";
    std::vector<PtyStep> steps = {{strip, "\x1bOP"}, {help_line, "x"}, {"", "\x1b"}};
    steps.back().pause_milliseconds = 500;
    PtyResult result =
        run_on_pty({"-m", "8000", VARNETIDE_SOURCE_DIR "/samples/knot.raw"}, steps, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0);
    expect_screen_given_back(result);
    const std::string& out = result.output;
    const std::size_t banner = out.find(strip + "Show help file");
    ASSERT_NE(banner, std::string::npos);
    // The help in white on black, from the main pane's second row and column.
    const std::size_t help = out.find("\x1b[0;97;40m" + help_line, banner);
    ASSERT_NE(help, std::string::npos);
    EXPECT_EQ(out.rfind("\x1b[2;17H", help), help - 7);
    // Once a key has left the help, its cells are half blocks again, painted
    // in full with the strip's line.
    const std::size_t after = out.find("\x1b[0m", help + help_line.size());
    ASSERT_NE(after, std::string::npos);
    EXPECT_NE(out.find(half_block, after), std::string::npos);
    EXPECT_NE(out.find(strip, after), std::string::npos);
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// The screen a terminal shows after the text: a character and the colours
// it was written in, per cell. Knows what the half-block picture writes:
// cursor moves, colours, clears and UTF-8 characters.
struct ScreenCell {
    std::string text = " ";
    std::string colors;
    int writes = 0;  // characters written to it
};

// The colours "foreground/background" after the parameters of an SGR sequence.
std::string screen_colors(const std::string& colors, const std::string& parameters) {
    std::string foreground = colors.substr(0, colors.find('/'));
    std::string background = colors.empty() ? "" : colors.substr(colors.find('/') + 1);
    std::vector<std::string> numbers;
    std::size_t from = 0;
    for (;;) {
        const std::size_t semicolon = parameters.find(';', from);
        numbers.push_back(parameters.substr(from, semicolon - from));
        if (semicolon == std::string::npos) break;
        from = semicolon + 1;
    }
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::string& n = numbers[i];
        if (n.empty() || n == "0") {
            foreground.clear();
            background.clear();
        } else if ((n == "38" || n == "48") && i + 1 < numbers.size()) {
            const std::size_t count = numbers[i + 1] == "2" ? 4 : 2;
            std::string value;
            for (std::size_t k = 1; k <= count && i + k < numbers.size(); ++k)
                value += ":" + numbers[i + k];
            (n == "38" ? foreground : background) = value;
            i += count;
        } else if (n[0] == '3' || n[0] == '9') {
            foreground = n;
        } else if (n[0] == '4' || n[0] == '1') {
            background = n;
        }
    }
    return foreground + "/" + background;
}

std::vector<std::vector<ScreenCell>> screen_after(const std::string& out, int columns, int rows) {
    std::vector<std::vector<ScreenCell>> screen(rows, std::vector<ScreenCell>(columns));
    int row = 0;
    int column = 0;
    std::string colors;
    for (std::size_t at = 0; at < out.size();) {
        if (out[at] == '\x1b' && at + 1 < out.size() && out[at + 1] == '[') {
            std::size_t end = at + 2;
            while (end < out.size() && !(out[end] >= 0x40 && out[end] <= 0x7e))
                ++end;
            if (end == out.size()) break;
            const std::string parameters = out.substr(at + 2, end - at - 2);
            const char final = out[end];
            if (final == 'H') {
                const std::size_t semicolon = parameters.find(';');
                row = std::atoi(parameters.c_str()) - 1;
                column = semicolon == std::string::npos
                             ? 0
                             : std::atoi(parameters.c_str() + semicolon + 1) - 1;
            } else if (final == 'C') {
                column += std::max(std::atoi(parameters.c_str()), 1);
            } else if (final == 'm') {
                colors = screen_colors(colors, parameters);
            } else if (final == 'J') {
                for (auto& line : screen)
                    for (ScreenCell& cell : line)
                        cell = ScreenCell{" ", colors, cell.writes};
            } else if (final == 'K' && row >= 0 && row < rows) {
                for (ScreenCell& cell : screen[row])
                    cell = ScreenCell{" ", colors, cell.writes};
            }
            at = end + 1;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(out[at]);
        if (c < 0x20) {
            if (c == '\r') column = 0;
            if (c == '\n') ++row;
            ++at;
            continue;
        }
        const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        if (row >= 0 && row < rows && column >= 0 && column < columns)
            screen[row][column] =
                ScreenCell{out.substr(at, length), colors, screen[row][column].writes + 1};
        ++column;
        at += length;
    }
    return screen;
}

TEST(TermPictureViewer, TheHelpOverHalfBlocksShowsOnceWithNothingOfThePictureBelowIt) {
    // Cells of the help's pane that its text lines do not reach showed the
    // frame's own help, drawn in its pixel font, as blocks.
    const std::string help_colors = "97/40";
    for (const auto& [columns, rows] : {std::pair{264, 83}, std::pair{120, 45}}) {
        SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
        TempDir directory;
        PtyOptions options = picture_options(directory);
        options.binary = VARNETIDE_BINARY;
        options.environment.push_back("VARNETIDE_PICTURE=cells");
        options.columns = columns;
        options.rows = rows;
        const std::string help_line = "-- Varnetide keys";
        const std::string strip = "\x1b[" + std::to_string(rows) + ";1H\x1b[0m\x1b[2K";
        std::vector<PtyStep> steps = {{strip, "\x1bOP"}, {help_line, "x"}, {"", "\x1b"}};
        steps[1].pause_milliseconds = 500;
        steps[2].pause_milliseconds = 500;
        PtyResult result =
            run_on_pty({"-m", "8000", VARNETIDE_SOURCE_DIR "/samples/knot.raw"}, steps, options);
        ASSERT_FALSE(result.timed_out) << result.output;
        EXPECT_EQ(result.code, 0);
        // The screen as the help left it: up to its last line's end.
        const std::string& out = result.output;
        const std::size_t last_help = out.rfind("\x1b[0;97;40m");
        ASSERT_NE(last_help, std::string::npos);
        const auto screen =
            screen_after(out.substr(0, out.find("\x1b[0m", last_help)), columns, rows);
        // The help's first cell, and its width.
        int top = -1;
        int left = -1;
        for (int r = 0; r < rows && top < 0; ++r)
            for (int c = 0; c < columns && top < 0; ++c)
                if (screen[r][c].text == "-" && screen[r][c].colors == help_colors) {
                    top = r;
                    left = c;
                }
        ASSERT_GE(top, 0);
        int right = left;
        while (right + 1 < columns && screen[top][right + 1].colors == help_colors)
            ++right;
        // Down from there, rows of the help (text, then blank) to the foot
        // of its pane, near the picture's: none of the frame's own text.
        int row = top;
        while (row < rows && screen[row][left].colors == help_colors &&
               screen[row][right].colors == help_colors)
            ++row;
        EXPECT_GE(row, rows - 4) << "the help ends at row " << row;
    }
}

TEST(TermPictureViewer, TheFirstPictureAndAKeysChangeArePaintedOnce) {
    // Once the model is shown, a turn, then Esc: a cell of the picture is
    // written when the picture comes and when the turn changes it, never for
    // a black frame before the picture nor for a part of it being drawn.
    TempDir directory;
    PtyOptions options = picture_options(directory);
    options.binary = VARNETIDE_BINARY;
    options.environment.push_back("VARNETIDE_PICTURE=cells");
    options.columns = 160;
    options.rows = 50;
    std::vector<PtyStep> steps = {{enter_screen, ""}, {"", "\x1b[D"}, {"", "\x1b"}};
    steps[1].pause_milliseconds = 1500;
    steps[2].pause_milliseconds = 1500;
    PtyResult result =
        run_on_pty({"-m", "8000", VARNETIDE_SOURCE_DIR "/samples/knot.raw"}, steps, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0);
    const std::string& out = result.output;
    const std::size_t from = out.find(enter_screen);
    const std::size_t to = out.rfind(leave_screen);
    ASSERT_LT(from, to);
    const auto screen = screen_after(out.substr(from, to - from), options.columns, options.rows);
    int painted = 0;
    int again = 0;
    // The strip's line, the last row, is text of its own.
    for (int row = 0; row + 1 < options.rows; ++row)
        for (const ScreenCell& cell : screen[row]) {
            painted += cell.writes > 0;
            again += cell.writes > 2;
        }
    EXPECT_GT(painted, options.columns * (options.rows - 1) / 4);
    EXPECT_EQ(again, 0) << "of " << painted << " cells painted";
}

}  // namespace
}  // namespace vt
