/* The time seam: the clock that every time read, delay, timed wait, alarm and device poll of the
 * platform measures against. With no source registered it is the host's monotonic clock. A test
 * or the simulated board can register a source, which then serves sup_time_usec and
 * sup_time_current and ends every wait at its deadlines on its own time. */
#ifndef OZL_TIME_H
#define OZL_TIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ozl_time_ops {
    /* The present time in us on the sup_time_usec clock. It never decreases. Unless the source
     * sets jump_slice_us it never runs faster than the host's monotonic clock: a waiter that
     * sleeps on the host's clock for what is left and then looks again never oversleeps the
     * deadline. */
    int64_t (*now_us)(void *ctx);
    /* Returns once the time has reached deadline_us. */
    void (*sleep_until)(void *ctx, int64_t deadline_us);
    /* The calling thread enters a wait that ends at deadline_us at the latest. */
    void (*wait_begin)(void *ctx, int64_t deadline_us);
    /* The calling thread has left the wait it entered last. */
    void (*wait_end)(void *ctx);
    /* 0 for a source paced by the host's clock. A source whose time may jump ahead sets the
     * longest a wait sleeps on the host's clock before it looks at the time again, and so how
     * late on the host's clock a wait may end after a jump past its deadline. */
    int64_t jump_slice_us;
} ozl_time_ops;

/* Serves every later time read and wait by ops (ctx passed back); NULL removes it. ops and ctx
 * stay valid until every call made under them has returned. */
void ozl_time_register(const ozl_time_ops *ops, void *ctx);

/* For a wait that the caller ends itself on the sup_time_usec clock (a driver's request that a
 * timer's signal interrupts): tells the registered source that the calling thread waits until
 * deadline_us at the latest, and that it has left the wait. Nothing when none is registered. */
void ozl_time_wait_begin(int64_t deadline_us);
void ozl_time_wait_end(void);

#ifdef __cplusplus
}
#endif

#endif
