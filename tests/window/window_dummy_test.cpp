// The real backend's window and keyboard on SDL's dummy video driver (no
// display needed): events pushed into SDL's queue arrive as PC key bytes,
// the picture is shown scaled and centred, titles are made UTF-8, F12 writes
// the frame, and without a usable video driver or window the program goes on
// with the framebuffer alone.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/png_writer.h"
#include "platform/real/keyboard.h"
#include "platform/real/terminal.h"
#include "platform/real/video.h"
#include "platform/real/window.h"
#include "support/png_check.h"
#include "support/process.h"

namespace vt {
namespace {

std::string ext(int code) {
    return std::string(1, '\0') + static_cast<char>(code);
}

void push(SDL_Event& event) {
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

void push_key(SDL_Keycode key, std::uint16_t modifiers = 0) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key;
    event.key.keysym.mod = modifiers;
    push(event);
}

void push_text(const char* utf8) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    std::strncpy(event.text.text, utf8, sizeof event.text.text - 1);
    push(event);
}

void push_button(bool pressed) {
    SDL_Event event{};
    event.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    push(event);
}

void push_motion(int dx, int dy, bool held) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.state = held ? SDL_BUTTON_LMASK : 0;
    event.motion.xrel = dx;
    event.motion.yrel = dy;
    push(event);
}

void push_wheel(int away) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.y = away;
    event.wheel.preciseY = static_cast<float>(away);
    event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    push(event);
}

void push_close() {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    push(event);
}

// Key bytes read until an Esc (the window's close), Esc included.
std::string read_until_esc() {
    std::string bytes;
    for (int i = 0; i < 200; ++i) {
        int c = kbd_read();
        bytes.push_back(static_cast<char>(c));
        if (c == 27) break;
    }
    return bytes;
}

SDL_Window* open_window() {
    for (Uint32 id = 1; id < 1000; ++id) {
        if (SDL_Window* window = SDL_GetWindowFromID(id)) return window;
    }
    return nullptr;
}

class DummyWindow : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // Keys from the window alone: standard input is no terminal here.
        saved_input = dup(STDIN_FILENO);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        close(null);
        reset_all();
        char here[PATH_MAX];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        saved_directory = here;
        ASSERT_EQ(chdir(directory.path.c_str()), 0);
        make_frame(100, 50);
    }
    void TearDown() override {
        reset_all();
        dup2(saved_input, STDIN_FILENO);
        close(saved_input);
        EXPECT_EQ(chdir(saved_directory.c_str()), 0);
    }
    static void reset_all() {
        video_reset();
        window_reset();
        keyboard_reset();
        terminal_reset();
    }
    void make_frame(int width, int height) {
        pixels.resize(static_cast<std::size_t>(width) * height);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>((i % width / 3 + i / width) % 16);
        frame.pixels = pixels.data();
        frame.width = width;
        frame.height = height;
        for (std::uint32_t i = 0; i < 16; ++i)
            frame.palette[i] = (i * 4) | (63 - i * 4) << 8 | (i * 2) << 16;
        frame.serial = 1;
    }
    // The colour the window should show at a window pixel, with the picture
    // at the scale and place given; black around it.
    std::uint32_t expected_at(int x, int y, int scale, int left, int top) const {
        int fx = (x - left) / scale;
        int fy = (y - top) / scale;
        if (x < left || y < top || fx >= frame.width || fy >= frame.height) return 0xFF000000u;
        return video_argb(frame.palette[pixels[static_cast<std::size_t>(fy) * frame.width + fx]]);
    }
    // Counts the window pixels that differ from the picture expected.
    int wrong_pixels(int width, int height, int scale, int left, int top) const {
        std::vector<std::uint32_t> shown;
        int shown_width = 0;
        int shown_height = 0;
        if (!window_read_shown(shown, shown_width, shown_height)) return -1;
        if (shown_width != width || shown_height != height) return -2;
        int wrong = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint32_t pixel = shown[static_cast<std::size_t>(y) * width + x] | 0xFF000000u;
                wrong += pixel != expected_at(x, y, scale, left, top);
            }
        }
        return wrong;
    }

    TempDir directory;
    std::string saved_directory;
    int saved_input = -1;
    std::vector<std::uint8_t> pixels;
    VideoFrame frame;
};

