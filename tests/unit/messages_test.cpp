// Console messages: routing, exits, Esc, long texts, the percent counter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell_fixture.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// These tests drive the console message functions and compare the captured text byte for byte.
// Each test runs inside a temporary directory named after the process id, so relative names such
// as out.txt and debug.tmp land there and are removed afterwards. Calls expected to end the
// program go through exit_code_of, which hands back the exit code so the test can go on. Captured
// text accumulates, so a test with several stages clears it between them. Tests of output switches
// call routed first, because dbg_setup has to run before anything is printed.
class MessagesTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        directory_ = fs::temp_directory_path() / ("vt_messages_" + std::to_string(::getpid()));
        fs::create_directories(directory_);
        // Must be saved before the directory changes, or TearDown could not return to it.
        previous_ = fs::current_path();
        fs::current_path(directory_);
    }
    void TearDown() override {
        ShellTest::TearDown();
        // Leave the directory before deleting it, since some systems refuse to remove the current
        // one.
        fs::current_path(previous_);
        fs::remove_all(directory_);
    }
    // Binary mode keeps line ends untranslated for exact comparison. A file that cannot be opened
    // reads as an empty string.
    static std::string read_file(const char* name) {
        std::ifstream in(name, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    void routed(std::vector<std::string> words) {
        words.push_back("m.raw");
        start(words);
        dbg_setup();
    }
    fs::path directory_;
    fs::path previous_;
};

TEST_F(MessagesTest, ExitsPrintTheirFrames) {
    EXPECT_EQ(exit_code_of([] { msg_fatal("Bad %s %d", "thing", 7); }), 255);
    EXPECT_EQ(test_console(), "\n\nError: Bad thing 7\n\n");
    test_console_clear();
    EXPECT_EQ(exit_code_of(msg_end), 0);
    EXPECT_EQ(test_console(), "End\n\n");
    test_console_clear();
    EXPECT_EQ(exit_code_of(msg_abort), 255);
    EXPECT_EQ(test_console(), "\nAbort\n\n");
}

TEST_F(MessagesTest, EscWaitingAbortsAndOtherKeysAreLost) {
    test_keys_push("x");
    msg_print("one\n");
    EXPECT_FALSE(kbd_hit());
    test_keys_push("\x1b");
    EXPECT_EQ(exit_code_of([] { msg_print("two\n"); }), 255);
    // "two" is absent because the waiting Esc is noticed before the text is written.
    EXPECT_EQ(test_console(), "one\n\nAbort\n\n");
    // An Esc waiting when an error is raised turns it into an abort.
    test_console_clear();
    test_keys_push("\x1b");
    EXPECT_EQ(exit_code_of([] { msg_fatal("late"); }), 255);
    EXPECT_EQ(test_console(), "\nAbort\n\n");
}

TEST_F(MessagesTest, KeyboardHoldsFifteenKeysAnExtendedKeyBeingOne) {
    // The explicit length 2 is needed because each key starts with a zero byte, which would
    // otherwise end the string. Of the 20 keys pushed 15 are kept, and at two bytes each they give
    // 30 reads.
    std::string keys;
    for (int i = 0; i < 20; ++i)
        keys += std::string("\0H", 2);  // Up, twenty times
    test_keys_push(keys);
    int bytes = 0;
    while (kbd_hit()) {
        kbd_read();
        ++bytes;
    }
    EXPECT_EQ(bytes, 30);
}

TEST_F(MessagesTest, LongTextIsKeptWhole) {
    std::string name(600, 'n');
    EXPECT_EQ(exit_code_of([&] { msg_fatal("File not found [%s]", name.c_str()); }), 255);
    EXPECT_EQ(test_console(), "\n\nError: File not found [" + name + "]\n\n");
}

TEST_F(MessagesTest, BannerAndStatus) {
    msg_banner("Varnetide", "4.0", "Dec 27 1995");
    msg_status("Sizing %s", "memory");
    const std::string rule(57, '-');
    EXPECT_EQ(test_console(), "Varnetide v4.0\n" + rule +
                                  "\nA viewer for polygon models, made by the Varnetide team\n"
                                  "Release date   : Dec 27 1995 (386+/DOS)\n" +
                                  rule + "\nSizing memory\n");
}

TEST_F(MessagesTest, QuietKeepsEverythingOffTheScreen) {
    routed({"-0"});
    msg_print("hidden\n");
    dbg_print("hidden too\n");
    EXPECT_EQ(test_console(), "");
}

TEST_F(MessagesTest, OutputFileTakesConsoleAndDebugTextAndWinsOverQuiet) {
    routed({"-0", "-o", "out.txt"});
    msg_print("console\n");
    dbg_print("debug\n");
    EXPECT_EQ(exit_code_of(msg_end), 0);
    EXPECT_EQ(test_console(), "");
    EXPECT_EQ(read_file("out.txt"), "console\ndebug\nEnd\n\n");
}

TEST_F(MessagesTest, OutputFileThatCannotBeCreatedIsFatal) {
    // Not done through routed, because dbg_setup itself exits here and must run inside
    // exit_code_of.
    start({"-o", "no/such/dir/out.txt", "m.raw"});
    EXPECT_EQ(exit_code_of(dbg_setup), 255);
    EXPECT_EQ(test_console(), "\n\nError: Can't open file (no/such/dir/out.txt) for output\n\n");
}

TEST_F(MessagesTest, LogCollectsConsoleAndDebugTextAndGrows) {
    // The second run must append to the log, not replace it. The percent counter leaves no trace
    // on the console or in the log under -J.
    for (int run = 0; run < 2; ++run) {
        reset_all();
        routed({"-J"});
        progress_start(100);
        msg_print("console\n");
        dbg_print("debug\n");
        progress_end();
        EXPECT_EQ(exit_code_of(msg_end), 0);
        EXPECT_EQ(test_console(), "console\nEnd\n\n");
    }
    EXPECT_EQ(read_file("debug.tmp"), "console\ndebug\nEnd\n\nconsole\ndebug\nEnd\n\n");
}

TEST_F(MessagesTest, LogThatCannotBeOpenedDropsTheDebugText) {
    // A directory with the log's name makes opening it fail. Unlike a failed -o, this does not end
    // the program.
    fs::create_directory("debug.tmp");
    routed({"-J"});
    msg_print("console\n");
    dbg_print("debug\n");
    EXPECT_EQ(exit_code_of(msg_end), 0);
    EXPECT_EQ(test_console(), "console\nEnd\n\n");
}

TEST_F(MessagesTest, PercentCounterShowsEachWholePercentOnce) {
    // Of 200, step 1 is still 0% and prints nothing, 2 gives 1%, 3 is again 1% and is skipped, and
    // 200 gives 100%. The end overwrites the four columns with spaces.
    progress_start(200);
    progress_step(1);
    progress_step(2);
    progress_step(3);
    progress_step(200);
    progress_end();
    EXPECT_EQ(test_console(), "\r  0%\r  1%\r\r100%\r\r    \r");
    // An empty file never divides by zero into nonsense.
    test_console_clear();
    progress_start(0);
    progress_step(0);
    EXPECT_EQ(test_console(), "\r  0%\r  0%\r");
}

TEST_F(MessagesTest, PercentCounterCountsFilesBeyondFourGibibytes) {
    // A 6 GiB file: positions past 4 GiB count on, never wrap back.
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    // In 32 bits 6 GiB would wrap to 2 GiB and 4.5 GiB to 0.5 GiB, spoiling the expected 75%.
    progress_start(6 * gib);
    for (const std::uint64_t done : {3 * gib, 4 * gib + gib / 2, 6 * gib})
        progress_step(done);
    EXPECT_EQ(test_console(), "\r  0%\r 50%\r\r 75%\r\r100%\r");
}

TEST_F(MessagesTest, WaitReturnsOnlyAfterMoreThanTheSeconds) {
    // The clock starts at 0 and moves on 50 hundredths per reading. A reading of exactly 100 does
    // not end the wait, and the check below takes a reading itself, hence 200.
    test_clock_set(0, 50);
    wait_seconds(1);
    // Readings: 0 (start), 50, 100, 150: 1.5 s is the first above one second.
    EXPECT_EQ(clock_hundredths(), 200u);
}

TEST_F(MessagesTest, LocationFactors) {
    // Parsing stops at the first part that is not a number directly followed by a colon, and the
    // remaining factors stay 0. So "1::2" does not carry the 2 over to z, and the space in "1
    // :2:3" ends it after x, while leading spaces are accepted.
    const std::pair<const char*, Vec3> cases[] = {
        {"2:3:4", {2, 3, 4}},  {"2", {2, 0, 0}},         {"1.5:-2e1", {1.5f, -20, 0}},
        {"x:1:2", {0, 0, 0}},  {"1::2", {1, 0, 0}},      {" 1: 2: 3", {1, 2, 3}},
        {"1 :2:3", {1, 0, 0}}, {"0x10:1:1", {16, 1, 1}},
    };
    for (const auto& [text, expected] : cases) {
        Vec3 v = parse_location_factors(text);
        EXPECT_EQ(v.x, expected.x) << text;
        EXPECT_EQ(v.y, expected.y) << text;
        EXPECT_EQ(v.z, expected.z) << text;
    }
}

}  // namespace
}  // namespace vt
