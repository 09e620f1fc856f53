/* The public message table: the ids of every stack message and their names, registered with
 * the trace library so that traces print names. */
#pragma once

#include <stdint.h>

/* Below the public range the stack's modules use the supervisor's own ids: start (begin), end
 * (accept); a one-shot timer's expiry is SUP_MSG_TIMER_ONESHOT. */
#ifndef SUP_MSG_START
#define SUP_MSG_START 0x01000001u
#endif
#ifndef SUP_MSG_END
#define SUP_MSG_END 0x01000002u
#endif

/* Every id of the table, in table order from 0x3000001. */
enum AZURN_MSG_ID : uint32_t {
    AZURN_MSG_ID_BASE = 0x3000000, /* not an id: the one before the first */
#define AZURN_MSG_CLASS_BEGIN(cls) MCLASS_##cls##_LB,
#define AZURN_MSG(name) name,
#define AZURN_MSG_CLASS_END(cls) MCLASS_##cls##_UB,
#include "azurn_msgs.def"
#undef AZURN_MSG_CLASS_BEGIN
#undef AZURN_MSG
#undef AZURN_MSG_CLASS_END
};

/* Class ids 0 up, in id order. */
enum AZURN_MSG_CLASS : uint16_t {
#define AZURN_MSG_CLASS_BEGIN(cls) AZURN_MSG_CLASS_##cls,
#define AZURN_MSG(name)
#define AZURN_MSG_CLASS_END(cls)
#include "azurn_msgs.def"
#undef AZURN_MSG_CLASS_BEGIN
#undef AZURN_MSG
#undef AZURN_MSG_CLASS_END
    AZURN_MSG_CLASS_COUNT
};

/* One entry in the trace library's message-name layout. */
typedef struct AZURN_MSG_ENTRY {
    uint32_t id;
    const char *name;
    uint32_t reserved[2];
} AZURN_MSG_ENTRY;

extern "C" {
extern const AZURN_MSG_ENTRY AZURN_Public_Msgs[];
extern const uint32_t AZURN_Public_Msgs_Num;
}
