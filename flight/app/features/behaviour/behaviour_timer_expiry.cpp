/* Timer expirations (sender 14): the storage report, the battery-shutdown countdown, the
 * charger polling and the battery estimation around the USB cable. */
#include <limits.h>
#include <stdlib.h>

#include "acqcon.h"
#include "app_log.h"
#include "behaviour_commands.h"
#include "behaviour_handlers.h"
#include "behaviour_outside.h"
#include "behaviour_reach.h"
#include "kutils/sys_prop.h"
#include "nimbral.h"

#define SHUTDOWN_SCRIPT "/bin/mirel_shutdown.sh"
// How many expirations are let pass while not landed. The counter goes from 0 to 20, so the 21st
// expiration is the one that shuts down.
#define SHUTDOWN_TICKS_IN_FLIGHT 20

namespace
{

// Handles one expiration of the battery-shutdown timer. A landed drone shuts down at once; in any
// other flying state the expirations are counted first, and landing meanwhile ends the wait at the
// next one.
void battery_shutdown(BEHAVIOUR_context_t *context)
{
    BEHAVIOUR_kept_t &kept = context->kept;
    if (context->drone.flying_state != BEHAVIOUR_FLYING_LANDED &&
        kept.shutdown_ticks < SHUTDOWN_TICKS_IN_FLIGHT) {
        kept.shutdown_ticks++;
        return;
    }
    APP_LOG(rezodadavo, SUP_LOG_INFO,
            "BEHAVIOUR_TIMERS_PLATFORM: TIMERS_MSG_VBAT_SHUTDOWN : shutdown !!!");
    // Cleared before the shutdown is asked for, so a later expiration in flight starts a full
    // count again.
    kept.shutdown_ticks = 0;
    // Under the init service the shutdown is requested through a property. Otherwise the board's
    // script is run directly.
    if (BEHAVIOUR_Under_Init()) {
        sys_prop_set("ctl.kill", "mireld:12");
        return;
    }
    char script[PATH_MAX];
    BEHAVIOUR_Outside()->run(BEHAVIOUR_Board_Path(SHUTDOWN_SCRIPT, script, sizeof script));
}

void charger_poll(BEHAVIOUR_context_t *context)
{
    BEHAVIOUR_Links().ACQCON_Post_Message(context->project->acqcon,
                                          ACQCON_MSG_ID_SMB1358_GET_CHARGE_INFO, nullptr, 0);
}

} // namespace

extern "C" {

void BEHAVIOUR_Feature_Timers_Message_Process(BEHAVIOUR_context_t *context,
                                              BEHAVIOUR_message_t *message)
{
    if (BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_TIMERS, false, context, message))
        BEHAVIOUR_Feature_Timers_Platform_Message_Process(context, message);
}

void BEHAVIOUR_Feature_Timers_Platform_Message_Process(BEHAVIOUR_context_t *context,
                                                       BEHAVIOUR_message_t *message)
{
    if (!BEHAVIOUR_Accepted(BEHAVIOUR_SENDER_TIMERS, true, context, message))
        return;
    switch (message->id) {
    case BEHAVIOUR_TIMER_STORAGE_REPORT:
        // The list is refreshed first, so the report compares fresh counts with those last sent.
        BEHAVIOUR_Links().MassStorage_Refresh_List(context);
        BEHAVIOUR_Report_Storage_Content(context, false);
        break;
    case 9:
        battery_shutdown(context);
        break;
    case 10:
        charger_poll(context);
        break;
    case 11: {
        int32_t word = context->drone.alert_word;
        // Compared as whole values, not as bits: 1 or 2 alone is cleared by sending an alert word
        // of 0 through message 73, while 3, or 9 with the user emergency bit, is left alone.
        if (word == BEHAVIOUR_ALERT_BATTERY_LOW || word == BEHAVIOUR_ALERT_BATTERY_CRITICAL) {
            int32_t none = 0;
            BEHAVIOUR_Lib_Nimbral_Message_Callback(context, 73, &none, sizeof none);
        }
        charger_poll(context);
        // The poll above gives a first answer at once; timer 10 then repeats it every 12 seconds
        // through the case above.
        BEHAVIOUR_Links().TIMERS_Set_Periodic(context->project->timers, 10, 12000);
        break;
    }
    case 12:
        NIMBRAL_reset_battery_estimator();
        NIMBRAL_clear_battery_alerts();
        break;
    default:
        break;
    }
}

} // extern "C"
