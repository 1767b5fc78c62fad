// What the terminal picture learns from the terminal: a scripted terminal on
// a pseudo-terminal answers the program's question (or does not), with keys
// typed in between, and the picture comes as Kitty graphics, Sixel or half
// blocks, with the keys kept and no reply among them.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace vt {
namespace {

const std::string enter_screen = "\x1b[?1049h";
const std::string half_block = "\xe2\x96\x80";
// The last request of the question.
const std::string question_end = "\x1b[c";

const std::string kitty_ok = "\x1b_Gi=31;OK\x1b\\";
const std::string kitty_error = "\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\";
const std::string cell_size = "\x1b[6;20;10t";
const std::string registers = "\x1b[?1;0;256S";
const std::string da1_sixel = "\x1b[?63;1;2;4;6;9;15;22c";
const std::string da1_plain = "\x1b[?62;1;6;22c";

// The first bytes of each kind of picture.
const std::string kitty_image = "\x1b_Ga=T,i=1,C=1,f=100,q=2,";
const std::string sixel_image = "\x1bP0;1;0q\"1;1;640;480";

enum class Kind { kitty, sixel, cells };

struct Answered {
    PtyResult result;
    Kind kind = Kind::cells;
};

PtyOptions answer_options(const TempDir& directory) {
    PtyOptions options;
    options.binary = PICTURE_PROBE_BINARY;
    options.directory = directory.path;
    options.environment = {"DISPLAY",   "WAYLAND_DISPLAY",   "SDL_VIDEODRIVER",
                           "COLORTERM", "VARNETIDE_PICTURE", "TERM=xterm-256color"};
    // 80x40 cells of 10x20 pixels hold 640x480 at its own size.
    options.rows = 40;
    return options;
}

// The probe on a terminal that answers the question with first, then (a
// moment later, in a read of its own) second, with "a" typed before the
// answers and between typed between their parts; Esc once a picture shows.
Answered run_answered(const std::string& first, const std::string& between,
                      const std::string& second, PtyOptions options) {
    PtyStep answer{question_end, "a" + first};
    PtyStep rest{"", between + second};
    rest.pause_milliseconds = 60;
    PtyStep end{enter_screen, "\x1b"};
    end.pause_milliseconds = 200;
    Answered answered;
    answered.result = run_on_pty({"keys"}, {answer, rest, end}, options);
    const std::string& out = answered.result.output;
    if (out.find(kitty_image) != std::string::npos) answered.kind = Kind::kitty;
    if (out.find(sixel_image) != std::string::npos) answered.kind = Kind::sixel;
    return answered;
}

std::string after_last_leave(const std::string& out) {
    const std::string leave = "\x1b[?1049l";
    const std::size_t at = out.rfind(leave);
    return at == std::string::npos ? out : out.substr(at + leave.size());
}

TEST(TermAnswers, ThePictureIsOfTheKindTheTerminalAnswersWithTheKeysKept) {
    // Keys typed between two replies come in between; replies are cut
    // anywhere across reads.
    struct Case {
        const char* name;
        std::string first;
        std::string between;
        std::string second;
        Kind kind;
    };
    const Case cases[] = {
        {"Kitty", kitty_ok + cell_size.substr(0, 4), "", cell_size.substr(4) + da1_plain,
         Kind::kitty},
        {"Sixel", registers + cell_size, "b", da1_sixel, Kind::sixel},
        {"both", kitty_ok + cell_size + "\x1b[?63;4", "", ";22c", Kind::kitty},
        {"neither", kitty_error + cell_size, "b", da1_plain, Kind::cells},
        {"Kitty cut inside", kitty_ok.substr(0, 6), "", kitty_ok.substr(6) + cell_size + da1_plain,
         Kind::kitty},
        {"Sixel cut after Esc", registers + cell_size + "\x1b", "", da1_sixel.substr(1),
         Kind::sixel},
        // Sixel, but no cell size: pixels that cannot be fitted.
        {"Sixel of no size", registers, "b", da1_sixel, Kind::cells},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir directory;
        Answered answered = run_answered(c.first, c.between, c.second, answer_options(directory));
        ASSERT_FALSE(answered.result.timed_out) << answered.result.output;
        EXPECT_EQ(answered.result.code, 0);
        EXPECT_EQ(answered.kind, c.kind);
        EXPECT_TRUE(answered.result.modes_restored);
        // The keys typed around the answers, and none of their bytes.
        const std::string keys = c.between.empty() ? "keys 97 27" : "keys 97 98 27";
        EXPECT_EQ(after_last_leave(answered.result.output), keys + "\r\nEnd\r\n");
        if (c.kind == Kind::cells) {
            EXPECT_NE(answered.result.output.find(half_block), std::string::npos);
        }
    }
}

TEST(TermAnswers, TheKernelsCellSizeAndTheVariableDecide) {
    struct Case {
        const char* name;
        const char* variable;  // VARNETIDE_PICTURE, or nullptr
        int cell_width;        // as the kernel tells it
        Kind kind;
        bool asked;  // the question was written
    };
    const Case cases[] = {
        {"kernel's size", nullptr, 10, Kind::sixel, true},
        {"sixel named", "sixel", 10, Kind::sixel, true},
        {"cells named", "cells", 10, Kind::cells, false},
        {"kitty named", "KITTY", 0, Kind::kitty, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir directory;
        PtyOptions options = answer_options(directory);
        options.cell_width = c.cell_width;
        options.cell_height = 2 * c.cell_width;
        if (c.variable != nullptr)
            options.environment.push_back(std::string("VARNETIDE_PICTURE=") + c.variable);
        // A Sixel terminal that tells no cell size itself.
        std::vector<PtyStep> steps;
        if (c.asked) steps.push_back({question_end, registers + da1_sixel});
        steps.push_back({enter_screen, "\x1b"});
        steps.back().pause_milliseconds = 200;
        PtyResult result = run_on_pty({"keys"}, steps, options);
        ASSERT_FALSE(result.timed_out) << result.output;
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.output.find(question_end) != std::string::npos, c.asked);
        const bool kitty = result.output.find(kitty_image) != std::string::npos;
        const bool sixel = result.output.find(sixel_image) != std::string::npos;
        EXPECT_EQ(kitty, c.kind == Kind::kitty);
        EXPECT_EQ(sixel, c.kind == Kind::sixel);
        EXPECT_EQ(after_last_leave(result.output), "keys 27\r\nEnd\r\n");
    }
}

TEST(TermAnswers, AnswersThatComeTooLateAreNoKeys) {
    TempDir directory;
    // Half blocks once the wait is over; then the answers, a key among them.
    PtyStep typed{question_end, "a"};
    PtyStep late{half_block, kitty_ok + cell_size + "b" + registers + da1_sixel + "c"};
    late.pause_milliseconds = 300;
    PtyStep end{"", "\x1b"};
    end.pause_milliseconds = 300;
    PtyResult result = run_on_pty({"keys"}, {typed, late, end}, answer_options(directory));
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output.find(kitty_image), std::string::npos);
    EXPECT_EQ(after_last_leave(result.output), "keys 97 98 99 27\r\nEnd\r\n");
}

