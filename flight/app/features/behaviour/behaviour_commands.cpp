/* The phone's commands, the remote's actions and the requests of other features that end in a
 * command (sender 4). */
#include <errno.h>
#include <limits.h>
#include <string.h>

#include <array>

#include "acqcon_context.h"
#include "app_log.h"
#include "behaviour_commands.h"
#include "behaviour_handlers.h"
#include "behaviour_outside.h"
#include "behaviour_reach.h"
#include "hal_context.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"
#include "mapper.h"
#include "nimbral.h"
#include "settings.h"

// In the settings' numbering, not the phone's; relay_setting translates between the two.
#define ACCESSORY_PLANE 4
#define REBOOT_SCRIPT "/bin/reboot.sh"
#define REBOOT_SHELL "/bin/sh"
#define LOG_ITEM_FLIP 2019
#define LOG_ITEM_LATITUDE 1002
#define LOG_ITEM_LONGITUDE 1003

namespace
{

/* Message 15's payload: each axis the phone's percentage divided by 100. */
struct pcmd_payload {
    // The three unused bytes put the floats on a 4-byte boundary. The whole is 24 bytes, so it
    // fits inside the message and needs no heap copy.
    uint8_t flag;
    uint8_t unused[3];
    float roll, pitch, yaw, gaz;
    uint32_t last;
};

// May return null, so callers test the result; the project itself must be set.
SETTINGS_context_t *settings_of(BEHAVIOUR_context_t *context)
{
    return context->project->settings;
}

// Gives 0 when the settings or the platform record are absent, and piloting then takes the normal
// command rather than the plane one.
uint32_t accessory_of(BEHAVIOUR_context_t *context)
{
    SETTINGS_context_t *settings = settings_of(context);
    return settings != nullptr && settings->platform != nullptr ? settings->platform->accessory : 0;
}

// Points into the acquisition feature's own HAL command, so the result is borrowed and must not be
// freed. Null while that feature or its HAL is absent.
HAL_headlights_t *headlights_of(BEHAVIOUR_context_t *context)
{
    ACQCON_context_t *acqcon = context->project->acqcon;
    return acqcon != nullptr && acqcon->hal != nullptr ? &acqcon->hal->HAL_command.headlights
                                                       : nullptr;
}

void to_acqcon(BEHAVIOUR_context_t *context, int32_t id, const void *data, uint32_t size)
{
    BEHAVIOUR_Links().ACQCON_Post_Message(context->project->acqcon, id, data, size);
}

void stop_headlight_animation(BEHAVIOUR_context_t *context)
{
    HAL_headlights_t *headlights = headlights_of(context);
    // The stop message names the animation to stop, so the current one is looked up first; 0 goes
    // out when the headlights cannot be reached.
    uint32_t current = headlights != nullptr ? HAL_headlights_current_anim(headlights) : 0;
    to_acqcon(context, ACQCON_MSG_ID_STOP_HEADLIGHT_ANIM, &current, sizeof current);
}

/* The phone's animation 0, 1 or 2 as a light animation; 0 for another. */
uint8_t light_animation(int32_t animation)
{
    // light_animation_state holds the reverse of this table, so the two must change together.
    // Animations 13 to 16, which belong to the engine, end in the default as well.
    switch (animation) {
    case 0:
        return 4;
    case 1:
        return 3;
    case 2:
        return 1;
    default:
        return 0;
    }
}

void take_off(BEHAVIOUR_context_t *context)
{
    APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, "*** TAKE OFF ***");
    // Refused before the engine hears of it. The answer repeats the unchanged flying state, so the
    // phone learns that nothing took off.
    if (BEHAVIOUR_Vision_Ready(context) == 0) {
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_ERR,
                "Takeoff asked but Vision does not work.");
        BEHAVIOUR_Links().COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(
            BEHAVIOUR_Commands(context), context->drone.flying_state, 1);
        return;
    }
    NIMBRAL_takeoff_command();
}

