/* What a behaviour's sniff handler asks of HCI's connection manager: HCI registers one record as
 * it makes its mode requests, and the handler asks through the record in force, the idle one
 * before: there is no link yet to take out of sniff mode. */
#pragma once

#include <stdint.h>

extern "C" {

typedef struct BLM_DID_LINKS {
    /* (device address, enable: 1 clears the reason bits, 0 sets them, reason bits) sniff mode
     * is allowed on the device's link only while no reason bit is set (idle: nothing). */
    void (*enableSniffMode)(const uint8_t *address, uint8_t enable, uint32_t bits);
} BLM_DID_LINKS;

void BLM_DID_RegisterLinks(const BLM_DID_LINKS *links); /* NULL removes */
/* In force; BLM_DID_IdleLinks when none is. */
const BLM_DID_LINKS *BLM_DID_Links(void);
extern const BLM_DID_LINKS BLM_DID_IdleLinks;
}
