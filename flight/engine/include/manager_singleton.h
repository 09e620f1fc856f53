// The one engine instance, set by NIMBRAL_new and never cleared.
#pragma once

#include "i_manager.h"

namespace Generic
{

struct ManagerSingleton {
    static IManager *sThis;
    // Null before NIMBRAL_new.
    static IManager *get() { return sThis; }
};

} // namespace Generic
