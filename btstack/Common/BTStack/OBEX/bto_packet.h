/* OBEX packets and the buffers of a connection slot: the reference-counted packet record over
 * one chained buffer, the slot's incoming and outgoing MTUs, send buffers from the slot's
 * lower layer and the checked appends the header writers go through. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bto_header.h"

#define BTO_MTU_MAX 8056u
#define BTO_MTU_MIN 255u
/* Kept free in front of every send buffer, and taken off the out MTU for a packet's room. */
#define BTO_LOWER_HEADER_ROOM 14u
#define BTO_SEND_BUFFER_MAX (BTO_MTU_MAX - BTO_LOWER_HEADER_ROOM)

/* Origin of a packet's data. */
#define BTO_ORIGIN_LOCAL 0u
#define BTO_ORIGIN_RFCOMM 1u
#define BTO_ORIGIN_L2CAP 2u
#define BTO_ORIGIN_SRM 3u

typedef struct BTO_PACKET {
    uint8_t responseCode; /* of a received response, without its final bit */
    uint32_t refCount;
    uint16_t slot;
    uint16_t maxLength;     /* appends never let the data pass it */
    BLM_BUF *buffer;        /* locked once by the packet */
    uint16_t chunkPosition; /* BTO_NONE: no header written in chunks */
    uint16_t chunkIdentifier;
    uint16_t requestParameter; /* SetPath flags, constants << 8 */
    uint16_t cursorPosition;   /* BTO_NONE: no body being read */
    uint16_t cursorLeft;
    uint32_t origin;
} BTO_PACKET;

extern "C" {
/* Slot buffers and MTUs. */
void BtO_BUFFER_Init(void);
void BtO_BUFFER_InitSlot(uint16_t slot);
void BtO_BUFFER_DestroySlot(uint16_t slot);
uint16_t BtO_BUFFER_SetInMTU(uint16_t slot, uint16_t mtu);
uint16_t BtO_BUFFER_SetOutMTU(uint16_t slot, uint16_t mtu);
void BtO_BUFFER_ResetInMTU(uint16_t slot);
void BtO_BUFFER_ResetOutMTU(uint16_t slot);
BLM_BUF *BtO_BUFFER_AllocBuffer(uint16_t slot);
uint32_t BtO_BUFFER_LockBuffer(BLM_BUF *buffer);
uint32_t BtO_BUFFER_FreeBuffer(BLM_BUF *buffer);
void BtO_BUFFER_FreeUnusedBuffers(BLM_BUF *buffer, uint32_t footerRoom);
uint16_t BtO_BUFFER_SpaceLeft(BLM_BUF *buffer, uint16_t limit);
int32_t BtO_BUFFER_AppendPayload(BLM_BUF *buffer, const void *data, uint16_t length);
int32_t BtO_BUFFER_AppendPayloadFromBuffer(BLM_BUF *buffer, BLM_BUF *source, uint16_t sourceOffset,
                                           uint16_t length);
/* The free room in place after the data; 1, or 0 when there is none. */
uint32_t BtO_BUFFER_GetWriteChunkData(BLM_BUF *buffer, uint8_t **pointer, uint16_t *length);
uint32_t BtO_BUFFER_IncreaseBufferDataLen(BLM_BUF *buffer, uint16_t added);

/* Packets: 1 on success, 0 when a check fails. */
uint32_t BtO_PACKET_Alloc(uint16_t slot, BTO_PACKET **packet, BLM_BUF *buffer, uint32_t origin);
uint32_t BtO_PACKET_Lock(BTO_PACKET *packet);
uint32_t BtO_PACKET_Free(BTO_PACKET *packet);
uint32_t BtO_PACKET_FreeBufferReferences(BTO_PACKET *packet);
uint32_t BtO_PACKET_FreeUnusedBuffers(BTO_PACKET *packet);
uint16_t BtO_PACKET_SpaceLeft(BTO_PACKET *packet);
int32_t BtO_PACKET_AddHeader(BTO_PACKET *packet, uint32_t identifier, uint32_t value,
                             const void *data, uint16_t length);
uint32_t BtO_PACKET_ResetHeaderChunk(BTO_PACKET *packet, uint16_t identifier);
uint32_t BtO_PACKET_AddHeaderChunk(BTO_PACKET *packet, uint16_t identifier, uint32_t form,
                                   const void *data, uint16_t length);
uint32_t BtO_PACKET_GetWriteChunkData(BTO_PACKET *packet, uint16_t identifier, uint8_t **pointer,
                                      uint16_t *length);
uint32_t BtO_PACKET_UpdateWriteChunkLength(BTO_PACKET *packet, uint16_t identifier, uint16_t added);
/* Bytes put in front of the data, in the buffer's header room. */
int32_t BtO_PACKET_PrependData(BTO_PACKET *packet, const void *data, uint16_t length);
int32_t BtO_PACKET_PrependConnId(BTO_PACKET *packet, uint32_t id);
int32_t BtO_PACKET_PrependSRM(BTO_PACKET *packet, uint8_t value);
int32_t BtO_PACKET_PrependSRMParam(BTO_PACKET *packet, uint8_t value);
uint32_t BtO_PACKET_FindHeader(BTO_PACKET *packet, uint16_t identifier, uint16_t *position,
                               uint16_t *size);
uint32_t BtO_PACKET_ExtractHeaderPayload(BTO_PACKET *packet, uint16_t position, uint16_t size,
                                         void *destination, uint16_t capacity, uint16_t *copied);
uint32_t BtO_PACKET_CompareHeaderPayload(BTO_PACKET *packet, uint16_t position, uint16_t size,
                                         const void *data, uint16_t length);
uint32_t BtO_PACKET_FindAndExtractAppParam(BTO_PACKET *packet, uint8_t tag, uint8_t identifier,
                                           uint16_t position, uint16_t size, void *destination,
                                           uint16_t *copied, uint16_t capacity);
/* Size of the Body header, else of the End of Body header, prefix included. */
uint32_t BtO_PACKET_GetBodyLength(BTO_PACKET *packet, uint16_t *size);
uint32_t BtO_PACKET_CopyBodyData(BTO_PACKET *packet, uint16_t capacity, void *destination,
                                 uint16_t *copied);
uint32_t BtO_PACKET_Cursor_Reset(BTO_PACKET *packet);
uint32_t BtO_PACKET_Cursor_GetNextDataChunk(BTO_PACKET *packet, uint8_t **pointer,
                                            uint16_t *length);
uint32_t BtO_PACKET_GetOriginLayer(BTO_PACKET *packet);
}
