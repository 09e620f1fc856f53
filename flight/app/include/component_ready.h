/* Waits for another component of the system to be ready: its "state.<name>" property on the
 * product, a marker file (camera bridge) or nothing on a system without the property service. */
#pragma once

/* Checks for the marker file this often. */
#define COMPONENT_MARKER_CHECK_MS 1000
#define COMPONENT_ETRON_MARKER "/tmp/run/init/etron_started"

extern "C" {

/* 0 once ready, else the non-zero result of the wait when timeout_ms (-1: none) ran out. */
int COMPONENT_Wait_Ready(const char *component, int timeout_ms);

} // extern "C"