void auto_take_off(BEHAVIOUR_context_t *context, uint8_t on)
{
    APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, "*** AUTO TAKE OFF ***  (%d)", on);
    // Tested before the vision check, so that an abort goes through even when vision is down.
    if (on == 0) {
        NIMBRAL_thrownTakeoffAborted_command();
    } else if (BEHAVIOUR_Vision_Ready(context) == 0) {
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_ERR,
                "Auto Takeoff asked but Vision does not work.");
        // Reports the mode as 0, so that the phone does not go on showing an auto take-off that
        // was never armed.
        BEHAVIOUR_Links().COMMANDS_Flitter_SendPilotingStateAutoTakeOffModeChanged(
            BEHAVIOUR_Commands(context), 0);
    } else {
        NIMBRAL_thrownTakeoff_command();
    }
}

void piloting(BEHAVIOUR_context_t *context, const BEHAVIOUR_message_t *message)
{
    pcmd_payload p = BEHAVIOUR_Payload<pcmd_payload>(message);
    // Counted for both kinds of command; BEHAVIOUR_Take_Pcmd_Count reads and resets this from
    // another thread.
    context->pcmd_count++;
    // Plane mode takes flag, gaz and yaw and leaves roll and pitch unused. The normal command
    // wants pitch before roll, the reverse of the payload's order.
    if (accessory_of(context) == ACCESSORY_PLANE)
        NIMBRAL_plane_mode_pcmd_command(p.flag, p.gaz, p.yaw);
    else
        NIMBRAL_pcmd_command(p.flag, p.pitch, p.roll, p.yaw, p.gaz);
}

void flip(BEHAVIOUR_context_t *context, uint32_t type)
{
    if (BEHAVIOUR_Convertible()) {
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_ERR, "Flip command is forbidden on soarel");
        return;
    }
    // Only the low byte counts, so 0x102 is flip 2. The engine and the flight log get the same
    // byte.
    uint8_t low = static_cast<uint8_t>(type & 0xffu);
    APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, "FLIP BEHAVIOUR %d", low);
    NIMBRAL_flip_command(low);
    BEHAVIOUR_Log_Item(context, LOG_ITEM_FLIP, &low, 1);
}

void flying_mode(int32_t mode)
{
    if (!BEHAVIOUR_Convertible()) {
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_ERR,
                "Product is not soarel, command CONVERTIBLE_FLYMODE is forbidden");
        return;
    }
    APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, "CONVERTIBLE_FLYMODE cmd : %d", mode);
    // Modes 0, 1 and 2 go to the engine unchanged; another value is logged and goes no further.
    if (mode >= 0 && mode <= 2)
        NIMBRAL_requestFlightMode(mode);
    else
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_ERR, "CONVERTIBLE_FLYMODE unknown mode!");
}

void gear_box(BEHAVIOUR_context_t *context, int32_t state)
{
    if (!BEHAVIOUR_Convertible()) {
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_ERR,
                "Product is not soarel, command SET_GEAR_BOX_STATE is forbidden");
        return;
    }
    APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, "SET_GEAR_BOX_STATE cmd : %d", state);
    // Checked ahead of the engine call and the stored state, so a bad value changes neither.
    if (state < 0 || state > 2) {
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_ERR, "SET_GEAR_BOX_STATE unknown state!");
        return;
    }
    // The engine counts gear box states from 1 and the phone from 0: 0, 1 and 2 become 1, 2 and 3.
    // The stored state and the answer keep the phone's number.
    NIMBRAL_set_gear_box_state(state + 1);
    context->drone.gear_box_state = state;
    BEHAVIOUR_Links().COMMANDS_Flitter_SendPilotingStateSoarelPlaneGearBoxChanged(
        BEHAVIOUR_Commands(context), state);
}

/* Phone commands relayed to the settings feature: {command, settings message}. */
struct relayed_setting {
    int32_t command;
    int32_t setting;
};

// Payloads are passed on untouched, so a command belongs here only if its settings message takes
// the same bytes. One that needs converting gets its own branch, as 141 does in relay_setting.
const relayed_setting relayed_settings[] = {
    {58, MSG_SET_MAX_ALTITUDE},
    {62, MSG_SET_MAX_TILT},
    {64, MSG_SET_BANKED_TURN},
    {68, MSG_SET_MAX_PLANE_MODE_ROTATION_SPEED},
    {69, MSG_SET_MAX_VERTICAL_SPEED},
    {70, MSG_SET_MAX_ROTATION_SPEED},
    {71, MSG_SET_MAX_HORIZONTAL_SPEED},
    {76, MSG_SET_COUNTRY_CODE},
    {80, MSG_SET_CUTOUT},
};

