// For cases that start the mass storage feature in a process that runs every case: the
// process-wide storage list is empty again and its thread counts as never run.
#pragma once

#include <mutex>

#include "mass_storage_list.h"

namespace media_test
{

inline void forget_storages()
{
    std::lock_guard<std::mutex> hold(MassStorage_List.lock);
    MassStorage_List.storages.clear();
    MassStorage_List.started = false;
}

} // namespace media_test