TEST_F(DummyWindow, KeysMouseAndCloseArriveAsPcBytes) {
    ASSERT_TRUE(video_mode(&frame));
    ASSERT_TRUE(window_is_open());
    push_key(SDLK_UP);
    push_key(233);
    push_text("\xc3\xa9");
    push_key('a', KMOD_LCTRL);
    push_key('x', KMOD_LALT);
    push_text("x");
    push_button(true);
    push_motion(20, 0, true);  // two steps right, 4 pixels kept
    push_motion(4, -8, true);  // one more right, one up
    push_button(false);
    push_motion(50, 0, false);  // no button: no keys
    push_wheel(1);
    push_wheel(-1);
    push_key(SDLK_F11);  // full screen: the window's own key
    push_close();
    EXPECT_EQ(read_until_esc(), ext(72) + "\x82\x01" + ext(45) + ext(77) + ext(77) + ext(77) +
                                    ext(72) + ext(73) + ext(81) + "\x1b");
}

// The right button moves the camera; a dropped file waits for the program,
// its name as SDL hands it over (SDL's own events, injected).
TEST_F(DummyWindow, RightDragMovesTheCameraAndDroppedFilesWait) {
    ASSERT_TRUE(video_mode(&frame));
    SDL_Event down{};
    down.type = SDL_MOUSEBUTTONDOWN;
    down.button.button = SDL_BUTTON_RIGHT;
    down.button.state = SDL_PRESSED;
    push(down);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.state = SDL_BUTTON_RMASK;
    motion.motion.xrel = 20;  // two steps right, 4 pixels kept
    motion.motion.yrel = -8;  // one step up
    push(motion);
    motion.motion.xrel = -28;  // with the 4 kept: three steps left
    motion.motion.yrel = 8;    // one down
    push(motion);
    SDL_Event up = down;
    up.type = SDL_MOUSEBUTTONUP;
    push(up);
    push(motion);  // no longer held: nothing
    for (const char* name : {"/tmp/first model.raw", "/tmp/second.3ds"}) {
        SDL_Event drop{};
        drop.type = SDL_DROPFILE;
        drop.drop.file = SDL_strdup(name);
        push(drop);
    }
    push_close();
    EXPECT_EQ(read_until_esc(), "6684442\x1b");
    std::string path;
    EXPECT_TRUE(window_take_dropped(path));
    EXPECT_EQ(path, "/tmp/first model.raw");
    EXPECT_TRUE(window_take_dropped(path));
    EXPECT_EQ(path, "/tmp/second.3ds");
    EXPECT_FALSE(window_take_dropped(path));
}

TEST_F(DummyWindow, WindowsOpenedAndClosedGiveBackSdlsMemory) {
    // The first window leaves SDL's lasting state (hints, the driver's) behind.
    ASSERT_TRUE(video_mode(&frame));
    ASSERT_TRUE(video_mode(nullptr));
    const int kept = SDL_GetNumAllocations();
    for (int round = 0; round < 3; ++round) {
        make_frame(100, 50);
        ASSERT_TRUE(video_mode(&frame));
        make_frame(300, 200);  // a new mode of another size: a new texture
        ASSERT_TRUE(video_mode(&frame));
        ASSERT_TRUE(video_mode(nullptr));
    }
    EXPECT_EQ(SDL_GetNumAllocations(), kept);
}

TEST_F(DummyWindow, AFrameOnePixelWideIsShown) {
    make_frame(1, 50);
    ASSERT_TRUE(video_mode(&frame));
    ASSERT_TRUE(window_is_open());
    // 768 / 50: fifteen times.
    EXPECT_EQ(wrong_pixels(15, 750, 15, 0, 0), 0);
}