// Only raises a flag in the settings; no value is written here.
void settings_changed(BEHAVIOUR_context_t *context)
{
    if (SETTINGS_context_t *settings = settings_of(context))
        settings->settings_modified = 1;
}

// Returns true once the message has been passed on, which ends the platform handling for it.
bool relay_setting(BEHAVIOUR_context_t *context, const BEHAVIOUR_message_t *message)
{
    if (message->id == 141) {
        /* The phone's accessory numbering differs from the settings'. */
        static const uint8_t accessories[] = {1, 2, 0, 3, 4};
        uint32_t phone_accessory = BEHAVIOUR_Payload<uint32_t>(message);
        // The phone's 0 becomes 1, 1 becomes 2 and 2 becomes 0, while 3 and 4 stay. The bound
        // check keeps a larger number from reading past the table and gives 0.
        uint8_t accessory = phone_accessory < sizeof accessories ? accessories[phone_accessory] : 0;
        settings_changed(context);
        SETTINGS_Post_Message(context, MSG_SET_ACCESSORY, &accessory, 1);
        return true;
    }
    for (const relayed_setting &r : relayed_settings) {
        if (r.command != message->id)
            continue;
        settings_changed(context);
        SETTINGS_Post_Message(context, r.setting, message->data, message->size);
        return true;
    }
    return false;
}

void product_name(BEHAVIOUR_context_t *context, const BEHAVIOUR_message_t *message)
{
    SETTINGS_context_t *settings = settings_of(context);
    if (settings == nullptr)
        return;
    settings->settings_modified = 1;
    char name[SETTINGS_PRODUCT_NAME_SIZE];
    BEHAVIOUR_Payload_Text(message, name, sizeof name);
    // Zero means that the name is acceptable. A refused name is replaced in the buffer by the
    // stored one, so the answer below carries the name in force in both cases.
    if (SETTINGS_Common_CheckProductName(name) == 0) {
        SETTINGS_Common_WriteProductName(settings, name);
        SETTINGS_Common_ApplyProductName(settings);
    } else {
        SETTINGS_Common_ReadProductName(settings, name, sizeof name);
    }
    BEHAVIOUR_Links().COMMANDS_Common_SettingsSendProductName(BEHAVIOUR_Commands(context), name);
}

void run_reboot_script()
{
    APP_LOG(BEHAVIOUR_COMMANDS, SUP_LOG_INFO, "Will execute reboot.sh");
    char script[PATH_MAX];
    BEHAVIOUR_Board_Path(REBOOT_SCRIPT, script, sizeof script);
    // The argument list wants non-const strings, so the shell's path is copied into an array
    // instead of pointing at the literal.
    char shell[] = REBOOT_SHELL;
    char *const argv[] = {shell, script, nullptr};
    if (BEHAVIOUR_Outside()->exec(REBOOT_SHELL, argv) != 0) {
        // Saved first, because the log call may change errno.
        int error = errno;
        APP_LOG(BEHAVIOUR_COMMANDS, SUP_LOG_ERR, "%s returned %i (%s)", REBOOT_SCRIPT, error,
                strerror(error));
    }
}

void reboot(BEHAVIOUR_context_t *context)
{
    // In any flying state other than landed the request is ignored, since a reboot would stop the
    // flight software in the air.
    if (context->drone.flying_state != BEHAVIOUR_FLYING_LANDED)
        return;
    // Without init in charge there is no service to control through a property, so the script does
    // the work.
    if (!BEHAVIOUR_Under_Init()) {
        run_reboot_script();
        return;
    }
    char product[SYS_PROP_VALUE_MAX];
    sys_prop_get("ro.build.kilnwork.product", product, "");
    // The product selects the daemon to name: mirel gives mireld:10. For a product not listed the
    // pointer stays null and the script is used instead.
    const char *daemon = strcmp(product, "mirel") == 0   ? "mireld:10"
                         : strcmp(product, "hopst") == 0 ? "hopstd:10"
                                                         : nullptr;
    if (daemon == nullptr)
        run_reboot_script();
    else
        sys_prop_set("ctl.kill", daemon);
}

