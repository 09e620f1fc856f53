/*
 * Sets the behaviour's starting state and gives its handlers short ways to the phone, the remote,
 * the timers and the flight log. What they send goes through BEHAVIOUR_Links(), with the commands
 * context looked up at each call. That context is null when there is no network feature.
 */
#include "behaviour_state.h"

#include <stdlib.h>
#include <string.h>

#include "behaviour_reach.h"
#include "commands_context.h"
#include "iddy/iddy.h"
#include "ozl/ozl_board.h"

void BEHAVIOUR_State_Init(BEHAVIOUR_drone_state_t *drone, BEHAVIOUR_kept_t *kept)
{
    *drone = BEHAVIOUR_drone_state_t{};
    drone->usb_unplugged = 1;
    // Every sensor starts as working: a count of 6 gives (1 << 6) - 1 = 63, six set bits.
    drone->sensors = (1u << BEHAVIOUR_SENSOR_COUNT) - 1;
    *kept = BEHAVIOUR_kept_t{};
    kept->logged_flying_state = -1;
    kept->clock.tm_year = -1;
    // Zero would be a real hour, midnight; -1 cannot be one.
    kept->clock.tm_hour = -1;
    kept->storage_counts[0] = kept->storage_counts[1] = -1;
}

int BEHAVIOUR_Phone_Connected(const BEHAVIOUR_context_t *context)
{
    COMMANDS_context_t *commands = BEHAVIOUR_Commands(context);
    return commands != nullptr && commands->state == COMMANDS_STATE_RUNNING ? 1 : 0;
}

void BEHAVIOUR_Send_Alert_State(BEHAVIOUR_context_t *context, int32_t state)
{
    BEHAVIOUR_Links().COMMANDS_Flitter_SendPilotingStateAlertStateChanged(
        BEHAVIOUR_Commands(context), state);
    BEHAVIOUR_Links().RC_Driver_Set_Alert_State(context, state);
}

void BEHAVIOUR_Restart_Periodic(BEHAVIOUR_context_t *context, int32_t id, uint64_t ms)
{
    // The old timer is cleared first, so the new period counts from this call.
    BEHAVIOUR_Links().TIMERS_Clear(context->project->timers, id);
    BEHAVIOUR_Links().TIMERS_Set_Periodic(context->project->timers, id, ms);
}

void BEHAVIOUR_Send_Sensor(BEHAVIOUR_context_t *context, int32_t sensor)
{
    BEHAVIOUR_Links().COMMANDS_Common_CommonSendSensorsState(
        BEHAVIOUR_Commands(context), sensor,
        static_cast<uint8_t>((context->drone.sensors >> sensor) & 1u));
}

void BEHAVIOUR_Log_Item(BEHAVIOUR_context_t *context, int32_t item, const void *data, size_t size)
{
    BEHAVIOUR_Links().NAVDATA_Post_SetData(context, item, data, size);
}

bool BEHAVIOUR_Convertible()
{
    return idy_get_hardware() == 7;
}

bool BEHAVIOUR_Under_Init()
{
    return getenv("SYS_PROP_FD") != nullptr;
}

// The result may be out or path, so callers must use the returned pointer and keep both alive
// meanwhile.
const char *BEHAVIOUR_Board_Path(const char *path, char *out, size_t size)
{
    return ozl_board_path(path, out, size) != nullptr ? out : path;
}
