// The SDL2 window that shows the frame and delivers keys.
#include "platform/real/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/key_decoder.h"
#include "platform/real/keyboard.h"
#include "platform/real/system.h"
#include "platform/real/window_keys.h"

namespace vt {

namespace {

struct Window {
    bool video_ready = false;   // SDL's video subsystem is up
    bool video_failed = false;  // it could not be started: not tried again
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int texture_width = 0;
    int texture_height = 0;
    bool texture_filled = false;       // the texture holds a frame
    std::uint32_t texture_serial = 0;  // of that frame
    bool exposed = false;              // to be shown again whatever the serial
    bool close_pending = false;        // closed while the keyboard was full
    bool dragging = false;             // the left button is held in the window
    bool moving = false;               // the right button is held in the window
    // Full screen made by moving and sizing the window ourselves, where no
    // window manager would act on SDL's request; and the window's place and
    // size to go back to.
    bool full_by_hand = false;
    SDL_Rect windowed{};
    // On X11: the display's connection, so that a look at the window costs a
    // poll of its descriptor unless events are there.
    Display* display = nullptr;
    int descriptor = -1;
    // The X server went away: neither SDL nor Xlib may touch the window again.
    bool display_lost = false;
    XIOErrorHandler previous_io_handler = nullptr;
    std::string lost_message;  // what the program's error routine says then
    bool must_pump = true;     // Xlib may have read events: SDL looks for them
    KeyTranslator translator;
    DragState drag;
    DragState move;  // of the right button
    WheelState wheel;
    std::deque<std::string> dropped;  // files dropped on the window, not yet taken
};

Window state;

// SDL's video drivers for desktops, in SDL's own order of preference, and
// the variable that gives each its display.
constexpr const char* desktop_drivers[] = {"x11", "wayland"};

const char* driver_address(const char* driver) {
    return std::strcmp(driver, "x11") == 0 ? "DISPLAY" : "WAYLAND_DISPLAY";
}

// SDL's messages would go to the console; the program's console is its own.
void silent_log(void*, int, SDL_LogPriority, const char*) {}

bool start_video() {
    if (state.video_ready) return true;
    if (state.video_failed) return false;
    SDL_LogSetOutputFunction(silent_log, nullptr);
    // Ctrl-C and the other signals stay with the terminal's handlers.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Closing the window is a key for the program, not the end of SDL.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // A viewer left open does not keep the screen saver away.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // A 16-colour picture of at most 1024x768 is shown fastest without a GPU
    // context: the software renderer blits it into the window's own surface,
    // while a software OpenGL (as under Xvfb or a remote display) costs many
    // milliseconds a present and a slow start. The environment may still ask
    // for another renderer.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    if (chosen != nullptr && *chosen != 0) {
        // The user's (or a test's) choice of driver.
        state.video_ready = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    } else {
        // A window needs a desktop: SDL's other drivers would take over the
        // console's screen or draw nowhere. On a console, over ssh and
        // without a display the terminal shows the picture instead.
        for (const char* driver : desktop_drivers) {
            const char* address = std::getenv(driver_address(driver));
            if (address == nullptr || *address == 0) continue;
            SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
                state.video_ready = true;
                break;
            }
        }
    }
    state.video_failed = !state.video_ready;
    return state.video_ready;
}

void stop_video() {
    // Every call would meet the dead connection again; the process ends.
    if (state.display_lost) return;
    if (state.display != nullptr) XSetIOErrorHandler(state.previous_io_handler);
    if (state.texture != nullptr) SDL_DestroyTexture(state.texture);
    if (state.renderer != nullptr) SDL_DestroyRenderer(state.renderer);
    if (state.window != nullptr) SDL_DestroyWindow(state.window);
    state.texture = nullptr;
    state.renderer = nullptr;
    state.window = nullptr;
    state.texture_width = 0;
    state.texture_height = 0;
    state.texture_filled = false;
    state.display = nullptr;
    state.descriptor = -1;
    state.must_pump = true;
    if (state.video_ready) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    state.video_ready = false;
}

// The title as UTF-8: bytes that are not UTF-8 become '?'.
std::string utf8_title(const char* title) {
    std::string text;
    const unsigned char* at = reinterpret_cast<const unsigned char*>(title);
    while (*at != 0) {
        const std::size_t size = utf8_length(*at);
        std::size_t valid = size;
        for (std::size_t i = 1; i < size; ++i) {
            if ((at[i] & 0xC0) != 0x80) {
                valid = 0;
                break;
            }
        }
        if (valid == 0) {
            text.push_back('?');
            ++at;
            continue;
        }
        text.append(reinterpret_cast<const char*>(at), valid);
        at += valid;
    }
    return text;
}

