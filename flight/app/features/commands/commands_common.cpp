// The callbacks of the common project, and the status callbacks through which the link reports
// what became of each state command sent.
#include <string.h>

#include "app_log.h"
#include "behaviour.h"
#include "commands_context.h"
#include "commands_post.h"
#include "commands_status.h"
#include "network.h"

// Turns the decoder's common commands into behaviour messages, and tells the link what to do with
// a state frame once its fate is known. COMMANDS_Common_RegisterCallbacks ties the handlers to the
// decoder with the context as their custom pointer; a handler then posts a message id and its raw
// payload through commands_post.h, so the command is carried out by the behaviour and not on the
// decoding thread. In the other direction the status callbacks answer drop or retry, the two state
// ones through any_changed and the rest through COMMANDS_CommandStatus.
#define RX_LOG(...) APP_LOG(COMMANDS, SUP_LOG_INFO, __VA_ARGS__)

/* Behaviour messages of sender 4 (commands). */
enum {
    // COMMANDS_Post hands over only an id, bytes and a size, so the id alone tells the reader how
    // to read the payload. Changing a number here, or the type a handler posts under it, has to be
    // matched on the behaviour's side.
    MSG_NETWORK_DISCONNECT = 3,
    MSG_PILOTING = 5,
    MSG_CURRENT_DATE = 51,
    MSG_CURRENT_TIME = 52,
    MSG_REBOOT = 53,
    MSG_ALL_STATES = 54,
    MSG_ALL_SETTINGS = 56,
    MSG_PRODUCT_NAME = 57,
    MSG_COUNTRY = 76,
    MSG_AUTO_COUNTRY = 77,
    MSG_OUTDOOR = 92,
    // The Flitter callbacks post the same two ids from their own latitude and longitude commands,
    // so the payload must stay a double in both places.
    MSG_LATITUDE = 109,
    MSG_LONGITUDE = 110,
    MSG_ANIM_START = 133,
    MSG_ANIM_STOP = 134,
    MSG_ANIM_STOP_ALL = 135,
    MSG_HEADLIGHTS = 136,
    MSG_ACCESSORY = 141,
    MSG_AUDIO_READY = 142,
};

