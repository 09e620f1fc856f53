/* Acquisition control: the bridge between the HAL and the flight engine, with the threads
 * "hal" and "nimbral". Other features reach the actuators only through its mailbox. */
#pragma once

#include <stdint.h>

#include "behaviour.h"
#include "command_line.h"
#include "timers.h"

/* Mailbox messages. */
enum {
    ACQCON_MSG_ID_SET_HEADLIGHT = 10,
    ACQCON_MSG_ID_START_HEADLIGHT_ANIM = 11,
    ACQCON_MSG_ID_STOP_HEADLIGHT_ANIM = 12,
    ACQCON_MSG_ID_SMB1358_GET_CHARGE_INFO = 13,
};

/* Notifications posted back to the behaviour (commands sender). */
enum {
    ACQCON_NOTIFY_HEADLIGHT_ANIM_STARTED = 137,
    ACQCON_NOTIFY_HEADLIGHT_ANIM_STOPPED = 138,
    ACQCON_NOTIFY_CHARGER_INFO = 140,
};

/* Results. */
enum {
    ACQCON_OK = 0,
    ACQCON_ERR_INIT = -1000, /* null argument, hardware too old or unknown */
    ACQCON_ERR_ALLOC = -999,
    ACQCON_ERR_THREAD = -997,
    ACQCON_ERR_ULTRASOUND = -994,
    ACQCON_ERR_MOTORS = -993,
    ACQCON_ERR_LEDS = -992,
    ACQCON_ERR_VBAT = -991,
    ACQCON_ERR_TEMPERATURE = -990, /* also the heating */
    ACQCON_ERR_POWER = -988,       /* charger bus, power monitors, HAL start */
    ACQCON_ERR_FIFO = -986,
    ACQCON_ERR_BARO = -985,
};

#define ACQCON_MAILBOX_CAPACITY 128

extern "C" {

typedef struct ACQCON_context_t ACQCON_context_t;
struct SETTINGS_context_t;
struct BLACKBOX_context_t;

/* The payload is a heap copy owned by the message, null when there is none. */
typedef struct ACQCON_message_t {
    int32_t id;
    uint32_t size;
    void *data;
} ACQCON_message_t;

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(ACQCON_message_t) == 12, "the board's message is 12 bytes");
#endif

/* The context is returned even when *error reports a failure after its allocation. */
ACQCON_context_t *ACQCON_New(commandLine_data_t *options, BEHAVIOUR_context_t *behaviour,
                             TIMERS_context_t *timers, struct SETTINGS_context_t *settings,
                             struct BLACKBOX_context_t *blackbox, int *error);
void ACQCON_Delete(ACQCON_context_t **context);

/* Starts the threads "hal" and "nimbral": 0, ACQCON_ERR_INIT or ACQCON_ERR_THREAD. */
int ACQCON_Start(ACQCON_context_t *context);
/* Stops the motors, then both threads: 0 or ACQCON_ERR_INIT. */
int ACQCON_Stop(ACQCON_context_t *context);

/* From any thread; never blocks. A full mailbox loses the message (logged). */
void ACQCON_Post_Message(ACQCON_context_t *context, int32_t id, const void *data, uint32_t size);
/* Thread "nimbral", between two engine steps: handles every waiting message. */
void ACQCON_Process_Messages(ACQCON_context_t *context);
void ACQCON_Platform_Process_Message(ACQCON_context_t *context, const ACQCON_message_t *message);

/* The motor speeds summed since the last call and their count, read and cleared at once. */
void ACQCON_Take_Motor_Sums(ACQCON_context_t *context, uint32_t sums[4], uint32_t *count);
/* The barometer's and the IMU's temperatures of the last sample summed. */
void ACQCON_Sample_Temperatures(ACQCON_context_t *context, double *baro, float *imu);

} // extern "C"
