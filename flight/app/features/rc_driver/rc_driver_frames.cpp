/*
 * Turns each frame of the remote into button edges, stick changes and a piloting command. A frame
 * is decoded into the "now" arrays of the shared inputs and compared with the "before" arrays of
 * the previous frame; the differences go to the mapper in use, whose axis actions fill the pcmd
 * that is then sent. Copying now to before closes the frame. The connection handlers reset this
 * state and post the matching messages to the behaviour thread.
 */
#include "rc_driver_frames.h"

#include <string.h>

#include "actions.h"
#include "iddy/iddy.h"
#include "ozl/sup_time.h"
#include "pcmd_timestamp.h"
#include "project.h"
#include "qlog/qlog.h"
#include "rc_driver.h"
#include "rc_driver_context.h"
#include "rc_driver_inputs.h"
#include "settings.h"

QLOG_COOKIE_DECLARE(rc_driver);

RC_DriverInputs RC_Driver_Inputs;

namespace
{

enum { LOG_NOTICE = 5, LOG_DEBUG = 7 };

#define RC_LOG(priority, ...) qlog_log((priority), &__qlog_cookie_rc_driver, __VA_ARGS__)

enum {
    MSG_ABORT_THROWN_TAKEOFF = 11,
    MSG_ALL_STATES = 54,
    MSG_ANIMATIONS_STOP = 135,
    MSG_ACCESSORY_CONFIG = 141,
};
enum { NETWORK_CONNECTION_LOST = 3, NETWORK_CONNECTION_BACK = 4 };

constexpr int CONVERTIBLE_HARDWARE = 7;
constexpr uint8_t LOW_LEVEL = 10;
// Arguments for RC_Driver_Change_Led_Vib, where a vibration of 0 means on.
constexpr int LED_NORMAL = 0, LED_ALERT = 1, VIBRATE = 0, STILL = 1;

// Frame bit -> button index, for frame bytes 1 and 2.
constexpr int BYTE1_BUTTONS[8] = {BUTTON_TAK, BUTTON_1,  BUTTON_2,  BUTTON_B,
                                  BUTTON_A,   BUTTON_R1, BUTTON_R2, BUTTON_L1};
// Only the three low bits of frame byte 2 are read.
constexpr int BYTE2_BUTTONS[3] = {BUTTON_L2, JOY_BUTTON_LEFT_CENTER, JOY_BUTTON_RIGHT_CENTER};

struct Stick {
    int byte;      // frame byte
    bool vertical; // up is below the centre
    int curve;
    int positive, negative; // virtual buttons
};
// Indexed by axis.
constexpr Stick STICKS[MAPPER_AXIS_COUNT] = {
    {5, false, 0, VIRTUAL_LEFT_R, VIRTUAL_LEFT_L},
    {6, true, 2, VIRTUAL_LEFT_U, VIRTUAL_LEFT_D},
    {3, false, 1, VIRTUAL_RIGHT_R, VIRTUAL_RIGHT_L},
    {4, true, 1, VIRTUAL_RIGHT_U, VIRTUAL_RIGHT_D},
};
// The order in which axis changes reach the mapper.
constexpr int AXIS_ORDER[MAPPER_AXIS_COUNT] = {AXIS_RIGHT_LR, AXIS_RIGHT_UD, AXIS_LEFT_LR,
                                               AXIS_LEFT_UD};

// Fractions of full deflection. A virtual button goes down at 102 (0.803), stays down to 77
// (0.606) and comes up at 76 (0.598), so a stick resting near one threshold does not chatter.
constexpr float PRESS = 0.8f, RELEASE = 0.6f;

RC_DriverInputs &inputs = RC_Driver_Inputs;

bool convertible()
{
    return idy_get_hardware() == CONVERTIBLE_HARDWARE;
}

void post(RC_DriverContext *c, int32_t id)
{
    COMMANDS_Post_Message(c->behaviour, id, nullptr, 0);
}

// Sends only on a change, not with each frame. A new request wins over the level from the frame:
// going from 0 to 4 lights the alert LED and vibrates once. With no request pending, a level of 10
// or less lights the LED without vibration. The lock stays held while sending, which works because
// RC_Driver_Change_Led_Vib does not take it.
void show_alert(RC_DriverContext *c, uint8_t level)
{
    sup_mutex_lock(&c->lock);
    if (c->requested_alert == c->applied_alert) {
        if (c->alert_shown == 0 && level <= LOW_LEVEL) {
            RC_Driver_Change_Led_Vib(c, LED_ALERT, STILL);
            c->alert_shown = 1;
        }
    } else if (c->requested_alert == 0) {
        RC_Driver_Change_Led_Vib(c, LED_NORMAL, STILL);
        // Lets a level that is still low light the LED again at the next frame.
        c->alert_shown = 0;
        c->applied_alert = 0;
    } else {
        RC_Driver_Change_Led_Vib(c, LED_ALERT, VIBRATE);
        c->alert_shown = 1;
        c->applied_alert = c->requested_alert;
    }
    sup_mutex_unlock(&c->lock);
}

// A masked button is ignored until it has been seen released. After a first connection the mask is
// 255: byte 5 gives no buttons and leaves mask 5, then byte 4 leaves mask 4, then 0 clears it, and
// the next 4 counts as a press.
void read_buttons(const uint8_t *frame)
{
    uint8_t effective[2];
    for (int i = 0; i < 2; ++i) {
        effective[i] = static_cast<uint8_t>(frame[1 + i] & ~inputs.button_masks[i]);
        inputs.button_masks[i] = static_cast<uint8_t>(frame[1 + i] & inputs.button_masks[i]);
    }
    for (int bit = 0; bit < 8; ++bit)
        inputs.buttons_now[BYTE1_BUTTONS[bit]] = (effective[0] >> bit) & 1;
    for (int bit = 0; bit < 3; ++bit)
        inputs.buttons_now[BYTE2_BUTTONS[bit]] = (effective[1] >> bit) & 1;
}

// Result is -127 to 127. Raw 0 is raised to 1, since 0 - 128 would leave that range. Raw 123 to
// 133 counts as centre, so the first values outside are 6 and -6; for a vertical stick, raw 1
// gives 127.
int stick_value(const Stick &s, const uint8_t *frame)
{
    const int raw = frame[s.byte] < 1 ? 1 : frame[s.byte];
    if (raw >= 123 && raw <= 133)
        return 0;
    return s.vertical ? 128 - raw : raw - 128;
}

// Hysteresis on the previous frame's state.
void virtual_buttons(const Stick &s, int value)
{
    const double v = value / 127.0;
    inputs.buttons_now[s.positive] = inputs.buttons_before[s.positive] ? !(v < RELEASE) : v > PRESS;
    inputs.buttons_now[s.negative] =
        inputs.buttons_before[s.negative] ? !(v > -RELEASE) : v < -PRESS;
}

// On a mode change the mapper being left has its buttons cleared, and switched makes the caller
// send all four axes to the new one. The before array is kept, so a button held across the change
// gives the new mapper no press, only its later release.
mapper_context *choose_mapper(RC_DriverContext *c, bool *switched)
{
    *switched = false;
    if (!convertible())
        return c->quad_mapper;
    // Read once, so that the comparison and the choice below use the same mode.
    const int32_t mode = c->behaviour->drone.flight_mode;
    if (mode != inputs.mode_before) {
        mapper_clear_buttons(inputs.mode_before == 0 ? c->quad_mapper : c->plane_mapper);
        *switched = true;
        inputs.mode_before = mode;
    }
    return mode != 0 ? c->plane_mapper : c->quad_mapper;
}

void send_pcmd(RC_DriverContext *c)
{
    const RC_Driver_pcmd_t &p = c->pcmd;
    actions_send_pcmd(p.flag, p.roll, p.pitch, p.yaw, p.gaz, c);
}

// Leaves the button masks alone: after a reconnection, a button still held counts as a new press
// unless it is masked.
void clear_inputs()
{
    memset(inputs.buttons_now, 0, sizeof inputs.buttons_now);
    memset(inputs.buttons_before, 0, sizeof inputs.buttons_before);
    memset(inputs.axes_now, 0, sizeof inputs.axes_now);
    memset(inputs.axes_before, 0, sizeof inputs.axes_before);
}

} // namespace

