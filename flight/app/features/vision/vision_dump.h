/* The frame dump of "--dumpVCAM": after D frames of countdown, N frames go with their
 * attitude entry to "/tmp/vid+att_w160_h120.yuyv422" and their gyro sums, ticks and times to
 * "/tmp/verifAtt"; then the option ends and the flow computation resumes. The vision thread's
 * alone. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "motion/attitude.h"

extern "C" {

/* One processed frame as the dump writes it: the current values, then the previous
 * processed frame's. */
typedef struct VISION_dump_frame_t {
    const AttitudeEntry *entry;
    const uint8_t *frame;
    uint32_t pixelformat;
    float gyro[3], old_gyro[3];
    uint32_t tick, old_tick;
    float time_ms, old_time_ms;
} VISION_dump_frame_t;

/* Whether the option holds frames still to dump (its count is not 0). */
int VISION_Dump_Active(void);
/* Counts the frame down, dumps it or ends the dump. */
void VISION_Dump_Frame(const VISION_dump_frame_t *frame);
/* The frame counter and files forgotten (for a new option in tests). */
void VISION_Dump_Reset(void);

} // extern "C"
