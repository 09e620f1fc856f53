/* The GATT service server's record, shared with its tests. */
#pragma once

#include <stdint.h>

#include "BLS_Generic_Attribute_Server.h"
#include "ozl/sup_mutex.h"

/* A user's memory of what changed since it last confirmed: generation 0xFFFFFFFF never. */
struct BlsGapsUserEntry {
    uint16_t userHandle; /* 0xFFFF unused */
    uint32_t confirmed;
    uint16_t rangeStart, rangeEnd;
    uint8_t pending;
    uint16_t configuration;
};

struct BlsGapsServerState {
    sup_mutex lock; /* recursive, guards the rest */
    uint8_t created;
    uint16_t start, end, value, configuration;
    int32_t timer; /* -1 none */
    uint32_t sdpRecord;
    uint32_t generation;
    BlsGapsUserEntry users[BLS_USER_ENTRIES];
};

extern BlsGapsServerState BlsGapsServer;
