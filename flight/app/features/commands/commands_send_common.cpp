// The state commands of the common project: the connection sequence's answers and end markers,
// identity texts, battery, storage, sensors, lights, animations, accessories, charger, run id.
#include "app_log.h"
#include "commands_send.h"
#include "commands_send_frame.h"
#include "commands_status.h"

// Turns values from the rest of the flight software into single outgoing commands. Each sender
// pairs a generator function with a COMMANDS_Sending recipe, and COMMANDS_Generate_And_Send builds
// the frame on the stack, sends it, and logs the recipe's text if either step fails. The three
// helpers below build the recipes, so choosing one decides the buffer, the status callback and
// whether a timed-out frame is repeated. No state is kept between calls, so a repeated value is
// sent again. The result is that of the failed generation or of the send, with 0 taken as success.
#define TX_LOG(...) APP_LOG(COMMANDS, SUP_LOG_INFO, __VA_ARGS__)

namespace
{

// Recipe for the acknowledged buffer. Left alone, it reports to the common state callback and
// gives up after a time-out; the end markers and the disconnection event override both the
// callback and the retry flag.
constexpr COMMANDS_Sending
acked(const char *not_generated, const char *not_sent,
      QXNETWORK_Manager_Callback_t status = COMMANDS_Common_CommonStateAnyChangedCallback,
      bool retry = false)
{
    // The initialiser is positional and must follow the field order of COMMANDS_Sending. The two
    // texts have the same type, so swapping them would still compile but would log a generator
    // error as a send failure.
    return {COMMANDS_BUFFER_ACKED, status, retry, not_generated, not_sent};
}

// Same buffer as acked, but the outcome goes to the settings callback. Retry stays off unless the
// caller asks for it, which here only the country sender does.
constexpr COMMANDS_Sending setting(const char *not_generated, const char *not_sent,
                                   bool retry = false)
{
    return acked(not_generated, not_sent, COMMANDS_Common_SettingsStateAnyChangedCallback, retry);
}

/* Buffer 15: never acknowledged, so never timed out. */
constexpr COMMANDS_Sending unacked(const char *not_generated, const char *not_sent)
{
    // The retry flag is false because a repeat is triggered by an acknowledgement time-out, which
    // cannot happen on this buffer. A value sent this way and lost on the link is only replaced by
    // a later call.
    return {COMMANDS_BUFFER_NOT_ACKED, COMMANDS_Common_CommonStateAnyChangedCallback, false,
            not_generated, not_sent};
}

// Keeps an enum value inside 0 to last, both ends included, and turns anything else into -1 with
// an error line. With last = 5, 5 is kept while 6 and -2 both become -1.
int32_t known_or_minus_one(int32_t value, int32_t last)
{
    if (value >= 0 && value <= last)
        return value;
    APP_LOG(COMMANDS, SUP_LOG_ERR, "Unknown enum");
    return -1;
}

} // namespace

