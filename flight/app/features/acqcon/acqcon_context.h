/* The acquisition control's context, for the feature's own files and the behaviour handlers
 * that read its charger values. */
#pragma once

#include <stdint.h>

#include <atomic>

#include "acqcon.h"
#include "hal_acquisition.h"
#include "ozl/sup_mbox2.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_thread.h"
#include "time_fifo.h"

/* States. */
enum {
    ACQCON_STATE_STOPPED = 0,
    ACQCON_STATE_RUNNING = 1,
    ACQCON_STATE_STOP_REQUESTED = 2,
};

#define ACQCON_NAVIGATION_HISTORY 256

extern "C" {

typedef struct HAL_context_t HAL_context_t;

/* The current sample: written only by thread "nimbral", read by the engine. */
extern HAL_acquisition_t HAL_acquisition;

/* The two threads, null when not running. */
extern sup_thread_handle ACQCON_hal_Thread_Id;
extern sup_thread ACQCON_hal_Thread_Handle;
extern sup_thread_handle ACQCON_nimbral_Thread_Id;
extern sup_thread ACQCON_nimbral_Thread_Handle;

/* One element of the navigation history. */
typedef struct ACQCON_navigation_t {
    float altitude;
    float roll, pitch, yaw;
    float gyro_sum[3];
    int32_t tick;
} ACQCON_navigation_t;

static_assert(sizeof(ACQCON_navigation_t) == 32, "a navigation element is 32 bytes");

/* Summed by thread "nimbral", taken by the flight-log recorder, with the temperatures of the
 * last sample summed (the recorder's thread must not read the program-wide sample). */
typedef struct ACQCON_motor_sums_t {
    sup_mutex lock;
    uint32_t sums[4];
    uint32_t count;
    double baro_temperature;
    float imu_temperature;
} ACQCON_motor_sums_t;

struct ACQCON_context_t {
    std::atomic<int32_t> state;
    timeFIFO navigation_history;
    HAL_context_t *hal;
    sup_mbox2 *mailbox;
    BEHAVIOUR_context_t *behaviour;
    TIMERS_context_t *timers;
    struct SETTINGS_context_t *settings;
    struct BLACKBOX_context_t *blackbox;
    commandLine_data_t *options;
    /* Charger values, written by thread "nimbral", read by the behaviour after message 140. */
    int32_t charger_phase;
    int32_t charger_rate;       /* 0 unknown, 1 slow, 2 moderate, 3 fast */
    uint8_t charger_intensity;  /* tenths of an ampere */
    uint8_t full_charging_time; /* minutes */
    int32_t behaviour_flags;
    int32_t navdata_telemetry;
    int32_t demoseq_telemetry;
    int32_t telemetry_enabled;
    int32_t telemetry_samples;
    int32_t bbox_nth; /* at least 1 */
    void (*compute)(ACQCON_context_t *context, HAL_acquisition_t *sample);
    void (*motor_sums)(ACQCON_context_t *context, HAL_acquisition_t *sample, int64_t time);
    uint32_t sample_counter;
    /* Held by thread "nimbral" from its engine step to its send, and by the stop command:
     * the HAL command record's lock, which makes the stop command the motors' last. */
    sup_mutex send_lock;
    ACQCON_motor_sums_t motors;
    /* Thread "nimbral": last share sequence read, previous sample time (us). */
    int32_t last_sequence;
    int64_t previous_sample_time;
    /* Time of the last piloting watchdog time-out (us), 0 when none. */
    int64_t last_watchdog_timeout;
    int engine_area;
};

/* Platform initialisation: every driver of the board at hand. 0 or an ACQCON_ERR_* code. */
int ACQCON_Platform_Init(HAL_context_t *hal, commandLine_data_t *options,
                         ACQCON_context_t *context);
/* Releases what the platform initialisation built, the threads stopped. */
void ACQCON_Platform_Free(HAL_context_t *hal);
/* 0 with the style code, or -1. */
int ACQCON_Platform_Read_Style(uint32_t *style);
/* A board value of "/sys/kernel/brdq/<name>", -1 when unreadable. */
int read_brdq_int(const char *name);

void ACQCON_Compute(ACQCON_context_t *context, HAL_acquisition_t *sample);
void ACQCON_Platform_Motor_Sums(ACQCON_context_t *context, HAL_acquisition_t *sample, int64_t time);

/* One cycle of thread "nimbral" on share buffer index, from the copy to the motor sums. */
void ACQCON_Nimbral_Cycle(ACQCON_context_t *context, int index);

} // extern "C"
