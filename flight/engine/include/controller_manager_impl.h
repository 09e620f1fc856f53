// The controller manager: event detection, the control state machine and the motor output.
// Built, with its blocks and states, by the managers library; the engine manager calls only
// what is declared here.
#pragma once

#include "i_manager.h"

#include <cstdint>

namespace Mirel
{

class ControllerManagerImpl
{
  public:
    // Builds the controller blocks, which bind their data in the data store.
    ControllerManagerImpl();
    ~ControllerManagerImpl();
    ControllerManagerImpl(const ControllerManagerImpl &) = delete;
    ControllerManagerImpl &operator=(const ControllerManagerImpl &) = delete;

    void start();
    void stop();
    // One step on the control thread.
    void compute();
    void setCallback(void *context, ManagerCallback callback);

    void *callbackContext = nullptr;
    ManagerCallback callback = nullptr;
};

} // namespace Mirel
