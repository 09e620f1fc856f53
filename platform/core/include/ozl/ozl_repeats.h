/* Counts of what a peer can repeat without end (bad frames, undecodable commands), by kind, so
 * that it cannot flood the log: the first of each kind is logged in full, the rest are counted,
 * and the counts are summed up now and then while they go on (a kill or a power cut then still
 * leaves their size in the log) and once at the end. One record per source, used under its
 * owner's lock. */
#ifndef OZL_REPEATS_H
#define OZL_REPEATS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OZL_REPEATS_KINDS 16

typedef struct ozl_repeats {
    uint32_t kinds;
    int64_t period_us;
    int64_t since_us;                   /* the first count since the last summary; -1 when none */
    uint32_t count[OZL_REPEATS_KINDS];  /* since the start */
    uint32_t summed[OZL_REPEATS_KINDS]; /* at the last summary */
} ozl_repeats;

/* One summary line: the count of kind so far, or in all at the end. */
typedef void (*ozl_repeats_report)(uint32_t kind, uint32_t count, int at_end, void *context);

/* kinds (at most OZL_REPEATS_KINDS) from 0, nothing counted; summaries at most once a period. */
void ozl_repeats_init(ozl_repeats *repeats, uint32_t kinds, int64_t period_us);
/* Counts one of kind (a kind out of range counts as the last); non-zero when it is the first of
 * its kind, to be logged in full. */
int ozl_repeats_count(ozl_repeats *repeats, uint32_t kind);
/* Once a period has passed since the first count after the last summary: report for every kind
 * seen more than once whose count grew since. Nothing otherwise. */
void ozl_repeats_sum_up_due(ozl_repeats *repeats, ozl_repeats_report report, void *context);
/* At the end: report for every kind seen more than once, then nothing counted. */
void ozl_repeats_sum_up_at_end(ozl_repeats *repeats, ozl_repeats_report report, void *context);

#ifdef __cplusplus
}
#endif

#endif
