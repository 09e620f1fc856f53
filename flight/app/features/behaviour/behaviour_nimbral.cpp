/* The engine's and the HAL's notifications: flying state, alerts, battery, sensors,
 * animations, flight mode and the USB cable. */
#include <stdint.h>

#include "acqcon_context.h"
#include "app_log.h"
#include "behaviour_handlers.h"
#include "behaviour_reach.h"
#include "hal_message.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"
#include "nimbral.h"
#include "settings.h"

#define LOG_ITEM_BATTERY 1001
#define LOG_ITEM_ALERT_STATE 2001
#define VISION_PICTURE_PAYLOAD 1060

/* Timers of the USB cable and the battery. */
enum {
    TIMER_BATTERY_SHUTDOWN = 9,
    TIMER_CHARGER_POLL = 10,
    TIMER_USB_PLUGGED = 11,
    TIMER_USB_UNPLUGGED = 12,
};

/* Alert states sent to the phone. */
enum {
    ALERT_NONE = 0,
    ALERT_USER_EMERGENCY = 1,
    ALERT_CUT_OUT = 2,
    ALERT_BATTERY_CRITICAL = 3,
    ALERT_BATTERY_LOW = 4,
};

namespace
{

// Passes force as 0; only the cancelled takeoff, message 78, sends the flying state with 1.
void send_flying_state(BEHAVIOUR_context_t *context, int32_t state)
{
    BEHAVIOUR_Links().COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(
        BEHAVIOUR_Commands(context), state, 0);
}

void start_run(BEHAVIOUR_context_t *context)
{
    int32_t storage = -1;
    // Without a storage no run is started and the taking-off state is not logged. The caller still
    // reports the takeoff to the phone.
    if (BEHAVIOUR_Links().MassStorage_Pick_Available(context, &storage) != 0) {
        APP_LOG(BEHAVIOUR_NIMBRAL_PLATFORM, SUP_LOG_ERR, "Could not find any storage available");
        return;
    }
    SETTINGS_context_t *settings = context->project->settings;
    // The style is posted ahead of the start, so it comes first in the recorder's mailbox.
    if (idy_is_nexa() && settings != nullptr)
        BEHAVIOUR_Links().NAVDATA_Post_Dev_Style(context, settings->style);
    BEHAVIOUR_Links().NAVDATA_Post_Start(context, storage, 0);
    // Logged after the start has been posted, so that the state belongs to the new run.
    BEHAVIOUR_Log_Flying_State(context, BEHAVIOUR_FLYING_TAKING_OFF);
}

/* One row of the control-state table: -1 leaves the flying state as it is. */
struct flying_row {
    uint32_t code;
    const char *name;
    int32_t state;
};

// Codes are the engine's message ids, states are what the phone is told. Ids not listed, such as
// 69 and 70, are not flying states and go on to the platform handler's switch.
const flying_row flying_rows[] = {
    {62, "LANDED", BEHAVIOUR_FLYING_LANDED},
    {63, "TAKEOFF", BEHAVIOUR_FLYING_TAKING_OFF},
    {64, "FLYING", BEHAVIOUR_FLYING_FLYING},
    {65, "HOVERING", BEHAVIOUR_FLYING_HOVERING},
    {66, "EMERGENCY", BEHAVIOUR_FLYING_EMERGENCY},
    {67, "LANDING", BEHAVIOUR_FLYING_LANDING},
    {68, "WAIT THROWN TAKEOFF", -1},
    {71, "INIT", BEHAVIOUR_FLYING_INIT},
};

bool flying_state_change(BEHAVIOUR_context_t *context, uint32_t code)
{
    for (const flying_row &row : flying_rows) {
        if (row.code != code)
            continue;
        APP_LOG(BEHAVIOUR_NIMBRAL_PLATFORM, SUP_LOG_INFO, "New flying state : %s", row.name);
        // The waiting state is only logged. Returning true still marks the message as handled, so
        // the platform handler goes no further.
        if (row.state < 0)
            return true;
        // Kept so that a cancelled takeoff can send the same state again.
        context->drone.flying_state = row.state;
        // The property gets the engine's code, not the phone's state: for a landing, 67 and not
        // BEHAVIOUR_FLYING_LANDING.
        BEHAVIOUR_Set_Flying_State_Property(context, static_cast<int32_t>(code));
        // Taking off has its own path because start_run logs the state itself, once the run has
        // been posted; the common path below would log it a second time.
        if (row.state == BEHAVIOUR_FLYING_TAKING_OFF) {
            start_run(context);
            send_flying_state(context, row.state);
            return true;
        }
        send_flying_state(context, row.state);
        if (row.state == BEHAVIOUR_FLYING_LANDED)
            BEHAVIOUR_Links().COMMANDS_Flitter_SendPilotingStateAutoTakeOffModeChanged(
                BEHAVIOUR_Commands(context), 0);
        BEHAVIOUR_Log_Flying_State(context, row.state);
        // The run is stopped last, after the landed or init state has been logged, so that its
        // final state is not left out.
        if (row.state == BEHAVIOUR_FLYING_LANDED || row.state == BEHAVIOUR_FLYING_INIT)
            BEHAVIOUR_Links().NAVDATA_Post_Stop(context);
        return true;
    }
    return false;
}

// Sends each alert that applies in turn and logs only the last one. Off the cable, a word with the
// battery-low and cut-out bits makes the phone receive 4 and then 2, and the log receive 2. The
// order of the tests therefore decides which alert remains.
void alert_word(BEHAVIOUR_context_t *context, int32_t word)
{
    BEHAVIOUR_drone_state_t &drone = context->drone;
    drone.alert_word = word;
    int32_t chosen = ALERT_NONE;
    // Sending and remembering are kept together, so the value logged at the end is the last one
    // the phone was sent.
    auto alert = [&](const char *name, int32_t state) {
        APP_LOG(BEHAVIOUR_NIMBRAL_PLATFORM, SUP_LOG_INFO, "New alert state : %s", name);
        BEHAVIOUR_Send_Alert_State(context, state);
        chosen = state;
    };
    // The flag is stored inverted: 0 means that the cable is plugged in. usb_cable keeps it up to
    // date.
    const bool plugged = drone.usb_unplugged == 0;
    if (plugged) {
        APP_LOG(BEHAVIOUR_NIMBRAL_PLATFORM, SUP_LOG_INFO,
                "USB Plugged. Disable and ignore battery alerts");
        sys_prop_set("battery.low", "0");
        alert("NONE", ALERT_NONE);
    } else {
        const int32_t battery = BEHAVIOUR_ALERT_BATTERY_LOW | BEHAVIOUR_ALERT_BATTERY_CRITICAL |
                                BEHAVIOUR_ALERT_BATTERY_SHUTDOWN;
        if (word & battery)
            sys_prop_set("battery.low", "1");
        if (word & BEHAVIOUR_ALERT_BATTERY_LOW) {
            alert("BATTERY LOW", ALERT_BATTERY_LOW);
        } else if (word & BEHAVIOUR_ALERT_BATTERY_CRITICAL) {
            alert("BATTERY CRITICAL", ALERT_BATTERY_CRITICAL);
        } else if (word & BEHAVIOUR_ALERT_BATTERY_SHUTDOWN) {
            APP_LOG(BEHAVIOUR_NIMBRAL_PLATFORM, SUP_LOG_INFO, "New alert state : BATTERY SHUTDOWN");
            // Shutdown sends no alert state to the phone. It starts a 2000 ms periodic timer, and
            // chosen stays ALERT_NONE unless a later test changes it.
            BEHAVIOUR_Restart_Periodic(context, TIMER_BATTERY_SHUTDOWN, 2000);
        }
    }
    if (word & BEHAVIOUR_ALERT_USER_EMERGENCY) {
        if (plugged)
            APP_LOG(BEHAVIOUR_NIMBRAL_PLATFORM, SUP_LOG_INFO,
                    "Ignoring USER EMERGENCY while USB is plugged.");
        else
            alert("USER EMERGENCY", ALERT_USER_EMERGENCY);
    }
    if (word & BEHAVIOUR_ALERT_CUT_OUT)
        alert("CUT OUT", ALERT_CUT_OUT);
    // Only the low seven bits count as alerts here, so a word of 0x80 still reports NONE.
    if ((word & 0x7f) == 0)
        alert("NONE", ALERT_NONE);
    uint8_t byte = static_cast<uint8_t>(chosen);
    BEHAVIOUR_Log_Item(context, LOG_ITEM_ALERT_STATE, &byte, 1);
}

/* Animation 1 to 4: its slot and the id the phone knows; 0 and 0 for another. */
bool animation_of(int32_t animation, int32_t *slot, int32_t *id)
{
    // Indexed by animation minus 1: animation 2 gives id 16 and the slot after the first one.
    static const int32_t ids[] = {13, 16, 14, 15};
    if (animation < 1 || animation > 4) {
        APP_LOG(BEHAVIOUR_NIMBRAL_PLATFORM, SUP_LOG_ERR, "Unknwon animation %d", animation);
        *slot = 0;
        *id = 0;
        return false;
    }
    *slot = BEHAVIOUR_FIRST_ANIMATION_SLOT + animation - 1;
    *id = ids[animation - 1];
    return true;
}

void animation_started(BEHAVIOUR_context_t *context, int32_t animation)
{
    BEHAVIOUR_drone_state_t &drone = context->drone;
    int32_t slot = 0;
    int32_t id = 0;
    bool known = animation_of(animation, &slot, &id);
    if (drone.current_animation_slot != 0)
        BEHAVIOUR_Links().COMMANDS_Common_AnimationsSendStateList(BEHAVIOUR_Commands(context), id,
                                                                  0, 0);
    // An unknown animation comes back with slot 0, which is no valid base for this index; the
    // phone is still told about it, with id 0.
    if (known)
        drone.animations[slot - BEHAVIOUR_FIRST_ANIMATION_SLOT] = 1;
    // Slot 0 stands for no current animation, so an unknown one leaves none recorded.
    drone.current_animation_slot = slot;
    BEHAVIOUR_Links().COMMANDS_Common_AnimationsSendStateList(BEHAVIOUR_Commands(context), id, 1,
                                                              0);
}

void animation_ended(BEHAVIOUR_context_t *context, int32_t animation)
{
    BEHAVIOUR_drone_state_t &drone = context->drone;
    int32_t slot = 0;
    int32_t id = 0;
    animation_of(animation, &slot, &id);
    BEHAVIOUR_Links().COMMANDS_Common_AnimationsSendStateList(BEHAVIOUR_Commands(context), id, 0,
                                                              0);
    // With no animation running the slot is 0 and the difference need not be a valid index, hence
    // the range check before the write.
    int32_t current = drone.current_animation_slot - BEHAVIOUR_FIRST_ANIMATION_SLOT;
    if (current >= 0 && current < BEHAVIOUR_ANIMATION_SLOTS)
        drone.animations[current] = 0;
    drone.current_animation_slot = 0;
}

void flight_mode(BEHAVIOUR_context_t *context, int32_t mode)
{
    static const char *const lines[] = {"New flight mode: QUADRICOPTER",
                                        "New flight mode : PLANE FORWARD",
                                        "New flight mode : PLANE BACKWARD"};
    // Checked before mode indexes the three lines. A value such as 3 is logged as an error and
    // then stored and sent as 0, so the phone always receives a mode from 0 to 2.
    if (mode < 0 || mode > 2) {
        APP_LOG(BEHAVIOUR_NIMBRAL_PLATFORM, SUP_LOG_ERR, "%s:%d Unknow state",
                "BEHAVIOUR_Lib_Nimbral_Platform_Message_Process", __LINE__);
        mode = 0;
    } else {
        APP_LOG(BEHAVIOUR_NIMBRAL_PLATFORM, SUP_LOG_DEBUG, "%s", lines[mode]);
    }
    context->drone.flight_mode = mode;
    BEHAVIOUR_Links().COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged(
        BEHAVIOUR_Commands(context), mode, 0);
}

void usb_cable(BEHAVIOUR_context_t *context, bool plugged)
{
    // Set before anything else, because alert_word reads it to decide whether battery and
    // emergency alerts count.
    context->drone.usb_unplugged = plugged ? 0 : 1;
    if (BEHAVIOUR_Phone_Connected(context)) {
        // The whole payload is zeroed and only its first byte carries the cable's state, so the
        // rest never holds stray stack contents.
        uint8_t picture[VISION_PICTURE_PAYLOAD] = {};
        picture[0] = plugged ? 0 : 1;
        VISION_Post_Message(context, 1, picture, sizeof picture);
    }
    TIMERS_context_t *timers = context->project->timers;
    if (plugged) {
        // Plugging in the cable gives the engine the emergency command at once; the remaining work
        // waits for the one-second timer.
        NIMBRAL_emergency_command();
        BEHAVIOUR_Links().TIMERS_Set_Oneshot(timers, TIMER_USB_PLUGGED, 1000);
        return;
    }
    // The charger is no longer polled once the cable is out. The timer is cleared before the phase
    // is changed below.
    BEHAVIOUR_Links().TIMERS_Clear(timers, TIMER_CHARGER_POLL);
    // The acquisition control may be absent, and then only its phase is skipped; the message and
    // the timer below still follow.
    if (ACQCON_context_t *acqcon = context->project->acqcon)
        acqcon->charger_phase = 5;
    COMMANDS_Post_Message(context, 140, nullptr, 0);
    BEHAVIOUR_Links().TIMERS_Set_Oneshot(timers, TIMER_USB_UNPLUGGED, 7000);
}

} // namespace

