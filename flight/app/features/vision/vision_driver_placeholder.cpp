// Until the feature exists: New, Start, Stop and Delete succeed and do nothing.
#include "vision_driver.h"

#include <new>

struct VISION_Driver_context_t {
    int unused;
};

extern "C" {

VISION_Driver_context_t *VISION_Driver_New(BEHAVIOUR_context_t *, int *error)
{
    auto *context = new (std::nothrow) VISION_Driver_context_t{};
    if (error != nullptr)
        *error = context != nullptr ? 0 : -999;
    return context;
}

int VISION_Driver_Start(VISION_Driver_context_t *)
{
    return 0;
}

int VISION_Driver_Stop(VISION_Driver_context_t *)
{
    return 0;
}

void VISION_Driver_Delete(VISION_Driver_context_t **context)
{
    if (context == nullptr)
        return;
    delete *context;
    *context = nullptr;
}

} // extern "C"
