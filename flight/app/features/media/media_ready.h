/* A wait for a component of the system ("media", "etron") that a stop can end: the readiness
 * wait in short slices, with the caller's stop checked between them. */
#pragma once

#define MEDIA_READY_SLICE_MS 200

extern "C" {

typedef int (*MEDIA_Stop_Check_t)(void *context);

/* 0 once the component is ready, -1 when stopped(context) became non-zero first. */
int MEDIA_Wait_Ready(const char *component, MEDIA_Stop_Check_t stopped, void *context);

} // extern "C"
