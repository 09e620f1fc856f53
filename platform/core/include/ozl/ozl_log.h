/* The platform logger: one binary record per message on the kernel log device, filtered by
 * the module's own dynamic level (at the call site) and by the context's level. */
#ifndef OZL_LOG_H
#define OZL_LOG_H

#include <stdarg.h>
#include <stdint.h>

#include "ozl/ozl_log_dyn.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Platform levels. */
enum {
    SUP_LOG_CRIT = 0,
    SUP_LOG_ERR = 1,
    SUP_LOG_WARN = 2,
    SUP_LOG_INFO = 3,
    SUP_LOG_DEBUG = 4,
    SUP_LOG_VERBOSE = 5,
};

#define SUP_INIT_STATIC_INIT 0
#define SUP_INIT_DONE 2

/* Longest payload of a text record: 254 characters and the NUL. */
#define SUP_LOG_TEXT_MAX 255
/* Header word: device priority in bits 0-6, binary flag, colour in bits 8-31. */
#define SUP_LOG_HDR_BINARY 0x80u

typedef struct sup_log_ctx {
    int32_t level;
    int device; /* -1 when closed */
    int init;   /* SUP_INIT_STATIC_INIT, then SUP_INIT_DONE */
    /* 1 when the device could not be opened under a board root: records then go to the
     * standard error stream as text lines instead of being dropped. */
    int text_fallback;
} sup_log_ctx;

/* 1 until the global context is initialised: messages to it are dropped meanwhile. */
extern int sup_log_no_ready;

int sup_log_init_m(sup_log_ctx *ctx);
void sup_log_destroy_m(sup_log_ctx *ctx);
void sup_log_level_m(sup_log_ctx *ctx, int32_t level);

int sup_log_msg_m_raw(sup_log_ctx *ctx, const char *tag, int32_t level, uint32_t color,
                      const char *format, ...) __attribute__((format(printf, 5, 6)));
int sup_log_msg_raw(const char *tag, int32_t level, uint32_t color, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int sup_log_msg_nocolor_raw(const char *tag, int32_t level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int sup_log_vmsg_m_raw(sup_log_ctx *ctx, const char *tag, int32_t level, uint32_t color,
                       const char *format, va_list args);

int sup_log_binmsg_m_raw(sup_log_ctx *ctx, const char *tag, int32_t level, uint32_t color,
                         uint32_t format_code, const void *data, uint32_t length);
int sup_log_binmsg_raw(const char *tag, int32_t level, uint32_t color, uint32_t format_code,
                       const void *data, uint32_t length);
int sup_log_binmsg_nocolor_raw(const char *tag, int32_t level, uint32_t format_code,
                               const void *data, uint32_t length);

int sup_log_flags_m(sup_log_ctx *ctx, uint32_t flags);
int sup_log_flush_m(sup_log_ctx *ctx);
int sup_log_callback_m(sup_log_ctx *ctx, void *callback);
void sup_log_callback_system_diag(void *arg);

/* Level of every registered module with that tag; 0, or 19 when none has it. */
int sup_log_filter(const char *tag, int32_t level);
/* Level of the first module with that tag, or -1. */
int32_t sup_log_get_filter(const char *tag);
/* Sorted distinct tags; their count, or -1 for a null out pointer. */
int sup_log_get_modules(const char ***modules);

/* Device priority of a platform level. */
uint32_t sup_log_device_priority(int32_t level);

#ifdef __cplusplus
}
#endif

/* Logs under a module's tag; nothing is formatted when the level is above the module's
 * dynamic level. The tag is a bare word: OZL_LOG(POS, 1, "...") logs under "POS". */
#define OZL_LOG(tag, level, ...)                                                                   \
    do {                                                                                           \
        if ((level) <= ozl_log_dyn_level_##tag)                                                    \
            sup_log_msg_nocolor_raw(#tag, (level), __VA_ARGS__);                                   \
    } while (0)

#define OZL_LOG_COLOR(tag, level, color, ...)                                                      \
    do {                                                                                           \
        if ((level) <= ozl_log_dyn_level_##tag)                                                    \
            sup_log_msg_raw(#tag, (level), (color), __VA_ARGS__);                                  \
    } while (0)

#define OZL_LOG_BIN(tag, level, format_code, data, length)                                         \
    do {                                                                                           \
        if ((level) <= ozl_log_dyn_level_##tag)                                                    \
            sup_log_binmsg_nocolor_raw(#tag, (level), (format_code), (data), (length));            \
    } while (0)

#endif
