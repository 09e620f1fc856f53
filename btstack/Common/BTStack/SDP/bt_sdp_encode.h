/* Writes data elements into a caller's buffer with the smallest size descriptor; sequences
 * are opened and closed, their header sized when they close. */
#pragma once

#include <stdint.h>

#define BTS_ENCODE_DEPTH 6u

typedef struct BtS_Writer {
    uint8_t *data;
    uint32_t capacity;
    uint32_t length;
    uint32_t open[BTS_ENCODE_DEPTH];
    uint32_t depth;
    uint8_t overflow; /* set when a write did not fit: the content is then incomplete */
} BtS_Writer;

extern "C" {
void BtS_WriterInit(BtS_Writer *w, uint8_t *data, uint32_t capacity);
/* An unsigned integer of 1, 2, 4 or 8 bytes. */
void BtS_PutUint(BtS_Writer *w, uint32_t bytes, uint64_t value);
void BtS_PutBool(BtS_Writer *w, uint32_t value);
void BtS_PutUuid16(BtS_Writer *w, uint16_t uuid);
void BtS_PutUuid32(BtS_Writer *w, uint32_t uuid);
/* 16 bytes, most significant first. */
void BtS_PutUuid128(BtS_Writer *w, const uint8_t *uuid);
/* A text (type BTS_DET_STR) or URL (BTS_DET_URL), without terminating zero. */
void BtS_PutText(BtS_Writer *w, uint8_t type, const uint8_t *text, uint32_t length);
void BtS_OpenSequence(BtS_Writer *w);
void BtS_CloseSequence(BtS_Writer *w);
/* An attribute identifier element (0x09). */
void BtS_PutAttributeId(BtS_Writer *w, uint16_t id);
/* The language base list and the browse group list of new records. */
void BtS_PutLanguageBase(BtS_Writer *w);
void BtS_PutBrowseGroup(BtS_Writer *w);
}
