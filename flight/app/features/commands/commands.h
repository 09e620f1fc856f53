/* Commands feature: decodes the phone's commands from the link's buffers and sends the states
 * back. Created, started and stopped by the network feature. */
#pragma once

#include <stdint.h>

struct BEHAVIOUR_context_t;
struct NETWORK_context_t;
struct SETTINGS_context_t;

extern "C" {

typedef struct COMMANDS_context_t COMMANDS_context_t;

/* error: 0, or -998 without a decoder (the result is then null). */
COMMANDS_context_t *COMMANDS_New(struct BEHAVIOUR_context_t *behaviour,
                                 struct NETWORK_context_t *network, int *error,
                                 struct SETTINGS_context_t *settings);
int COMMANDS_Start(COMMANDS_context_t *context);
int COMMANDS_Stop(COMMANDS_context_t *context);
void COMMANDS_Delete(COMMANDS_context_t **context);

} // extern "C"