void run_id(BEHAVIOUR_context_t *context)
{
    // Room for six characters and the terminator, which is written here and so does not depend on
    // the callee.
    char id[7];
    BEHAVIOUR_Links().NAVDATA_Run_Id(context, id);
    id[6] = '\0';
    BEHAVIOUR_Links().COMMANDS_Common_RunSendRunId(BEHAVIOUR_Commands(context), id);
}

void picture(BEHAVIOUR_context_t *context)
{
    // Without a running driver no picture is attempted; an event and a state message answer the
    // phone in its place.
    if (BEHAVIOUR_Links().VISION_Driver_Running(context) == 1) {
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, "Snapshot");
        BEHAVIOUR_Links().VISION_Take_Picture(context, 0);
        return;
    }
    BEHAVIOUR_Links().COMMANDS_Flitter_SendMediaRecordEventPictureEventChanged(
        BEHAVIOUR_Commands(context), 1, 3);
    BEHAVIOUR_Links().COMMANDS_Flitter_SendMediaRecordStatePictureStateChanged(
        BEHAVIOUR_Commands(context), 0, 0);
}

/* Messages 133 and 134 on the convertible model: the engine's own animations. */
void engine_animation(int32_t animation, bool start)
{
    if (!BEHAVIOUR_Convertible()) {
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_ERR, "Animations only available for Soarel");
        return;
    }
    int engine = 0;
    // The numbering is not a plain offset: 13, 14, 15 and 16 become 1, 3, 4 and 2.
    switch (animation) {
    case 13:
        engine = 1;
        break;
    case 14:
        engine = 3;
        break;
    case 15:
        engine = 4;
        break;
    case 16:
        engine = 2;
        break;
    default:
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_ERR, " WRONG ANIM VALUE !!!");
        break;
    }
    if (start)
        NIMBRAL_start_animation(engine);
    else
        NIMBRAL_stop_animation(engine);
}

void light_animation_state(BEHAVIOUR_context_t *context, uint8_t light, int32_t state)
{
    // Undoes light_animation: 4, 3 and 1 go back to 0, 1 and 2. Another light gives -1 and no
    // report.
    int32_t animation = light == 3 ? 1 : light == 4 ? 0 : light == 1 ? 2 : -1;
    if (animation >= 0)
        BEHAVIOUR_Links().COMMANDS_Common_AnimationsSendStateList(BEHAVIOUR_Commands(context),
                                                                  animation, state, 0);
}

void headlights(BEHAVIOUR_context_t *context, const BEHAVIOUR_message_t *message)
{
    // Starts at zero, so a payload of fewer than two bytes turns both lights off instead of
    // sending undefined values.
    uint8_t intensities[2] = {};
    if (message->data != nullptr && message->size >= 2)
        memcpy(intensities, message->data, 2);
    // The animation is stopped first, since one still running could overwrite the intensities that
    // follow.
    stop_headlight_animation(context);
    to_acqcon(context, ACQCON_MSG_ID_SET_HEADLIGHT, intensities, sizeof intensities);
    BEHAVIOUR_Links().COMMANDS_Common_HeadlightsSendIntensity(BEHAVIOUR_Commands(context),
                                                              intensities[0], intensities[1]);
}

void stop_all_animations(BEHAVIOUR_context_t *context)
{
    APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, "Stop all anim");
    stop_headlight_animation(context);
    APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, "=> Stop Headlight");
    // Posted rather than called: 139 is handled on a later turn of the loop and posts 136 with two
    // zeros, which sets the lights to off.
    COMMANDS_Post_Message(context, 139, nullptr, 0);
}

