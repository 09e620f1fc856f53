/*
 * Keeps heap strings in a caller's table of pointers, where records can also be joined into chains
 * through previous and next. sNew copies the data, so a record owns its buffer. New records start
 * with a count of 0; sIncreaseCmpt and sDecreaseCmpt move it, and a decrease with the delete flag
 * takes records that reach 0 out of their chain, the table and memory. No lock is taken here, so
 * callers that share a table must serialise their calls.
 */
#include <stdlib.h>
#include <string.h>

#include "ketl/ketl_string.h"
#include "ketl_log.h"
#include "ozl/ozl_assert.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
// Three members are pointers, so the size of 32 holds only where pointers are 4 bytes wide.
static_assert(sizeof(KETL_STRING) == 32, "record layout of the board");
#endif

namespace
{
KETL_STRING g_static_list[KETL_STRING_TABLE_SIZE];

KETL_STRING *head_of(KETL_STRING *record)
{
    while (record->previous != NULL)
        record = record->previous;
    return record;
}

// Joins the two neighbours, then clears the record's own links, so a caller walking the chain must
// read next beforehand.
void unlink(KETL_STRING *record)
{
    if (record->previous != NULL)
        record->previous->next = record->next;
    if (record->next != NULL)
        record->next->previous = record->previous;
    record->previous = NULL;
    record->next = NULL;
}

// Clears every position that holds the record (a chain may sit at several).
void forget(KETL_STRING **table, const KETL_STRING *record)
{
    for (uint32_t p = 0; p < KETL_STRING_TABLE_SIZE; p++) {
        if (table[p] == record)
            table[p] = NULL;
    }
}
} // namespace

