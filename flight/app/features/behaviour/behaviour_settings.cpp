/* The settings feature's messages (sender 5): each piloting setting applied to the engine,
 * stored and reported; the phone's requests answered; the friendly name; the accessory. */
#include <math.h>
#include <string.h>

#include <atomic>

#include "app_log.h"
#include "behaviour_handlers.h"
#include "behaviour_reach.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"
#include "nimbral.h"
#include "settings.h"

// Characters kept of a country code; the reader is given one more, for the terminator.
#define COUNTRY_CODE_KEPT 50
#define FRIENDLY_NAME_SIZE 64
#define ROTATION_SPEED_MAX 180.0f
#define ROTATION_SPEED_MAX_PLANE 150.0f
// The accessory that lowers the rotation speed limit to 150; any other, or no platform record,
// leaves 180.
#define ACCESSORY_PLANE 4
#define ACCESSORY_REFUSED 2

namespace
{

// The limit goes to the phone beside the rotation speed, so it has to be worked out at each
// report: a change of accessory changes it.
float rotation_speed_max(const SETTINGS_context_t *settings)
{
    return settings->platform != nullptr && settings->platform->accessory == ACCESSORY_PLANE
               ? ROTATION_SPEED_MAX_PLANE
               : ROTATION_SPEED_MAX;
}

// Stores the speed as a percentage from 0 to 100 and gives it to the engine as a trim from -1 to
// 1: 0 gives -1, 50 gives 0 and 75 gives (75 - 50) / 50 = 0.5. The phone is answered on both
// paths, with the value after clamping or with the stored one.
void horizontal_speed(BEHAVIOUR_context_t *context, SETTINGS_context_t *settings, float value)
{
    // Every comparison with a NaN is false, so it would pass both range tests below; infinities
    // are turned away here too.
    if (!isfinite(value)) {
        /* No clamp would catch it: the engine would get a NaN throttle trim. */
        APP_LOG(BEHAVIOUR_SETTINGS_PLATFORM, SUP_LOG_WARN, "maxHorizontalSpeed not a number");
        // Reads the stored speed over the bad one, so that the phone is shown the setting still in
        // force; nothing is written and the engine is not called.
        SETTINGS_Platform_ReadMaxHorizontalSpeed(settings, &value);
    } else {
        if (value < 0.0f) {
            APP_LOG(BEHAVIOUR_SETTINGS_PLATFORM, SUP_LOG_WARN, "maxHorizontalSpeed too small : %f",
                    static_cast<double>(value));
            value = 0.0f;
        } else if (value > 100.0f) {
            APP_LOG(BEHAVIOUR_SETTINGS_PLATFORM, SUP_LOG_WARN, "maxHorizontalSpeed too big : %f",
                    static_cast<double>(value));
            value = 100.0f;
        }
        // The clamp has to come first: the stored value, the trim and the report all use the same
        // bounded number.
        SETTINGS_Platform_WriteMaxHorizontalSpeed(settings, &value);
        NIMBRAL_set_user_config_throttle_trim((value - 50.0f) / 50.0f);
    }
    BEHAVIOUR_Links().COMMANDS_Flitter_SendSpeedSettingsStateMaxHorizontalSpeedChanged(
        BEHAVIOUR_Commands(context), value);
}

// Takes a new mode only while an accessory counts as fitted, which accessory() decides. It is
// reached from the phone's request and from the message that accessory() posts after a change.
void cut_out(BEHAVIOUR_context_t *context, SETTINGS_context_t *settings, uint8_t mode)
{
    APP_LOG(BEHAVIOUR_SETTINGS_PLATFORM, SUP_LOG_INFO, "Set CutOut %d requested.", mode);
    if (settings->platform == nullptr || settings->platform->accessory_fitted == 0) {
        APP_LOG(BEHAVIOUR_SETTINGS_PLATFORM, SUP_LOG_WARN,
                "Cannot disable cutout if no Hull or Wheels");
        // A refusal answers 1 whatever was asked. cutout_mode keeps its last accepted value, which
        // accessory() posts again at the next change.
        BEHAVIOUR_Links().COMMANDS_Flitter_SendSettingsStateCutOutModeChanged(
            BEHAVIOUR_Commands(context), 1);
        return;
    }
    // The engine gets 0 or 1, while the report and cutout_mode carry the byte as received.
    NIMBRAL_set_user_config_cut_out(mode != 0 ? 1 : 0);
    BEHAVIOUR_Links().COMMANDS_Flitter_SendSettingsStateCutOutModeChanged(
        BEHAVIOUR_Commands(context), mode);
    settings->platform->cutout_mode = mode;
}

// Stores the mode, applies it, then reports it. The convertible model leaves before all three, so
// the phone gets no answer there.
void banked_turn(BEHAVIOUR_context_t *context, SETTINGS_context_t *settings, uint8_t mode)
{
    APP_LOG(BEHAVIOUR_SETTINGS_PLATFORM, SUP_LOG_INFO, "Set banked Turn mode %d requested.", mode);
    if (BEHAVIOUR_Convertible()) {
        APP_LOG(BEHAVIOUR_SETTINGS_PLATFORM, SUP_LOG_WARN, "Soarel do not support this feature");
        return;
    }
    SETTINGS_Platform_WriteBankedTurnMode(settings, &mode);
    NIMBRAL_set_user_config_banked_turn(mode != 0 ? 1 : 0);
    BEHAVIOUR_Links().COMMANDS_Flitter_SendPilotingSettingsStateBankedTurnChanged(
        BEHAVIOUR_Commands(context), mode);
}

// With no accessory set (current is 0) a change is accepted in any state; otherwise only the
// listed controller states allow it. State 4 with accessory 3 set is refused, state 4 with
// accessory 0 is accepted.
bool accessory_change_allowed(int state, uint32_t current)
{
    return state == 1 || state == 2 || state == 12 || state == 13 || state == 30 || current == 0;
}

// The log's numbering skips 3: accessory 3 becomes 4 and accessory 4 becomes 5, while 0 to 2 stay
// as they are. The bound keeps the index inside the five entries, and anything larger is logged as
// 0.
uint32_t log_accessory_code(uint32_t accessory)
{
    static const uint32_t codes[] = {0, 1, 2, 4, 5};
    return accessory < 5 ? codes[accessory] : 0;
}

// Checks first, then changes: the model and the flying state can each end the request before any
// field or engine setting is touched. After that come the platform record, the engine, the phone
// and the flight log.
void accessory(BEHAVIOUR_context_t *context, SETTINGS_context_t *settings, uint8_t accessory)
{
    SETTINGS_platform_t *platform = settings->platform;
    if (BEHAVIOUR_Convertible() || platform == nullptr) {
        APP_LOG(BEHAVIOUR_SETTINGS_PLATFORM, SUP_LOG_ERR,
                "No accessory is set on the convertible model");
        return;
    }
    int state = NIMBRAL_get_controller_state();
    APP_LOG(BEHAVIOUR_SETTINGS_PLATFORM, SUP_LOG_INFO,
            "MSG_SET_ACCESSORY : acc : %d ; current flying state : %d", accessory, state);
    // Tested against the accessory still in place, so it must run before the new one is stored.
    if (!accessory_change_allowed(state, platform->accessory)) {
        APP_LOG(BEHAVIOUR_SETTINGS_PLATFORM, SUP_LOG_ERR, "Cannot change accessory during flying");
        // Sends the accessory that stays in place, not the requested one, together with the
        // refusal code; an accepted change sends 0 there.
        BEHAVIOUR_Links().COMMANDS_Common_AccessorySendAccessoryConfig(
            BEHAVIOUR_Commands(context),
            SETTINGS_Platform_AccessoryToConfigState(static_cast<uint8_t>(platform->accessory)),
            ACCESSORY_REFUSED);
        return;
    }
    // Accessories 2, 3 and 4 count as fitted; 0, 1 and those above 4 do not. This is set before
    // the cut-out message is posted, because cut_out() tests it when that message is handled.
    platform->accessory_fitted = accessory >= 2 && accessory <= 4 ? 1 : 0;
    /* The cut-out again, under the new constraint. */
    uint8_t cutout = platform->cutout_mode;
    SETTINGS_Post_Message(context, MSG_SET_CUTOUT, &cutout, 1);
    // Called for every accessory, so that a change from 3 to another one also turns the protection
    // off.
    NIMBRAL_set_hull_protection(accessory == 3 ? 1 : 0);
    /* Thread "nimbral"'s piloting watchdog reads it. */
    std::atomic_ref<uint32_t>(platform->accessory).store(accessory);
    // Only this hardware is given the accessory as an engine input; the steps around it apply to
    // every model that gets this far.
    if (idy_is_nexa())
        NIMBRAL_set_accessory_input(
            static_cast<int>(SETTINGS_Platform_AccessoryToEngineInput(accessory)));
    BEHAVIOUR_Links().COMMANDS_Common_AccessorySendAccessoryConfig(
        BEHAVIOUR_Commands(context), SETTINGS_Platform_AccessoryToConfigState(accessory), 0);
    BEHAVIOUR_Links().NAVDATA_Post_Dev_Accessory(context, log_accessory_code(accessory));
}

// Picks the name in three steps: the message's text, else the board's property, else a generated
// default. The result then goes to the Bluetooth relay and to the system properties.
void friendly_name(BEHAVIOUR_context_t *context, SETTINGS_context_t *settings,
                   const BEHAVIOUR_message_t *message)
{
    /* Room for a property, so that the board's name fits before it is cleaned. */
    char name[SYS_PROP_VALUE_MAX];
    static_assert(sizeof name >= FRIENDLY_NAME_SIZE, "the default name fits");
    BEHAVIOUR_Payload_Text(message, name, sizeof name);
    if (name[0] == '\0') {
        /* The board's name may be longer than the product name's buffers, or unusable. */
        sys_prop_get("ro.vexim.btfriendlyname", name, "");
        // The emptiness test comes first, so the check only sees a real name; either failure
        // overwrites the buffer with the default.
        if (name[0] == '\0' || SETTINGS_Common_CheckProductName(name) != 0)
            generate_default_friendly_name(name);
        // Only a name chosen here is stored; one that came with the message is passed on without
        // being written to the settings.
        SETTINGS_Common_WriteProductName(settings, name);
    }
    NETWORK_context_t *network = context->project->network;
    // A failure is only logged: the properties below are still set.
    if (BEHAVIOUR_Links().network_BLE_send_friendlyName(name, network) != 0)
        APP_LOG(BEHAVIOUR_SETTINGS_PLATFORM, SUP_LOG_ERR,
                "Failed to send friendly name to BLErelay");
    // The name is set before the ready flag, so whoever waits for the flag finds the name already
    // there.
    sys_prop_set("bt.friendlyname", name);
    sys_prop_set("btconfig.ready", "1");
}

/* The rows that store a float, give it to the engine and report it. */
struct applied_float {
    // The message id that selects the row.
    int32_t id;
    // Takes a pointer and runs first, so a change it makes to the value also reaches the engine
    // and the phone.
    void (*write)(SETTINGS_context_t *, float *);
    void (*engine)(float);
    // The links are passed in at each call, so a row holds no reference to them; a lambda without
    // captures converts to this plain pointer.
    int (*report)(BehaviourLinks &, COMMANDS_context_t *, float);
};

// A new setting of this kind needs only a row. Its id must not also have a case in the platform
// switch, which would never be reached.
const applied_float applied_floats[] = {
    {MSG_SET_MAX_ALTITUDE, SETTINGS_Platform_WriteMaxAltitude, NIMBRAL_set_user_config_max_altitude,
     [](BehaviourLinks &l, COMMANDS_context_t *c, float v) {
         return l.COMMANDS_Flitter_SendPilotingSettingsStateMaxAltitudeChanged(c, v);
     }},
    {MSG_SET_MAX_TILT, SETTINGS_Platform_WriteMaxTilt, NIMBRAL_set_user_config_max_tilt,
     [](BehaviourLinks &l, COMMANDS_context_t *c, float v) {
         return l.COMMANDS_Flitter_SendPilotingSettingsStateMaxTiltChanged(c, v);
     }},
    {MSG_SET_MAX_VERTICAL_SPEED, SETTINGS_Platform_WriteMaxVerticalSpeed,
     NIMBRAL_set_user_config_max_vertical_speed,
     [](BehaviourLinks &l, COMMANDS_context_t *c, float v) {
         return l.COMMANDS_Flitter_SendSpeedSettingsStateMaxVerticalSpeedChanged(c, v);
     }},
};

// Returns true once a row has handled the message, and the caller then stops; false leaves the
// message to the switch.
bool apply_float(BEHAVIOUR_context_t *context, SETTINGS_context_t *settings,
                 const BEHAVIOUR_message_t *message)
{
    for (const applied_float &row : applied_floats) {
        if (row.id != message->id)
            continue;
        float value = BEHAVIOUR_Payload<float>(message);
        row.write(settings, &value);
        row.engine(value);
        row.report(BEHAVIOUR_Links(), BEHAVIOUR_Commands(context), value);
        return true;
    }
    return false;
}

} // namespace

