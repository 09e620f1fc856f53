// Until the feature exists: New, Start, Stop and Delete succeed and do nothing.
#include "blackbox.h"

#include <new>

struct BLACKBOX_context_t {
    int unused;
};

extern "C" {

BLACKBOX_context_t *BLACKBOX_New(void)
{
    auto *context = new (std::nothrow) BLACKBOX_context_t{};
    return context;
}

int BLACKBOX_Start(BLACKBOX_context_t *)
{
    return 0;
}

int BLACKBOX_Stop(BLACKBOX_context_t *)
{
    return 0;
}

void BLACKBOX_Delete(BLACKBOX_context_t **context)
{
    if (context == nullptr)
        return;
    delete *context;
    *context = nullptr;
}

} // extern "C"
