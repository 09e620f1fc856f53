/* A bounds-checked reader of the AttributeLists of a ServiceSearchAttributeResponse: walks
 * every attribute list and calls the callback that matches each attribute. It never reads past
 * the length it is given. */
#pragma once

#include <stdint.h>

#include "bt_sdp_db.h"
#include "bt_sdp_uuid.h"

typedef void (*BtS_GenericAttributeCB)(uint32_t recordIndex, uint16_t attributeId, uint8_t header,
                                       const uint8_t *content, uint32_t length, uint32_t context);
/* Texts, URLs and the protocol descriptor list: the content of the value element. */
typedef void (*BtS_ContentCB)(uint32_t recordIndex, const uint8_t *content, uint32_t length,
                              uint32_t context);

/* The callback set: when the generic callback is set it receives every attribute and the
 * others are not used. */
typedef struct BtS_ParserCB {
    BtS_GenericAttributeCB generic;
    BtS_UUID_CB serviceClassId;        /* each UUID of 0x0001 */
    BtS_ContentCB serviceName;         /* 0x0100 */
    BtS_ContentCB protocolDescriptor;  /* 0x0004 */
    BtS_ContentCB serviceDescription;  /* 0x0101 */
    BtS_ContentCB documentationUrl;    /* 0x000A */
    BtS_ContentCB clientExecutableUrl; /* 0x000B */
    void *reserved;
    uint32_t context;
} BtS_ParserCB;

extern "C" {
void BtS_API_ParseServiceSearchAttributeResponseEx(const uint8_t *data, uint32_t length,
                                                   const BtS_ParserCB *cb);
void BtS_API_ParseServiceSearchAttributeResponse(const uint8_t *data, uint32_t length,
                                                 BtS_GenericAttributeCB cb, uint32_t context);
void BtS_API_ParseUUIDServiceSearchAttributeResponse(const uint8_t *data, uint32_t length,
                                                     BtS_UUID_CB cb, uint32_t context);
void BtS_API_ParseServiceDescriptionServiceSearchAttributeResponse(const uint8_t *data,
                                                                   uint32_t length,
                                                                   BtS_ContentCB cb,
                                                                   uint32_t context);
void BtS_API_ParseDocumentationURLServiceSearchAttributeResponse(const uint8_t *data,
                                                                 uint32_t length, BtS_ContentCB cb,
                                                                 uint32_t context);
void BtS_API_ParseClientExecutableURLServiceSearchAttributeResponse(const uint8_t *data,
                                                                    uint32_t length,
                                                                    BtS_ContentCB cb,
                                                                    uint32_t context);
void BtS_API_ParseServiceClassID(uint32_t recordIndex, const uint8_t *content, uint32_t length,
                                 BtS_UUID_CB cb, uint32_t context);
void BtS_API_ParseServiceName(uint32_t recordIndex, const uint8_t *content, uint32_t length,
                              BtS_ContentCB cb, uint32_t context);
void BtS_API_ParseProtocolDescriptorList(uint32_t recordIndex, const uint8_t *content,
                                         uint32_t length, BtS_ContentCB cb, uint32_t context);
/* The RFCOMM server channel of a protocol descriptor list's content, BTS_NO_RFCOMM_CHANNEL
 * when none. */
#define BTS_NO_RFCOMM_CHANNEL 255u
uint8_t BtS_API_GetRFCOMMChannelNumber(const uint8_t *content, uint32_t length);
/* One element: bytes consumed (header and content; the header only when the size is invalid). */
uint32_t BtS_GetNextElement(uint8_t *header, const uint8_t **content, uint32_t *length,
                            const uint8_t *data, uint32_t available);
/* Fills a UUID variant; a 128-bit UUID goes to the nine-word record uuid->puuid128 points to. */
void BtS_GetUUIDVariant(BtS_UUID_DESC *uuid, uint16_t *record128, uint8_t header,
                        const uint8_t *content, uint32_t length);
}
