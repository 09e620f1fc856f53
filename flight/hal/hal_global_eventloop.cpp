/*
 * Creates the context's global event loop once: a later call finds the pointer set and returns 0,
 * and a creation error is logged and becomes HAL_ERR_ALLOC.
 */
#include "hal_cycle.h"
#include "hal_log.h"

extern "C" int HAL_global_eventloop_init(HAL_context_t *hal, int32_t priority, uint32_t stack_size)
{
    if (hal->global_eventloop != nullptr)
        return 0;
    int ret =
        HAL_eventloop_create(&hal->global_eventloop, priority, stack_size, "HAL_global_eventloop");
    if (ret != HAL_EVENTLOOP_OK) {
        OZL_LOG(libHAL, 1, "%s: HAL_eventloop_create() failed (%i).", "HAL_global_eventloop_init",
                ret);
        return HAL_ERR_ALLOC;
    }
    return 0;
}