extern "C" {

// Handles the messages common to all products, then hands every accepted message on to the
// platform handler, including those already dealt with here. Settings may be null in this
// function, so each case that reads or writes them tests for it.
void BEHAVIOUR_Feature_Settings_Message_Process(BEHAVIOUR_context_t *context,
                                                BEHAVIOUR_message_t *message)
{
    if (!BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_SETTINGS, false, context, message))
        return;
    SETTINGS_context_t *settings = context->project->settings;
    BehaviourLinks &links = BEHAVIOUR_Links();
    COMMANDS_context_t *commands = BEHAVIOUR_Commands(context);
    char text[SYS_PROP_VALUE_MAX];
    switch (message->id) {
    case MSG_INIT_OK:
    case MSG_INIT_FAILED: {
        // The outcome is posted on as the behaviour's own message, with the sender as its payload,
        // so the receiver can tell which feature has finished starting.
        int32_t sender = message->sender;
        BEHAVIOUR_Self_Post_Message(context,
                                    message->id == MSG_INIT_OK ? BEHAVIOUR_SELF_INIT_OK
                                                               : BEHAVIOUR_SELF_INIT_FAILED,
                                    &sender, sizeof sender);
        break;
    }
    case MSG_RESET_DONE:
        links.COMMANDS_Common_SettingsSendResetChanged(commands);
        break;
    case MSG_PRODUCT_NAME:
        links.COMMANDS_Common_SettingsSendProductName(
            commands, BEHAVIOUR_Payload_Text(message, text, sizeof text));
        break;
    case MSG_PRODUCT_VERSION:
        if (settings != nullptr)
            links.COMMANDS_Common_SettingsSendProductVersion(commands, settings->hardware_version,
                                                             settings->software_version);
        break;
    case MSG_SERIAL_HIGH:
        links.COMMANDS_Common_SettingsSendProductSerialHigh(
            commands, BEHAVIOUR_Payload_Text(message, text, sizeof text));
        break;
    case MSG_SERIAL_LOW:
        links.COMMANDS_Common_SettingsSendProductSerialLow(
            commands, BEHAVIOUR_Payload_Text(message, text, sizeof text));
        break;
    case MSG_SETTINGS_LIST_END:
        APP_LOG(BEHAVIOUR_SETTINGS, SUP_LOG_INFO, "End of settings list");
        links.COMMANDS_Common_SettingsSendAllSettingsChanged(commands);
        break;
    case MSG_SET_COUNTRY_CODE:
        // The shorter size cuts the code before it is stored, so the settings and the phone get
        // the same text.
        BEHAVIOUR_Payload_Text(message, text, COUNTRY_CODE_KEPT + 1);
        if (settings != nullptr)
            SETTINGS_Common_WriteCountryCode(settings, text);
        // Sent even without a settings record: the phone then gets back the code it asked for.
        links.COMMANDS_Common_SettingsSendCountry(commands, text);
        break;
    case MSG_SET_AUTO_COUNTRY: {
        uint8_t automatic = BEHAVIOUR_Payload<uint8_t>(message);
        if (settings != nullptr)
            SETTINGS_Common_WriteAutoCountry(settings, automatic);
        links.COMMANDS_Common_SettingsSendAutoCountry(commands, automatic);
        break;
    }
    case MSG_SEND_COUNTRY_CODE:
        // Here the answer comes from the stored settings, so without them nothing is sent.
        if (settings != nullptr) {
            SETTINGS_Common_ReadCountryCode(settings, text, sizeof text);
            links.COMMANDS_Common_SettingsSendCountry(commands, text);
        }
        break;
    case MSG_SEND_AUTO_COUNTRY:
        if (settings != nullptr) {
            uint8_t automatic = 0;
            SETTINGS_Common_ReadAutoCountry(settings, &automatic);
            links.COMMANDS_Common_SettingsSendAutoCountry(commands, automatic);
        }
        break;
    default:
        break;
    }
    // A break above leaves only the switch, so this call follows each case.
    BEHAVIOUR_Feature_Settings_Platform_Message_Process(context, message);
}

