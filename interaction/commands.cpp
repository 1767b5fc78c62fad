// The camera and view commands.
#include "interaction/commands.h"

#include <cfloat>
#include <cmath>

#include "display/layout.h"
#include "display/pane_draw.h"
#include "display/redraw.h"
#include "display/view_flags.h"
#include "geometry/pane.h"
#include "geometry/view.h"
#include "interaction/camera_file.h"
#include "interaction/keymap.h"
#include "interaction/models.h"
#include "model/ordering.h"

namespace vt {

namespace {

// Carries out the command of the current pass on the shared camera and view flags. execute_command
// shows the banner first, hands the output, help and model commands to their own functions, and
// offers the rest to view_command and then camera_command, each of which answers false for a
// command it does not know. Turns, rolls and orbits set one rotation with rotation_set, apply it
// to directions or points, and normalise the directions again so that rounding does not build up
// over many key presses. A result that camera_usable refuses is replaced by the copies taken
// beforehand.
ExecutorState state;

// The line of sight: d = target - location, its length and direction.
struct Sight {
    Vec3 d;
    float dist;
    Vec3 n;
};

// Returned by value, so dist and n still describe the old line of sight while the caller changes
// the camera. If location and target coincide, dist is 0 and n is not a number; execute_command
// undoes a command that leaves such a camera.
Sight sight() {
    const Camera& cam = camera();
    Sight s;
    s.d = Vec3{cam.target.x - cam.location.x, cam.target.y - cam.location.y,
               cam.target.z - cam.location.z};
    s.dist = std::sqrt(s.d.y * s.d.y + s.d.x * s.d.x + s.d.z * s.d.z);
    s.n = Vec3{s.d.x / s.dist, s.d.y / s.dist, s.d.z / s.dist};
    return s;
}

// A vector of no length gives components that are not numbers. lock_up tests the length first; the
// other callers leave it to camera_usable to catch the result.
Vec3 normalise(const Vec3& v) {
    const float inverse = 1 / std::sqrt(v.y * v.y + v.x * v.x + v.z * v.z);
    return Vec3{v.x * inverse, v.y * inverse, v.z * inverse};
}

// The order of the arguments sets the sign: line of sight (0, 1, 0) crossed with up (0, 0, 1)
// gives (1, 0, 0), the right-hand side, and swapped it gives the left.
Vec3 cross(const Vec3& a, const Vec3& b) {
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

void shift(Vec3& point, float s, const Vec3& v) {
    point.x += s * v.x;
    point.y += s * v.y;
    point.z += s * v.z;
}

// location and target together, so the distance between them stays.
void move_camera(float s, const Vec3& v) {
    Camera& cam = camera();
    shift(cam.location, s, v);
    shift(cam.target, s, v);
}

// Puts the target at the old distance along n, which must have unit length or the distance would
// change. From location (1, 0, 0) with dist 5 and n (0, 1, 0) the target becomes (1, 5, 0).
void aim(const Sight& s, const Vec3& n) {
    Camera& cam = camera();
    cam.target = Vec3{cam.location.x + s.dist * n.x, cam.location.y + s.dist * n.y,
                      cam.location.z + s.dist * n.z};
}

// The axis is at right angles to both the line of sight and up, so both have to take the same
// rotation to stay perpendicular to each other.
void turn_vertical(float angle) {
    Camera& cam = camera();
    const Sight s = sight();
    state.right_vector = normalise(cross(s.n, cam.up));
    rotation_set(angle, state.right_vector);
    Vec3 n = s.n;
    rotation_apply(n);
    rotation_apply(cam.up);
    n = normalise(n);
    cam.up = normalise(cam.up);
    aim(s, n);
}

// Up is the axis here and the turn leaves it unchanged, so only the line of sight is rotated.
void turn_sideways(float angle) {
    Camera& cam = camera();
    const Sight s = sight();
    rotation_set(angle, cam.up);
    Vec3 n = s.n;
    rotation_apply(n);
    n = normalise(n);
    aim(s, n);
}

void roll(float angle) {
    Camera& cam = camera();
    rotation_set(angle, sight().n);
    rotation_apply(cam.up);
    cam.up = normalise(cam.up);
}

void orbit_vertical(float angle) {
    Camera& cam = camera();
    camera_right(state.right_vector);
    rotation_set(angle, state.right_vector);
    // Location and target are points and turn about the centre; up is a direction and takes the
    // bare rotation. All three must turn by the same angle, or the view would tilt against its own
    // line of sight.
    orbit_about_center(cam.location);
    orbit_about_center(cam.target);
    rotation_apply(cam.up);
    cam.up = normalise(cam.up);
}

void orbit_sideways(float angle) {
    Camera& cam = camera();
    // Under the lock the axis is the world's vertical, which up may lean away from, so up has to
    // turn as well. Without the lock up is itself the axis and stays as it is.
    if (view_flags().z_lock) {
        rotation_set(angle, Vec3{0, 0, 1});
        rotation_apply(cam.up);
        cam.up = normalise(cam.up);
    } else {
        rotation_set(angle, cam.up);
    }
    orbit_about_center(cam.location);
    orbit_about_center(cam.target);
}

// The world's vertical made perpendicular to the line of sight; the old up
// stays while the line of sight is vertical and there is none.
void lock_up() {
    Camera& cam = camera();
    const Vec3 n = sight().n;
    // Takes (0, 0, 500) and removes its part along n. For n (0.6, 0, 0.8), t is -400 and v is
    // (-240, 0, 180), of length 300, so up becomes (-0.8, 0, 0.6).
    const float t = (-500.0f * n.z) / (n.y * n.y + n.x * n.x + n.z * n.z);
    const Vec3 v{t * n.x, t * n.y, t * n.z + 500.0f};
    const float length = v.y * v.y + v.x * v.x + v.z * v.z;
    if (length > 0 && std::isfinite(length)) cam.up = normalise(v);
}

bool finite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// FLT_MIN is the smallest normal float, so zero, negative and denormal values fail along with
// infinities and not-a-number.
bool usable_size(float value) {
    return std::isfinite(value) && value >= FLT_MIN;
}

// A camera every later command and the picture can work with.
bool camera_usable(const Camera& cam) {
    if (!finite(cam.location) || !finite(cam.target) || !finite(cam.up)) return false;
    if (!usable_size(cam.scale) || !usable_size(cam.moveStep) || !usable_size(cam.turnStep))
        return false;
    const Vec3 d{cam.target.x - cam.location.x, cam.target.y - cam.location.y,
                 cam.target.z - cam.location.z};
    // The squares can overflow although each coordinate is finite: a difference of 1e20 squares to
    // 1e40, beyond the range of a float, and the camera is refused.
    const float sight_length = d.y * d.y + d.x * d.x + d.z * d.z;
    const float up_length = cam.up.y * cam.up.y + cam.up.x * cam.up.x + cam.up.z * cam.up.z;
    return usable_size(sight_length) && usable_size(up_length);
}

void main_view_again() {
    pane_store(0);
    erase_side_markers();
    pane_select(0);
    pane_viewport(0, 1);
}

// The view commands; false for a command that is not one of them.
bool view_command(Command command) {
    ViewFlags& flags = view_flags();
    PaneState& panes = pane_state();
    Camera& cam = camera();
    switch (command) {
        case cmd_reset:
        case cmd_next_view:
            // The hidden side markers come back, so the next update erases them.
            if (flags.draw_extra == 0) main_view_again();
            panes.main_view_mode = command == cmd_reset
                                       ? 0
                                       : static_cast<std::int16_t>((panes.main_view_mode + 1) % 4);
            pane_setup(0);
            break;
        case cmd_scramble:
            scramble_polygons();
            flags.sorted_order = 0;
            break;
        case cmd_sort:
            sort_polygons();
            // Counted as the Scramble banner: an Ins before the sorted
            // picture is complete keeps "Sorting ..." on show.
            command_state().last_banner = cmd_scramble;
            flags.sorted_order = 1;
            break;
        case cmd_z_lock:
            flags.z_lock = !flags.z_lock;
            // Only switching the lock on straightens up; switching it off leaves up where it is.
            if (flags.z_lock) lock_up();
            break;
        case cmd_draw_points:
            flags.draw_points = !flags.draw_points;
            break;
        case cmd_shade:
            flags.shade = !flags.shade;
            break;
        case cmd_draw_extra:
            // Called before the flag flips, whichever way it goes.
            main_view_again();
            flags.draw_extra = !flags.draw_extra;
            break;
        case cmd_zoom_in:
            // Scale and turnStep change by inverse factors, so their product stays the same but
            // for rounding: scale 100 with step 11 becomes 110 with 10.
            cam.scale = cam.scale * 1.1f;
            cam.turnStep = cam.turnStep / 1.1f;
            break;
        case cmd_zoom_out:
            cam.scale = cam.scale / 1.1f;
            cam.turnStep = cam.turnStep * 1.1f;
            break;
        case cmd_step_up:
            cam.moveStep = cam.moveStep * 1.5f;
            break;
        case cmd_step_down:
            cam.moveStep = cam.moveStep / 1.5f;
            break;
        default:
            return false;
    }
    return true;
}

// The camera commands; false for a command that is not one of them.
bool camera_command(Command command) {
    Camera& cam = camera();
    switch (command) {
        case cmd_move_forward:
        case cmd_move_back: {
            // d is not normalised, so the move is a share of the distance to the target: at
            // distance 10 with moveStep 0.05 it is 1 unit. The target moves along, so repeated
            // moves keep the same length.
            const float s = (command == cmd_move_forward ? 2.0f : -2.0f) * cam.moveStep;
            move_camera(s, sight().d);
            break;
        }
        case cmd_move_up:
        case cmd_move_down: {
            const Sight v = sight();
            // up has unit length, so the distance is multiplied in here to make the move scale
            // with it as the forward move does, at half the size.
            const float s = command == cmd_move_up ? v.dist * cam.moveStep : -cam.moveStep * v.dist;
            move_camera(s, cam.up);
            break;
        }
        case cmd_move_left:
        case cmd_move_right: {
            const Sight v = sight();
            const float s =
                command == cmd_move_right ? cam.moveStep * v.dist : -cam.moveStep * v.dist;
            state.right_vector = normalise(cross(v.n, cam.up));
            move_camera(s, state.right_vector);
            break;
        }
        case cmd_turn_up:
            turn_vertical(cam.turnStep);
            break;
        case cmd_turn_down:
            turn_vertical(-cam.turnStep);
            break;
        case cmd_turn_left:
            turn_sideways(cam.turnStep);
            break;
        case cmd_turn_right:
            turn_sideways(-cam.turnStep);
            break;
        case cmd_roll_cw:
            roll(cam.rotateStep);
            break;
        case cmd_roll_ccw:
            roll(-cam.rotateStep);
            break;
        case cmd_model_up:
            orbit_vertical(cam.rotateStep);
            break;
        case cmd_model_down:
            orbit_vertical(-cam.rotateStep);
            break;
        case cmd_model_left:
            orbit_sideways(cam.rotateStep);
            break;
        case cmd_model_right:
            orbit_sideways(-cam.rotateStep);
            break;
        default:
            return false;
    }
    return true;
}

}  // namespace

ExecutorState& executor_state() {
    return state;
}

void commands_reset() {
    state = ExecutorState{};
}

void execute_command() {
    // Must come before the command is carried out: a toggle's banner is chosen from its flag while
    // that still holds the old value.
    show_banner();
    const Command command = command_state().current_command;
    ViewFlags& flags = view_flags();
    switch (command) {
        case cmd_write_info:
            output_write_info();
            return;
        case cmd_write_snapshot:
            output_write_snapshot();
            return;
        case cmd_write_scene:
            output_write_scene();
            return;
        case cmd_help:
            output_help();
            return;
        // The camera read back and the model files.
        case cmd_read_camera:
            output_read_camera();
            return;
        case cmd_reload:
            models_reload();
            return;
        case cmd_previous_model:
            models_step(-1);
            return;
        case cmd_next_model:
            models_step(+1);
            return;
        case cmd_open_dropped:
            models_open_dropped(command_state().dropped_path);
            return;
        case cmd_roll_cw:
        case cmd_roll_ccw:
            // Under the z lock the up vector stays on the vertical: nothing at all.
            if (flags.z_lock) {
                // The banner left the viewport on the message strip; the slices
                // still to come belong to the main pane.
                pane_viewport(0, 0);
                return;
            }
            break;
        default:
            break;
    }
    // Copies, not references, since the commands below write straight into the camera and into
    // right_vector.
    const Camera before = camera();
    const ExecutorState kept = state;
    // cmd_none and cmd_quit end here, known to neither function, and leave the redraw stage alone,
    // so a picture being built goes on.
    if (!view_command(command) && !camera_command(command)) return;
    if (!camera_usable(camera())) {
        // Only the camera and right_vector are put back. Flags, view mode and polygon order keep
        // what the command did to them, and the redraw below still starts over.
        camera() = before;
        state = kept;
    }
    flags.redraw_stage = 0;
}

}  // namespace vt
