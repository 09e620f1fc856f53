/* How the state senders build and hand over their one command: generated into an area of the
 * largest size a sending buffer carries, then sent with its buffer, status callback and retry
 * flag; the sender's error lines logged on failure. */
#pragma once

#include <stdint.h>

#include "commands.h"
#include "qxcommands/qxcommands.h"
#include "qxnetwork/qxnetwork.h"

#define COMMANDS_BUFFER_ACKED 14
#define COMMANDS_BUFFER_NOT_ACKED 15

struct COMMANDS_Sending {
    int32_t buffer;
    QXNETWORK_Manager_Callback_t status;
    bool retry; /* sent again after each ack time-out */
    /* Formats given the generator's error, and the send's result. */
    const char *not_generated;
    const char *not_sent;
};

/* The generator's error logged with its line. */
int COMMANDS_Not_Generated(const COMMANDS_Sending &how, int error);
/* COMMANDS_Send of the frame, its line logged on failure. */
int COMMANDS_Send_Generated(COMMANDS_context_t *context, const COMMANDS_Sending &how,
                            const uint8_t *frame, int32_t length);

template <typename Generator, typename... Args>
int COMMANDS_Generate_And_Send(COMMANDS_context_t *context, const COMMANDS_Sending &how,
                               Generator generate, Args... args)
{
    uint8_t frame[QXCOMMANDS_MAX_SIZE];
    int32_t length = 0;
    eQXCOMMANDS_ERROR error = generate(frame, QXCOMMANDS_MAX_SIZE, &length, args...);
    if (error != QXCOMMANDS_OK)
        return COMMANDS_Not_Generated(how, error);
    return COMMANDS_Send_Generated(context, how, frame, length);
}
