/* Reference-counted string records kept in tables of 10 positions, optionally chained so that
 * one text spans several records. No locking: the table's owner serialises access. */
#ifndef KETL_STRING_H
#define KETL_STRING_H

#include <stdint.h>

#include "ketl/ketl_api.h"
#include "ketl/ketl_return.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Positions of a string table: 0 to 9. */
#define KETL_STRING_TABLE_SIZE 10

typedef struct KETL_STRING {
    uint32_t identifier;
    struct KETL_STRING *previous; /* NULL for the head of a chain */
    struct KETL_STRING *next;     /* NULL for the tail */
    uint16_t refCount;
    char *data;      /* NUL-terminated heap copy */
    uint32_t length; /* bytes of data, without the NUL */
    uint32_t attributeA;
    uint32_t attributeB;
} KETL_STRING;

typedef struct KETL_STRING_PARAMS {
    uint16_t identifier;
    const char *data;
    uint16_t length; /* 0: the length of the NUL-terminated data */
    uint32_t attributeA;
    uint32_t attributeB;
} KETL_STRING_PARAMS;

/* A table: KETL_STRING *table[KETL_STRING_TABLE_SIZE], NULL marking a free position. NULL
 * arguments and positions above 9 end the process (fatal assertions). */

/* A record holding a copy of length bytes of data (0: its string length); 0 or 201. */
KETL_API uint32_t sNew(KETL_STRING **out, const char *data, uint32_t length, uint32_t attributeA,
                       uint32_t attributeB, uint32_t identifier);
KETL_API uint32_t sNewInTab(KETL_STRING **table, uint32_t inStrPos,
                            const KETL_STRING_PARAMS *params);
/* A record with identifier 0, no data and length 0; 0 or 201. */
KETL_API uint32_t sNewBlank(KETL_STRING **out);
/* Frees the record and its data. */
KETL_API uint32_t sDelete(KETL_STRING *record);
/* Identifier and length -1, no links, count and attributes 0; the data pointer is left. */
KETL_API void sInit(KETL_STRING *record);
/* Points *out at a static list of 10 reset records. */
KETL_API void sInitStaticList(KETL_STRING **out);

/* The record at a position; 200 when the position is empty. */
KETL_API uint32_t sGetStringRef(KETL_STRING **table, uint32_t inStrPos, KETL_STRING **out);
KETL_API uint32_t sIsEmpty(KETL_STRING **table, uint32_t inStrPos, uint8_t *empty);
/* The first occupied position in [from, to), else to; from itself when from >= to. */
KETL_API uint32_t sGetNextStringPos(KETL_STRING **table, uint32_t from, uint32_t to, uint32_t *out);
KETL_API uint32_t sGetID(const KETL_STRING *record);
KETL_API char *sGetBuffer(const KETL_STRING *record);

/* Record 1's next is record 2; 200 when a position is empty. */
KETL_API uint32_t sLinkString(KETL_STRING **table, uint32_t inStrPos1, uint32_t inStrPos2);
/* Takes the record out of its chain, joining its neighbours. */
KETL_API uint32_t sUnlinkString(KETL_STRING **table, uint32_t inStrPos);
/* +1 on the record, or on every record of its chain when whole_chain is set. */
KETL_API uint32_t sIncreaseCmpt(KETL_STRING **table, uint32_t inStrPos, uint8_t whole_chain);
/* -1 on every record of the chain; with delete_flag, records at 0 are deleted and their
 * positions cleared. */
KETL_API uint32_t sDecreaseCmpt(KETL_STRING **table, uint32_t inStrPos, uint8_t delete_flag);
/* The data of the record n links down the chain, NULL when the chain is shorter. */
KETL_API uint32_t sGetMultiBuffer(const KETL_STRING *head, uint32_t n, char **out);

#ifdef __cplusplus
}
#endif

#endif
