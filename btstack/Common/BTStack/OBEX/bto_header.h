/* OBEX headers inside the stack's chained buffers: writing the four header kinds (text turned
 * into big-endian UTF-16 for Unicode headers), walking and searching received headers,
 * reading payloads and application-parameter triplets, and the fixed prefix of a request.
 * Positions and sizes are 16-bit offsets from the buffer's data start; BTO_NONE is none. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"

#define BTO_NONE 0xFFFFu

/* Header kinds, in the identifier's two top bits. */
#define BTO_HDR_KIND(id) (((id) >> 6) & 3u)
#define BTO_HDR_UNICODE 0u
#define BTO_HDR_BYTES 1u
#define BTO_HDR_BYTE 2u
#define BTO_HDR_WORD 3u

/* Identifiers the engine uses by value. */
#define BTO_HI_NAME 0x01u
#define BTO_HI_BODY 0x48u
#define BTO_HI_END_OF_BODY 0x49u
#define BTO_HI_LENGTH 0xC3u
#define BTO_HI_CONNECTION_ID 0xCBu
#define BTO_HI_ACTION_ID 0x94u
#define BTO_HI_SRM 0x97u
#define BTO_HI_SRM_PARAM 0x98u

/* What the data of a Unicode or byte-sequence header holds: bits 8-15 of the value. */
#define BTO_HDR_FORM(value) ((value)&0xFF00u)
#define BTO_HDR_FORM_NONE 0x000u
#define BTO_HDR_FORM_ASCII 0x100u
#define BTO_HDR_FORM_UTF8 0x200u
#define BTO_HDR_FORM_UTF16 0x300u
#define BTO_HDR_FORM_UUID128 0x400u
#define BTO_HDR_FORM_RAW 0x500u
/* Low byte of the value: a byte-sequence text written without its zero. */
#define BTO_HDR_TEXT_NO_ZERO 3u

/* Results of the writers besides a byte count. */
#define BTO_HDR_NO_ROOM (-2)
#define BTO_HDR_BAD_IDENTIFIER (-1)
/* Result of the text converters for a missing buffer or text. */
#define BTO_HELPER_BAD_ARGUMENT 0xFFFEu

extern "C" {
/* Writing. limit: the largest data length the buffer may reach. */
int32_t BtO_HEADER_AddHeader(BLM_BUF *buffer, uint16_t limit, uint32_t identifier, uint32_t value,
                             const void *data, uint16_t length);
int32_t BtO_HEADER_AddHeaderFromBuffer(BLM_BUF *buffer, BLM_BUF *source, uint32_t identifier,
                                       uint16_t sourceOffset, uint16_t length);
/* 1 when the header at position got the identifier and its length grew by added. */
uint32_t BtO_HEADER_UpdateHeaderIdentAndLength(BLM_BUF *buffer, uint16_t position,
                                               uint8_t identifier, uint16_t added);

/* Walking and searching: a header whose size runs past the data is never found or read. */
uint16_t BtO_HEADER_GetHeaderSize(BLM_BUF *buffer, uint16_t position);
uint16_t BtO_HEADER_NextHeader(BLM_BUF *buffer, uint16_t position);
uint16_t BtO_HEADER_FindHeader(BLM_BUF *buffer, uint8_t identifier, uint16_t start);
uint32_t BtO_HEADER_FindHeaderPosAndSize(BLM_BUF *buffer, uint8_t identifier, uint16_t *position,
                                         uint16_t *size);

/* Payloads. position and size are a header's on the way in. */
uint32_t BtO_HEADER_GetPayloadLength(BLM_BUF *buffer, uint16_t *position, uint16_t *size);
uint32_t BtO_HEADER_CompareHeaderPayload(BLM_BUF *buffer, uint16_t position, uint16_t size,
                                         const void *data, uint16_t length);
uint32_t BtO_HEADER_ExtractHeaderPayload(BLM_BUF *buffer, uint16_t position, uint16_t size,
                                         void *destination, uint16_t capacity, uint16_t *copied);

/* Triplets {tag, length, value} of a byte-sequence header's payload. */
uint32_t BtO_HEADER_FindTriplet(BLM_BUF *buffer, uint16_t start, uint16_t length, uint8_t tag,
                                uint16_t *valuePosition, uint16_t *valueLength);
uint32_t BtO_HEADER_FindTripletInHeader(BLM_BUF *buffer, uint8_t tag, uint8_t identifier,
                                        uint16_t position, uint16_t size, uint16_t *valuePosition,
                                        uint16_t *valueLength);
uint32_t BtO_HEADER_ExtractTLVPayload(BLM_BUF *buffer, uint16_t position, uint16_t length,
                                      void *destination, uint16_t *copied);
uint32_t BtO_HEADER_FindAndExtractTLVPayload(BLM_BUF *buffer, uint8_t tag, uint8_t identifier,
                                             uint16_t position, uint16_t size, void *destination,
                                             uint16_t *copied, uint16_t capacity);

/* Request prefixes; slot only names the connection in the log. */
uint32_t BtO_HEADER_ExtractDefaultHeader(uint16_t slot, BLM_BUF *buffer, uint8_t *opcode,
                                         uint16_t *length, uint8_t *final);
uint32_t BtO_HEADER_ExtractConnectHeader(uint16_t slot, BLM_BUF *buffer, uint8_t *version,
                                         uint8_t *flags, uint16_t *maxLength);
uint32_t BtO_HEADER_ExtractSetPathHeader(uint16_t slot, BLM_BUF *buffer, uint8_t *flags,
                                         uint8_t *constants);

/* Bytes of big-endian UTF-16 the text becomes, its zero unit included. */
uint16_t BtO_HELPER_GetUTF16SizeOfUTF8String(const uint8_t *text);
uint16_t BtO_HELPER_GetUTF16SizeOfUTF16String(const uint8_t *text);
uint16_t BtO_HELPER_GetUTF16SizeOfASCIIString(const char *text);
/* Appends the converted text with its zero unit; the bytes appended. */
uint16_t BtO_HELPER_ASCIItoUTF16(BLM_BUF *buffer, const char *text);
uint16_t BtO_HELPER_UTF8toUTF16(BLM_BUF *buffer, const uint8_t *text);
}
