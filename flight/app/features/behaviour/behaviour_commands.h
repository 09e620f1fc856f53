/* The state list that answers the phone's connection, shared by the commands handler and the
 * periodic storage report. */
#pragma once

#include "behaviour.h"

#define BEHAVIOUR_TIMER_STORAGE_REPORT 8
#define BEHAVIOUR_QX_COMMANDS_VERSION "4.0.0.4"

/* Message 54: the common part, ending with the post of message 55. */
void BEHAVIOUR_State_List(BEHAVIOUR_context_t *context);
/* Message 54: the product's part. */
void BEHAVIOUR_State_List_Platform(BEHAVIOUR_context_t *context);
/* Message 55: the sensors and the picture state. */
void BEHAVIOUR_Send_Sensors_And_Picture_State(BEHAVIOUR_context_t *context);
/* The charger information; read: from the charger's properties first, else the stored values. */
void BEHAVIOUR_Send_Charger_Info(BEHAVIOUR_context_t *context, bool read);
/* The current storage's content, sent when changed (always, when force), and the current run's
 * media counts when they changed. */
void BEHAVIOUR_Report_Storage_Content(BEHAVIOUR_context_t *context, bool force);
