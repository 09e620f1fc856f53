// The helper manager: the barometer defect check and its one-shot report. Built by the
// managers library; the engine manager calls only what is declared here.
#pragma once

#include "i_manager.h"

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

    void *callbackContext = nullptr;
    ManagerCallback callback = nullptr;
};

} // namespace Mirel
