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

} // namespace nimbral
