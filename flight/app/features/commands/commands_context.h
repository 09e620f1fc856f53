/* The commands context, for the feature's own files. */
#pragma once

#include <stdint.h>

#include <atomic>

#include "commands.h"
#include "ozl/ozl_repeats.h"
#include "ozl/sup_thread.h"
#include "qxcommands/qxcommands.h"

/* Stream states. */
enum {
    COMMANDS_STATE_STOPPED = 0,
    COMMANDS_STATE_RUNNING = 1,
    COMMANDS_STATE_STOPPING = 2,
};

#define COMMANDS_FRAME_SIZE 512
#define COMMANDS_STOP_VALUE 0xDEAD

struct COMMANDS_context_t {
    std::atomic<int32_t> state;
    struct BEHAVIOUR_context_t *behaviour;
    struct NETWORK_context_t *network;
    struct SETTINGS_context_t *settings;
    int input_fd; /* the network manager's, -1 until the first start */
    int stop_fd;  /* ours: -1 when not open */
    QXCOMMANDS_Decoder_t *decoder;
    ozl_repeats decode_errors; /* by error code; the receiving thread's */
    sup_thread send_thread;
    sup_thread_handle send_handle;
    sup_thread recv_thread;
    sup_thread_handle recv_handle;
    uint8_t frame[COMMANDS_FRAME_SIZE];
};

extern "C" {
void COMMANDS_Common_RegisterCallbacks(COMMANDS_context_t *context);
void COMMANDS_Flitter_RegisterCallbacks(COMMANDS_context_t *context);
/* The phone's settings reset: run only when a setting changed since the last one. */
void COMMANDS_Common_SettingsResetCallback(void *context);
}

/* False, with the refusal logged, for a NaN or an infinity: no clamp further on would catch
 * it. */
bool COMMANDS_Finite(double value, const char *what);