// The largest whole scale at which the frame fits the display's usable area.
int display_scale(int width, int height) {
    SDL_Rect usable;
    int display = state.window != nullptr ? SDL_GetWindowDisplayIndex(state.window) : 0;
    if (SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &usable) != 0) return 1;
    return std::max(1, std::min(usable.w / width, usable.h / height));
}

bool make_texture(int width, int height) {
    if (state.texture != nullptr && state.texture_width == width &&
        state.texture_height == height) {
        return true;
    }
    if (state.texture != nullptr) SDL_DestroyTexture(state.texture);
    state.texture = SDL_CreateTexture(state.renderer, SDL_PIXELFORMAT_ARGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, width, height);
    state.texture_filled = false;
    if (state.texture == nullptr) {
        state.texture_width = 0;
        state.texture_height = 0;
        return false;
    }
    state.texture_width = width;
    state.texture_height = height;
    return true;
}

// Colour numbers through the palette into the texture.
void fill_texture(const VideoFrame& frame) {
    std::uint32_t colors[256];
    for (int i = 0; i < 256; ++i)
        colors[i] = video_argb(frame.palette[i]);
    void* target = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(state.texture, nullptr, &target, &pitch) != 0) return;
    for (int y = 0; y < frame.height; ++y) {
        std::uint32_t* row = reinterpret_cast<std::uint32_t*>(
            static_cast<char*>(target) + static_cast<std::ptrdiff_t>(y) * pitch);
        const std::uint8_t* pixels = frame.pixels + static_cast<std::size_t>(y) * frame.width;
        for (int x = 0; x < frame.width; ++x)
            row[x] = colors[pixels[x]];
    }
    SDL_UnlockTexture(state.texture);
    state.texture_filled = true;
    state.texture_serial = frame.serial;
}

// Where the picture goes in the window: the largest whole scale that fits,
// centred; shrunk to fit when even the frame's own size does not.
SDL_Rect picture_place(int width, int height) {
    int out_width = 0;
    int out_height = 0;
    SDL_GetRendererOutputSize(state.renderer, &out_width, &out_height);
    int scale = std::min(out_width / width, out_height / height);
    SDL_Rect place;
    if (scale >= 1) {
        place.w = width * scale;
        place.h = height * scale;
    } else if (static_cast<long>(out_width) * height <= static_cast<long>(out_height) * width) {
        place.w = out_width;
        place.h = std::max(1, static_cast<int>(static_cast<long>(height) * out_width / width));
    } else {
        place.h = out_height;
        place.w = std::max(1, static_cast<int>(static_cast<long>(width) * out_height / height));
    }
    place.x = (out_width - place.w) / 2;
    place.y = (out_height - place.h) / 2;
    return place;
}

void put_extended(std::uint8_t code, int times) {
    const unsigned char bytes[2] = {0, code};
    for (int i = 0; i < times; ++i)
        keyboard_put_key(bytes, 2);
}

void put_key(const WindowKey& key) {
    if (key.count > 0) keyboard_put_key(key.bytes, key.count);
}

void put_character(unsigned char byte, int times) {
    for (int i = 0; i < times; ++i)
        keyboard_put_key(&byte, 1);
}

void put_close() {
    const unsigned char esc = 27;
    state.close_pending = !keyboard_put_key(&esc, 1);
}