// Returns false only for an id it does not handle, so that the caller can go on to the next group.
bool media_and_lights(BEHAVIOUR_context_t *context, const BEHAVIOUR_message_t *message)
{
    char text[SYS_PROP_VALUE_MAX];
    switch (message->id) {
    case 39:
    case 49:
        picture(context);
        break;
    case 109:
    case 110: {
        // Latitude (109) and longitude (110) share the same 8-byte payload and differ only in the
        // log item they are stored under.
        double position = BEHAVIOUR_Payload<double>(message);
        BEHAVIOUR_Log_Item(context, message->id == 109 ? LOG_ITEM_LATITUDE : LOG_ITEM_LONGITUDE,
                           &position, sizeof position);
        break;
    }
    case 95:
        BEHAVIOUR_Links().NAVDATA_Post_Controller_Type(
            context, BEHAVIOUR_Payload_Text(message, text, sizeof text));
        break;
    case 96:
        BEHAVIOUR_Links().NAVDATA_Post_Controller_Name(
            context, BEHAVIOUR_Payload_Text(message, text, sizeof text));
        break;
    // Second stage for these two ids: start_or_stop_light_animation has already dealt with the
    // light animations in the common handler.
    case 133:
    case 134:
        engine_animation(BEHAVIOUR_Payload<int32_t>(message), message->id == 133);
        break;
    case 135:
        stop_all_animations(context);
        break;
    case 136:
        headlights(context, message);
        break;
    case 137:
    case 138:
        // The two ids carry the same payload and differ in the reported state: 137 reports 1 and
        // 138 reports 0.
        light_animation_state(context, BEHAVIOUR_Payload<uint8_t>(message),
                              message->id == 137 ? 1 : 0);
        break;
    case 139: {
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, "Headlight leds intensity : L %d,  R %d",
                0, 0);
        const uint8_t off[2] = {0, 0};
        COMMANDS_Post_Message(context, 136, off, sizeof off);
        break;
    }
    case 140:
        BEHAVIOUR_Send_Charger_Info(context, false);
        break;
    case 5:
        if (BEHAVIOUR_Payload<uint8_t>(message) == 1) {
            APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, "Entering HUD");
        } else {
            APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, "Stop Headlight");
            // Leaving the HUD starts a chain through the mailbox, 135, then 139, then 136, and
            // ends with the headlights at zero. A payload other than 1 counts as leaving.
            COMMANDS_Post_Message(context, 135, nullptr, 0);
            APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, "Exiting HUD");
        }
        break;
    default:
        return false;
    }
    return true;
}

void start_or_stop_light_animation(BEHAVIOUR_context_t *context, const BEHAVIOUR_message_t *message)
{
    const bool start = message->id == 133;
    int32_t animation = BEHAVIOUR_Payload<int32_t>(message);
    APP_LOG(BEHAVIOUR_COMMANDS, SUP_LOG_INFO,
            start ? "Received start anim : anim = %d" : "Received stop anim : anim = %d",
            animation);
    uint8_t light = light_animation(animation);
    // Not a light animation. The engine's own ones are picked up later by engine_animation, in the
    // platform part.
    if (light == 0)
        return;
    to_acqcon(context,
              start ? ACQCON_MSG_ID_START_HEADLIGHT_ANIM : ACQCON_MSG_ID_STOP_HEADLIGHT_ANIM,
              &light, 1);
    // From here the animation drives the lights, so the fixed intensities are reported as zero. A
    // stop sends no such report.
    if (start)
        BEHAVIOUR_Links().COMMANDS_Common_HeadlightsSendIntensity(BEHAVIOUR_Commands(context), 0,
                                                                  0);
}

void end_of_states(BEHAVIOUR_context_t *context)
{
    APP_LOG(BEHAVIOUR_COMMANDS, SUP_LOG_INFO, "End of states list");
    BEHAVIOUR_Links().COMMANDS_Common_CommonSendAllStatesChanged(BEHAVIOUR_Commands(context));
    BEHAVIOUR_Links().MassStorage_Refresh_List(context);
    // Restarted here so that the next storage report is timed from the end of the state list.
    BEHAVIOUR_Restart_Periodic(context, BEHAVIOUR_TIMER_STORAGE_REPORT, 5000);
}

/* The remote's mappers a phone's modes choose: 1 the quad mapper, 2 the plane mapper (the
 * convertible model's only), 3 both. */
