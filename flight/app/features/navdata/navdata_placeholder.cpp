// Until the feature exists: New, Start, Stop and Delete succeed and do nothing.
#include "navdata.h"

#include <new>

struct NAVDATA_context_t {
    int unused;
};

extern "C" {

NAVDATA_context_t *NAVDATA_New(BEHAVIOUR_context_t *, SETTINGS_context_t *, int *error)
{
    auto *context = new (std::nothrow) NAVDATA_context_t{};
    if (error != nullptr)
        *error = context != nullptr ? 0 : -999;
    return context;
}

int NAVDATA_Volara_Stop(NAVDATA_context_t *)
{
    return 0;
}

void NAVDATA_Delete(NAVDATA_context_t **context)
{
    if (context == nullptr)
        return;
    delete *context;
    *context = nullptr;
}

} // extern "C"