TEST_F(DummyWindow, AFrameWithoutPixelsOpensNoWindow) {
    for (const auto& [width, height] : {std::pair{0, 50}, {50, 0}}) {
        make_frame(1, 1);
        frame.width = width;
        frame.height = height;
        EXPECT_FALSE(window_open(frame, "none")) << width << "x" << height;
        EXPECT_FALSE(window_is_open());
    }
}

TEST_F(DummyWindow, KeysBeyondTheBufferWaitInTheQueue) {
    ASSERT_TRUE(video_mode(&frame));
    const std::string typed = "abcdefghijklmnopqrst";  // 20 keys for a 15-key buffer
    for (char c : typed) {
        char text[2] = {c, 0};
        push_text(text);
    }
    push_close();
    EXPECT_EQ(read_until_esc(), typed + "\x1b");
}

TEST_F(DummyWindow, F12WritesTheFrameAndNeverReachesTheProgram) {
    ASSERT_TRUE(video_mode(&frame));
    push_key(SDLK_F12);
    push_text("k");
    push_key(SDLK_F12, KMOD_LSHIFT);
    push_close();
    EXPECT_EQ(read_until_esc(), "k\x1b");
    EXPECT_EQ(png_read_rgb(directory.at("screen001.png")), frame_rgb(frame));
    EXPECT_TRUE(file_exists(directory.at("screen002.png")));
}

TEST_F(DummyWindow, PictureIsShownAtAWholeScaleCentredAndAfterChanges) {
    // The dummy display is 1024 x 768: 100 x 50 fits ten times.
    ASSERT_TRUE(video_mode(&frame));
    EXPECT_EQ(wrong_pixels(1000, 500, 10, 0, 0), 0);

    // A change is shown at a key test, once the last showing is old enough.
    pixels[0] = 15;
    pixels[51] = 3;
    ++frame.serial;
    SDL_Delay(video_show_interval + 10);
    kbd_hit();
    EXPECT_EQ(wrong_pixels(1000, 500, 10, 0, 0), 0);

    // A smaller window: the largest whole scale that fits, centred on black.
    SDL_Window* window = open_window();
    ASSERT_NE(window, nullptr);
    SDL_SetWindowSize(window, 350, 170);
    SDL_Delay(video_show_interval + 10);
    kbd_hit();
    EXPECT_EQ(wrong_pixels(350, 170, 3, 25, 10), 0);

    // A new mode of the same size leaves the window at the size it was given.
    ASSERT_TRUE(video_mode(&frame));
    EXPECT_EQ(wrong_pixels(350, 170, 3, 25, 10), 0);

    // A new mode of another size fits the window to it.
    make_frame(300, 200);
    ASSERT_TRUE(video_mode(&frame));
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    EXPECT_EQ(width, 900);  // three times: 768 / 200 is 3
    EXPECT_EQ(height, 600);
}

TEST_F(DummyWindow, AWindowSmallerThanTheFrameShowsItShrunkAndCentred) {
    // The 100 x 50 frame shrunk to the window's width or to its height,
    // whichever binds; black beside it. No colour of the palette is black.
    ASSERT_TRUE(video_mode(&frame));
    SDL_Window* window = open_window();
    ASSERT_NE(window, nullptr);
    struct Case {
        int width, height;             // the window
        int left, top, right, bottom;  // the picture, exclusive of right and bottom
    };
    const Case cases[] = {
        {80, 30, 10, 0, 70, 30},  // too wide for the frame's shape: bound by the height
        {60, 40, 0, 5, 60, 35},   // too high: bound by the width
    };
    for (const Case& c : cases) {
        SDL_SetWindowSize(window, c.width, c.height);
        SDL_Delay(video_show_interval + 10);
        kbd_hit();
        std::vector<std::uint32_t> shown;
        int width = 0, height = 0;
        ASSERT_TRUE(window_read_shown(shown, width, height));
        ASSERT_EQ(width, c.width);
        ASSERT_EQ(height, c.height);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                const bool black =
                    (shown[static_cast<std::size_t>(y) * width + x] & 0xFFFFFFu) == 0;
                wrong += inside == black;
            }
        EXPECT_EQ(wrong, 0) << c.width << "x" << c.height;
        // The whole frame in it, not a stretched part: its first column's top
        // and bottom rows at the picture's top and bottom.
        const auto first_column = [&](int row) {
            return video_argb(frame.palette[pixels[static_cast<std::size_t>(row) * frame.width]]);
        };
        const auto at = [&](int x, int y) {
            return shown[static_cast<std::size_t>(y) * width + x] | 0xFF000000u;
        };
        EXPECT_EQ(at(c.left, c.top), first_column(0) | 0xFF000000u);
        const std::uint32_t bottom = at(c.left, c.bottom - 1);
        EXPECT_TRUE(bottom == (first_column(49) | 0xFF000000u) ||
                    bottom == (first_column(48) | 0xFF000000u))
            << c.width << "x" << c.height;
    }
}