extern "C" {

// A length of 0 means that data is NUL-terminated and gets measured; otherwise exactly length
// bytes are copied and a NUL is added. On failure *out isn't touched.
uint32_t sNew(KETL_STRING **out, const char *data, uint32_t length, uint32_t attributeA,
              uint32_t attributeB, uint32_t identifier)
{
    OZL_ASSERT(out != NULL && data != NULL);
    if (length == 0)
        length = (uint32_t)strlen(data);
    KETL_STRING *record = (KETL_STRING *)malloc(sizeof *record);
    char *copy = (char *)malloc((size_t)length + 1);
    // One check covers both allocations, since free accepts NULL for the one that failed.
    if (record == NULL || copy == NULL) {
        free(record);
        free(copy);
        KETL_LOG(SUP_LOG_ERR, "no memory for a string of %u bytes", (unsigned)length);
        return KETL_RETURN_NO_MEMORY;
    }
    memcpy(copy, data, length);
    copy[length] = 0;
    *record = KETL_STRING{identifier, NULL, NULL, 0, copy, length, attributeA, attributeB};
    *out = record;
    return KETL_RETURN_OK;
}

// Overwrites the pointer at the position without releasing a record there, so the caller picks a
// free one first.
uint32_t sNewInTab(KETL_STRING **table, uint32_t inStrPos, const KETL_STRING_PARAMS *params)
{
    OZL_ASSERT(table != NULL && params != NULL && params->data != NULL);
    OZL_ASSERT(10 > inStrPos);
    return sNew(&table[inStrPos], params->data, params->length, params->attributeA,
                params->attributeB, params->identifier);
}

uint32_t sNewBlank(KETL_STRING **out)
{
    OZL_ASSERT(out != NULL);
    KETL_STRING *record = (KETL_STRING *)malloc(sizeof *record);
    if (record == NULL) {
        KETL_LOG(SUP_LOG_ERR, "no memory for a string");
        return KETL_RETURN_NO_MEMORY;
    }
    *record = KETL_STRING{0, NULL, NULL, 0, NULL, 0, 0, 0};
    *out = record;
    return KETL_RETURN_OK;
}

// Neither unlinks the record nor clears table entries; sDecreaseCmpt does both before it calls
// this.
uint32_t sDelete(KETL_STRING *record)
{
    OZL_ASSERT(record != NULL);
    free(record->data);
    free(record);
    return KETL_RETURN_OK;
}

void sInit(KETL_STRING *record)
{
    OZL_ASSERT(record != NULL);
    record->identifier = 0xFFFFFFFFu;
    record->previous = NULL;
    record->next = NULL;
    record->refCount = 0;
    record->length = 0xFFFFFFFFu;
    record->attributeA = 0;
    record->attributeB = 0;
}

// The records are static storage shared by all callers: they must not go to sDelete, and each call
// resets them.
void sInitStaticList(KETL_STRING **out)
{
    OZL_ASSERT(out != NULL);
    for (KETL_STRING &record : g_static_list)
        sInit(&record);
    *out = g_static_list;
}

uint32_t sGetStringRef(KETL_STRING **table, uint32_t inStrPos, KETL_STRING **out)
{
    OZL_ASSERT(table != NULL && out != NULL);
    OZL_ASSERT(10 > inStrPos);
    *out = table[inStrPos];
    return *out != NULL ? KETL_RETURN_OK : KETL_RETURN_FAILED;
}

uint32_t sIsEmpty(KETL_STRING **table, uint32_t inStrPos, uint8_t *empty)
{
    OZL_ASSERT(table != NULL && empty != NULL);
    OZL_ASSERT(10 > inStrPos);
    *empty = table[inStrPos] == NULL ? 1 : 0;
    return KETL_RETURN_OK;
}

// Searches from "from" up to but not including "to", and gives "to" when nothing is found. With
// records at 2 and 7, the range 3 to 10 gives 7 and the range 8 to 10 gives 10.
uint32_t sGetNextStringPos(KETL_STRING **table, uint32_t from, uint32_t to, uint32_t *out)
{
    OZL_ASSERT(table != NULL && out != NULL);
    if (from >= to) {
        *out = from;
        return KETL_RETURN_OK;
    }
    *out = to;
    for (uint32_t p = from; p < to && p < KETL_STRING_TABLE_SIZE; p++) {
        if (table[p] != NULL) {
            *out = p;
            break;
        }
    }
    return KETL_RETURN_OK;
}

uint32_t sGetID(const KETL_STRING *record)
{
    OZL_ASSERT(record != NULL);
    return record->identifier;
}

char *sGetBuffer(const KETL_STRING *record)
{
    OZL_ASSERT(record != NULL);
    return record->data;
}

// The record at inStrPos1 becomes the predecessor. Linking a record to itself is refused, as
// head_of would then never end.
uint32_t sLinkString(KETL_STRING **table, uint32_t inStrPos1, uint32_t inStrPos2)
{
    OZL_ASSERT(table != NULL);
    OZL_ASSERT(10 > inStrPos1);
    OZL_ASSERT(10 > inStrPos2);
    KETL_STRING *first = table[inStrPos1];
    KETL_STRING *second = table[inStrPos2];
    if (first == NULL || second == NULL || first == second)
        return KETL_RETURN_FAILED;
    first->next = second;
    second->previous = first;
    return KETL_RETURN_OK;
}

uint32_t sUnlinkString(KETL_STRING **table, uint32_t inStrPos)
{
    OZL_ASSERT(table != NULL);
    OZL_ASSERT(10 > inStrPos);
    if (table[inStrPos] == NULL)
        return KETL_RETURN_FAILED;
    unlink(table[inStrPos]);
    return KETL_RETURN_OK;
}

uint32_t sIncreaseCmpt(KETL_STRING **table, uint32_t inStrPos, uint8_t whole_chain)
{
    OZL_ASSERT(table != NULL);
    OZL_ASSERT(10 > inStrPos);
    KETL_STRING *record = table[inStrPos];
    if (record == NULL)
        return KETL_RETURN_FAILED;
    if (!whole_chain) {
        record->refCount++;
        return KETL_RETURN_OK;
    }
    for (KETL_STRING *r = head_of(record); r != NULL; r = r->next)
        r->refCount++;
    return KETL_RETURN_OK;
}

// Works on the whole chain, whichever member sits at the position. With counts 2 and 1 and the
// delete flag set, the first record stays with 1 and the second is deleted.
uint32_t sDecreaseCmpt(KETL_STRING **table, uint32_t inStrPos, uint8_t delete_flag)
{
    OZL_ASSERT(table != NULL);
    OZL_ASSERT(10 > inStrPos);
    if (table[inStrPos] == NULL)
        return KETL_RETURN_FAILED;
    KETL_STRING *r = head_of(table[inStrPos]);
    while (r != NULL) {
        // Saved first, because unlink clears next and sDelete frees the record.
        KETL_STRING *next = r->next;
        if (r->refCount > 0)
            r->refCount--;
        if (delete_flag && r->refCount == 0) {
            // Records that stay keep a sound chain.
            unlink(r);
            forget(table, r);
            sDelete(r);
        }
        r = next;
    }
    return KETL_RETURN_OK;
}

// Takes n steps along next, so 0 gives the head's own buffer. Past the end the result is still OK,
// with NULL in *out.
uint32_t sGetMultiBuffer(const KETL_STRING *head, uint32_t n, char **out)
{
    OZL_ASSERT(head != NULL && out != NULL);
    while (head != NULL && n > 0) {
        head = head->next;
        n--;
    }
    *out = head != NULL ? head->data : NULL;
    return KETL_RETURN_OK;
}

} // extern "C"
