// The state commands of the Flitter and MapperFlit projects: answers to the piloting and speed
// settings, the piloting states, picture states and events, and the remote's mapper items.
#include "app_log.h"
#include "commands_send.h"
#include "commands_send_frame.h"
#include "commands_status.h"
#include "iddy/iddy.h"

// Reports piloting, speed, picture and mapper values, each as one frame on the acknowledged buffer
// without retry. The senders log the value, then pass it with a recipe and a generator to
// COMMANDS_Generate_And_Send, whose result they return. Two of them first compare the value with
// one remembered from an earlier call and may return 0 with nothing sent, so 0 does not prove that
// a frame left. Limits that accompany a setting are mostly constants written into the call, and
// the current value is not clamped to them.
#define TX_LOG(...) APP_LOG(COMMANDS, SUP_LOG_INFO, __VA_ARGS__)
// Value of idy_get_hardware() that selects the wider tilt limit in the max tilt sender.
#define SOAREL_HARDWARE 7

namespace
{

/* Remembered for the whole process (behaviour thread only). */
int32_t last_soarel_mode = 3;
// Starts at 0, so the very first report passes the skip test in the flying state sender, which
// needs a previous value of 2.
int32_t last_flying_state = 0;

/* Buffer 14 with the settings callback, given up after one time-out. */
constexpr COMMANDS_Sending setting(const char *not_generated, const char *not_sent)
{
    // Fields are given by position, in the order of COMMANDS_Sending. The false is the retry flag,
    // which is why a frame is dropped after its first time-out.
    return {COMMANDS_BUFFER_ACKED, COMMANDS_Common_SettingsStateAnyChangedCallback, false,
            not_generated, not_sent};
}

/* Buffer 14 with the state callback. */
constexpr COMMANDS_Sending state(const char *not_generated, const char *not_sent)
{
    // Differs from setting only in the callback that hears the outcome. Only the flying state and
    // the alert state use it.
    return {COMMANDS_BUFFER_ACKED, COMMANDS_Common_CommonStateAnyChangedCallback, false,
            not_generated, not_sent};
}

// Built at compile time from string literals, which live as long as the program, so the recipe can
// be passed by reference on each call.
constexpr COMMANDS_Sending soarel_mode =
    setting("COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged : command not generated",
            "COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged : command not sent");
// Shared by the plane mode and the ordinary rotation speed senders, so their failure lines read
// the same. The informational line logged just before tells them apart.
constexpr COMMANDS_Sending rotation_speed =
    setting("Setting maxRotationSpeed not generated", "Setting maxRotationSpeed not sent");

} // namespace

