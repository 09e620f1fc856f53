/*
 * Checks at each call how old the last piloting command is and, past the limit, replaces it with a
 * neutral or landing command. ACQCON_Watchdog_Check clears the shared timestamp before acting, so
 * a silence triggers once until a new command stores a time. The accessory setting selects both
 * the limit and the reaction.
 */
#include "acqcon_watchdog.h"

#include <atomic>

#include "app_log.h"
#include "iddy/iddy.h"
#include "network_ble.h"
#include "nimbral.h"
#include "pcmd_timestamp.h"
#include "project.h"
#include "settings.h"

#define SOAREL_HARDWARE 7

extern "C" {
// Aligned explicitly because std::atomic_ref requires it, and a 32-bit ABI may align int64_t to 4
// bytes only.
alignas(std::atomic_ref<int64_t>::required_alignment) int64_t timestamp_last_pcmd_us = 0;
}

namespace
{

uint32_t accessory(const ACQCON_context_t *context)
{
    const SETTINGS_context_t *settings = context->settings;
    /* The behaviour thread changes it. */
    return settings != nullptr && settings->platform != nullptr
               ? std::atomic_ref<uint32_t>(settings->platform->accessory).load()
               : 0;
}

// Compares this time-out with the previous one, which is replaced first. Time-outs at 10 s and 14
// s are 4 s apart and request the disconnection; at 10 s and 15 s they do not. 0 means no earlier
// time-out.
void request_disconnection(ACQCON_context_t *context, int64_t time)
{
    int64_t previous = context->last_watchdog_timeout;
    context->last_watchdog_timeout = time;
    if (previous == 0 || time - previous >= ACQCON_WATCHDOG_DISCONNECT_US)
        return;
    APP_LOG(MRL_PLATFORM_INIT, SUP_LOG_INFO,
            "2 pcmd timeout in 5 sec: Request disconnection because BT comm is too bad.");
    project_t *project = context->behaviour != nullptr ? context->behaviour->project : nullptr;
    network_BLE_request_BLE_disconnection(project != nullptr ? project->network : nullptr);
}

void act(ACQCON_context_t *context, int64_t time)
{
    if (accessory(context) == ACQCON_ACCESSORY_PLANE) {
        NIMBRAL_landing_command();
        NIMBRAL_plane_mode_pcmd_command(0, 0.0f, 0.0f);
        request_disconnection(context, time);
        return;
    }
    if (idy_get_hardware() == SOAREL_HARDWARE)
        NIMBRAL_requestFlightMode(0);
    NIMBRAL_pcmd_command(0, 0.0f, 0.0f, 0.0f, 0.0f);
}

} // namespace

void ACQCON_Watchdog_Check(ACQCON_context_t *context, int64_t sample_time)
{
    int64_t limit = accessory(context) == ACQCON_ACCESSORY_PLANE ? ACQCON_WATCHDOG_PLANE_US
                                                                 : ACQCON_WATCHDOG_US;
    // 0 means disarmed. With a limit of 500000 and a last command at 1000000, a sample at 1500000
    // still passes and one at 1500001 triggers.
    int64_t last = PCMD_Timestamp().load();
    if (last == 0 || sample_time - last <= limit)
        return;
    /* A command that came in meanwhile re-arms the watchdog instead of being lost. */
    if (!PCMD_Timestamp().compare_exchange_strong(last, 0))
        return;
    APP_LOG(HAL_NIMBRAL, SUP_LOG_WARN,
            "PCMD Cmd watchdog : it's been more than %d us since last PCMD command...",
            static_cast<int>(limit));
    act(context, sample_time);
}
