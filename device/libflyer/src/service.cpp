/*
 * Controls init services through system properties: writes to ctl.start, ctl.stop and ctl.kill
 * give orders, and the init.svc properties show the state of a service. The gentle kill works in
 * three passes over the array: it signals the running services, waits for them against one shared
 * deadline, then force-stops those still running.
 */
#include "flyer/service.h"

#include <stdio.h>
#include <string.h>

#include "flyer/watch.h"
#include "flyer_log.h"
#include "kutils/sys_prop.h"

namespace
{

// A change of state is looked for at least this often while waiting.
constexpr int recheck_ms = 100;

// The first service of names not stopped, or -1.
int first_running(const char *const names[], int count)
{
    for (int i = 0; i < count; i++)
        if (!drone_service_is_stopped(names[i]))
            return i;
    return -1;
}

void state_property(const char *name, char property[32])
{
    // The prefix takes 9 characters and the terminator one, which leaves 22 for the service name.
    snprintf(property, 32, "init.svc.%s", name);
}

} // namespace

extern "C" {

int drone_service_start(const char *name)
{
    return sys_prop_set("ctl.start", name);
}

int drone_service_kill(const char *name)
{
    return sys_prop_set("ctl.stop", name);
}

int drone_service_signal(const char *name, int signal)
{
    FLYER_LOG(FLYER_LOG_INFO, "sending signal %d to service %s\n", signal, name);
    char value[SYS_PROP_VALUE_MAX];
    snprintf(value, sizeof(value), "%s:%d", name, signal);
    return sys_prop_set("ctl.kill", value);
}

int drone_service_is_stopped(const char *name)
{
    char property[32];
    state_property(name, property);
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get(property, value, "");
    // An empty value means no state is published for the name, which counts as stopped.
    return value[0] == '\0' || strcmp(value, "stopped") == 0;
}

void drone_service_start_array(const char *const names[], int count)
{
    for (int i = 0; i < count; i++)
        drone_service_start(names[i]);
}

void drone_service_kill_array(const char *const names[], int count)
{
    for (int i = 0; i < count; i++)
        drone_service_kill(names[i]);
}

void drone_service_kill_array_gently(const char *const names[], int count, int timeout_ms)
{
    for (int i = 0; i < count; i++) {
        if (drone_service_is_stopped(names[i]))
            continue;
        FLYER_LOG(FLYER_LOG_INFO, "sending SIGTERM to service %s\n", names[i]);
        // A kill without a signal number: init's default termination signal.
        sys_prop_set("ctl.kill", names[i]);
    }
    const int64_t deadline = drone_gettime_ms() + timeout_ms;
    // Waits on one running service at a time and then searches again from the start, so one that
    // comes back is noticed. A negative timeout skips the wait.
    for (int running = first_running(names, count); running >= 0 && timeout_ms >= 0;
         running = first_running(names, count)) {
        const int64_t left = deadline - drone_gettime_ms();
        if (left <= 0)
            break;
        char property[32];
        state_property(names[running], property);
        // With 250 ms left and a service that does not stop, the waits are 100, 100 and about 50
        // ms. The result is not needed because the state is read again.
        sys_prop_wait_value(property, "stopped",
                            left < recheck_ms ? static_cast<int>(left) : recheck_ms);
    }
    for (int i = 0; i < count; i++) {
        if (drone_service_is_stopped(names[i]))
            continue;
        FLYER_LOG(FLYER_LOG_WARN, "service %s did not respond to SIGTERM\n", names[i]);
        drone_service_kill(names[i]);
    }
}

} // extern "C"
