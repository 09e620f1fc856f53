// The engine's one data store, published by the engine when it creates it.
#pragma once

#include "data_manager.h"

namespace Generic
{

struct DataManagerSingleton {
    // Null until the engine has created the store.
    static DataManager *sThis;
    static DataManager *get() { return sThis; }
};

} // namespace Generic
