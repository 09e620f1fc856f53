/* The telemetry and blackbox rates of the acquisition control, from the properties. */
#pragma once

#include "acqcon_context.h"

/* Reads the flags, the sample count and bbox_nth (at least 1) and opens the producer when
 * asked. */
void ACQCON_Telemetry_Init(ACQCON_context_t *context);
void ACQCON_Telemetry_Close(ACQCON_context_t *context);
