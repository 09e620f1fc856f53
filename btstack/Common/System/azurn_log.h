/* The stack's logging: its tags, each with its run-time level (3 at start), registered at load
 * in this order, and the one path every layer's lines take, which bounds what repeats. */
#pragma once

#include "ozl/ozl_log.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How long a line stays seen: repeats of it within that window are counted, not written. */
#define AZURN_LOG_REPEAT_WINDOW_MS 10000

/* Writes a line of the stack under tag (a string that outlives the stack: the macros' literals).
 * At the levels a default run shows (up to SUP_LOG_INFO), a line the stack wrote under the same
 * tag and level within the window is counted instead; once the window is over, one line
 * '"<line>" repeated N times' follows, written with the next line the stack logs or at its
 * exit. Traces (SUP_LOG_DEBUG and above) are written whole. Windows are timed on the
 * sup_time_current clock. */
void azurn_log_msg(const char *tag, int32_t level, uint32_t color, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
/* Ends every window now, writing the counts of their repeats (the stack's exit). */
void azurn_log_flush_repeats(void);

#ifdef __cplusplus
}
#endif

/* The stack's files log through azurn_log_msg: a peer that repeats a bad PDU cannot grow the
 * log a line per PDU. */
#undef OZL_LOG
#define OZL_LOG(tag, level, ...)                                                                   \
    do {                                                                                           \
        if ((level) <= ozl_log_dyn_level_##tag)                                                    \
            azurn_log_msg(#tag, (level), 0, __VA_ARGS__);                                          \
    } while (0)
#undef OZL_LOG_COLOR
#define OZL_LOG_COLOR(tag, level, color, ...)                                                      \
    do {                                                                                           \
        if ((level) <= ozl_log_dyn_level_##tag)                                                    \
            azurn_log_msg(#tag, (level), (color), __VA_ARGS__);                                    \
    } while (0)
/* A line written whole, never counted: the rows of a dump someone asks for, whose repeats are
 * its content. */
#define AZURN_LOG_WHOLE(tag, level, color, ...)                                                    \
    do {                                                                                           \
        if ((level) <= ozl_log_dyn_level_##tag)                                                    \
            sup_log_msg_raw(#tag, (level), (color), __VA_ARGS__);                                  \
    } while (0)

#define AZURN_LOG_TAGS(X)                                                                          \
    X(BT)                                                                                          \
    X(BT_A2MP)                                                                                     \
    X(BT_AT)                                                                                       \
    X(BT_ATT)                                                                                      \
    X(BT_BLE_GAP)                                                                                  \
    X(BT_AZURN)                                                                                    \
    X(BT_BMEM)                                                                                     \
    X(BT_BUF)                                                                                      \
    X(BT_BUFFER)                                                                                   \
    X(BT_CSR)                                                                                      \
    X(BT_DB)                                                                                       \
    X(BT_DID)                                                                                      \
    X(BT_FILE)                                                                                     \
    X(BT_FMGT)                                                                                     \
    X(BT_GATT)                                                                                     \
    X(BT_HCI)                                                                                      \
    X(BT_HCIDUMP)                                                                                  \
    X(BT_HCI_4_0)                                                                                  \
    X(BT_L2CAP)                                                                                    \
    X(BT_LE_L2CAP_SIGN)                                                                            \
    X(BT_LE_USER)                                                                                  \
    X(BT_LOG)                                                                                      \
    X(BT_MIME)                                                                                     \
    X(BT_OBEX)                                                                                     \
    X(BT_OBEXXML)                                                                                  \
    X(BT_OBJMNGT)                                                                                  \
    X(BT_OPPSERVER)                                                                                \
    X(BT_RFCOMM)                                                                                   \
    X(BT_SAP)                                                                                      \
    X(BT_SDP)                                                                                      \
    X(BT_SM)                                                                                       \
    X(BT_SMS)                                                                                      \
    X(BT_USERMNGT)                                                                                 \
    X(rt_post)

#define AZURN_LOG_TAG_EXTERN(tag) OZL_LOG_DYN_EXTERN(tag);
AZURN_LOG_TAGS(AZURN_LOG_TAG_EXTERN)
#undef AZURN_LOG_TAG_EXTERN
/* The HCI core's timer failures ("setTimer failed"). */
OZL_LOG_DYN_EXTERN(BT_TIMER);
/* The access locks' failures. */
OZL_LOG_DYN_EXTERN(BT_ACMNGR);

/* Colours of the stack's coloured records. */
#define AZURN_LOG_RED 0xFF0000u
#define AZURN_LOG_GREEN 0x00FF00u

/* Warnings and errors of the HCI core and the transport carry where they were raised. */
#define AZURN_LOG_AT(tag, level, format, ...)                                                      \
    OZL_LOG(tag, level, "%s:%d %s: " format, __FILE_NAME__, __LINE__, __func__, ##__VA_ARGS__)