extern "C" {

void BEHAVIOUR_Lib_Nimbral_Message_Process(BEHAVIOUR_context_t *context,
                                           BEHAVIOUR_message_t *message)
{
    if (!BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_NIMBRAL, false, context, message))
        return;
    int32_t value = BEHAVIOUR_Payload<int32_t>(message);
    switch (message->id) {
    case 6:
        APP_LOG(BEHAVIOUR_NIMBRAL, SUP_LOG_INFO, "Battery percentage : %d", value);
        // State and phone get the percentage as one byte, while the log below keeps the full
        // 32-bit value that arrived.
        context->drone.battery_percentage = static_cast<uint8_t>(value);
        BEHAVIOUR_Links().COMMANDS_Common_CommonSendBatteryState(BEHAVIOUR_Commands(context),
                                                                 context->drone.battery_percentage);
        BEHAVIOUR_Log_Item(context, LOG_ITEM_BATTERY, &value, sizeof value);
        break;
    case 73:
        // Only the flyaway bit is handled here, and it only ever sets the flag. The platform
        // handler then receives the same word and deals with the other alerts.
        if (value & BEHAVIOUR_ALERT_FLYAWAY) {
            context->drone.flyaway = 1;
            BEHAVIOUR_Report_Alert_States(&context->drone);
        }
        break;
    case 83:
        // The range check also protects the shift below, which is undefined for a negative or too
        // large count.
        if (value < BEHAVIOUR_SENSOR_IMU || value > BEHAVIOUR_SENSOR_MAGNETOMETER) {
            APP_LOG(BEHAVIOUR_NIMBRAL, SUP_LOG_ERR, "Unknown sensor %d", value);
            break;
        }
        // A set bit means that the sensor works. Sensor 2 clears mask 4, turning 0x3f into 0x3b.
        // The bit is cleared before BEHAVIOUR_Send_Sensor, which is given only the context and the
        // sensor's number, not its new state.
        context->drone.sensors = static_cast<uint8_t>(context->drone.sensors & ~(1u << value));
        BEHAVIOUR_Send_Sensor(context, value);
        APP_LOG(BEHAVIOUR_NIMBRAL, SUP_LOG_WARN, "Sensor %d defect detected", value);
        BEHAVIOUR_Report_Defective_Sensors(context->drone.sensors);
        break;
    default:
        break;
    }
    // Runs for every accepted message, including ids handled above, since alert word 73 has work
    // in both handlers.
    BEHAVIOUR_Lib_Nimbral_Platform_Message_Process(context, message);
}

