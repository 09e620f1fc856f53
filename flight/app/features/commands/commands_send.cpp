// The state commands to the phone: each built by its generator into a small frame area and
// handed to the link on buffer 14 (acknowledged) or 15 (not acknowledged).
#include "commands_send.h"

#include "app_log.h"
#include "commands_context.h"
#include "commands_status.h"
#include "iddy/iddy.h"
#include "network.h"

#define TX_LOG(...) APP_LOG(COMMANDS, SUP_LOG_INFO, __VA_ARGS__)
#define ERR_LOG(...) APP_LOG(COMMANDS, SUP_LOG_ERR, __VA_ARGS__)
#define BUFFER_ACKED 14
#define BUFFER_NOT_ACKED 15
#define SOAREL_HARDWARE 7

namespace
{

/* The retry flag travels as the frame's custom value: non-null sends again after a time-out. */
int retry_flag = 1;
void *const retry = &retry_flag;

struct Frame {
    uint8_t data[QXCOMMANDS_MAX_SIZE];
    int32_t length = 0;
};

/* Remembered between calls (behaviour thread). */
int32_t last_soarel_mode = 3;
int32_t last_flying_state = 0;

/* Generated, then sent; the error lines are the caller's. */
template <typename Generate>
int send(COMMANDS_context_t *c, int32_t buffer, QXNETWORK_Manager_Callback_t status, void *flag,
         Generate generate, const char *not_generated, const char *not_sent)
{
    Frame f;
    eQXCOMMANDS_ERROR error = generate(f);
    if (error != QXCOMMANDS_OK) {
        ERR_LOG("%s", not_generated);
        return error;
    }
    int result = COMMANDS_Send(c, buffer, f.data, f.length, flag, status, 1);
    if (result != 0)
        ERR_LOG("%s", not_sent);
    return result;
}

} // namespace

extern "C" {

int COMMANDS_Send(COMMANDS_context_t *context, int32_t buffer_id, const uint8_t *frame,
                  int32_t length, void *retry_value, QXNETWORK_Manager_Callback_t callback,
                  int copy)
{
    if (context == nullptr || context->network == nullptr)
        return COMMANDS_ERROR_NULL;
    NETWORK_context_t *network = context->network;
    QXSAL_Mutex_Lock(&network->mutex);
    if (network->link_state != NETWORK_LINK_RUNNING) {
        QXSAL_Mutex_Unlock(&network->mutex);
        APP_LOG(COMMANDS, SUP_LOG_DEBUG, "Command not sent: Network not started");
        return 0;
    }
    eQXNETWORK_ERROR result = QXNETWORK_Manager_SendData(network->network_manager, buffer_id, frame,
                                                         length, retry_value, callback, copy);
    QXSAL_Mutex_Unlock(&network->mutex);
    if (result != QXNETWORK_OK) {
        ERR_LOG("Could not send command, QXNetErr = %d (%s)", result,
                QXNETWORK_Error_ToString(result));
        return COMMANDS_ERROR_NULL;
    }
    return 0;
}

int COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(COMMANDS_context_t *c, int32_t state,
                                                         int force)
{
    TX_LOG("Cmd Tx : flying state <%d>", state);
    int32_t previous = last_flying_state;
    last_flying_state = state;
    if ((state == 2 || state == 3) && !force && previous == 2) {
        TX_LOG("flying state sending skipped");
        return 0;
    }
    return send(
        c, BUFFER_ACKED, COMMANDS_Common_CommonStateAnyChangedCallback, nullptr,
        [&](Frame &f) {
            return QXCOMMANDS_Generator_GenerateFlitterPilotingStateFlyingStateChanged(
                f.data, sizeof f.data, &f.length, state);
        },
        "Flying State command not generated", "Flying State command not sent");
}

int COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged(COMMANDS_context_t *c, int32_t mode,
                                                              int force)
{
    if (!force && mode == last_soarel_mode)
        return 0;
    TX_LOG("Cmd Tx : SoarelFlyingModeChanged : %d", mode);
    int result = send(
        c, BUFFER_ACKED, COMMANDS_Common_SettingsStateAnyChangedCallback, nullptr,
        [&](Frame &f) {
            return QXCOMMANDS_Generator_GenerateFlitterPilotingStateFlyingModeChanged(
                f.data, sizeof f.data, &f.length, mode);
        },
        "COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged : command not generated",
        "COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged : command not sent");
    if (result == 0)
        last_soarel_mode = mode;
    return result;
}

int COMMANDS_Flitter_SendPilotingSettingsStateMaxTiltChanged(COMMANDS_context_t *c, float current)
{
    TX_LOG("Cmd Tx : max tilt <%f>", static_cast<double>(current));
    float max = idy_get_hardware() == SOAREL_HARDWARE ? 45.0f : 25.0f;
    return send(
        c, BUFFER_ACKED, COMMANDS_Common_SettingsStateAnyChangedCallback, nullptr,
        [&](Frame &f) {
            return QXCOMMANDS_Generator_GenerateFlitterPilotingSettingsStateMaxTiltChanged(
                f.data, sizeof f.data, &f.length, current, 5.0f, max);
        },
        "Setting maxTilt not generated", "Setting maxTilt not sent");
}

int COMMANDS_Common_CommonSendBatteryState(COMMANDS_context_t *c, uint8_t percent)
{
    TX_LOG("Cmd Tx : battery level <%d%%>", percent);
    return send(
        c, BUFFER_NOT_ACKED, COMMANDS_Common_CommonStateAnyChangedCallback, nullptr,
        [&](Frame &f) {
            return QXCOMMANDS_Generator_GenerateCommonCommonStateBatteryStateChanged(
                f.data, sizeof f.data, &f.length, percent);
        },
        "Battery level command not generated", "Battery level command not sent");
}

int COMMANDS_Common_SettingsSendCountry(COMMANDS_context_t *c, const char *code)
{
    TX_LOG(" Send country : \"%s\"", code);
    return send(
        c, BUFFER_ACKED, COMMANDS_Common_SettingsStateAnyChangedCallback, retry,
        [&](Frame &f) {
            return QXCOMMANDS_Generator_GenerateCommonSettingsStateCountryChanged(
                f.data, sizeof f.data, &f.length, code);
        },
        "Country code command not generated", "Country code command not sent");
}

int COMMANDS_Common_ChargerSendChargingInfo(COMMANDS_context_t *c, int32_t phase, int32_t rate,
                                            uint8_t intensity, uint8_t full_charging_time)
{
    if (phase < 0 || phase > 5) {
        ERR_LOG("Unknown enum");
        phase = -1;
    }
    if (rate < 0 || rate > 3) {
        ERR_LOG("Unknown enum");
        rate = -1;
    }
    TX_LOG("Cmd Tx :  Charge phase %d - rate %d - intensity %d - fullChargingTime %d", phase, rate,
           intensity, full_charging_time);
    return send(
        c, BUFFER_NOT_ACKED, COMMANDS_Common_CommonStateAnyChangedCallback, nullptr,
        [&](Frame &f) {
            return QXCOMMANDS_Generator_GenerateCommonChargerStateChargingInfo(
                f.data, sizeof f.data, &f.length, phase, rate, intensity, full_charging_time);
        },
        "Charger rate changed command not generated", "Charger rate changed command not sent");
}

} // extern "C"
