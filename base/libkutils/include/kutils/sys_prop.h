/* System properties: named texts shared by every process of the board. */
#ifndef KUTILS_SYS_PROP_H
#define KUTILS_SYS_PROP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Longest value, without its terminating zero; callers read into SYS_PROP_VALUE_MAX bytes. */
#define SYS_PROP_VALUE_MAX 92
/* Longest name, with its terminating zero. */
#define SYS_PROP_NAME_MAX 64
/* Folder of the store: one file per property, named after it. */
#define SYS_PROP_DIR "/data/properties"
/* The property daemon's socket; without a daemon every process works on the store itself. */
#define SYS_PROP_DAEMON_SOCKET "/tmp/.propd.sock"
/* How often a wait looks at the value when no daemon tells it of changes. */
#define SYS_PROP_POLL_MS 20

/* Fills value (SYS_PROP_VALUE_MAX bytes) with the property, or with default_value (empty for
 * null) when it is unset or empty; returns the length copied. */
int sys_prop_get(const char *name, char *value, const char *default_value);
/* 0, or -1 with errno set (an invalid name or a value over the limit gives EINVAL). Through the
 * daemon when one runs, so its watchers learn of the set. */
int sys_prop_set(const char *name, const char *value);
/* 0 once the property reads expected (at once, or after a set), -ETIMEDOUT when timeout_ms
 * (-1: no limit) ran out first. */
int sys_prop_wait_value(const char *name, const char *expected, int timeout_ms);

/* Calls cb with every property set in the store; the count, or -1 when it cannot be read. */
int sys_prop_list(void (*cb)(const char *name, const char *value, void *userdata), void *userdata);

#ifdef __cplusplus
}
#endif

#endif
