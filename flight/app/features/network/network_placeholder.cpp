// Until the feature exists: New, Start, Stop and Delete succeed and do nothing.
#include "network.h"

#include <new>

struct NETWORK_context_t {
    int unused;
};

extern "C" {

NETWORK_context_t *NETWORK_New(project_t *, commandLine_data_t *, int *error)
{
    auto *context = new (std::nothrow) NETWORK_context_t{};
    if (error != nullptr)
        *error = context != nullptr ? 0 : -999;
    return context;
}

int NETWORK_Start(NETWORK_context_t *)
{
    return 0;
}

int NETWORK_Stop(NETWORK_context_t *)
{
    return 0;
}

void NETWORK_Delete(NETWORK_context_t **context)
{
    if (context == nullptr)
        return;
    delete *context;
    *context = nullptr;
}

} // extern "C"