TEST_F(DummyWindow, AWindowChangedWhileAKeyIsAwaitedIsShownAgain) {
    ASSERT_TRUE(video_mode(&frame));
    // A change, shown as the wait for a key begins.
    pixels[0] = 15;
    ++frame.serial;
    // During the wait, F11 makes the window the display's size (1024 x 768),
    // then a key ends the wait.
    std::thread user([] {
        SDL_Delay(200);
        push_key(SDLK_F11);
        SDL_Delay(200);
        push_text("k");
    });
    EXPECT_EQ(kbd_read(), 'k');
    user.join();
    EXPECT_EQ(wrong_pixels(1024, 768, 10, 12, 134), 0);
}

TEST_F(DummyWindow, KeyTestsWaitOnlyWhenThePictureIsFinished) {
    ASSERT_TRUE(video_mode(&frame));
    // A picture being drawn, whether its passes change pixels or not: no key test waits.
    frame.busy = 1;
    for (int pass = 0; pass < 300; ++pass) {
        if (pass % 2) ++frame.serial;
        ASSERT_FALSE(kbd_hit());
    }
    EXPECT_EQ(keyboard_idle_waits(), 0);
    // The last slice changed the frame: the key test after it shows it and does not wait.
    frame.busy = 0;
    ++frame.serial;
    ASSERT_FALSE(kbd_hit());
    EXPECT_EQ(keyboard_idle_waits(), 0);
    // A finished picture, polled in a loop: the key tests wait.
    for (int pass = 0; pass < 10; ++pass)
        ASSERT_FALSE(kbd_hit());
    EXPECT_EQ(keyboard_idle_waits(), 10);
    // Through the text mode and back to the same frame: the new mode's first
    // key test shows it, and does not wait.
    ASSERT_TRUE(video_mode(nullptr));
    ASSERT_FALSE(kbd_hit());
    ASSERT_TRUE(video_mode(&frame));
    ASSERT_FALSE(kbd_hit());
    EXPECT_EQ(keyboard_idle_waits(), 10);
}

TEST_F(DummyWindow, TextModeClosesTheWindowAndNoKeyCanComeThen) {
    ASSERT_TRUE(video_mode(&frame));
    ASSERT_TRUE(video_mode(nullptr));
    EXPECT_FALSE(window_is_open());
    EXPECT_FALSE(video_active());
    EXPECT_EQ(kbd_read(), 27);  // no terminal, no window
    // And a window opens again for the next mode, as large as the first.
    ASSERT_TRUE(video_mode(&frame));
    EXPECT_TRUE(window_is_open());
    EXPECT_EQ(wrong_pixels(1000, 500, 10, 0, 0), 0);
}