template <typename F> void for_mapper_modes(uint32_t modes, const char *unexpected, F apply)
{
    // The modes are two bits, so 0 selects nothing and a value above 3 has bits without a meaning.
    // Both are logged with the caller's text and nothing is applied.
    if (modes < 1 || modes > 3) {
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_ERR, "%s:%d %s",
                "BEHAVIOUR_Feature_Commands_Platform_Message_Process", __LINE__, unexpected);
        return;
    }
    if ((modes & 1) != 0)
        apply(MAPPER_MODE_QUAD);
    if ((modes & 2) == 0)
        return;
    // On another model, 3 still applies the quad part and skips the plane part without a word;
    // only 2, which then does nothing, is logged.
    if (BEHAVIOUR_Convertible())
        apply(MAPPER_MODE_PLANE);
    else if (modes == 2)
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_ERR,
                "%s:%d Plane mapper mode only available on the convertible model",
                "BEHAVIOUR_Feature_Commands_Platform_Message_Process", __LINE__);
}

/* Messages 148 to 151: the phone edits, reads or resets the remote's mappings. */
bool remote_mapping(BEHAVIOUR_context_t *context, const BEHAVIOUR_message_t *message)
{
    BehaviourLinks &links = BEHAVIOUR_Links();
    switch (message->id) {
    case 148: {
        // Three 32-bit words with the modes first. The other two are handed over in reverse order,
        // the third word before the second.
        const auto entry = BEHAVIOUR_Payload<std::array<uint32_t, 3>>(message);
        for_mapper_modes(entry[0], "Unexpected modes Id", [&](int mode) {
            links.mapper_set_button_mapping(context, mode, static_cast<int>(entry[2]), entry[1]);
        });
        return true;
    }
    case 149: {
        const auto entry = BEHAVIOUR_Payload<std::array<uint32_t, 4>>(message);
        // The axis is the low byte read as signed, so 0xFF becomes -1 and not 255.
        const int axis = static_cast<int8_t>(entry[1] & 0xFF);
        for_mapper_modes(entry[0], "Unexpected mode Id", [&](int mode) {
            links.mapper_set_axis_mapping(context, mode, static_cast<int>(entry[3]), axis,
                                          entry[2]);
        });
        return true;
    }
    case 150:
        links.mapper_send_mappings(context, MAPPER_MODE_QUAD);
        // Models other than the convertible have no plane mapper, so they send a single list.
        if (BEHAVIOUR_Convertible())
            links.mapper_send_mappings(context, MAPPER_MODE_PLANE);
        return true;
    case 151:
        // One byte here, while 148 and 149 carry the modes as a 32-bit word.
        for_mapper_modes(BEHAVIOUR_Payload<uint8_t>(message), "Unexpected mode Id",
                         [&](int mode) { links.mapper_reset(context, mode); });
        return true;
    default:
        return false;
    }
}
} // namespace

