// The process-wide storage list (mass_storage_list.cpp): newest first, so the internal storage
// is the last node, and whether the thread ran.
#pragma once

#include <atomic>
#include <list>
#include <mutex>

#include "mass_storage.h"

struct MassStorage_list_t {
    std::mutex lock;
    std::list<MassStorage_info_t> storages; // under lock
    std::atomic<bool> started{false};
};

extern MassStorage_list_t MassStorage_List;
