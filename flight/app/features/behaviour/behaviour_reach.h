/* How the handlers reach the other features through the project record: null for a feature that
 * is not there. */
#pragma once

#include "behaviour.h"
#include "behaviour_handlers.h"
#include "behaviour_links.h"
#include "network.h"
#include "project.h"

inline COMMANDS_context_t *BEHAVIOUR_Commands(const BEHAVIOUR_context_t *context)
{
    NETWORK_context_t *network = context->project->network;
    return network != nullptr ? network->commands : nullptr;
}

/* The convertible fixed-wing model, whose commands and settings differ. */
bool BEHAVIOUR_Convertible();

/* The commands context's state: 1 while the phone is connected. */
int BEHAVIOUR_Phone_Connected(const BEHAVIOUR_context_t *context);

/* The alert state n: to the phone and to the handheld remote. */
void BEHAVIOUR_Send_Alert_State(BEHAVIOUR_context_t *context, int32_t state);

/* Restarts a periodic timer. */
void BEHAVIOUR_Restart_Periodic(BEHAVIOUR_context_t *context, int32_t id, uint64_t ms);

/* The sensor state (sensor, bit) to the phone. */
void BEHAVIOUR_Send_Sensor(BEHAVIOUR_context_t *context, int32_t sensor);

/* One flight-log data item. */
void BEHAVIOUR_Log_Item(BEHAVIOUR_context_t *context, int32_t item, const void *data, size_t size);

/* Whether "SYS_PROP_FD" is set: the program runs under the init service manager. */
bool BEHAVIOUR_Under_Init();

/* Resolved through the board root; path itself when it does not fit. */
const char *BEHAVIOUR_Board_Path(const char *path, char *out, size_t size);
