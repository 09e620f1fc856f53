// Until the feature exists: New, Start, Stop and Delete succeed and do nothing.
#include "rc_driver.h"

#include <new>

struct RC_DriverContext {
    int unused;
};

extern "C" {

int RC_Driver_New(RC_DriverContext **context, BEHAVIOUR_context_t *)
{
    *context = new (std::nothrow) RC_DriverContext{};
    return *context != nullptr ? 0 : -999;
}

int RC_Driver_Start(RC_DriverContext *)
{
    return 0;
}

int RC_Driver_Stop(RC_DriverContext *)
{
    return 0;
}

void RC_Driver_Delete(RC_DriverContext **context)
{
    if (context == nullptr)
        return;
    delete *context;
    *context = nullptr;
}

} // extern "C"
