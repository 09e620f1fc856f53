/* System properties: named texts shared by every process of the board. */
#ifndef KUTILS_SYS_PROP_H
#define KUTILS_SYS_PROP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Longest value, without its terminating zero; callers read into SYS_PROP_VALUE_MAX bytes. */
#define SYS_PROP_VALUE_MAX 92
/* Folder of the store: one file per property, named after it. */
#define SYS_PROP_DIR "/data/properties"

/* Fills value (SYS_PROP_VALUE_MAX bytes) with the property, or with default_value (empty for
 * null) when it is unset or empty; returns the length copied. */
int sys_prop_get(const char *name, char *value, const char *default_value);
/* 0, or -1 with errno set (an invalid name or a value over the limit gives EINVAL). */
int sys_prop_set(const char *name, const char *value);

#ifdef __cplusplus
}
#endif

#endif
