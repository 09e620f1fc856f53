/*
 * Reads the telemetry and blackbox settings from system properties into the acquisition context,
 * and opens or closes the engine's "navdata" stream to match. Init must run before the first
 * control cycle, which divides by bbox_nth.
 */
#include "acqcon_telemetry.h"

#include <stdlib.h>
#include <string.h>

#include "app_log.h"
#include "kutils/sys_prop.h"
#include "nimbral.h"

#define ACQCON_TELEMETRY_PERIOD_US 5000

namespace
{

int flag_property(const char *name)
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get(name, value, "0");
    // Only the exact text "1" switches a flag on; "true" or "01" leave it off.
    return strcmp(value, "1") == 0 ? 1 : 0;
}

int32_t number_property(const char *name, const char *default_value)
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get(name, value, default_value);
    return static_cast<int32_t>(strtol(value, nullptr, 10));
}

} // namespace

void ACQCON_Telemetry_Init(ACQCON_context_t *context)
{
    context->navdata_telemetry = flag_property("persist.tamber-prog.navdata_tlm");
    context->demoseq_telemetry = flag_property("persist.tamber-prog.demoseq_tlm");
    context->bbox_nth = number_property("persist.tamber-prog.bbox_nth", "1");
    context->telemetry_samples = number_property("persist.tamber-prog.tlm_samples", "400");
    if (context->navdata_telemetry || context->demoseq_telemetry) {
        APP_LOG(HAL_NIMBRAL, SUP_LOG_INFO, "Enabling navdata telemetry");
        NIMBRAL_tlmb_open("navdata", context->telemetry_samples, ACQCON_TELEMETRY_PERIOD_US);
        // The demoseq flag alone opens the stream but leaves the cycle's samples off.
        context->telemetry_enabled = context->navdata_telemetry;
    }
    // Also catches text without a number, which strtol turns into 0.
    if (context->bbox_nth < 1) {
        APP_LOG(HAL_NIMBRAL, SUP_LOG_WARN, "bbox_nth should be >= 1, forcing it to 1");
        context->bbox_nth = 1;
    }
}

void ACQCON_Telemetry_Close(ACQCON_context_t *context)
{
    // Tests the same flags as the opening, so they must not change in between.
    if (context->navdata_telemetry || context->demoseq_telemetry)
        NIMBRAL_tlmb_close();
}
