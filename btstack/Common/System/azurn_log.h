/* Log tags of the stack, each with its run-time level (3 at start), registered at load in
 * this order. */
#pragma once

#include "ozl/ozl_log.h"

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