extern "C" {

int BEHAVIOUR_Vision_Ready(const BEHAVIOUR_context_t *context)
{
    // Two conditions must hold: the vertical camera's bit is set in the sensor mask and the
    // state.vision property reads "on". A property that is not set reads as "unknown" and counts
    // as not ready.
    if (((context->drone.sensors >> BEHAVIOUR_SENSOR_VERTICAL_CAMERA) & 1u) == 0)
        return 0;
    char state[SYS_PROP_VALUE_MAX];
    sys_prop_get("state.vision", state, "unknown");
    return strcmp(state, "on") == 0 ? 1 : 0;
}

void BEHAVIOUR_Feature_Commands_Message_Process(BEHAVIOUR_context_t *context,
                                                BEHAVIOUR_message_t *message)
{
    // Filters for the common half; the platform handler makes its own check with the flag set to
    // true.
    if (!BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_COMMANDS, false, context, message))
        return;
    SETTINGS_context_t *settings = settings_of(context);
    char text[SYS_PROP_VALUE_MAX];
    switch (message->id) {
    case 56:
        if (settings != nullptr) {
            SETTINGS_Common_SendAll(settings);
            SETTINGS_Platform_SendAll(settings);
        }
        break;
    case 57:
        product_name(context, message);
        break;
    case 77:
        // Kept out of the relay table, so the platform half does not see it as a setting and post
        // it again.
        SETTINGS_Post_Message(context, MSG_SET_AUTO_COUNTRY, message->data, message->size);
        settings_changed(context);
        break;
    case 79:
        if (settings != nullptr)
            SETTINGS_Platform_Reset(settings);
        break;
    case 31:
        // A new run starts with no media of its own, so once its id is sent both the storage
        // feature's list and the counts kept here are cleared.
        run_id(context);
        BEHAVIOUR_Links().MassStorage_Clear_Run_Media(context);
        context->kept.run_media = BEHAVIOUR_media_counts_t{};
        break;
    // 51 carries the date and 52 the time. Each passes null for the other half, and the clock is
    // set once both have arrived.
    case 51:
        BEHAVIOUR_Set_Date_Time(context, BEHAVIOUR_Payload_Text(message, text, sizeof text),
                                nullptr, BEHAVIOUR_Commands(context));
        break;
    case 52:
        BEHAVIOUR_Set_Date_Time(context, nullptr,
                                BEHAVIOUR_Payload_Text(message, text, sizeof text),
                                BEHAVIOUR_Commands(context));
        break;
    case 53:
        reboot(context);
        break;
    case 54:
        BEHAVIOUR_State_List(context);
        break;
    case 133:
    case 134:
        start_or_stop_light_animation(context, message);
        break;
    default:
        break;
    }
    // Runs for ids handled above as well: 52, 54, 133 and 134 have a part in both halves, so
    // adding an id to one half means checking the other.
    BEHAVIOUR_Feature_Commands_Platform_Message_Process(context, message);
    // Comes after the platform part, which still sends the sensors and the picture state for 55;
    // the phone must get the closing message after them.
    if (message->id == 55)
        end_of_states(context);
}

void BEHAVIOUR_Feature_Commands_Platform_Message_Process(BEHAVIOUR_context_t *context,
                                                         BEHAVIOUR_message_t *message)
{
    if (!BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_COMMANDS, true, context, message))
        return;
    // The first group that takes the message ends the search, so an id claimed by one of these
    // three never reaches the switch below.
    if (relay_setting(context, message) || media_and_lights(context, message) ||
        remote_mapping(context, message))
        return;
    switch (message->id) {
    case 6:
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, "*** FLAT TRIM ***");
        NIMBRAL_flatTrim_command();
        BEHAVIOUR_Links().COMMANDS_Flitter_SendPilotingStateFlatTrimChanged(
            BEHAVIOUR_Commands(context));
        break;
    case 7:
        take_off(context);
        break;
    case 8:
        auto_take_off(context, BEHAVIOUR_Payload<uint8_t>(message));
        break;
    case 11:
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, "*** THROWN TAKE OFF ABORTED ***");
        NIMBRAL_thrownTakeoffAborted_command();
        break;
    case 12:
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, "*** LAND ***");
        NIMBRAL_landing_command();
        break;
    case 13:
        APP_LOG(BEHAVIOUR_COMMANDS_PLATFORM, SUP_LOG_INFO, "*** EMERGENCY ***");
        NIMBRAL_emergency_command();
        break;
    case 15:
        piloting(context, message);
        break;
    case 21:
        flip(context, BEHAVIOUR_Payload<uint32_t>(message));
        break;
    case 22:
        NIMBRAL_cap_command(BEHAVIOUR_Payload<float>(message));
        break;
    case 29:
        flying_mode(BEHAVIOUR_Payload<int32_t>(message));
        break;
    case 30:
        gear_box(context, BEHAVIOUR_Payload<int32_t>(message));
        break;
    // The common part has already used this message for the clock. Here its arrival also tells the
    // network feature that the connection is complete, provided there is one.
    case 52:
        if (context->project->network != nullptr)
            BEHAVIOUR_Links().network_BLE_connectionComplete_callback(context->project->network);
        break;
    case 54:
        BEHAVIOUR_State_List_Platform(context);
        break;
    // Sends the last states of the list; end_of_states then closes it in the common handler.
    case 55:
        BEHAVIOUR_Send_Sensors_And_Picture_State(context);
        break;
    default:
        break;
    }
}

} // extern "C"
