/*
 * Turns numbered remote-control actions into messages for the drone behaviour. Button actions go
 * through one switch to helpers that read the drone's reported state, choose a message and send it
 * through post, the single way out. Axis actions send nothing themselves: they update the piloting
 * record in the context, while actions_send_pcmd packs the values it is given into a message. Gear
 * changes depend on the reported flight mode and gear, light effects on the light_state kept in
 * the context.
 */
#include "actions.h"

#include <stdlib.h>

#include <bit>

#include "iddy/iddy.h"
#include "kutils/sys_prop.h"
#include "project.h"
#include "qlog/qlog.h"
#include "rc_driver_context.h"
#include "settings.h"

QLOG_COOKIE_DEFINE(actions);

namespace
{

enum { LOG_ERR = 3, LOG_WARNING = 4, LOG_INFO = 6, LOG_DEBUG = 7 };

#define ACTIONS_LOG(priority, ...) qlog_log((priority), &__qlog_cookie_actions, __VA_ARGS__)

// The payload must match the id: none for take-off, landing, picture and animations stop; one
// int32 for flip, flight mode, gear and animation start; one byte for auto take-off, two for
// headlights; a float for cap; six 32-bit words for pcmd.
enum {
    MSG_TAKEOFF = 7,
    MSG_AUTO_TAKEOFF = 8,
    MSG_LAND = 12,
    MSG_PCMD = 15,
    MSG_FLIP = 21,
    MSG_CAP = 22,
    MSG_FLIGHT_MODE = 29,
    MSG_GEAR = 30,
    MSG_PICTURE = 49,
    MSG_ANIMATION_START = 133,
    MSG_ANIMATIONS_STOP = 135,
    MSG_HEADLIGHTS = 136,
};

// The same numbering is compared with the drone's reported flight_mode and sent as the payload of
// MSG_FLIGHT_MODE, so both directions depend on these values.
enum { MODE_QUAD = 0, MODE_PLANE_FORWARD = 1, MODE_PLANE_BACKWARD = 2 };

constexpr int CONVERTIBLE_HARDWARE = 7;
constexpr int LIGHT_HARDWARE = 5;
constexpr uint32_t LIGHT_PRODUCT_CODE = 11;

// The single-precision value of pi/180.
constexpr double DEGREE = 0.01745329238474369;

void post(RC_DriverContext *c, int32_t id, const void *data = nullptr, int32_t size = 0)
{
    COMMANDS_Post_Message(c->behaviour, id, data, size);
}

void post_i32(RC_DriverContext *c, int32_t id, int32_t value)
{
    post(c, id, &value, sizeof value);
}

int32_t flying_state(const RC_DriverContext *c)
{
    return c->behaviour->drone.flying_state;
}

int32_t flight_mode(const RC_DriverContext *c)
{
    return c->behaviour->drone.flight_mode;
}

// 0 in quad mode, else the gear index plus one, negative in plane backward.
int signed_gear(const RC_DriverContext *c)
{
    const int32_t index = c->behaviour->drone.gear_box_state;
    if (index < 0 || index > 2)
        return 0;
    switch (flight_mode(c)) {
    case MODE_PLANE_FORWARD:
        return index + 1;
    case MODE_PLANE_BACKWARD:
        return -(index + 1);
    default:
        return 0;
    }
}

// Both the board and the product code must match; a project whose settings pointer is still null
// counts as having no lights.
bool lights_enabled(const RC_DriverContext *c)
{
    const SETTINGS_context_t *settings = c->behaviour->project->settings;
    return idy_get_hardware() == LIGHT_HARDWARE && settings != nullptr &&
           settings->product_code == LIGHT_PRODUCT_CODE;
}

void headlights(RC_DriverContext *c)
{
    const uint8_t both[2] = {100, 100};
    post(c, MSG_HEADLIGHTS, both, sizeof both);
}

void take_off_or_land(RC_DriverContext *c)
{
    // Read before the gearbox call, so the landing decision below rests on the mode at the moment
    // of the press. On convertible hardware a press in plane flight therefore only asks for quad
    // mode, and a later press made in quad mode lands.
    const int32_t mode = flight_mode(c);
    if (idy_get_hardware() == CONVERTIBLE_HARDWARE)
        actions_soarel_gearbox(0, c);
    const int32_t state = flying_state(c);
    if (state == 0 || state == 4)
        post(c, MSG_TAKEOFF);
    else if (mode == MODE_QUAD)
        post(c, MSG_LAND);
}

// Sends the opposite of the current property: "0" posts 1, any other first character posts 0. The
// property itself is not written here.
void toggle_auto_takeoff(RC_DriverContext *c)
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get("tamber.autotakeoff", value, "0");
    const uint8_t enable = value[0] == '0' ? 1 : 0;
    post(c, MSG_AUTO_TAKEOFF, &enable, sizeof enable);
}

