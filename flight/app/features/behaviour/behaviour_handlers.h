/* The handler pairs of the senders: the loop routes each message to its sender's handler, which
 * acts on the ids it knows and passes the message on to its platform handler. */
#pragma once

#include "behaviour.h"

/* Whether the loop knows the sender; routes the message to its handler pair. */
bool BEHAVIOUR_Route(BEHAVIOUR_context_t *context, BEHAVIOUR_message_t *message);

/* The checks every handler makes first, logged under the handler's tag: false for a null
 * argument or another sender's message. */
bool BEHAVIOUR_Accepted(int32_t sender, bool platform, const BEHAVIOUR_context_t *context,
                        const BEHAVIOUR_message_t *message);

/* The payload read as a value, zero when it is shorter. */
template <typename T> T BEHAVIOUR_Payload(const BEHAVIOUR_message_t *message)
{
    T value{};
    if (message->data != nullptr && message->size >= static_cast<int32_t>(sizeof value))
        __builtin_memcpy(&value, message->data, sizeof value);
    return value;
}

/* The payload as a text, "" when there is none; never beyond the payload. */
const char *BEHAVIOUR_Payload_Text(const BEHAVIOUR_message_t *message, char *out, size_t size);

struct COMMANDS_context_t;

extern "C" {

/* "flying.state" from a control-state code, written only when its text changes. */
void BEHAVIOUR_Set_Flying_State_Property(BEHAVIOUR_context_t *context, int32_t code);
/* A flying-state change for the flight log (hovering counts as flying), only when it changes. */
void BEHAVIOUR_Log_Flying_State(BEHAVIOUR_context_t *context, int32_t flying_state);
/* The exception reports, when the crash-report daemon is installed. */
void BEHAVIOUR_Report_Defective_Sensors(uint8_t sensors);
void BEHAVIOUR_Report_Alert_States(const BEHAVIOUR_drone_state_t *drone);
/* 1 when take-off may be granted: the vertical camera works and "state.vision" reads "on". */
int BEHAVIOUR_Vision_Ready(const BEHAVIOUR_context_t *context);
/* A date, a time or both; the clock is set once both were given, then both are needed again. */
void BEHAVIOUR_Set_Date_Time(BEHAVIOUR_context_t *context, const char *date, const char *time,
                             struct COMMANDS_context_t *commands);
/* Into a buffer of 64 characters. */
void generate_default_friendly_name(char *name);

void BEHAVIOUR_Lib_Nimbral_Message_Process(BEHAVIOUR_context_t *context,
                                           BEHAVIOUR_message_t *message);
void BEHAVIOUR_Lib_Nimbral_Platform_Message_Process(BEHAVIOUR_context_t *context,
                                                    BEHAVIOUR_message_t *message);
void BEHAVIOUR_Lib_HAL_Message_Process(BEHAVIOUR_context_t *context, BEHAVIOUR_message_t *message);
void BEHAVIOUR_Lib_HAL_Platform_Message_Process(BEHAVIOUR_context_t *context,
                                                BEHAVIOUR_message_t *message);
void BEHAVIOUR_Feature_Commands_Message_Process(BEHAVIOUR_context_t *context,
                                                BEHAVIOUR_message_t *message);
void BEHAVIOUR_Feature_Commands_Platform_Message_Process(BEHAVIOUR_context_t *context,
                                                         BEHAVIOUR_message_t *message);
void BEHAVIOUR_Feature_Settings_Message_Process(BEHAVIOUR_context_t *context,
                                                BEHAVIOUR_message_t *message);
void BEHAVIOUR_Feature_Settings_Platform_Message_Process(BEHAVIOUR_context_t *context,
                                                         BEHAVIOUR_message_t *message);
void BEHAVIOUR_Feature_Network_Message_Process(BEHAVIOUR_context_t *context,
                                               BEHAVIOUR_message_t *message);
void BEHAVIOUR_Feature_Network_Platform_Message_Process(BEHAVIOUR_context_t *context,
                                                        BEHAVIOUR_message_t *message);
void BEHAVIOUR_Feature_Timers_Message_Process(BEHAVIOUR_context_t *context,
                                              BEHAVIOUR_message_t *message);
void BEHAVIOUR_Feature_Timers_Platform_Message_Process(BEHAVIOUR_context_t *context,
                                                       BEHAVIOUR_message_t *message);
void BEHAVIOUR_Feature_Vision_Message_Process(BEHAVIOUR_context_t *context,
                                              BEHAVIOUR_message_t *message);
void BEHAVIOUR_Feature_Vision_Platform_Message_Process(BEHAVIOUR_context_t *context,
                                                       BEHAVIOUR_message_t *message);
void BEHAVIOUR_Feature_MassStorage_Message_Process(BEHAVIOUR_context_t *context,
                                                   BEHAVIOUR_message_t *message);
void BEHAVIOUR_Feature_MassStorage_Platform_Message_Process(BEHAVIOUR_context_t *context,
                                                            BEHAVIOUR_message_t *message);

} // extern "C"