// A first connection does some extra work and then falls into the steps shared with a
// reconnection.
void rc_driver_on_connected(RC_DriverContext *c, bool first)
{
    if (first) {
        RC_LOG(LOG_NOTICE, "RC Driver received DRONE_PADLO_SERVER_ID_CONNECTED");
        const SETTINGS_context_t *settings = c->behaviour->project->settings;
        if (settings != nullptr && settings->platform != nullptr &&
            settings->platform->accessory == 0) {
            const int32_t accessory = 0;
            COMMANDS_Post_Message(c->behaviour, MSG_ACCESSORY_CONFIG, &accessory, sizeof accessory);
        }
        inputs.button_masks[0] = inputs.button_masks[1] = 255;
    }
    RC_LOG(LOG_NOTICE, "RC Driver received DRONE_PADLO_SERVER_ID_RECONNECTED");
    // Through the mailbox, so the network handler runs on the behaviour thread, before the
    // commands that follow.
    NETWORK_Post_Message(c->behaviour, NETWORK_CONNECTION_BACK, nullptr, 0);
    post(c, MSG_ALL_STATES);
    post(c, MSG_ANIMATIONS_STOP);
    post(c, MSG_ABORT_THROWN_TAKEOFF);
    c->remote_connected = 1;
    c->light_state = 0;
    sup_mutex_lock(&c->lock);
    // An alert requested before the connection is dropped and has to be set again to be shown.
    c->applied_alert = c->requested_alert = 0;
    c->alert_shown = 0;
    sup_mutex_unlock(&c->lock);
    clear_inputs();
    if (convertible())
        actions_soarel_gearbox(0, c);
}