extern "C" {

// Sends the mode only when it differs from the last one sent successfully, or when force is
// non-zero. The remembered mode starts at 3, so an unforced first call with 3 sends nothing and
// returns 0.
int COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged(COMMANDS_context_t *c, int32_t mode,
                                                              int force)
{
    if (!force && mode == last_soarel_mode)
        return 0;
    TX_LOG("Cmd Tx : SoarelFlyingModeChanged : %d", mode);
    int result = COMMANDS_Generate_And_Send(
        c, soarel_mode, QXCOMMANDS_Generator_GenerateFlitterPilotingStateFlyingModeChanged, mode);
    // Remembered only after a successful send. If mode 1 fails, the old value stays and the next
    // unforced call with 1 tries again; storing it earlier would make that call return 0 without
    // sending.
    if (result == 0)
        last_soarel_mode = mode;
    return result;
}

// Has no memory of the last gear state, unlike the flying mode above, so each call produces a
// frame even if nothing changed.
int COMMANDS_Flitter_SendPilotingStateSoarelPlaneGearBoxChanged(COMMANDS_context_t *c,
                                                                int32_t gear_state)
{
    TX_LOG("Cmd Tx : SoarelPlaneGearBoxChanged : %d", gear_state);
    return COMMANDS_Generate_And_Send(
        c,
        setting("COMMANDS_Flitter_SendPilotingStateSoarelPlaneGearBoxChanged : command not "
                "generated",
                "COMMANDS_Flitter_SendPilotingStateSoarelPlaneGearBoxChanged : command not sent"),
        QXCOMMANDS_Generator_GenerateFlitterPilotingStatePlaneGearBoxChanged, gear_state);
}

int COMMANDS_Flitter_SendPilotingStateFlatTrimChanged(COMMANDS_context_t *c)
{
    TX_LOG("Cmd Tx : Flat trim done");
    return COMMANDS_Generate_And_Send(
        c, setting("Flat trim changed not generated", "Flat trim changed not sent"),
        QXCOMMANDS_Generator_GenerateFlitterPilotingStateFlatTrimChanged);
}

int COMMANDS_Flitter_SendPilotingStateAutoTakeOffModeChanged(COMMANDS_context_t *c, uint8_t ready)
{
    // Only the log text reduces ready to two cases. The command carries the byte as given, so a 2
    // is logged as READY and passed to the generator as 2.
    TX_LOG("Cmd Tx : Auto take off state is : %s (%d)", ready != 0 ? "READY" : "NOT_READY", ready);
    return COMMANDS_Generate_And_Send(
        c, setting("Setting auto take off not generated", "Setting auto take off not sent"),
        QXCOMMANDS_Generator_GenerateFlitterPilotingStateAutoTakeOffModeChanged, ready);
}

// The log names the storage first, but the generator takes the picture state first and the storage
// id second.
int COMMANDS_Flitter_SendMediaRecordStatePictureStateChanged(COMMANDS_context_t *c,
                                                             int32_t picture_state,
                                                             uint8_t mass_storage_id)
{
    TX_LOG("Cmd Tx : taking picture on medium <%d> state <%d>", mass_storage_id, picture_state);
    return COMMANDS_Generate_And_Send(
        c, setting("Picture state changed not generated", "Picture state changed not sent"),
        QXCOMMANDS_Generator_GenerateFlitterMediaRecordStatePictureStateChanged, picture_state,
        mass_storage_id);
}

// The V2 form carries an error code in place of the storage id. Its failure texts equal those of
// the first form, and the error is not part of the log line, so only the frame holds it.
int COMMANDS_Flitter_SendMediaRecordStatePictureStateChangedV2(COMMANDS_context_t *c,
                                                               int32_t picture_state, int32_t error)
{
    TX_LOG("Cmd Tx : taking picture state <%d>", picture_state);
    return COMMANDS_Generate_And_Send(
        c, setting("Picture state changed not generated", "Picture state changed not sent"),
        QXCOMMANDS_Generator_GenerateFlitterMediaRecordStatePictureStateChangedV2, picture_state,
        error);
}

// Reports an event rather than a state, through the same settings callback. As in the V2 state
// sender, the error goes into the frame but not into the log.
int COMMANDS_Flitter_SendMediaRecordEventPictureEventChanged(COMMANDS_context_t *c, int32_t event,
                                                             int32_t error)
{
    TX_LOG("Cmd Tx : taking picture event <%d>", event);
    return COMMANDS_Generate_And_Send(
        c, setting("Picture event changed not generated", "Picture event changed not sent"),
        QXCOMMANDS_Generator_GenerateFlitterMediaRecordEventPictureEventChanged, event, error);
}

int COMMANDS_Flitter_SendPilotingSettingsStateMaxAltitudeChanged(COMMANDS_context_t *c,
                                                                 float current)
{
    // A float passed to a variadic function becomes a double in any case; the cast merely makes
    // that visible. The other float senders do the same.
    TX_LOG("Cmd Tx : max altitude <%f>", static_cast<double>(current));
    // After the current value come the lower and upper limits, 2 and 25. A current value of 30
    // would still go out as 30 beside those limits, so any clamping belongs to the caller.
    return COMMANDS_Generate_And_Send(
        c, setting("Setting maxAltitude not generated", "Setting maxAltitude not sent"),
        QXCOMMANDS_Generator_GenerateFlitterPilotingSettingsStateMaxAltitudeChanged, current, 2.0f,
        25.0f);
}

int COMMANDS_Flitter_SendPilotingSettingsStateMaxTiltChanged(COMMANDS_context_t *c, float current)
{
    TX_LOG("Cmd Tx : max tilt <%f>", static_cast<double>(current));
    // The upper limit depends on the hardware and is read on each call: 45 when idy_get_hardware()
    // returns 7, 25 for any other value. The lower limit is 5 in both cases.
    float max = idy_get_hardware() == SOAREL_HARDWARE ? 45.0f : 25.0f;
    return COMMANDS_Generate_And_Send(
        c, setting("Setting maxTilt not generated", "Setting maxTilt not sent"),
        QXCOMMANDS_Generator_GenerateFlitterPilotingSettingsStateMaxTiltChanged, current, 5.0f,
        max);
}

// Both limits are fixed here, at 50 and 360, whereas the ordinary rotation speed sender below
// takes its upper limit from the caller.
int COMMANDS_Flitter_SendSpeedSettingsStateMaxPlaneModeRotationSpeedChanged(COMMANDS_context_t *c,
                                                                            float current)
{
    TX_LOG("Cmd Tx : Max plane rotation speed <%f>", static_cast<double>(current));
    return COMMANDS_Generate_And_Send(
        c, rotation_speed,
        QXCOMMANDS_Generator_GenerateFlitterSpeedSettingsStateMaxPlaneModeRotationSpeedChanged,
        current, 50.0f, 360.0f);
}

// The limits sent with the value are 0.5 and 2. They are only reported here, so changing them does
// not change what the piloting code accepts.
int COMMANDS_Flitter_SendSpeedSettingsStateMaxVerticalSpeedChanged(COMMANDS_context_t *c,
                                                                   float current)
{
    TX_LOG("Cmd Tx : max vertical speed <%f>", static_cast<double>(current));
    return COMMANDS_Generate_And_Send(
        c, setting("Setting maxVerticalSpeed not generated", "Setting maxVerticalSpeed not sent"),
        QXCOMMANDS_Generator_GenerateFlitterSpeedSettingsStateMaxVerticalSpeedChanged, current,
        0.5f, 2.0f);
}

// Only the lower limit is fixed. The caller supplies the upper one, and nothing checks that it is
// above 50 or that current lies between the two.
int COMMANDS_Flitter_SendSpeedSettingsStateMaxRotationSpeedChanged(COMMANDS_context_t *c,
                                                                   float current, float maximum)
{
    const float minimum = 50.0f;
    // The three values are logged on separate lines in the order minimum, current, maximum, but
    // the generator takes current first, then minimum and maximum.
    TX_LOG("Cmd Tx : max rotation speed: threshold min <%f>", static_cast<double>(minimum));
    TX_LOG("Cmd Tx : max rotation speed: Current value <%f>", static_cast<double>(current));
    TX_LOG("Cmd Tx : max rotation speed: threshold max <%f>", static_cast<double>(maximum));
    return COMMANDS_Generate_And_Send(
        c, rotation_speed,
        QXCOMMANDS_Generator_GenerateFlitterSpeedSettingsStateMaxRotationSpeedChanged, current,
        minimum, maximum);
}

int COMMANDS_Flitter_SendSpeedSettingsStateMaxHorizontalSpeedChanged(COMMANDS_context_t *c,
                                                                     float current)
{
    TX_LOG("Cmd Tx : max horizontal speed <%f>", static_cast<double>(current));
    return COMMANDS_Generate_And_Send(
        c,
        setting("Setting maxHorizontalSpeed not generated", "Setting maxHorizontalSpeed not sent"),
        QXCOMMANDS_Generator_GenerateFlitterSpeedSettingsStateMaxHorizontalSpeedChanged, current,
        0.0f, 100.0f);
}

int COMMANDS_Flitter_SendSettingsStateCutOutModeChanged(COMMANDS_context_t *c, uint8_t enable)
{
    TX_LOG("Cmd Tx : cutout mode <%d>", enable);
    return COMMANDS_Generate_And_Send(
        c, setting("Setting has Cut Out Mode not generated", "Setting has Cut Out Mode not sent"),
        QXCOMMANDS_Generator_GenerateFlitterSettingsStateCutOutModeChanged, enable);
}

int COMMANDS_Flitter_SendPilotingSettingsStateBankedTurnChanged(COMMANDS_context_t *c,
                                                                uint8_t banked)
{
    TX_LOG("Cmd Tx : banked turn mode <%d>", banked);
    return COMMANDS_Generate_And_Send(
        c, setting("Setting banked turn not generated", "Setting banked turn not sent"),
        QXCOMMANDS_Generator_GenerateFlitterPilotingSettingsStateBankedTurnChanged, banked);
}

// Drops some reports that follow state 2, unless force is set. The new state is remembered on
// every call, including skipped, forced and failed ones, so the comparison is with the last state
// reported here, not the last one sent.
int COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(COMMANDS_context_t *c,
                                                         int32_t flying_state, int force)
{
    TX_LOG("Cmd Tx : flying state <%d>", flying_state);
    // The old value must be saved before it is overwritten; otherwise the test below would compare
    // the new state with itself.
    int32_t previous = last_flying_state;
    last_flying_state = flying_state;
    // Skips a 2 or a 3 that comes right after a 2. Unforced reports of 0, 2, 2, 3, 1 send 0, the
    // first 2 and 1, and skip the second 2 and the 3. With force set, all five would be sent.
    if ((flying_state == 2 || flying_state == 3) && !force && previous == 2) {
        TX_LOG("flying state sending skipped");
        return 0;
    }
    return COMMANDS_Generate_And_Send(
        c, state("Flying State command not generated", "Flying State command not sent"),
        QXCOMMANDS_Generator_GenerateFlitterPilotingStateFlyingStateChanged, flying_state);
}

int COMMANDS_Flitter_SendPilotingStateAlertStateChanged(COMMANDS_context_t *c, int32_t alert)
{
    TX_LOG("Cmd Tx : alert state <%d>", alert);
    return COMMANDS_Generate_And_Send(
        c, state("Alert State command not generated", "Alert State command not sent"),
        QXCOMMANDS_Generator_GenerateFlitterPilotingStateAlertStateChanged, alert);
}

// One call sends one mapping entry, so a list takes a call per entry. The list_flags byte is
// passed through untouched, which leaves marking an entry's place in the list to the caller.
int COMMANDS_MapperFlit_SendButtonMappingItem(COMMANDS_context_t *c, uint16_t uid, uint8_t product,
                                              uint8_t action, uint32_t buttons, uint8_t list_flags)
{
    TX_LOG("Cmd Tx : New Button acton item: id=%d, product=%d, action=%d, buttons=0x%x, "
           "list_flags=0x%x",
           uid, product, action, buttons, list_flags);
    // The %d in the first text receives the generator's error code. The send result is also
    // offered to the second text, which has no conversion and so leaves it out.
    return COMMANDS_Generate_And_Send(
        c, setting(" Button Mapping Item not generated: retval=%d", "Button Mapping Item not sent"),
        QXCOMMANDS_Generator_GenerateMapperFlitButtonMappingItem, uid, product, action, buttons,
        list_flags);
}

// Same as the button item with a signed axis number added before the button mask. Being int8_t, a
// negative axis keeps its sign both in the log and on its way to the generator.
int COMMANDS_MapperFlit_SendAxisMappingItem(COMMANDS_context_t *c, uint16_t uid, uint8_t product,
                                            uint8_t action, int8_t axis, uint32_t buttons,
                                            uint8_t list_flags)
{
    TX_LOG("Cmd Tx : New Axis acton item: id=%d, product=%d, action=%d, axis=%d, buttons=0x%x, "
           "list_flags=0x%x",
           uid, product, action, axis, buttons, list_flags);
    return COMMANDS_Generate_And_Send(
        c, setting("Axis Mapping Item not generated", "Axis Mapping Item not sent"),
        QXCOMMANDS_Generator_GenerateMapperFlitAxisMappingItem, uid, product, action, axis, buttons,
        list_flags);
}

} // extern "C"
