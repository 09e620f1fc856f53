/* The once-only life cycle of a built-in LE service module: its initialised mark and the log
 * lines "<prefix> : init module", "<prefix> : destroy module" (or "... bypassed"). */
#pragma once

#include <stdint.h>

/* True when the module starts now (the mark is then set). */
bool bls_module_init(uint8_t &initialised, const char *prefix);
/* True when the module ends now (the mark is then cleared). */
bool bls_module_destroy(uint8_t &initialised, const char *prefix);
