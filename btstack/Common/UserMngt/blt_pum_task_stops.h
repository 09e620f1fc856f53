/* What the user manager's stop of a user's tasks ends above it: the connection API's links of
 * the user and the object push server's transfers. The stack's start registers this record;
 * with none registered (idle) the stop ends nothing above the user manager. */
#pragma once

#include <stdint.h>

extern "C" {

typedef struct BLT_PUM_TASK_STOPS {
    /* Closes every connection API link of the user (its task 12) (idle: nothing). */
    void (*closeConnections)(uint16_t user);
    /* Aborts the object push server's transfers (task 16) (idle: nothing). */
    void (*abortObjectPush)(void);
} BLT_PUM_TASK_STOPS;

void BLT_PUM_RegisterTaskStops(const BLT_PUM_TASK_STOPS *stops); /* NULL removes */
/* In force; BLT_PUM_IdleTaskStops when none is. */
const BLT_PUM_TASK_STOPS *BLT_PUM_TaskStops(void);
extern const BLT_PUM_TASK_STOPS BLT_PUM_IdleTaskStops;
}
