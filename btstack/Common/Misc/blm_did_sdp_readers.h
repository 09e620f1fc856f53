/* How Device ID reads a remote's PnP Information attributes: SDP registers its attribute
 * readers at its start, and Device ID reads through the record in force, the idle one before:
 * no attribute can be read. */
#pragma once

#include <stdint.h>

extern "C" {

/* (record index, text, its length, the caller's context) one text attribute found. */
typedef void (*BLM_DID_SDP_TEXT_CB)(uint32_t recordIndex, const uint8_t *text, uint32_t length,
                                    uint32_t context);

typedef struct BLM_DID_SDP_READERS {
    /* (attribute list, attribute id) the 16-bit value of a PnP Information attribute, 0xFFFF
     * when the list holds none (idle: 0xFFFF). */
    uint16_t (*pnpValue)(const uint8_t *list, uint16_t attributeId);
    /* (search-attribute answer, its length, callback, context) each ClientExecutableURL,
     * DocumentationURL or ServiceDescription text of the answer to the callback (idle: none). */
    void (*clientExecutableUrl)(const uint8_t *data, uint32_t length, BLM_DID_SDP_TEXT_CB cb,
                                uint32_t context);
    void (*documentationUrl)(const uint8_t *data, uint32_t length, BLM_DID_SDP_TEXT_CB cb,
                             uint32_t context);
    void (*serviceDescription)(const uint8_t *data, uint32_t length, BLM_DID_SDP_TEXT_CB cb,
                               uint32_t context);
} BLM_DID_SDP_READERS;

void BLM_DID_RegisterSDPReaders(const BLM_DID_SDP_READERS *readers); /* NULL removes */
/* In force; BLM_DID_IdleSDPReaders when none is. */
const BLM_DID_SDP_READERS *BLM_DID_SDPReaders(void);
extern const BLM_DID_SDP_READERS BLM_DID_IdleSDPReaders;
}
