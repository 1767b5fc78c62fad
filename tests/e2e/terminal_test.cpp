// The real terminal keyboard on a pseudo-terminal, through a small program
// over the real backend: key bytes, the 15-key buffer, and the terminal's
// modes given back on every way out.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace vt {
namespace {

PtyOptions probe_options(const TempDir& directory) {
    PtyOptions options;
    options.binary = KEY_PROBE_BINARY;
    options.directory = directory.path;
    return options;
}

// The bytes as the probe prints them, one "key <n>" line each.
std::string key_lines(const std::string& bytes) {
    std::string lines;
    for (unsigned char c : bytes)
        lines += "key " + std::to_string(c) + "\r\n";
    return lines;
}

std::string after_ready(const std::string& output) {
    std::size_t at = output.find("ready\r\n");
    return at == std::string::npos ? output : output.substr(at + 7);
}

TEST(TerminalKeyboard, SequencesArriveAsPcKeys) {
    TempDir directory;
    // Among them an Esc before Alt-q and a sequence broken by a return,
    // whose last bytes make the next keys.
    const std::string typed = "a\x1b[A\x1bOP\x1b[1;5C\x1b[6~\x1bx\r\x7f\x1b\x1bq\x1b[1;\rq";
    const std::string keys = std::string("a") + '\0' + "\x48" + '\0' + "\x3b" + '\0' + "\x74" +
                             '\0' + "\x51" + '\0' + "\x2d" + "\r\x08" + "\x1b" + '\0' + "\x10" +
                             "\rq";
    PtyResult result = run_on_pty({"read", std::to_string(keys.size())}, {{"ready", typed}},
                                  probe_options(directory));
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(after_ready(result.output), key_lines(keys));
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.modes_restored);
}

TEST(TerminalKeyboard, LoneEscIsDecidedWithoutTheNextKey) {
    TempDir directory;
    // The x is typed only once the Esc has been delivered on its own.
    PtyResult result = run_on_pty({"read", "2"}, {{"ready", "\x1b"}, {"key 27\r\n", "x"}},
                                  probe_options(directory));
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(after_ready(result.output), key_lines("\x1bx"));
    EXPECT_TRUE(result.modes_restored);
}

TEST(TerminalKeyboard, KeysBeyondTheBufferWaitInTheTerminal) {
    TempDir directory;
    const std::string typed = "abcdefghij\x1b[Aklmnopqrst";  // 21 keys, one of them extended
    std::string keys = "abcdefghij";
    keys += '\0';
    keys += '\x48';
    keys += "klmnopqrst";
    PtyResult result = run_on_pty({"fill", std::to_string(keys.size())}, {{"ready", typed}},
                                  probe_options(directory));
    ASSERT_FALSE(result.timed_out) << result.output;
    // 15 keys are taken (the Up arrow is one of them, as 0 and 72); the six
    // letters after them are still in the terminal, and none is lost.
    EXPECT_EQ(after_ready(result.output), "waiting 6\r\n" + key_lines(keys));
    EXPECT_TRUE(result.modes_restored);
}

TEST(TerminalKeyboard, LineTypedInKeyModeEndsAtEnterAndKeepsWhatFollows) {
    TempDir directory;
    // Typed while the terminal is in key mode: Enter arrives as a carriage
    // return, and the Esc after it stays in the terminal for the keyboard.
    PtyResult result = run_on_pty({"line"}, {{"ready", "-h x\r\x1b"}}, probe_options(directory));
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(after_ready(result.output), "line [-h x]\r\nkey 27\r\n");
    EXPECT_TRUE(result.modes_restored);
}

TEST(TerminalKeyboard, ModesComeBackWhenASignalEndsTheProgram) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string typed;
        int sent;
        int died_of;
    };
    const Case cases[] = {
        {"ctrl-c", {"wait"}, "\x03", 0, SIGINT},
        {"ctrl-backslash", {"wait"}, "\x1c", 0, SIGQUIT},
        {"terminate", {"wait"}, "", SIGTERM, SIGTERM},
        {"hang-up", {"wait"}, "", SIGHUP, SIGHUP},
        {"abort", {"abort"}, "", 0, SIGABRT},
        {"crash", {"crash"}, "", 0, SIGSEGV},
    };
    for (const Case& c : cases) {
        TempDir directory;
        PtyOptions options = probe_options(directory);
        options.signal_after_steps = c.sent;
        PtyResult result = run_on_pty(c.arguments, {{"ready", c.typed}}, options);
        ASSERT_FALSE(result.timed_out) << c.name << ": " << result.output;
        EXPECT_EQ(result.signal, c.died_of) << c.name;
        EXPECT_TRUE(result.modes_restored) << c.name;
    }
}

