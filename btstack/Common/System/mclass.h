/* The class of a stack message: the run of the public message table that holds its id. */
#pragma once

#include <stdint.h>

#define MCLASS_NONE 0xFFFFu

typedef struct MCLASS_ENTRY {
    uint32_t classId;
    uint32_t first;
    uint32_t last;
} MCLASS_ENTRY;

extern "C" {
/* 44 entries, class ids 0 to 43 in id order. */
extern const MCLASS_ENTRY cMCLASSIDLIST[];
extern const uint32_t cMCLASSIDLIST_Num;

/* The class of the first entry whose range holds id; 0xFFFF for none or a count of 0. */
uint16_t MCLASS_getGenericClassID(const MCLASS_ENTRY *table, uint32_t count, uint32_t id);
uint16_t MCLASS_getClassID(uint32_t id);
}
