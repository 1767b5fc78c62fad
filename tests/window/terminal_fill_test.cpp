// The real backend's terminal as a key source, in process: standard input is
// a pseudo-terminal the test types into, and the key test of a graphics mode
// (terminal_fill without waiting) reads it.
#include "platform/real/terminal.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vt
