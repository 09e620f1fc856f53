/* Property monitor: one event per set of a watched property, read from a descriptor. Needs the
 * property daemon: without it propmon_new gives null. */
#ifndef KUTILS_PROPMON_H
#define KUTILS_PROPMON_H

#ifdef __cplusplus
extern "C" {
#endif

struct propmon;

struct propmon *propmon_new(void);
/* Watches the property name; 0 or a negative errno value. */
int propmon_add_filter_match(struct propmon *monitor, const char *name);
/* 0, or a negative errno value for a null monitor. */
int propmon_start(struct propmon *monitor);
/* Readable while an event waits; negative for a null monitor. */
int propmon_get_fd(struct propmon *monitor);
/* Takes one event: 0 with the set property's name in name (SYS_PROP_NAME_MAX bytes), -EAGAIN
 * when none waits, -EPIPE when the daemon went away. */
int propmon_receive(struct propmon *monitor, char *name);
void propmon_destroy(struct propmon *monitor);

#ifdef __cplusplus
}
#endif

#endif
