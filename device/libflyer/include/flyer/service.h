/* The base system's init services, driven through its control properties ("ctl.start",
 * "ctl.stop", "ctl.kill") and read from "init.svc.<name>". */
#ifndef FLYER_SERVICE_H
#define FLYER_SERVICE_H

#ifdef __cplusplus
extern "C" {
#endif

int drone_service_start(const char *name);
/* Stops the service ("ctl.stop"). */
int drone_service_kill(const char *name);
/* Sends signal to the service ("ctl.kill" = "name:signal"). */
int drone_service_signal(const char *name, int signal);
/* 1 when "init.svc.<name>" is missing, empty or "stopped". */
int drone_service_is_stopped(const char *name);
void drone_service_start_array(const char *const names[], int count);
void drone_service_kill_array(const char *const names[], int count);
/* Asks each running service to end (SIGTERM through "ctl.kill"), waits up to timeout_ms
 * (negative: not at all) for all of them to stop, then stops the rest through "ctl.stop". */
void drone_service_kill_array_gently(const char *const names[], int count, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