void BEHAVIOUR_Lib_Nimbral_Platform_Message_Process(BEHAVIOUR_context_t *context,
                                                    BEHAVIOUR_message_t *message)
{
    if (!BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_NIMBRAL, true, context, message))
        return;
    const uint32_t code = static_cast<uint32_t>(message->id);
    // Flying states are tried first, and a match ends the handling before the payload is read.
    if (flying_state_change(context, code))
        return;
    int32_t value = BEHAVIOUR_Payload<int32_t>(message);
    switch (code) {
    case 73:
        alert_word(context, value);
        break;
    case 77: {
        // Read again as a single byte, because this message is not taken as the 32-bit value read
        // above.
        uint8_t ready = BEHAVIOUR_Payload<uint8_t>(message);
        APP_LOG(BEHAVIOUR_NIMBRAL_PLATFORM, SUP_LOG_INFO, "THROWN_TAKEOFF_READY : %d", ready);
        sys_prop_set("tamber.autotakeoff", ready != 0 ? "1" : "0");
        BEHAVIOUR_Links().COMMANDS_Flitter_SendPilotingStateAutoTakeOffModeChanged(
            BEHAVIOUR_Commands(context), ready);
        break;
    }
    case 78:
        APP_LOG(BEHAVIOUR_NIMBRAL_PLATFORM, SUP_LOG_INFO, "Takeoff command canceled");
        // A cancelled takeoff brings no new state, so the stored one is sent again, this time with
        // force set to 1.
        BEHAVIOUR_Links().COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(
            BEHAVIOUR_Commands(context), context->drone.flying_state, 1);
        break;
    case 79:
        flight_mode(context, value);
        break;
    case 80:
        animation_started(context, value);
        break;
    case 81:
        animation_ended(context, value);
        break;
    default:
        break;
    }
}

// Nothing is common to all products for the HAL, so an accepted message goes directly to the
// platform handler, which makes its own check.
void BEHAVIOUR_Lib_HAL_Message_Process(BEHAVIOUR_context_t *context, BEHAVIOUR_message_t *message)
{
    if (BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_HAL, false, context, message))
        BEHAVIOUR_Lib_HAL_Platform_Message_Process(context, message);
}

void BEHAVIOUR_Lib_HAL_Platform_Message_Process(BEHAVIOUR_context_t *context,
                                                BEHAVIOUR_message_t *message)
{
    if (!BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_HAL, true, context, message))
        return;
    if (message->id == HAL_MSG_VBUS_PRESENT)
        usb_cable(context, true);
    else if (message->id == HAL_MSG_VBUS_ABSENT)
        usb_cable(context, false);
}

} // extern "C"