// Handles two families of messages: MSG_MAX_ALTITUDE and its like only report a value to the
// phone, while the MSG_SET_ ones also change the product. Without a settings record neither is
// handled.
void BEHAVIOUR_Feature_Settings_Platform_Message_Process(BEHAVIOUR_context_t *context,
                                                         BEHAVIOUR_message_t *message)
{
    if (!BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_SETTINGS, true, context, message))
        return;
    SETTINGS_context_t *settings = context->project->settings;
    if (settings == nullptr)
        return;
    BehaviourLinks &links = BEHAVIOUR_Links();
    COMMANDS_context_t *commands = BEHAVIOUR_Commands(context);
    // The payload is read both as a float and as a byte before the id is looked at; each case uses
    // the reading that suits its message.
    const float value = BEHAVIOUR_Payload<float>(message);
    const uint8_t byte = BEHAVIOUR_Payload<uint8_t>(message);
    // Altitude, tilt and vertical speed requests end here, handled by the table.
    if (apply_float(context, settings, message))
        return;
    switch (message->id) {
    case MSG_MAX_ALTITUDE:
        links.COMMANDS_Flitter_SendPilotingSettingsStateMaxAltitudeChanged(commands, value);
        break;
    case MSG_MAX_TILT:
        links.COMMANDS_Flitter_SendPilotingSettingsStateMaxTiltChanged(commands, value);
        break;
    case MSG_MAX_PLANE_MODE_ROTATION_SPEED:
        links.COMMANDS_Flitter_SendSpeedSettingsStateMaxPlaneModeRotationSpeedChanged(commands,
                                                                                      value);
        break;
    case MSG_BANKED_TURN:
        if (BEHAVIOUR_Convertible())
            APP_LOG(BEHAVIOUR_SETTINGS_PLATFORM, SUP_LOG_WARN, "Soarel do not support banked turn");
        else
            links.COMMANDS_Flitter_SendPilotingSettingsStateBankedTurnChanged(commands, byte);
        break;
    case MSG_MAX_VERTICAL_SPEED:
        links.COMMANDS_Flitter_SendSpeedSettingsStateMaxVerticalSpeedChanged(commands, value);
        break;
    case MSG_MAX_ROTATION_SPEED:
        // The limit travels with the value: 150 with accessory 4, otherwise 180.
        links.COMMANDS_Flitter_SendSpeedSettingsStateMaxRotationSpeedChanged(
            commands, value, rotation_speed_max(settings));
        break;
    case MSG_MAX_HORIZONTAL_SPEED:
        links.COMMANDS_Flitter_SendSpeedSettingsStateMaxHorizontalSpeedChanged(commands, value);
        break;
    case MSG_CUTOUT:
        links.COMMANDS_Flitter_SendSettingsStateCutOutModeChanged(commands, byte);
        break;
    case MSG_ACCESSORY_LIST_ENTRY:
        links.COMMANDS_Common_AccessorySendSupportedAccessoriesList(commands, byte);
        break;
    case MSG_SET_PRODUCT_NAME:
        friendly_name(context, settings, message);
        break;
    case MSG_SET_MAX_PLANE_MODE_ROTATION_SPEED:
        if (!BEHAVIOUR_Convertible()) {
            APP_LOG(BEHAVIOUR_SETTINGS_PLATFORM, SUP_LOG_ERR,
                    "Product is not soarel, setting plane_mode_rotation_speed does not exist.");
            break;
        }
        {
            // A copy, because the write function takes a pointer to a float that is not const; the
            // engine and the phone get the copy as the write left it.
            float speed = value;
            SETTINGS_Platform_WriteMaxPlaneModeRotationSpeed(settings, &speed);
            NIMBRAL_set_user_config_max_plane_mode_rotation_speed(speed);
            links.COMMANDS_Flitter_SendSpeedSettingsStateMaxPlaneModeRotationSpeedChanged(commands,
                                                                                          speed);
        }
        break;
    case MSG_SET_BANKED_TURN:
        banked_turn(context, settings, byte);
        break;
    case MSG_SET_MAX_ROTATION_SPEED: {
        float speed = value;
        SETTINGS_Platform_WriteMaxRotationSpeed(settings, &speed);
        NIMBRAL_set_user_config_max_rotation_speed(speed);
        links.COMMANDS_Flitter_SendSpeedSettingsStateMaxRotationSpeedChanged(
            commands, speed, rotation_speed_max(settings));
        break;
    }
    case MSG_SET_MAX_HORIZONTAL_SPEED:
        horizontal_speed(context, settings, value);
        break;
    case MSG_SET_CUTOUT:
        cut_out(context, settings, byte);
        break;
    case MSG_SET_ACCESSORY:
        accessory(context, settings, byte);
        break;
    // Only the property is set: no answer goes to the phone and the settings record is not
    // touched.
    case 114: {
        char address[SYS_PROP_VALUE_MAX];
        BEHAVIOUR_Payload_Text(message, address, sizeof address);
        APP_LOG(BEHAVIOUR_SETTINGS_PLATFORM, SUP_LOG_INFO, "%s Set new remote controller btaddr %s",
                "BEHAVIOUR_Feature_Settings_Platform_Message_Process", address);
        sys_prop_set("persist.rc.btaddr", address);
        break;
    }
    default:
        break;
    }
}

} // extern "C"
