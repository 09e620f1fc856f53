// The OBEX jobs an input queued, run in turn on the fuzzer's thread (the workers are stopped).
#pragma once

#include "bto_job.h"

inline void fuzz_run_obex_jobs()
{
    BTO_JOB *job = nullptr;
    while (BtO_JOB_GetJob(&job)) {
        BtO_JOB_ProcessJob(job);
        BtO_JOB_ReleaseJob(job);
    }
}
