// Until the feature exists: New, Start, Stop and Delete succeed and do nothing.
#include "mass_storage.h"

#include <errno.h>

#include <new>

struct MassStorage_info_t {
    int unused;
};

extern "C" {

int MassStorage_New(BEHAVIOUR_context_t *, MassStorage_info_t **context, SETTINGS_context_t *)
{
    *context = new (std::nothrow) MassStorage_info_t{};
    return *context != nullptr ? 0 : -ENOMEM;
}

int MassStorage_Start(MassStorage_info_t *)
{
    return 0;
}

int MassStorage_Stop(MassStorage_info_t *)
{
    return 0;
}

} // extern "C"
