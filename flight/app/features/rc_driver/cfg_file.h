/* Per-module configuration files in libconfig syntax: /var/lib/config/<module>.cfg, first a
 * copy of the system image's /etc/config/<module>.cfg, afterwards replaced whole by the
 * program. No state, no lock: one writer per module. */
#pragma once

#include <libconfig.h>

extern "C" {

/* Makes sure the user file exists (copying the default); 0 or a negative errno value. */
int create_cfg_file(const char *module);
/* Reads the user file into config (initialised here, the caller's on success); 0 or a negative
 * errno value (-74 for a parse error) with nothing to release. */
int cfg_read(const char *module, config_t *config);
/* Replaces the user file with config through "<module>.cfg.tmp"; 0 or a negative errno value.
 * config stays the caller's. */
int cfg_write(const char *module, const config_t *config);
}