extern "C" {

// Uses its own status callback with retry on, so the frame is sent again after each
// acknowledgement time-out. The cause is passed on without a range check.
int COMMANDS_Common_NetworkSendEventDisconnection(COMMANDS_context_t *c, int32_t cause)
{
    int result = COMMANDS_Generate_And_Send(
        c,
        acked("NetworkEventDisconnection command not generated",
              "NetworkEventDisconnection command not sent", COMMANDS_DisconnectionCmdCallback,
              true),
        QXCOMMANDS_Generator_GenerateCommonNetworkEventDisconnection, cause);
    // Logged only once the send has succeeded, whereas the other senders log before they generate.
    // On failure, the log therefore holds just the error line from the recipe.
    if (result == 0)
        TX_LOG("Cmd Tx : Network event disconnection");
    return result;
}

// The text goes to the generator as it stands; its format is up to the caller. It must not be
// null, since the log line prints it with %s before anything else happens.
int COMMANDS_Common_CommonSendCurrentDate(COMMANDS_context_t *c, const char *date)
{
    TX_LOG("Cmd Tx :  current date <%s>", date);
    return COMMANDS_Generate_And_Send(
        c, acked("Current date command not generated", "Current date command not sent"),
        QXCOMMANDS_Generator_GenerateCommonCommonStateCurrentDateChanged, date);
}

int COMMANDS_Common_CommonSendCurrentTime(COMMANDS_context_t *c, const char *time)
{
    TX_LOG("Cmd Tx : current time <%s>", time);
    return COMMANDS_Generate_And_Send(
        c, acked("Current time command not generated", "Current time command not sent"),
        QXCOMMANDS_Generator_GenerateCommonCommonStateCurrentTimeChanged, time);
}

int COMMANDS_Common_SettingsSendProductName(COMMANDS_context_t *c, const char *name)
{
    TX_LOG("Cmd Tx : product name <%s>", name);
    return COMMANDS_Generate_And_Send(
        c, setting("Product Name command not generated", "Product Name command not sent"),
        QXCOMMANDS_Generator_GenerateCommonSettingsStateProductNameChanged, name);
}

// Retry is on here, unlike the other settings answers, so a country code that is not acknowledged
// in time is sent again instead of being dropped.
int COMMANDS_Common_SettingsSendCountry(COMMANDS_context_t *c, const char *code)
{
    TX_LOG(" Send country : \"%s\"", code);
    return COMMANDS_Generate_And_Send(
        c, setting("Country code command not generated", "Country code command not sent", true),
        QXCOMMANDS_Generator_GenerateCommonSettingsStateCountryChanged, code);
}

int COMMANDS_Common_SettingsSendAutoCountry(COMMANDS_context_t *c, uint8_t automatic)
{
    TX_LOG(" COMMANDS_Common_SettingsSendAutoCountry : %d", automatic);
    // The failure texts are used as formats: the %d in the second one is filled with the result of
    // the send. Any new text may hold at most that one integer conversion.
    return COMMANDS_Generate_And_Send(
        c, setting("Auto Country command not generated", "Auto Country command not sent (%d)"),
        QXCOMMANDS_Generator_GenerateCommonSettingsStateAutoCountryChanged, automatic);
}

int COMMANDS_Common_SettingsSendProductSerialHigh(COMMANDS_context_t *c, const char *high)
{
    TX_LOG("Cmd Tx : high serial number <%s>", high);
    return COMMANDS_Generate_And_Send(
        c,
        setting("High serial number command not generated", "High serial number command not sent"),
        QXCOMMANDS_Generator_GenerateCommonSettingsStateProductSerialHighChanged, high);
}

// The serial number travels as two separate commands, this one and the high half above. Neither
// call checks that the other was made, so the caller has to send both.
int COMMANDS_Common_SettingsSendProductSerialLow(COMMANDS_context_t *c, const char *low)
{
    TX_LOG("Cmd Tx : low serial number <%s>", low);
    return COMMANDS_Generate_And_Send(
        c, setting("Low serial number command not generated", "Low serial number command not sent"),
        QXCOMMANDS_Generator_GenerateCommonSettingsStateProductSerialLowChanged, low);
}

int COMMANDS_Common_SettingsSendProductVersion(COMMANDS_context_t *c, const char *hardware,
                                               const char *software)
{
    TX_LOG("Cmd Tx : version HW <%s> SW <%s>", hardware, software);
    // The generator gets software first and hardware second, the reverse of this function's
    // parameters. Both are plain strings, so the compiler would not notice if the order were
    // changed.
    return COMMANDS_Generate_And_Send(
        c, setting("Product Version command not generated", "Product Version command not sent"),
        QXCOMMANDS_Generator_GenerateCommonSettingsStateProductVersionChanged, software, hardware);
}

// Carries no value: with an empty argument pack, the generator receives only the frame, its
// capacity and the length to fill in.
int COMMANDS_Common_SettingsSendResetChanged(COMMANDS_context_t *c)
{
    TX_LOG("Cmd Tx : Send response: settings state reset changed");
    return COMMANDS_Generate_And_Send(
        c, setting("StateResetChanged command not generated", "StateResetChanged command not sent"),
        QXCOMMANDS_Generator_GenerateCommonSettingsStateResetChanged);
}

// End marker of the settings answers, so it has to be called after the last of them; nothing here
// enforces that order. It has its own callback, apart from the one used for single settings, and
// is repeated on time-out.
int COMMANDS_Common_SettingsSendAllSettingsChanged(COMMANDS_context_t *c)
{
    TX_LOG("Cmd Tx : finished sending settings");
    return COMMANDS_Generate_And_Send(
        c,
        acked("End of settings list command not generated", "End of settings list command not sent",
              COMMANDS_EndOfSettingsCmdCallback, true),
        QXCOMMANDS_Generator_GenerateCommonSettingsStateAllSettingsChanged);
}

// Sent unacknowledged, so a lost level is not repeated and the next call brings the newer one. The
// percentage is not limited to 100 here.
int COMMANDS_Common_CommonSendBatteryState(COMMANDS_context_t *c, uint8_t percent)
{
    TX_LOG("Cmd Tx : battery level <%d%%>", percent);
    return COMMANDS_Generate_And_Send(
        c, unacked("Battery level command not generated", "Battery level command not sent"),
        QXCOMMANDS_Generator_GenerateCommonCommonStateBatteryStateChanged, percent);
}

int COMMANDS_Common_QXLibsVersionsSendDeviceLibQXCommandsVersion(COMMANDS_context_t *c,
                                                                 const char *version)
{
    TX_LOG("Cmd Tx : QXCommand Version <%s>", version);
    return COMMANDS_Generate_And_Send(
        c, unacked("QXCommand Version not generated", "QXCommand Version not sent"),
        QXCOMMANDS_Generator_GenerateCommonQXLibsVersionsStateDeviceLibQXCommandsVersion, version);
}

// Counterpart of the settings end marker for the list of states, with its own callback and retry
// on. Call it only once the states have been sent.
int COMMANDS_Common_CommonSendAllStatesChanged(COMMANDS_context_t *c)
{
    TX_LOG("Cmd Tx : finished sending all states");
    return COMMANDS_Generate_And_Send(
        c,
        acked("End of states list command not generated", "End of states list command not sent",
              COMMANDS_AllStatesCmdCallback, true),
        QXCOMMANDS_Generator_GenerateCommonCommonStateAllStatesChanged);
}

int COMMANDS_Common_CommonSendMassStorageState(COMMANDS_context_t *c, uint8_t id, const char *name)
{
    TX_LOG("Cmd Tx : mass storage state ID <%d> name <%s>", id, name);
    return COMMANDS_Generate_And_Send(
        c, acked("Mass storage state command not generated", "Mass storage state command not sent"),
        QXCOMMANDS_Generator_GenerateCommonCommonStateMassStorageStateListChanged, id, name);
}

int COMMANDS_Common_CommonSendMassStorageInfoState(COMMANDS_context_t *c, uint8_t id, uint32_t size,
                                                   uint32_t used, uint8_t plugged, uint8_t full,
                                                   uint8_t internal)
{
    // The casts fit the values to %d in the log only; the command carries the full unsigned 32-bit
    // numbers. The log shows used before size, while the generator takes size before used, and
    // internal is not logged.
    TX_LOG("Cmd Tx : mass storage state info ID <%d> usage <%d/%d> plugged <%d> full <%d>", id,
           static_cast<int>(used), static_cast<int>(size), plugged, full);
    return COMMANDS_Generate_And_Send(
        c,
        acked("Mass storage state info command not generated",
              "Mass storage state info command not sent"),
        QXCOMMANDS_Generator_GenerateCommonCommonStateMassStorageInfoStateListChanged, id, size,
        used, plugged, full, internal);
}

// One call reports one sensor, so a full report takes a call per sensor. Each goes out as its own
// acknowledged frame.
int COMMANDS_Common_CommonSendSensorsState(COMMANDS_context_t *c, int32_t sensor, uint8_t state)
{
    TX_LOG("Cmd Tx : Sensors state: sensor=%d state=%d", sensor, state);
    return COMMANDS_Generate_And_Send(
        c, acked("Sensors state info command not generated", "Sensors state info command not sent"),
        QXCOMMANDS_Generator_GenerateCommonCommonStateSensorsStatesListChanged, sensor, state);
}

int COMMANDS_Common_HeadlightsSendIntensity(COMMANDS_context_t *c, uint8_t left, uint8_t right)
{
    TX_LOG("Cmd Tx : Headlight leds intensity : L %d,  R %d", left, right);
    return COMMANDS_Generate_And_Send(
        c,
        unacked("Headlight leds intensity command not generated",
                "Headlight leds intensity command not sent"),
        QXCOMMANDS_Generator_GenerateCommonHeadlightsStateIntensityChanged, left, right);
}

int COMMANDS_Common_CommonSendProductModel(COMMANDS_context_t *c, int32_t model)
{
    TX_LOG("Cmd Tx : Product Model : %d", model);
    return COMMANDS_Generate_And_Send(
        c, unacked("Product model command not generated", "Product model command not sent"),
        QXCOMMANDS_Generator_GenerateCommonCommonStateProductModel, model);
}

// The three numbers are forwarded unchecked, unlike the charger's, so the caller must pass values
// the generator knows.
int COMMANDS_Common_AnimationsSendStateList(COMMANDS_context_t *c, int32_t anim, int32_t state,
                                            int32_t error)
{
    TX_LOG("Cmd Tx :  Animation : %d, State : %d, Error : %d", anim, state, error);
    return COMMANDS_Generate_And_Send(
        c, unacked("Animation command not generated", "Animation command not sent"),
        QXCOMMANDS_Generator_GenerateCommonAnimationsStateList, anim, state, error);
}

int COMMANDS_Common_AccessorySendSupportedAccessoriesList(COMMANDS_context_t *c, int32_t accessory)
{
    TX_LOG("Cmd Tx : Accessory List changed : %d", accessory);
    return COMMANDS_Generate_And_Send(
        c, unacked("Accessory List command not generated", "Accessory List command not sent"),
        QXCOMMANDS_Generator_GenerateCommonAccessoryStateSupportedAccessoriesListChanged,
        accessory);
}

int COMMANDS_Common_AccessorySendAccessoryConfig(COMMANDS_context_t *c, int32_t accessory,
                                                 int32_t error)
{
    TX_LOG("Cmd Tx : Accessory Configuration changed : %d, Error : %d", accessory, error);
    return COMMANDS_Generate_And_Send(
        c, unacked("Accessory Config command not generated", "Accessory Config command not sent"),
        QXCOMMANDS_Generator_GenerateCommonAccessoryStateAccessoryConfigChanged, accessory, error);
}

// Phase and rate are checked before use, but an unknown one does not stop the command: it goes out
// as -1 together with the other fields.
int COMMANDS_Common_ChargerSendChargingInfo(COMMANDS_context_t *c, int32_t phase, int32_t rate,
                                            uint8_t intensity, uint8_t full_charging_time)
{
    // Accepted phases are 0 to 5 and accepted rates 0 to 3. A call with phase 6 and rate 3 logs
    // one error and sends phase -1, rate 3.
    phase = known_or_minus_one(phase, 5);
    rate = known_or_minus_one(rate, 3);
    // Comes after the checks, so it shows what is really sent: an out-of-range input appears as
    // -1, and its original number is not logged.
    TX_LOG("Cmd Tx :  Charge phase %d - rate %d - intensity %d - fullChargingTime %d", phase, rate,
           intensity, full_charging_time);
    return COMMANDS_Generate_And_Send(c,
                                      unacked("Charger rate changed command not generated",
                                              "Charger rate changed command not sent"),
                                      QXCOMMANDS_Generator_GenerateCommonChargerStateChargingInfo,
                                      phase, rate, intensity, full_charging_time);
}

int COMMANDS_Common_RunSendRunId(COMMANDS_context_t *c, const char *run_id)
{
    // The null test has to come before the log line, which would otherwise print a null string
    // with %s. Nothing is generated in that case, and the caller gets COMMANDS_ERROR_NULL.
    if (c == nullptr || run_id == nullptr) {
        APP_LOG(COMMANDS, SUP_LOG_ERR, "Run ID command null parameters");
        return COMMANDS_ERROR_NULL;
    }
    TX_LOG("Cmd Tx : Run ID: %s", run_id);
    return COMMANDS_Generate_And_Send(
        c, acked("Run ID command not generated", "Run ID command not sent"),
        QXCOMMANDS_Generator_GenerateCommonRunStateRunIdChanged, run_id);
}

int COMMANDS_Common_CommonSendMassStorageContent(COMMANDS_context_t *c, uint8_t id, uint16_t photos,
                                                 uint16_t videos, uint16_t puds,
                                                 uint16_t crash_logs)
{
    TX_LOG("Cmd Tx : MassStorage %d content changed : (%d, %d, %d, %d)", id, photos, videos, puds,
           crash_logs);
    // Reports to the settings callback, whereas the mass storage name and info senders above use
    // the state callback. The counts are 16-bit, so a caller holding larger totals must limit them
    // first.
    return COMMANDS_Generate_And_Send(
        c,
        setting("MassStorageContentChanged command not generated",
                "MassStorageContentChanged not sent (%d)"),
        QXCOMMANDS_Generator_GenerateCommonCommonStateDeprecatedMassStorageContentChanged, id,
        photos, videos, puds, crash_logs);
}

// Narrower sibling of the content sender above: photos, videos and raws for the current run,
// without the puds and crash log counts. It also reports to the settings callback.
int COMMANDS_Common_CommonSendMassStorageContentForCurrentRun(COMMANDS_context_t *c, uint8_t id,
                                                              uint16_t photos, uint16_t videos,
                                                              uint16_t raws)
{
    TX_LOG("Cmd Rx : MassStorage %d content for current run : (%d, %d, %d)", id, photos, videos,
           raws);
    return COMMANDS_Generate_And_Send(
        c,
        setting("MassStorageContentForCurrentRun command not generated",
                "MassStorageContentForCurrentRun not sent (%d)"),
        QXCOMMANDS_Generator_GenerateCommonCommonStateMassStorageContentForCurrentRun, id, photos,
        videos, raws);
}

} // extern "C"
