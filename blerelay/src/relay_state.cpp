/*
 * Keeps the link type in one atomic, so that threads can read and write it without a lock.
 */
#include "relay_state.h"

#include <atomic>

namespace
{
std::atomic<int32_t> connection_type{APP_CONNECTION_NONE};
}

extern "C" {

int32_t APP_GetConnectionType(void)
{
    return connection_type.load();
}

void APP_SetConnectionType(int32_t type)
{
    connection_type.store(type);
}
}
