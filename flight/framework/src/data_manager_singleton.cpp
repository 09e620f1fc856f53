/*
 * Defines the static manager pointer, null until other code assigns it.
 */
#include "data_manager_singleton.h"

DataManager *Generic::DataManagerSingleton::sThis = nullptr;
