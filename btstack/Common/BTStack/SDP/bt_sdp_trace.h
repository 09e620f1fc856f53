/* The trace link's frames of SDP's PDUs: the stack's start registers this record, and SDP's
 * client and server hand each PDU to the record in force (idle: the PDU is not traced). */
#pragma once

#include <stdint.h>

extern "C" {

typedef struct BTS_TRACE {
    /* A request PDU (direction 0 sent by the client, 1 received by the server): its id, its
     * parameters and its continuation state. */
    void (*request)(uint8_t direction, uint8_t pduId, const uint8_t *parameters,
                    uint16_t parameterLength, const uint8_t *continuation,
                    uint16_t continuationLength);
    /* A response PDU received by the client: its id, the attribute ids asked for and the
     * length of its parameters. */
    void (*response)(uint8_t direction, uint8_t pduId, const uint16_t *attributeIds, uint16_t count,
                     uint16_t parameterLength);
} BTS_TRACE;

void BtS_RegisterTrace(const BTS_TRACE *trace); /* NULL removes */
/* In force; BtS_IdleTrace when none is. */
const BTS_TRACE *BtS_Trace(void);
extern const BTS_TRACE BtS_IdleTrace;
}
