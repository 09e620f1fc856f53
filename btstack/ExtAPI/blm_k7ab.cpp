/*
 * Sets up the K7 bridge's event once and raises its exit bit on request; a work item is never
 * stored or run, and scheduling it returns BLM_K7AB_NO_WORKER.
 */
#include "blm_k7ab.h"

#include "azurn_assert.h"
#include "azurn_log.h"

namespace
{

constexpr uint32_t kExitBit = 0x01;
// No worker records: the table is empty.
constexpr uint32_t kWorkerCount = 0;

bool initialised;

} // namespace

extern "C" {

sup_flag BLMK7ABEvent;

void BLM_K7AB_Init(void)
{
    if (initialised)
        return;
    sup_flag_init(&BLMK7ABEvent);
    initialised = true;
}

void BLM_K7AB_ThreadExit(void)
{
    // Until Init has run the event is not set up, so an early exit request is dropped.
    if (initialised)
        sup_flag_set(&BLMK7ABEvent, kExitBit);
}

void BLM_K7AB_ThreadDelete(void) {}

uint32_t BLM_K7AB_ScheduleWorkitem(const BLM_K7AB_WORKER *)
{
    OZL_LOG(BT, SUP_LOG_INFO, "thread pool too short in K7 Bridge");
    return BLM_K7AB_NO_WORKER;
}

void BLM_K7AB_Worker(uint32_t index)
{
    AZURN_CHECK(index < kWorkerCount, "index < BLM_K7AB_WORKERS");
}
}
