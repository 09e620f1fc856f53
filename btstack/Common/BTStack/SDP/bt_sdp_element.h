/* SDP data elements: the header table, a bounded reader of one element, and the element steps
 * the server, the record store and the attribute readers walk with. Every read is checked
 * against the end the caller walks to. */
#pragma once

#include <stdint.h>

/* Element types (upper five bits of the header). */
#define BTS_DET_NIL 0u
#define BTS_DET_UINT 1u
#define BTS_DET_SINT 2u
#define BTS_DET_UUID 3u
#define BTS_DET_STR 4u
#define BTS_DET_BOOL 5u
#define BTS_DET_DES 6u
#define BTS_DET_DEA 7u
#define BTS_DET_URL 8u
#define BTS_GETDET(header) ((uint8_t)((header) >> 3))

/* Headers the stack writes. */
#define BTS_HDR_UINT8 0x08u
#define BTS_HDR_UINT16 0x09u
#define BTS_HDR_UINT32 0x0Au
#define BTS_HDR_UINT64 0x0Bu
#define BTS_HDR_UUID16 0x19u
#define BTS_HDR_UUID32 0x1Au
#define BTS_HDR_UUID128 0x1Cu
#define BTS_HDR_BOOL 0x28u
#define BTS_HDR_DES8 0x35u
#define BTS_HDR_DES16 0x36u

/* One element as read: header byte, bytes before the content, the content. */
typedef struct BtS_Element {
    uint8_t header;
    uint8_t type;
    uint8_t headerLength;
    uint32_t contentLength;
    const uint8_t *content;
} BtS_Element;

extern "C" {
/* Reads the element at data: 1 when its header, length field and content all lie before end
 * and the header is a Core element header; 0 otherwise (e left unspecified). */
uint32_t BtS_ReadElement(const uint8_t *data, const uint8_t *end, BtS_Element *e);
/* The same with the parser's narrower set (no 64- or 128-bit integers). */
uint32_t BtS_ReadParserElement(const uint8_t *data, const uint8_t *end, BtS_Element *e);
/* Big-endian value of an unsigned or UUID element of 1, 2 or 4 bytes (lower 32 bits of wider
 * ones); 0 for others. */
uint32_t BtS_ElementValue(const BtS_Element *e);

/* Whole size of the element at data within end; 0 when it does not fit. */
uint32_t BtS_PGetSize(const uint8_t *data, const uint8_t *end);
/* Step to the next element: the header only for a sequence or alternative, so that stepping
 * visits every element of a nested structure in order; 0 when it does not fit. */
uint32_t BtS_PNextItem(const uint8_t *data, const uint8_t *end);
/* The next UUID (or unsigned integer) element at or after data, stepping into sequences; null
 * when none lies before end. */
const uint8_t *BtS_PNextUUID(const uint8_t *data, const uint8_t *end);
const uint8_t *BtS_PNextUINT(const uint8_t *data, const uint8_t *end);
/* Widens a UUID element (16, 32 or 128 bits) to its 16 big-endian bytes over the base UUID;
 * 0 when it is not a UUID. */
uint32_t BtS_PUUIDMake128(const BtS_Element *e, uint8_t out[16]);
/* UUID equality across sizes. */
uint32_t BtS_PCmpUUID(const BtS_Element *a, const BtS_Element *b);
/* The same against a 16-bit UUID. */
uint32_t BtS_PCmpUUID16(const BtS_Element *a, uint16_t uuid);
}
