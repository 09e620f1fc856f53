// The controller manager: event detection, the control state machine and the motor output.
// Built, with its blocks and states, by the managers library; the engine manager calls only
// what is declared here.
#pragma once

#include "notification_callback.h"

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

    NotificationCallback callback;
};

} // namespace Mirel
