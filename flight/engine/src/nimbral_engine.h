// How every facade entry reaches the engine instance.
#pragma once

#include "manager_singleton.h"

#include <cerrno>

namespace Mirel
{
class Manager;
}

namespace nimbral
{

// The engine instance, or null before NIMBRAL_new; the first such call is logged.
IManager *engine(const char *entry);
// The same instance, which is always the engine manager.
Mirel::Manager *engineManager(const char *entry);

constexpr int NO_ENGINE = -ENODEV;

// Held by the control thread for a whole engine step, and by an application thread for each
// facade call that reads or writes the run-time data: neither sees the other's writes half
// done, and a command reaches the step that follows it. Recursive, for calls the step makes.
class StepLock
{
  public:
    StepLock();
    ~StepLock();
    StepLock(const StepLock &) = delete;
    StepLock &operator=(const StepLock &) = delete;
};

} // namespace nimbral
