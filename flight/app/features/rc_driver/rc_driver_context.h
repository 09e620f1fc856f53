/* The remote-controller driver's context, shared by the driver, its mappers and the actions. */
#pragma once

#include <stdint.h>

#include <atomic>

#include "behaviour.h"
#include "mapper.h"
#include "ozl/sup_mutex.h"

struct kwip_ctx;

enum { RC_THREAD_STOPPED = 0, RC_THREAD_RUNNING = 1, RC_THREAD_STOP_REQUESTED = 2 };

extern "C" {

/* Written by the axis actions, posted as piloting message 15. */
typedef struct RC_Driver_pcmd_t {
    uint32_t flag;
    float roll, pitch, yaw, gaz;
} RC_Driver_pcmd_t;

struct RC_DriverContext {
    std::atomic<int32_t> thread_state;
    /* Read by the behaviour's network handler. */
    std::atomic<int32_t> remote_connected;
    BEHAVIOUR_context_t *behaviour;
    struct kwip_ctx *kwip;
    int wake_pipe[2];
    int32_t light_state; /* 0 to 3 */
    /* The three alert fields are guarded by lock. */
    uint8_t alert_shown;
    int32_t applied_alert;
    int32_t requested_alert;
    mapper_context *quad_mapper;
    mapper_context *plane_mapper; /* convertible model only */
    RC_Driver_pcmd_t pcmd;
    sup_mutex lock;
};
}
