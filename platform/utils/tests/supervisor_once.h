// The supervisor's tables belong to the process: every test file of it initialises them through
// this one flag, so that a later file cannot wipe the modules an earlier one left started.
#pragma once

#include "ozl/supervis.h"

#include <mutex>

namespace supervisor_test
{

inline void init_supervisor_once()
{
    static std::once_flag once;
    std::call_once(once, [] { sup_init(); });
}

} // namespace supervisor_test
