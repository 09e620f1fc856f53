/* The pipeline's process-wide threads: a thread is created only while its handle is clear, and
 * the stop clears it. */
#pragma once

#include "ozl/sup_thread.h"

struct VisionThread {
    sup_thread record{};
    sup_thread_handle handle = nullptr;
};

extern VisionThread vision_frame_thread;
extern VisionThread vision_snapshot_thread;

extern "C" void VISION_ThreadHandler(void *context);
