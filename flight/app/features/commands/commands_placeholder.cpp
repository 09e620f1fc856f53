// Until the feature exists: the stream starts and stops without reading anything.
#include "commands.h"

#include <new>

// Keeps a started flag for each context and touches nothing else; the behaviour, network and
// settings given to COMMANDS_New are ignored.
struct COMMANDS_context_t {
    int32_t state;
};

extern "C" {

COMMANDS_context_t *COMMANDS_New(BEHAVIOUR_context_t *, NETWORK_context_t *, int *error,
                                 SETTINGS_context_t *)
{
    // A failed allocation gives null and -998 instead of an exception.
    auto *context = new (std::nothrow) COMMANDS_context_t{};
    if (error != nullptr)
        *error = context != nullptr ? 0 : -998;
    return context;
}

int COMMANDS_Start(COMMANDS_context_t *context)
{
    if (context == nullptr)
        return -1000;
    context->state = 1;
    return 0;
}

int COMMANDS_Stop(COMMANDS_context_t *context)
{
    if (context == nullptr)
        return -1000;
    context->state = 0;
    return 0;
}

void COMMANDS_Delete(COMMANDS_context_t **context)
{
    if (context == nullptr)
        return;
    // Deleting null does nothing, so a second call on the cleared pointer is harmless.
    delete *context;
    *context = nullptr;
}

} // extern "C"