// Whether a window manager runs on the X server: one that follows the
// desktop conventions announces itself on the root window. Elsewhere (a
// Wayland compositor) there always is one.
bool window_manager_present() {
    if (state.display == nullptr) return true;
    Atom check = XInternAtom(state.display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    bool present =
        XGetWindowProperty(state.display, DefaultRootWindow(state.display), check, 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &left, &data) == Success &&
        type == XA_WINDOW && count == 1;
    if (data != nullptr) XFree(data);
    return present;
}

// SDL asks the window manager for full screen and takes the window to be
// the display's size at once. With no manager to act on it, the window
// keeps its size while SDL draws for the whole display (the picture cut
// off and out of place), and asking back changes nothing on the server.
// There the window is moved over the display and sized to it instead, and
// put back where it was.
void toggle_full_screen() {
    bool full = (SDL_GetWindowFlags(state.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    if (state.full_by_hand) {
        SDL_SetWindowSize(state.window, state.windowed.w, state.windowed.h);
        SDL_SetWindowPosition(state.window, state.windowed.x, state.windowed.y);
        state.full_by_hand = false;
    } else if (full || window_manager_present()) {
        SDL_SetWindowFullscreen(state.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        SDL_Rect bounds;
        int display = SDL_GetWindowDisplayIndex(state.window);
        if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &bounds) == 0) {
            SDL_GetWindowPosition(state.window, &state.windowed.x, &state.windowed.y);
            SDL_GetWindowSize(state.window, &state.windowed.w, &state.windowed.h);
            SDL_SetWindowPosition(state.window, bounds.x, bounds.y);
            SDL_SetWindowSize(state.window, bounds.w, bounds.h);
            state.full_by_hand = true;
        }
    }
    state.exposed = true;
    state.must_pump = true;
}

// The X server gone (killed, or the connection cut): Xlib would print its
// own message and end the process with code 1. The program's error routine
// ends it instead, terminal restored; the window is left alone from here on.
int on_display_lost(Display*) {
    if (state.display_lost) std::_Exit(255);
    state.display_lost = true;
    state.window = nullptr;
    state.renderer = nullptr;
    state.texture = nullptr;
    state.display = nullptr;
    state.descriptor = -1;
    sys_fail(state.lost_message.c_str());
}

// The X11 connection of the window, when SDL runs on X11.
void find_display() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(state.window, &info) && info.subsystem == SDL_SYSWM_X11) {
        state.display = info.info.x11.display;
        state.descriptor = XConnectionNumber(state.display);
        state.lost_message = std::string("Lost the connection to the display (") +
                             XDisplayString(state.display) + ")";
        state.previous_io_handler = XSetIOErrorHandler(on_display_lost);
    }
}

// Whether the window system may have events for SDL: always, unless on X11
// Xlib holds none and its connection has nothing to read.
bool events_may_wait() {
    if (state.descriptor < 0 || state.must_pump) return true;
    if (XEventsQueued(state.display, QueuedAlready) > 0) return true;
    pollfd entry{state.descriptor, POLLIN, 0};
    return poll(&entry, 1, 0) > 0;
}

void take_event(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN: {
            WindowKey key =
                window_key_down(state.translator, event.key.keysym.sym, event.key.keysym.mod);
            if (key.count == 2 && key.bytes[0] == 0 && key_is_f11(key.bytes[1])) {
                if (event.key.repeat == 0) toggle_full_screen();
                return;
            }
            put_key(key);
            return;
        }
        case SDL_TEXTINPUT: {
            WindowKey keys[window_text_keys_max];
            std::size_t count = window_text(state.translator, event.text.text, keys);
            for (std::size_t i = 0; i < count; ++i)
                put_key(keys[i]);
            return;
        }
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button == SDL_BUTTON_LEFT) {
                state.dragging = true;
                state.drag = DragState{};
            } else if (event.button.button == SDL_BUTTON_RIGHT) {
                state.moving = true;
                state.move = DragState{};
            }
            return;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button == SDL_BUTTON_LEFT) state.dragging = false;
            if (event.button.button == SDL_BUTTON_RIGHT) state.moving = false;
            return;
        case SDL_MOUSEMOTION: {
            if (state.dragging && (event.motion.state & SDL_BUTTON_LMASK)) {
                DragSteps steps = drag_move(state.drag, event.motion.xrel, event.motion.yrel);
                put_extended(key_extended_code(steps.x > 0 ? key_right : key_left, 0),
                             std::abs(steps.x));
                put_extended(key_extended_code(steps.y > 0 ? key_down : key_up, 0),
                             std::abs(steps.y));
            }
            if (state.moving && (event.motion.state & SDL_BUTTON_RMASK)) {
                DragSteps steps = drag_move(state.move, event.motion.xrel, event.motion.yrel);
                put_character(steps.x > 0 ? move_key_right : move_key_left, std::abs(steps.x));
                put_character(steps.y > 0 ? move_key_down : move_key_up, std::abs(steps.y));
            }
            return;
        }
        case SDL_DROPFILE:
            if (event.drop.file != nullptr) {
                state.dropped.emplace_back(event.drop.file);
                SDL_free(event.drop.file);
            }
            return;
        case SDL_MOUSEWHEEL: {
            float away = event.wheel.preciseY;
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) away = -away;
            int notches = wheel_move(state.wheel, away);
            put_extended(key_extended_code(notches > 0 ? key_page_up : key_page_down, 0),
                         std::abs(notches));
            return;
        }
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_RESIZED:
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED:
                    state.exposed = true;
                    return;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    state.dragging = false;
                    state.moving = false;
                    return;
                case SDL_WINDOWEVENT_CLOSE:
                    put_close();
                    return;
                default:
                    return;
            }
        case SDL_QUIT:  // the session ends
            put_close();
            return;
        default:
            return;
    }
}

