// The window's key, text, drag and wheel events as PC key bytes.
#include "platform/real/window_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt {
namespace {

// One event as the window system delivers it: a key-down, or text.
struct Event {
    // Selects the path in translate(): any nonzero key goes to window_key_down, zero sends the
    // text to window_text instead.
    SDL_Keycode key = 0;  // 0: a text event
    std::uint16_t modifiers = 0;
    const char* text = "";
};

Event down(SDL_Keycode key, std::uint16_t modifiers = 0) {
    return Event{key, modifiers, ""};
}
Event text(const char* utf8) {
    return Event{0, 0, utf8};
}

// Runs a whole event list through one translator and joins the key bytes it gives. The translator
// must outlive each event, because a key-down decides what becomes of the text after it: Ctrl+A
// gives \x01 and the "a" that follows adds nothing.
std::string translate(const std::vector<Event>& events) {
    KeyTranslator translator;
    std::string bytes;
    for (const Event& event : events) {
        if (event.key != 0) {
            WindowKey key = window_key_down(translator, event.key, event.modifiers);
            // The length is passed because an extended key starts with a zero byte, which would
            // end a C string. A count of 0 adds nothing, as for a plain letter whose character
            // comes with its text.
            bytes.append(reinterpret_cast<const char*>(key.bytes), key.count);
        } else {
            WindowKey keys[window_text_keys_max];
            std::size_t count = window_text(translator, event.text, keys);
            // Only the first count entries are read; the rest of the list holds no keys from this
            // event.
            for (std::size_t i = 0; i < count; ++i)
                bytes.append(reinterpret_cast<const char*>(keys[i].bytes), keys[i].count);
        }
    }
    return bytes;
}

std::string ext(int code) {
    // The zero byte is built by count, since a "\0" literal would convert to an empty string.
    // ext(72) is the two bytes 0 and 72; codes above 127, such as 133, keep their bit pattern in a
    // char.
    return std::string(1, '\0') + static_cast<char>(code);
}

TEST(WindowKeys, EventsGiveThePcKeysOnce) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        // A std::string, not a C string, so that expected bytes after a zero are compared too.
        std::string bytes;
    };
    const std::uint16_t num = KMOD_NUM;
    // Where a key-down and a text describe one keystroke, the row expects its bytes once. Keypad 4
    // without Num Lock gives 0, 75 and its "4" is dropped, yet the "a" after F5 is kept, so having
    // given bytes is not by itself a reason to drop the next text.
    const Case cases[] = {
        // Characters come from the text, following the layout.
        {"letter", {down('a'), text("a")}, "a"},
        {"shifted", {down('a', KMOD_LSHIFT), text("A")}, "A"},
        {"layout", {down('z'), text("y")}, "y"},
        {"code page 437", {down(233), text("\xc3\xa9")}, "\x82"},
        {"not in the code page", {down(0x20ac), text("\xe2\x82\xac")}, ""},
        {"text without a key-down", {text("ab")}, "ab"},
        {"repeat", {down('a'), text("a"), down('a'), text("a")}, "aa"},
        {"shift key alone",
         {down(SDLK_LSHIFT, KMOD_LSHIFT), down('a', KMOD_LSHIFT), text("A")},
         "A"},
        // Control keys.
        {"enter", {down(SDLK_RETURN)}, "\r"},
        {"keypad enter", {down(SDLK_KP_ENTER, num)}, "\r"},
        {"backspace", {down(SDLK_BACKSPACE)}, "\b"},
        {"tab", {down(SDLK_TAB), text("\t")}, "\t"},
        {"esc", {down(SDLK_ESCAPE)}, "\x1b"},
        {"shift-tab", {down(SDLK_TAB, KMOD_LSHIFT)}, ext(15)},
        // Ctrl and Alt from the key-down; their text is dropped.
        {"ctrl letters", {down('a', KMOD_LCTRL), text("a"), down('z', KMOD_RCTRL)}, "\x01\x1a"},
        {"ctrl-shift letter", {down('c', KMOD_LCTRL | KMOD_LSHIFT)}, "\x03"},
        {"ctrl-[", {down('[', KMOD_LCTRL)}, "\x1b"},
        {"ctrl-2", {down('2', KMOD_LCTRL)}, ext(3)},
        {"ctrl-space", {down(' ', KMOD_LCTRL)}, " "},
        {"alt letter", {down('x', KMOD_LALT), text("x")}, ext(45)},
        {"alt digit", {down('1', KMOD_RALT), text("1")}, ext(120)},
        {"ctrl-alt letter", {down('q', KMOD_LALT | KMOD_LCTRL)}, ext(16)},
        {"alt without a pc code", {down(' ', KMOD_LALT), text(" ")}, " "},
        {"altgr chooses characters", {down('q', KMOD_RALT | KMOD_MODE), text("@")}, "@"},
        {"alt-enter", {down(SDLK_RETURN, KMOD_LALT)}, ext(28)},
        // Keys without a character.
        {"arrows",
         {down(SDLK_UP), down(SDLK_DOWN), down(SDLK_LEFT), down(SDLK_RIGHT)},
         ext(72) + ext(80) + ext(75) + ext(77)},
        {"editing",
         {down(SDLK_HOME), down(SDLK_END), down(SDLK_PAGEUP), down(SDLK_PAGEDOWN),
          down(SDLK_INSERT), down(SDLK_DELETE)},
         ext(71) + ext(79) + ext(73) + ext(81) + ext(82) + ext(83)},
        {"function keys",
         {down(SDLK_F1), down(SDLK_F10), down(SDLK_F11), down(SDLK_F12)},
         ext(59) + ext(68) + ext(133) + ext(134)},
        {"with modifiers",
         {down(SDLK_F1, KMOD_LSHIFT), down(SDLK_F6, KMOD_LCTRL), down(SDLK_F9, KMOD_LALT),
          down(SDLK_LEFT, KMOD_LCTRL), down(SDLK_RIGHT, KMOD_LALT), down(SDLK_UP, KMOD_RCTRL)},
         ext(84) + ext(99) + ext(112) + ext(115) + ext(157) + ext(141)},
        // The keypad: digits with Num Lock on, navigation with it off.
        {"keypad digit", {down(SDLK_KP_8, num), text("8")}, "8"},
        {"keypad navigation",
         {down(SDLK_KP_8), down(SDLK_KP_3), down(SDLK_KP_5), down(SDLK_KP_0), down(SDLK_KP_PERIOD)},
         ext(72) + ext(81) + ext(76) + ext(82) + ext(83)},
        {"keypad navigation drops text", {down(SDLK_KP_4), text("4")}, ext(75)},
        {"text after a key without one", {down(SDLK_F5), text("a")}, ext(63) + "a"},
        {"keypad operators",
         {down(SDLK_KP_PLUS), text("+"), down(SDLK_KP_MINUS, num), text("-"),
          down(SDLK_KP_MULTIPLY), text("*"), down(SDLK_KP_DIVIDE, num), text("/")},
         "+-*/"},
    };
    // Each row gets a fresh translator inside translate(), so no row depends on the one before it.
    for (const Case& c : cases)
        EXPECT_EQ(translate(c.events), c.bytes) << c.name;
}