namespace
{

void on_disconnect(void *c)
{
    // Checked here because the network is read from the context below, before COMMANDS_Post makes
    // its own check.
    COMMANDS_context_t *context = COMMANDS_Checked(c);
    if (context == nullptr)
        return;
    RX_LOG("Cmd Rx : Network disconnection");
    /* The stop joins this very thread: the network mailbox thread runs it. */
    NETWORK_Mailbox_TryPost(context->network, NETWORK_MESSAGE_STOP_COM);
    COMMANDS_Post(c, MSG_NETWORK_DISCONNECT);
}

void on_date(const char *date, void *c)
{
    // COMMANDS_Post_Text would refuse a null context too, but only after the line below had
    // reported the command as received.
    if (COMMANDS_Checked(c) == nullptr)
        return;
    RX_LOG("Cmd Rx : Set current date : %s (%zu)", date, strlen(date));
    COMMANDS_Post_Text(c, MSG_CURRENT_DATE, date);
}

void on_time(const char *time, void *c)
{
    if (COMMANDS_Checked(c) == nullptr)
        return;
    // The logged length leaves out the terminating zero that the post includes: a text of 10
    // characters logs 10 and travels as 11 bytes.
    RX_LOG("Cmd Rx : Set current time : %s (%zu)", time, strlen(time));
    COMMANDS_Post_Text(c, MSG_CURRENT_TIME, time);
}

// Nothing restarts here: the handler only passes the request on. With a null context the received
// line is still logged, then COMMANDS_Post logs its error and drops the message.
void on_reboot(void *c)
{
    RX_LOG("Cmd Rx : system reboot");
    COMMANDS_Post(c, MSG_REBOOT);
}
void on_all_settings(void *c)
{
    RX_LOG("Cmd Rx : all settings");
    COMMANDS_Post(c, MSG_ALL_SETTINGS);
}

void on_product_name(const char *name, void *c)
{
    RX_LOG("Cmd Rx : send product name");
    COMMANDS_Post_Text(c, MSG_PRODUCT_NAME, name);
}

void on_country(const char *code, void *c)
{
    COMMANDS_Post_Text(c, MSG_COUNTRY, code);
}

void on_auto_country(uint8_t automatic, void *c)
{
    RX_LOG(" Common_SettingsAutoCountryCallback : %d", automatic);
    // The payload takes the argument's own type, so this flag is 1 byte while the int32_t
    // animation and accessory values below are 4.
    COMMANDS_Post_Value(c, MSG_AUTO_COUNTRY, automatic);
}

void on_outdoor(uint8_t outdoor, void *c)
{
    RX_LOG(" Common_SettingsOutdoorCallback : %d", outdoor);
    COMMANDS_Post_Value(c, MSG_OUTDOOR, outdoor);
}

void on_all_states(void *c)
{
    RX_LOG("Cmd Rx : all states");
    COMMANDS_Post(c, MSG_ALL_STATES);
}

void on_piloting(uint8_t piloting, void *c)
{
    RX_LOG("Cmd Rx : PILOTING CHANGED");
    COMMANDS_Post_Value(c, MSG_PILOTING, piloting);
}

void on_position(double latitude, double longitude, void *c)
{
    // Both coordinates are tested before either is posted, so a bad one never leaves half a
    // position behind: a latitude of 48.5 with a NaN longitude posts nothing.
    if (!COMMANDS_Finite(latitude, "position") || !COMMANDS_Finite(longitude, "position"))
        return;
    RX_LOG("Cmd Rx : Controller GPS position : {%f %f}", latitude, longitude);
    // The pair leaves as two separate 8-byte messages, latitude first, so a reader can see the new
    // latitude while it still holds the old longitude.
    COMMANDS_Post_Value(c, MSG_LATITUDE, latitude);
    COMMANDS_Post_Value(c, MSG_LONGITUDE, longitude);
}

void on_headlights(uint8_t left, uint8_t right, void *c)
{
    RX_LOG("Cmd Rx : Headlight leds intensity : L %d,  R %d", left, right);
    // Left then right in one 2-byte payload, so both intensities change with a single message.
    const uint8_t both[2] = {left, right};
    COMMANDS_Post(c, MSG_HEADLIGHTS, both, sizeof both);
}

void on_anim_start(int32_t anim, void *c)
{
    RX_LOG("Cmd Rx : Start Anim : anim = %d", anim);
    COMMANDS_Post_Value(c, MSG_ANIM_START, anim);
}

void on_anim_stop(int32_t anim, void *c)
{
    RX_LOG("Cmd Rx : Stop Anim : anim = %d", anim);
    COMMANDS_Post_Value(c, MSG_ANIM_STOP, anim);
}

void on_anim_stop_all(void *c)
{
    RX_LOG("Cmd Rx : Stop All Anim !!!");
    COMMANDS_Post(c, MSG_ANIM_STOP_ALL);
}

void on_audio_ready(uint8_t ready, void *c)
{
    RX_LOG("Cmd Rx : Controller ready for audio streaming: 0x%X", ready);
    COMMANDS_Post_Value(c, MSG_AUDIO_READY, ready);
}

void on_accessory(int32_t accessory, void *c)
{
    RX_LOG("Cmd Rx :  Common_AccessoryConfigCallback : %d", accessory);
    COMMANDS_Post_Value(c, MSG_ACCESSORY, accessory);
}

/* The shared policy of the two state callbacks. */
int any_changed(eQXNETWORK_CALLBACK_STATUS status, void *retry, const char *name,
                const char *cancel, const char *kind)
{
    // Switching on the plain number lets a status outside 0 to 5 reach the default, where the
    // frame is dropped rather than sent for ever.
    switch (static_cast<int>(status)) {
    case 0:
    case 1:
    case 4:
    case 5:
        return QXNETWORK_CALLBACK_RETURN_DROP;
    case 3:
        APP_LOG(COMMANDS, SUP_LOG_WARN, "%s", cancel);
        return QXNETWORK_CALLBACK_RETURN_DROP;
    case 2:
        // This is the custom value given to COMMANDS_Send with the frame. Only its being null or
        // not counts; it is never read through, so its target's value has no effect.
        if (retry == nullptr) {
            APP_LOG(COMMANDS, SUP_LOG_ERR, "  %s ACK timeout", kind);
            return QXNETWORK_CALLBACK_RETURN_DROP;
        }
        APP_LOG(COMMANDS, SUP_LOG_WARN, "  %s ACK timeout : retry", kind);
        // No attempts are counted here: a frame with a retry value gets the same answer at each
        // time-out, until another status ends it.
        return QXNETWORK_CALLBACK_RETURN_RETRY;
    default:
        APP_LOG(COMMANDS, SUP_LOG_ERR, "%s Callback : UNKNOWN cause !", name);
        return QXNETWORK_CALLBACK_RETURN_DROP;
    }
}

} // namespace

