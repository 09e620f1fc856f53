/* Dynamic log levels: each module exports ozl_log_dyn_level_<tag> and registers it at load
 * time, so its level can be changed by tag while the process runs. */
#ifndef OZL_LOG_DYN_H
#define OZL_LOG_DYN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct log_dyn_entry {
    int32_t *level;
    const char *tag;
    struct log_dyn_entry *next;
} log_dyn_entry;

/* Pushes the entry at the head of the registry; returns it. */
log_dyn_entry *ozl_log_dyn_add(log_dyn_entry *entry);
/* 0, or -1 when no module has the tag. */
int ozl_log_dyn_set_level(const char *tag, int32_t level);
/* Level of the first module with the tag, or -1. */
int32_t ozl_log_dyn_get_level(const char *tag);
/* Sorted distinct tags, cached at the first call; their count, or -1 for a null pointer. */
int ozl_log_dyn_get_modules(const char ***modules);

/* The platform core's own module, "POS": also used by the other platform libraries. */
extern int32_t ozl_log_dyn_level_POS;

#ifdef __cplusplus
}
#endif

#define OZL_LOG_DYN_DEFAULT_LEVEL 3

/* Declares a module's level variable (in headers). */
#define OZL_LOG_DYN_EXTERN(tag) extern "C" int32_t ozl_log_dyn_level_##tag

/* Defines a module's level variable at 3 and registers it at load time (one source file of
 * the module). */
#define OZL_LOG_DYN_DEFINE(tag)                                                                    \
    extern "C" {                                                                                   \
    int32_t ozl_log_dyn_level_##tag = OZL_LOG_DYN_DEFAULT_LEVEL;                                   \
    }                                                                                              \
    static log_dyn_entry ozl_log_dyn_entry_##tag = {&ozl_log_dyn_level_##tag, #tag, nullptr};      \
    __attribute__((constructor)) static void ozl_log_dyn_register_##tag(void)                      \
    {                                                                                              \
        ozl_log_dyn_add(&ozl_log_dyn_entry_##tag);                                                 \
    }

#endif