// Each call moves one step round 0, 1, 2, 3 and back to 0: headlights, animation 1, animation 2,
// stop. The animation number is one less than the state that stands for it, as in
// actions_light_animation, which shares light_state.
void light_cycle(RC_DriverContext *c)
{
    if (!lights_enabled(c))
        return;
    switch (c->light_state) {
    case 0:
        c->light_state = 1;
        headlights(c);
        break;
    case 1:
        c->light_state = 2;
        post_i32(c, MSG_ANIMATION_START, 1);
        break;
    case 2:
        c->light_state = 3;
        post_i32(c, MSG_ANIMATION_START, 2);
        break;
    default:
        c->light_state = 0;
        post(c, MSG_ANIMATIONS_STOP);
        break;
    }
}

} // namespace

extern "C" {

void actions_button(int action, RC_DriverContext *c)
{
    ACTIONS_LOG(LOG_DEBUG, "ACTIONS BUTTON NUMBER %d", action);
    switch (action) {
    case 0:
        take_off_or_land(c);
        break;
    case 1:
        post(c, MSG_PICTURE);
        break;
    case 2:
        post_i32(c, MSG_FLIP, 3);
        break;
    case 3:
        post_i32(c, MSG_FLIP, 2);
        break;
    case 4:
        post_i32(c, MSG_FLIP, 0);
        break;
    case 5:
        post_i32(c, MSG_FLIP, 1);
        break;
    // These two are accepted and do nothing, unlike 6, which has no case and ends in the warning
    // below.
    case 7:
    case 20:
        break;
    case 8:
        toggle_auto_takeoff(c);
        break;
    case 9:
        actions_cap(c, 90);
        break;
    case 10:
        actions_cap(c, -90);
        break;
    case 11:
        actions_cap(c, 180);
        break;
    case 12:
        actions_cap(c, -180);
        break;
    case 13:
        actions_soarel_gearbox(1, c);
        break;
    case 14:
        actions_soarel_gearbox(-1, c);
        break;
    case 15:
        actions_soarel_animation(c, 14);
        break;
    case 16:
        actions_soarel_animation(c, 15);
        break;
    case 17:
        actions_soarel_animation(c, 16);
        break;
    case 18:
        actions_soarel_animation(c, 13);
        break;
    case 19:
        // Works as a toggle: from either plane mode step 0 returns to quad, and from quad step 1
        // enters plane forward in the lowest gear.
        actions_soarel_gearbox(flight_mode(c) != MODE_QUAD ? 0 : 1, c);
        break;
    case 21:
        actions_light_animation(c, 1);
        break;
    case 22:
        actions_light_animation(c, 2);
        break;
    case 23:
        actions_light_animation(c, 3);
        break;
    case 24:
        light_cycle(c);
        break;
    default:
        ACTIONS_LOG(LOG_WARNING, "Action Unknown");
        break;
    }
}

// Scales a raw value by 127, so 127 gives 1.0 and 64 about 0.504; nothing is clamped, and -128
// gives slightly less than -1. An unknown action leaves the four values as they were.
void actions_axis(int action, int value, RC_DriverContext *c)
{
    ACTIONS_LOG(LOG_DEBUG, "ACTIONS AXIS NUMBER %d", action);
    const double v = value;
    switch (action) {
    case 0:
        c->pcmd.roll = static_cast<float>(v / 127);
        break;
    case 1:
        // Pitch alone is negated. An input of 0 yields -0.0, which still compares equal to 0.0f in
        // the flag test below.
        c->pcmd.pitch = static_cast<float>(-v / 127);
        break;
    case 2:
        c->pcmd.yaw = static_cast<float>(v / 127);
        break;
    case 3:
        c->pcmd.gaz = static_cast<float>(v / 127);
        break;
    default:
        ACTIONS_LOG(LOG_ERR, "%s:%d Unknow axis action : %d", "actions_axis", __LINE__, action);
        break;
    }
    // Derived again on every call from the stored roll and pitch, so centring one of them keeps
    // the flag at 1 while the other is deflected. Yaw and gaz do not affect it.
    c->pcmd.flag = c->pcmd.roll == 0.0f && c->pcmd.pitch == 0.0f ? 0 : 1;
}

void actions_send_pcmd(uint32_t flag, float roll, float pitch, float yaw, float gaz,
                       RC_DriverContext *c)
{
    // The floats travel as their raw bit patterns, not converted to integers; the message is 24
    // bytes and its last word is always 0.
    const uint32_t words[6] = {flag,
                               std::bit_cast<uint32_t>(roll),
                               std::bit_cast<uint32_t>(pitch),
                               std::bit_cast<uint32_t>(yaw),
                               std::bit_cast<uint32_t>(gaz),
                               0};
    post(c, MSG_PCMD, words, sizeof words);
}

// Works on one signed scale from -3 (backward, top gear) through 0 (quad) to 3 (forward, top
// gear). Forward gear 1 with step -1 gives 0 and posts quad mode; another -1 from quad gives -1,
// which posts gear index 0 and plane backward. Changing direction thus passes through quad.
void actions_soarel_gearbox(int step, RC_DriverContext *c)
{
    const int gear = signed_gear(c);
    const int32_t mode = flight_mode(c);
    int target = gear;
    if (step == 0)
        target = 0;
    else if (step == 1)
        target = gear + 1;
    else if (step == -1)
        target = gear - 1;
    // Stepping up from gear 3 gives 4, cut back to 3, so gear index 2 is posted again rather than
    // an index beyond the three gears.
    target = target < -3 ? -3 : target > 3 ? 3 : target;
    ACTIONS_LOG(LOG_INFO, "%s:%d Set New Gear %d", "actions_soarel_gearbox", __LINE__, target);
    if (target != 0) {
        const int32_t index = abs(target) - 1;
        ACTIONS_LOG(LOG_INFO, "%s:%d set gear box to %d", "actions_soarel_gearbox", __LINE__,
                    index);
        post_i32(c, MSG_GEAR, index);
        // The mode is posted only when leaving quad, and after the gear, so the gear request is
        // already sent when the transition is asked for.
        if (mode == MODE_QUAD) {
            ACTIONS_LOG(LOG_INFO, "%s:%d Go to plane mode", "actions_soarel_gearbox", __LINE__);
            post_i32(c, MSG_FLIGHT_MODE, target > 0 ? MODE_PLANE_FORWARD : MODE_PLANE_BACKWARD);
        }
    } else if (mode != MODE_QUAD) {
        ACTIONS_LOG(LOG_INFO, "%s:%d Go to quad mode", "actions_soarel_gearbox", __LINE__);
        post_i32(c, MSG_FLIGHT_MODE, MODE_QUAD);
    }
}

// Takes degrees but sends single-precision radians: 90 becomes about 1.5708, and the sign is kept.
void actions_cap(RC_DriverContext *c, int degrees)
{
    const float angle = static_cast<float>(degrees * DEGREE);
    post(c, MSG_CAP, &angle, sizeof angle);
}

// Uses the same message as the light animations, told apart only by number: the buttons pass 13 to
// 16 here, the lights 1 and 2. light_state is left alone.
void actions_soarel_animation(RC_DriverContext *c, int animation)
{
    ACTIONS_LOG(LOG_INFO, "soarel animation %d", animation);
    post_i32(c, MSG_ANIMATION_START, animation);
}

void actions_light_animation(RC_DriverContext *c, int selection)
{
    if (!lights_enabled(c))
        return;
    // Choosing the effect that is already on switches it off, so one button serves as an on/off
    // toggle. This test has to come before the others, which would start the effect again.
    if (selection == c->light_state) {
        c->light_state = 0;
        post(c, MSG_ANIMATIONS_STOP);
    } else if (selection == 2) {
        c->light_state = 2;
        post_i32(c, MSG_ANIMATION_START, 1);
    } else if (selection == 3) {
        c->light_state = 3;
        post_i32(c, MSG_ANIMATION_START, 2);
    } else if (selection == 1) {
        c->light_state = 1;
        headlights(c);
    } else {
        c->light_state = 0;
        post(c, MSG_ANIMATIONS_STOP);
    }
}
}