TEST(WindowKeys, ALongTextGivesAsManyKeysAsTheListHolds) {
    // Typed in one text event (an input method's word): the first eight
    // characters, and nothing written past the list.
    struct {
        WindowKey keys[window_text_keys_max];
        // Lies right behind the list, so a ninth key written there would replace these values, for
        // instance with count 1 and 'i'.
        WindowKey guard{5, {7, 7}};
    } list;
    KeyTranslator translator;
    // Must hold before the loop below, which reads every entry of the list.
    ASSERT_EQ(window_text(translator, "abcdefghijkl", list.keys), window_text_keys_max);
    for (std::size_t i = 0; i < window_text_keys_max; ++i) {
        EXPECT_EQ(list.keys[i].count, 1u);
        EXPECT_EQ(list.keys[i].bytes[0], 'a' + i);
    }
    EXPECT_EQ(list.guard.count, 5u);
    EXPECT_EQ(list.guard.bytes[0], 7);
}

TEST(WindowKeys, DragGivesAStepPerFewPixelsAndKeepsTheRest) {
    // One state serves all the moves below, so each expectation depends on the pixels left by the
    // moves before it.
    DragState drag;
    // 3 + 3 + 3 pixels to the right: one step, 1 pixel kept.
    EXPECT_EQ(drag_move(drag, 3, 0).x, 0);
    EXPECT_EQ(drag_move(drag, 3, 0).x, 0);
    EXPECT_EQ(drag_move(drag, 3, 0).x, 1);
    // 9 pixels less one step of 8.
    EXPECT_EQ(drag.rest_x, 1);
    // Back to the left and down at once.
    DragSteps steps = drag_move(drag, -25, 17);
    // The kept 1 joins in: 1 - 25 = -24, exactly three steps left with nothing over.
    EXPECT_EQ(steps.x, -3);
    // 17 is two steps of 8 with 1 over, kept apart from the horizontal rest.
    EXPECT_EQ(steps.y, 2);
    EXPECT_EQ(drag.rest_x, 0);
    // This 1 counts in the next move: 1 - 72 = -71, which gives -8 steps when cut towards zero;
    // rounding down would give -9.
    EXPECT_EQ(drag.rest_y, 1);
    // Upwards.
    EXPECT_EQ(drag_move(drag, 0, -9 * drag_step).y, -8);
}

TEST(WindowKeys, WheelGivesWholeNotches) {
    WheelState wheel;
    EXPECT_EQ(wheel_move(wheel, 1), 1);
    EXPECT_EQ(wheel_move(wheel, -2), -2);
    // Half a notch gives no step but stays in the wheel state.
    EXPECT_EQ(wheel_move(wheel, 0.5f), 0);  // a smooth-scrolling device
    // 0.5 + 0.75 = 1.25: one whole notch comes out. Without the kept half, 0.75 alone would give
    // none.
    EXPECT_EQ(wheel_move(wheel, 0.75f), 1);
}

}  // namespace
}  // namespace vt
