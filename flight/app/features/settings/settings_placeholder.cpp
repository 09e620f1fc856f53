// Until the settings feature exists: a context with an empty version text.
#include "settings.h"

#include <new>

extern "C" {

SETTINGS_context_t *SETTINGS_New(BEHAVIOUR_context_t *, int *error)
{
    auto *context = new (std::nothrow) SETTINGS_context_t{};
    if (error != nullptr)
        *error = context != nullptr ? 0 : -999;
    return context;
}

void SETTINGS_Delete(SETTINGS_context_t **context)
{
    if (context == nullptr)
        return;
    delete *context;
    *context = nullptr;
}

} // extern "C"