// Takes the events already in SDL's queue, while the keyboard has room.
void take_queued() {
    if (state.close_pending) put_close();
    SDL_Event event;
    while (!keyboard_full() &&
           SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        take_event(event);
    }
}

}  // namespace

bool window_open(const VideoFrame& frame, const char* title) {
    if (frame.width <= 0 || frame.height <= 0 || state.display_lost) return false;
    if (!start_video()) return false;
    if (state.window == nullptr) {
        int scale = display_scale(frame.width, frame.height);
        state.window = SDL_CreateWindow(utf8_title(title).c_str(), SDL_WINDOWPOS_UNDEFINED,
                                        SDL_WINDOWPOS_UNDEFINED, frame.width * scale,
                                        frame.height * scale, SDL_WINDOW_RESIZABLE);
        if (state.window != nullptr) {
            state.renderer = SDL_CreateRenderer(state.window, -1, 0);
            if (state.renderer == nullptr) {
                state.renderer = SDL_CreateRenderer(state.window, -1, SDL_RENDERER_SOFTWARE);
            }
        }
        if (state.window == nullptr || state.renderer == nullptr) {
            stop_video();
            state.video_failed = true;
            return false;
        }
        SDL_StartTextInput();
        find_display();
    } else if (frame.width != state.texture_width || frame.height != state.texture_height) {
        int scale = display_scale(frame.width, frame.height);
        if (state.full_by_hand) {
            // The new size is the one to go back to.
            state.windowed.w = frame.width * scale;
            state.windowed.h = frame.height * scale;
        } else if (!(SDL_GetWindowFlags(state.window) & SDL_WINDOW_FULLSCREEN_DESKTOP)) {
            SDL_SetWindowSize(state.window, frame.width * scale, frame.height * scale);
        }
    }
    if (!make_texture(frame.width, frame.height)) {
        stop_video();
        return false;
    }
    window_show(frame);
    state.must_pump = true;
    return true;
}

void window_close() {
    stop_video();
    state.full_by_hand = false;
    state.dragging = false;
    state.moving = false;
    state.close_pending = false;
    state.exposed = false;
    state.translator = KeyTranslator{};
}

bool window_is_open() {
    return state.window != nullptr;
}

void window_set_title(const char* title) {
    if (state.window == nullptr) return;
    SDL_SetWindowTitle(state.window, utf8_title(title).c_str());
    state.must_pump = true;
}

void window_show(const VideoFrame& frame) {
    if (state.window == nullptr || frame.pixels == nullptr) return;
    if (!make_texture(frame.width, frame.height)) return;
    if (!state.texture_filled || state.texture_serial != frame.serial) fill_texture(frame);
    SDL_SetRenderDrawColor(state.renderer, 0, 0, 0, 255);
    SDL_RenderClear(state.renderer);
    SDL_Rect place = picture_place(frame.width, frame.height);
    SDL_RenderCopy(state.renderer, state.texture, nullptr, &place);
    SDL_RenderPresent(state.renderer);
    state.exposed = false;
    state.must_pump = true;
}

bool window_exposed() {
    return state.exposed;
}

void window_pump() {
    if (state.window == nullptr) return;
    if (events_may_wait()) {
        // One look at the window system; every event it had is then in the queue.
        SDL_PumpEvents();
        state.must_pump = false;
    }
    take_queued();
}

int window_wait_descriptor() {
    if (state.window == nullptr || state.descriptor < 0) return -1;
    return state.descriptor;
}

bool window_events_ready() {
    if (state.window == nullptr) return false;
    if (state.close_pending || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return true;
    return state.descriptor >= 0 &&
           (state.must_pump || XEventsQueued(state.display, QueuedAlready) > 0);
}

void window_wait(int milliseconds) {
    if (state.window == nullptr || keyboard_full()) return;
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, milliseconds)) {
        take_event(event);
        take_queued();
    }
}

void window_reset() {
    window_close();
    state = Window{};
}

bool window_take_dropped(std::string& path) {
    if (state.dropped.empty()) return false;
    path = std::move(state.dropped.front());
    state.dropped.pop_front();
    return true;
}

bool window_read_shown(std::vector<std::uint32_t>& pixels, int& width, int& height) {
    if (state.renderer == nullptr) return false;
    if (SDL_GetRendererOutputSize(state.renderer, &width, &height) != 0) return false;
    pixels.assign(static_cast<std::size_t>(width) * height, 0);
    return SDL_RenderReadPixels(state.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                                width * 4) == 0;
}

}  // namespace vt
