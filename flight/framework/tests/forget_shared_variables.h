// The shared variables register their names once a process: a test that builds its set of
// variables again first forgets every name, variable and local manager of the set before.
#pragma once

#include "libvar_global_manager.h"

inline void forgetSharedVariables()
{
    Libvar::GlobalManager &vars = Libvar::GlobalManager::getInstance();
    vars.descriptions.clear();
    vars.owners.clear();
    vars.varIndices.clear();
    vars.localManagers.clear();
    vars.currentLocalManager.reset();
}
