/* Commands feature: decodes the phone's commands from the link's buffers and sends the states
 * back. Created, started and stopped by the network feature. */
#pragma once

#include <stdint.h>

struct BEHAVIOUR_context_t;
struct NETWORK_context_t;
struct SETTINGS_context_t;

#define COMMANDS_ERROR_NULL (-1000)
#define COMMANDS_ERROR_DECODER (-998)

extern "C" {

typedef struct COMMANDS_context_t COMMANDS_context_t;

/* error: 0, or -998 without a decoder (the result is then null). */
COMMANDS_context_t *COMMANDS_New(struct BEHAVIOUR_context_t *behaviour,
                                 struct NETWORK_context_t *network, int *error,
                                 struct SETTINGS_context_t *settings);
/* 0, -1000, or the network manager's error; a failed start leaves no thread. */
int COMMANDS_Start(COMMANDS_context_t *context);
/* 0 or -1000. */
int COMMANDS_Stop(COMMANDS_context_t *context);
void COMMANDS_Delete(COMMANDS_context_t **context);

void COMMANDS_Send_ThreadHandler(void *context);
void COMMANDS_Receive_ThreadHandler(void *context);
/* 0 when a frame came from one of the three buffers, -1 when all were empty. */
int COMMANDS_Receive_ReadData(COMMANDS_context_t *context);
/* The decoder's result for one frame, as the receiving thread would handle it. Its errors are
 * logged once by code, then counted: their counts are logged every 10 s while they go on and
 * when the receiving thread ends. */
int COMMANDS_Decode(COMMANDS_context_t *context, const uint8_t *frame, int32_t length);

} // extern "C"
