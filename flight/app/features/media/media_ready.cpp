/*
 * Polls component readiness in slices until success or stop; a stop already set returns -1 without
 * waiting.
 */
#include "media_ready.h"

#include "component_ready.h"

extern "C" {

int MEDIA_Wait_Ready(const char *component, MEDIA_Stop_Check_t stopped, void *context)
{
    while (!stopped(context)) {
        if (COMPONENT_Wait_Ready(component, MEDIA_READY_SLICE_MS) == 0)
            return 0;
    }
    return -1;
}

} // extern "C"
