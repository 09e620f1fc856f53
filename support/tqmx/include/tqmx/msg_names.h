/* Message-name tables: registered arrays of {id, name} with consecutive ids, through which
 * logs turn message ids into names. Tables are never copied nor removed. */
#ifndef TQMX_MSG_NAMES_H
#define TQMX_MSG_NAMES_H

#include <stdint.h>

#include "tqmx/tqmx_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TQMX_MSG_ENTRY {
    uint32_t id;
    const char *name;
    uint32_t reserved[2];
} TQMX_MSG_ENTRY;

typedef struct TQMX_MSG_TABLE {
    uint32_t first;
    const TQMX_MSG_ENTRY *table;
    uint32_t count;
    struct TQMX_MSG_TABLE *next;
} TQMX_MSG_TABLE;

/* The new registration record, or NULL when nothing was registered (no table, no entries,
 * or ids that are not consecutive). */
TQMX_API TQMX_MSG_TABLE *TQMX_RegisterMsgs(const TQMX_MSG_ENTRY *table, uint32_t count);
/* The name of the newest table covering the id, or NULL. */
TQMX_API const char *TQMX_GetMsgString(uint32_t id);

#ifdef __cplusplus
}
#endif

#endif