TEST(TermAnswers, ASilentTerminalGetsHalfBlocksWithTheKeysTypedMeanwhile) {
    TempDir directory;
    // Keys typed while the answers are awaited, none of them an answer.
    PtyStep typed{question_end, "x\x1b[A"};
    PtyStep end{half_block, "\x1b"};
    PtyResult result = run_on_pty({"keys"}, {typed, end}, answer_options(directory));
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.modes_restored);
    EXPECT_EQ(after_last_leave(result.output), "keys 120 0 72 27\r\nEnd\r\n");
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST(TermAnswers, EveryWayOutDeletesTheImagesAndGivesTheScreenBack) {
    // An image cut short is ended with CAN and ST, which every terminal leaves it on.
    const std::string delete_images = "\x18\x1b\\\x1b_Ga=d,d=A,q=2\x1b\\";
    const std::string leave = "\x18\x1b\\\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
    struct Case {
        const char* kind;
        std::string shown;  // what the picture starts with
        std::string typed;
        int sent;  // a signal, once typed
        int died_of;
    };
    const Case cases[] = {
        {"kitty", kitty_image, "\x1b", 0, 0},         {"kitty", kitty_image, "\x03", 0, SIGINT},
        {"kitty", kitty_image, "", SIGTERM, SIGTERM}, {"sixel", sixel_image, "\x1b", 0, 0},
        {"sixel", sixel_image, "", SIGSEGV, SIGSEGV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.died_of));
        TempDir directory;
        PtyOptions options = answer_options(directory);
        options.environment.push_back(std::string("VARNETIDE_PICTURE=") + c.kind);
        options.signal_after_steps = c.sent;
        PtyStep step{c.shown, c.typed};
        step.pause_milliseconds = 100;
        PtyResult result = run_on_pty({"keys"}, {step}, options);
        ASSERT_FALSE(result.timed_out) << result.output;
        EXPECT_EQ(result.signal, c.died_of);
        EXPECT_TRUE(result.modes_restored);
        const std::string& out = result.output;
        const std::size_t left = out.rfind(leave);
        ASSERT_NE(left, std::string::npos);
        // Kitty's images go first; Sixel's go with the alternate screen.
        const bool kitty = std::string(c.kind) == "kitty";
        EXPECT_EQ(out.rfind(delete_images) == left - delete_images.size(), kitty);
        EXPECT_LT(out.rfind(c.shown), left);
    }
}

TEST(TermAnswers, UnderAMultiplexerThatPassesNothingNothingIsAskedAndOneLineSaysSo) {
    // tmux whose server cannot be reached (so no passthrough is known), and
    // GNU screen: half blocks, and no question that would set a pane title.
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        const char* note;
    };
    const Case cases[] = {
        {"tmux",
         {"TMUX=/nonexistent/socket,1,0", "TMUX_PANE=%0", "TERM=tmux-256color"},
         "tmux passes no pictures through (its allow-passthrough is off): the picture is in "
         "half blocks.\r\n"},
        {"screen",
         {"TMUX", "STY=1.pts-0.host", "TERM=screen-256color"},
         "Under GNU screen the picture is in half blocks.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir directory;
        PtyOptions options = answer_options(directory);
        options.environment.insert(options.environment.end(), c.environment.begin(),
                                   c.environment.end());
        PtyResult result = run_on_pty({"keys"}, {{half_block, "\x1b"}}, options);
        ASSERT_FALSE(result.timed_out) << result.output;
        EXPECT_EQ(result.code, 0);
        const std::string& out = result.output;
        EXPECT_EQ(out.rfind("Start\r\n", 0), 0u) << out;
        EXPECT_EQ(out.find(c.note), 7u) << out;
        EXPECT_EQ(out.find("\x1b_"), std::string::npos);
        EXPECT_EQ(out.find("\x1bP"), std::string::npos);
        EXPECT_EQ(out.find("\x1b[c"), std::string::npos);
    }
}

}  // namespace
}  // namespace vt
