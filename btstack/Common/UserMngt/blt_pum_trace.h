/* The trace link's frame of the user manager, the peers' and the controller's LMP features:
 * the stack's start registers this record, and the user manager hands each frame to the record
 * in force (idle: the frame is not traced). */
#pragma once

#include <stdint.h>

extern "C" {

typedef struct BLT_PUM_TRACE {
    /* An extended-information frame: its id and count 16-bit values. */
    void (*extiU16)(uint8_t id, const uint16_t *values, uint16_t count);
} BLT_PUM_TRACE;

void BLT_PUM_RegisterTrace(const BLT_PUM_TRACE *trace); /* NULL removes */
/* In force; BLT_PUM_IdleTrace when none is. */
const BLT_PUM_TRACE *BLT_PUM_Trace(void);
extern const BLT_PUM_TRACE BLT_PUM_IdleTrace;
}
