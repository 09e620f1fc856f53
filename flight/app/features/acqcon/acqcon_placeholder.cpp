// Until the acquisition control exists: builds the engine as it will, so that the behaviour
// can register with it, and does nothing else.
#include "acqcon.h"

#include <new>

#include "hal_acquisition.h"
#include "hal_command.h"
#include "nimbral.h"

struct ACQCON_context_t {
    HAL_acquisition_t acquisition;
    HAL_command_t command;
    int hal_value;
};

extern "C" {

ACQCON_context_t *ACQCON_New(commandLine_data_t *, BEHAVIOUR_context_t *, TIMERS_context_t *,
                             SETTINGS_context_t *, BLACKBOX_context_t *, int *error)
{
    auto *context = new (std::nothrow) ACQCON_context_t{};
    if (context != nullptr)
        NIMBRAL_new(&context->acquisition, &context->command, &context->hal_value, "", 0, "brick",
                    "default");
    if (error != nullptr)
        *error = context != nullptr ? 0 : -999;
    return context;
}

int ACQCON_Start(ACQCON_context_t *)
{
    return 0;
}

int ACQCON_Stop(ACQCON_context_t *)
{
    return 0;
}

/* The engine lives to the end of the process and keeps the records: they stay too. */
void ACQCON_Delete(ACQCON_context_t **context)
{
    if (context != nullptr)
        *context = nullptr;
}

} // extern "C"
