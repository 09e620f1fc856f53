/* What the layers below the user manager know of its users: a user's handle, and the Device ID
 * (PnP information) pairs its service discovery collects for device identification. */
#pragma once

#include <stdint.h>

/* The handle of no user. */
#define BLM_USER_INVALID_HANDLE 0xFFFFu
#define BLT_PUM_PNP_PAIRS 9u

/* One Device ID pair of the remote's record. */
typedef struct BLM_USER_PNP_INFO {
    uint16_t attributeId; /* 0: free, ends the list */
    uint16_t value;
} BLM_USER_PNP_INFO;