TEST_F(DummyWindow, KeyTestsWhileDrawingTakeEachNewKey) {
    ASSERT_TRUE(video_mode(&frame));
    frame.busy = 1;  // being drawn: the key tests never wait
    for (char c : std::string("xyz")) {
        char text[2] = {c, 0};
        push_text(text);
        // The sources are looked at once a clock tick.
        for (int pass = 0; pass < 1000 && !kbd_hit(); ++pass)
            SDL_Delay(1);
        ASSERT_TRUE(kbd_hit()) << c;
        EXPECT_EQ(kbd_read(), c);
    }
}

TEST_F(DummyWindow, TitleBytesThatAreNotUtf8BecomeQuestionMarks) {
    struct Row {
        const char* given;
        const char* shown;
    };
    const Row rows[] = {
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"caf\xe9.raw", "caf?.raw"},        // Latin-1: a lead byte without its tail
        {"\x82x\xbf", "?x?"},               // tails without a lead
        {"\xc0\xaf\xc1\xbf", "????"},       // overlong leads
        {"\xf5\x80\x80\x80\xff", "?????"},  // beyond U+10FFFF, never UTF-8
        {"\xe2\x82", "??"},                 // cut short
        // The first and the last lead byte of each length.
        {"\xc2\xb0 \xdf\xbf \xe0\xa0\x80 \xef\xbf\xbd \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
         "\xc2\xb0 \xdf\xbf \xe0\xa0\x80 \xef\xbf\xbd \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
    };
    video_title("first");
    ASSERT_TRUE(video_mode(&frame));
    SDL_Window* window = open_window();
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "first");
    for (const Row& row : rows) {
        video_title(row.given);
        EXPECT_STREQ(SDL_GetWindowTitle(window), row.shown) << row.shown;
    }
    // The title a window opens with is made UTF-8 too.
    ASSERT_TRUE(video_mode(nullptr));
    video_title("caf\xe9\x82");
    ASSERT_TRUE(video_mode(&frame));
    window = open_window();
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "caf??");
}

TEST_F(DummyWindow, TextInputIsOnWhateverSdlStartedWith) {
    // SDL turns text input on by itself only where it sees no screen
    // keyboard. Here SDL's video is up already, with text input off.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_StopTextInput();
    ASSERT_TRUE(video_mode(&frame));
    EXPECT_TRUE(SDL_IsTextInputActive());
    reset_all();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(DummyWindow, AWindowThatCannotBeMadeIsNotTriedAgain) {
    // Wider than any window SDL makes.
    make_frame(20000, 10);
    video_mode(&frame);
    EXPECT_FALSE(window_is_open());
    // The next mode goes on without a window too, though it would fit.
    make_frame(100, 50);
    video_mode(&frame);
    EXPECT_FALSE(window_is_open());
}

TEST_F(DummyWindow, WithoutAVideoDriverTheFrameIsKeptAndNothingIsPrinted) {
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_NONBLOCK), 0);
    fflush(stdout);
    int saved_output = dup(STDOUT_FILENO);
    dup2(pipe_ends[1], STDOUT_FILENO);
    bool shown = video_mode(&frame);
    video_title("Varnetide - another");
    dup2(saved_output, STDOUT_FILENO);
    close(saved_output);
    close(pipe_ends[1]);
    char printed[256];
    ssize_t got = read(pipe_ends[0], printed, sizeof printed);
    close(pipe_ends[0]);
    EXPECT_FALSE(shown);
    EXPECT_LE(got, 0);
    EXPECT_FALSE(window_is_open());
    EXPECT_TRUE(video_active());  // drawing goes on into the frame
    EXPECT_EQ(video_serial(), frame.serial);
    // F12 still writes the frame, as a terminal's F12 would ask for.
    const unsigned char f12[2] = {0, 134};
    EXPECT_TRUE(keyboard_put_key(f12, 2));
    EXPECT_EQ(png_read_rgb(directory.at("screen001.png")), frame_rgb(frame));
    // Nothing can steer the program now: the keyboard holds an Esc.
    EXPECT_TRUE(kbd_hit());
    EXPECT_EQ(kbd_read(), 27);
}

}  // namespace
}  // namespace vt
