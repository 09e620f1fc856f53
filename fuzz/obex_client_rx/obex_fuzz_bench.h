// The OBEX fuzz targets' slot 0 on an RFCOMM link, and the jobs an input queued, run in turn on
// the fuzzer's thread (the workers are stopped).
#pragma once

#include "bt_rfcomm.h"
#include "bto_conn.h"
#include "bto_job.h"

constexpr BTR_CONN_IDX kFuzzObexLink = BTR_CONN_IDX_MAKE(0, 1);

// Slot 0 in use in the role on the link, its buffers fresh.
inline BTO_CONN &fuzz_obex_slot(uint32_t role)
{
    BTO_CONN &c = BtOConn[0];
    c.state = BTO_SLOT_IN_USE;
    c.role = role;
    c.lowerLayer = BTO_LL_RFCOMM;
    c.rfcommConnId = kFuzzObexLink;
    BtO_BUFFER_InitSlot(0);
    return c;
}

inline void fuzz_run_obex_jobs()
{
    BTO_JOB *job = nullptr;
    while (BtO_JOB_GetJob(&job)) {
        BtO_JOB_ProcessJob(job);
        BtO_JOB_ReleaseJob(job);
    }
}