void rc_driver_on_disconnected(RC_DriverContext *c)
{
    RC_LOG(LOG_NOTICE, "RC Driver received DRONE_PADLO_SERVER_ID_DISCONNECTED");
    // Zeroed and sent first, because no further frame will come to replace the last stick values.
    // Clearing the stored command also keeps old values out of the next one built after a
    // reconnection.
    c->pcmd = RC_Driver_pcmd_t{};
    send_pcmd(c);
    c->remote_connected = 0;
    if (convertible())
        actions_soarel_gearbox(0, c);
    post(c, MSG_ANIMATIONS_STOP);
    post(c, MSG_ABORT_THROWN_TAKEOFF);
    NETWORK_Post_Message(c->behaviour, NETWORK_CONNECTION_LOST, nullptr, 0);
}

void rc_driver_on_frame(RC_DriverContext *c, const uint8_t frame[DRONE_PADLO_TX_FRAME_SIZE])
{
    RC_LOG(LOG_DEBUG, "RC Driver received DRONE_PADLO_SERVER_ID_DATA");
    show_alert(c, frame[0]);
    read_buttons(frame);
    int values[MAPPER_AXIS_COUNT];
    for (int axis = 0; axis < MAPPER_AXIS_COUNT; ++axis) {
        values[axis] = stick_value(STICKS[axis], frame);
        // Works on the linear value, before the expo curve, so the thresholds match the real stick
        // travel.
        virtual_buttons(STICKS[axis], values[axis]);
        inputs.axes_now[axis] =
            static_cast<int8_t>(RC_Driver_Expo(values[axis], STICKS[axis].curve));
    }
    bool switched;
    mapper_context *mapper = choose_mapper(c, &switched);
    // Buttons go before axes, because an axis binding can depend on the buttons held while the
    // stick moves.
    for (int b = 0; b < MAPPER_BUTTON_COUNT; ++b) {
        if (inputs.buttons_now[b] && !inputs.buttons_before[b])
            mapper_button_pressed(mapper, b);
        else if (!inputs.buttons_now[b] && inputs.buttons_before[b])
            mapper_button_released(mapper, b);
    }
    bool changed = false;
    for (int axis : AXIS_ORDER)
        if (switched || inputs.axes_now[axis] != inputs.axes_before[axis]) {
            mapper_axis_changed(mapper, axis, inputs.axes_now[axis]);
            changed = true;
        }
    // One command after all axes, so a diagonal move is sent whole; an unchanged frame sends none.
    if (changed)
        send_pcmd(c);
    memcpy(inputs.buttons_before, inputs.buttons_now, sizeof inputs.buttons_now);
    // Stored for every frame, even when no command was sent.
    PCMD_Timestamp().store(sup_time_usec());
    memcpy(inputs.axes_before, inputs.axes_now, sizeof inputs.axes_now);
}
