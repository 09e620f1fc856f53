// The helper manager: the sensor-processing blocks, and the barometer defect check with its
// one-shot report. Built by the managers library; the engine manager calls only compute and
// setCallback.
#pragma once

#include "notification_callback.h"

#include <memory>

namespace Mirel
{

struct HelperBlocks;

class HelperManagerImpl
{
  public:
    HelperManagerImpl();
    ~HelperManagerImpl();
    HelperManagerImpl(const HelperManagerImpl &) = delete;
    HelperManagerImpl &operator=(const HelperManagerImpl &) = delete;

    // One step on the control thread.
    void compute();
    void setCallback(void *context, ManagerCallback callback);
    void notify(uint32_t code, const void *payload, int32_t size) const;

    NotificationCallback callback;
    // True until a defective barometer has been reported, once for the life of the process.
    bool barometerReportPending = true;
    // The six blocks, over the engine's data store (helper_blocks.h).
    std::unique_ptr<HelperBlocks> blocks;
};

} // namespace Mirel
