// The real backend's terminal as a key source, in process: standard input is
// a pseudo-terminal the test types into, and the key test of a graphics mode
// (terminal_fill without waiting) reads it.
#include "platform/real/terminal.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/platform.h"
#include "platform/real/keyboard.h"

namespace vt {
namespace {

class TerminalKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        saved_input = dup(STDIN_FILENO);
        dup2(slave, STDIN_FILENO);
        keyboard_reset();
        terminal_reset();
    }
    void TearDown() override {
        keyboard_reset();
        terminal_reset();
        dup2(saved_input, STDIN_FILENO);
        close(saved_input);
        close(slave);
        close(master);
    }
    // Typed, then waited for until the terminal has it for the program.
    void type(const std::string& bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        pollfd entry{STDIN_FILENO, POLLIN, 0};
        ASSERT_EQ(poll(&entry, 1, 10000), 1);
    }
    int master = -1;
    int slave = -1;
    int saved_input = -1;
};

TEST_F(TerminalKeys, AKeyTestWaitsForTheRestOfAnArrowThatComesInTwoParts) {
    // The first key test puts the terminal into key mode.
    terminal_fill(false);
    type("\x1b");
    const auto before = std::chrono::steady_clock::now();
    terminal_fill(false);
    const auto took = std::chrono::steady_clock::now() - before;
    // A key test held up for most of the wait may decide the Esc by itself,
    // as it should: nothing then shows whether it waited.
    if (took >= std::chrono::milliseconds(terminal_escape_wait - 10))
        GTEST_SKIP() << "the key test was held up too long to tell";
    type("[D");
    terminal_fill(false);
    EXPECT_EQ(kbd_read(), 0);
    EXPECT_EQ(kbd_read(), 75);  // Left
}

// A line read from standard input that ends without a line feed, or at
// once; errno left at EINTR by some earlier call must not make the end of
// the input look like an interrupted read. In a child, so that a read that
// never ends is cut short.
TEST(ConsoleLine, TheEndOfTheInputEndsTheLineWhateverErrnoHeld) {
    struct Case {
        const char* input;
        bool any;
        const char* line;
    };
    const Case cases[] = {{"", false, ""}, {"abc", true, "abc"}, {"ab\ncd", true, "ab"}};
    for (const Case& c : cases) {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        const std::string input = c.input;
        ASSERT_EQ(write(pipe_ends[1], input.data(), input.size()),
                  static_cast<ssize_t>(input.size()));
        close(pipe_ends[1]);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(pipe_ends[0], STDIN_FILENO);
            alarm(5);
            std::string line = "left from before";  // replaced, not added to
            errno = EINTR;
            const bool any = con_read_line(line);
            _exit(any == c.any && line == c.line ? 0 : 1);
        }
        close(pipe_ends[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << '"' << c.input << '"';
    }
}

}  // namespace
}  // namespace vt