extern "C" {

void COMMANDS_Common_RegisterCallbacks(COMMANDS_context_t *context)
{
    // The decoder must already exist, and the context must outlive its use, since it comes back to
    // the handlers as their last argument.
    QXCOMMANDS_Decoder_t *d = context->decoder;
    QXCOMMANDS_Decoder_SetCommonNetworkDisconnectCb(d, on_disconnect, context);
    QXCOMMANDS_Decoder_SetCommonCommonCurrentDateCb(d, on_date, context);
    QXCOMMANDS_Decoder_SetCommonCommonCurrentTimeCb(d, on_time, context);
    QXCOMMANDS_Decoder_SetCommonCommonRebootCb(d, on_reboot, context);
    QXCOMMANDS_Decoder_SetCommonSettingsAllSettingsCb(d, on_all_settings, context);
    QXCOMMANDS_Decoder_SetCommonSettingsProductNameCb(d, on_product_name, context);
    QXCOMMANDS_Decoder_SetCommonSettingsResetCb(d, COMMANDS_Common_SettingsResetCallback, context);
    QXCOMMANDS_Decoder_SetCommonSettingsCountryCb(d, on_country, context);
    QXCOMMANDS_Decoder_SetCommonSettingsAutoCountryCb(d, on_auto_country, context);
    QXCOMMANDS_Decoder_SetCommonWifiSettingsOutdoorSettingCb(d, on_outdoor, context);
    QXCOMMANDS_Decoder_SetCommonCommonAllStatesCb(d, on_all_states, context);
    QXCOMMANDS_Decoder_SetCommonControllerIsPilotingCb(d, on_piloting, context);
    QXCOMMANDS_Decoder_SetCommonGPSControllerPositionForRunCb(d, on_position, context);
    QXCOMMANDS_Decoder_SetCommonHeadlightsIntensityCb(d, on_headlights, context);
    QXCOMMANDS_Decoder_SetCommonAnimationsStartAnimationCb(d, on_anim_start, context);
    QXCOMMANDS_Decoder_SetCommonAnimationsStopAnimationCb(d, on_anim_stop, context);
    QXCOMMANDS_Decoder_SetCommonAnimationsStopAllAnimationsCb(d, on_anim_stop_all, context);
    QXCOMMANDS_Decoder_SetCommonAudioControllerReadyForStreamingCb(d, on_audio_ready, context);
    QXCOMMANDS_Decoder_SetCommonAccessoryConfigCb(d, on_accessory, context);
}

int COMMANDS_Common_CommonStateAnyChangedCallback(int32_t, uint8_t *, void *retry,
                                                  eQXNETWORK_CALLBACK_STATUS status)
{
    return any_changed(status, retry, "COMMANDS_Common_CommonStateAnyChangedCallback",
                       "COMMANDS_Common_CommonStateAnyChangedCallback : cause : CANCEL ", "State");
}

int COMMANDS_Common_SettingsStateAnyChangedCallback(int32_t, uint8_t *, void *retry,
                                                    eQXNETWORK_CALLBACK_STATUS status)
{
    return any_changed(status, retry, "COMMANDS_Common_SettingsStateAnyChangedCallback",
                       " Setting cmd : CANCEL ", "Setting");
}

// Shared by the callbacks of single named commands. Unlike any_changed it logs the ack, and it
// asks for a resend at each time-out whatever retry value the frame was sent with.
int COMMANDS_CommandStatus(eQXNETWORK_CALLBACK_STATUS status, const char *name)
{
    switch (static_cast<int>(status)) {
    case 0:
    case 4:
    case 5:
        return QXNETWORK_CALLBACK_RETURN_DROP;
    case 1:
        APP_LOG(COMMANDS, SUP_LOG_INFO, "Command \"%s\" ACK received ", name);
        return QXNETWORK_CALLBACK_RETURN_DROP;
    case 2:
        APP_LOG(COMMANDS, SUP_LOG_WARN, "Command \"%s\" TIMEOUT => RETRY", name);
        return QXNETWORK_CALLBACK_RETURN_RETRY;
    case 3:
        APP_LOG(COMMANDS, SUP_LOG_WARN, "Command \"%s\" CANCEL", name);
        return QXNETWORK_CALLBACK_RETURN_DROP;
    default:
        APP_LOG(COMMANDS, SUP_LOG_ERR, "Command \"%s\" Callback : UNKNOWN cause !!!", name);
        return QXNETWORK_CALLBACK_RETURN_DROP;
    }
}

// The custom value is left unnamed because it plays no part: a null retry value does not stop the
// resends.
int COMMANDS_AllStatesCmdCallback(int32_t, uint8_t *, void *, eQXNETWORK_CALLBACK_STATUS status)
{
    return COMMANDS_CommandStatus(status, "AllStatesCmd");
}

int COMMANDS_EndOfSettingsCmdCallback(int32_t, uint8_t *, void *, eQXNETWORK_CALLBACK_STATUS status)
{
    return COMMANDS_CommandStatus(status, "EndOfSettingsCmd");
}

int COMMANDS_DisconnectionCmdCallback(int32_t, uint8_t *, void *, eQXNETWORK_CALLBACK_STATUS status)
{
    return COMMANDS_CommandStatus(status, "DisconnectionCmd");
}

} // extern "C"