// The steps of stopping the program with Ctrl-Z and continuing it in the
// foreground, after the text wait_for, as the stop numbered stop.
std::vector<PtyStep> stop_and_continue(const std::string& wait_for, int stop) {
    PtyStep ctrl_z{wait_for, "\x1a"};
    ctrl_z.key_mode = true;
    PtyStep fg{"[stopped " + std::to_string(stop), ""};
    fg.foreground = true;
    return {ctrl_z, fg};
}

TEST(TerminalKeyboard, CtrlZStopsTheProgramWithTheModesGivenBack) {
    TempDir directory;
    PtyOptions options = probe_options(directory);
    options.job = PtyJob::foreground;
    options.timeout_seconds = 30;
    // Stopped, the terminal is as it was; continued in the foreground, the
    // program reads keys again.
    std::vector<PtyStep> steps = stop_and_continue("ready", 1);
    PtyStep key{"[stopped 1", "x"};
    key.key_mode = true;
    steps.push_back(key);
    PtyResult result = run_on_pty({"read", "1"}, steps, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(after_ready(result.output),
              "[stopped 1: modes as at the start]\r\n" + key_lines("x"));
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.modes_restored);
}

TEST(TerminalKeyboard, SecondCtrlZStopsTheProgramAgain) {
    TempDir directory;
    PtyOptions options = probe_options(directory);
    options.job = PtyJob::foreground;
    options.timeout_seconds = 30;
    // Three stops and continues, each one giving the modes back, then a key.
    std::vector<PtyStep> steps;
    std::string expected;
    for (int stop = 1; stop <= 3; ++stop) {
        const std::string wait_for = stop == 1 ? "ready" : "[stopped " + std::to_string(stop - 1);
        for (const PtyStep& step : stop_and_continue(wait_for, stop))
            steps.push_back(step);
        expected += "[stopped " + std::to_string(stop) + ": modes as at the start]\r\n";
    }
    PtyStep key{"[stopped 3", "x"};
    key.key_mode = true;
    steps.push_back(key);
    PtyResult result = run_on_pty({"read", "1"}, steps, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(after_ready(result.output), expected + key_lines("x"));
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.modes_restored);
}

TEST(TerminalKeyboard, ProgramInTheBackgroundLeavesTheTerminalUntilItIsBroughtBack) {
    TempDir directory;
    PtyOptions options = probe_options(directory);
    options.job = PtyJob::background;
    options.timeout_seconds = 30;
    options.typed_ahead = "x\n";  // a line for whoever owns the terminal
    PtyStep bring_back{"ready", ""};
    bring_back.foreground = true;
    PtyResult result = run_on_pty({"read", "2"}, {bring_back}, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    // Reading in the background would have stopped it.
    EXPECT_EQ(after_ready(result.output), key_lines("x\r"));
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.modes_restored);
}

TEST(TerminalKeyboard, TerminalThatIsNotTheControllingOneGivesKeys) {
    TempDir directory;
    PtyOptions options = probe_options(directory);
    options.job = PtyJob::detached;
    options.timeout_seconds = 30;
    PtyResult result = run_on_pty({"read", "3"}, {{"ready", "a\x1b[A"}}, options);
    ASSERT_FALSE(result.timed_out) << result.output;
    EXPECT_EQ(after_ready(result.output), key_lines(std::string("a\0\x48", 3)));
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.modes_restored);
}

TEST(TerminalKeyboard, HangUpGivesEscAndTheProgramEnds) {
    TempDir directory;
    PtyOptions options = probe_options(directory);
    options.ignore_hangup = true;
    options.timeout_seconds = 30;
    PtyStep hang_up{"ready", ""};
    hang_up.hang_up = true;
    PtyResult result = run_on_pty({"read", "1"}, {hang_up}, options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.code, 0);
}

TEST(TerminalKeyboard, StdinThatIsNoTerminalGivesNoKeys) {
    TempDir directory;
    RunOptions options;
    options.binary = KEY_PROBE_BINARY;
    options.directory = directory.path;
    options.stdin_kind = Stdin::bytes;
    options.input = "x";
    // No key can come: the wait for one ends with an Esc, and the x is not read.
    RunResult result = run_program({"read", "1"}, options);
    EXPECT_EQ(result.out, "ready\nkey 27\n");
    EXPECT_EQ(result.code, 0);
}

}  // namespace
}  // namespace vt
