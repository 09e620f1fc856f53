// The helper manager: the barometer defect check and its one-shot report. Built by the
// managers library; the engine manager calls only what is declared here.
#pragma once

#include "notification_callback.h"

namespace Mirel
{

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

    NotificationCallback callback;
};

} // namespace Mirel
