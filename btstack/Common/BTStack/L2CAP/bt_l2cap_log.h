/* L2CAP's diagnostics: the trace of every signalling command, the control-field trace, one-line
 * channel summaries and full channel dumps. None of them changes any state. */
#pragma once

#include <stdint.h>

extern "C" {
/* The name of a known PSM, else null. */
const char *BtL_Log_PSMName(uint16_t psm);
/* direction 1 sent, 0 received; a, b and c are the command's fields as the senders pass them. */
void BtL_Log_Signaling(uint32_t direction, uint8_t code, uint16_t a, uint16_t b, uint16_t c,
                       uint8_t identifier);
void BtL_Log_Control(uint32_t direction, uint16_t cid, uint16_t control);
void BtL_Log_ChDump(uint16_t psm, uint16_t localCid, uint16_t remoteCid, uint16_t inMtu,
                    uint16_t outMtu, uint32_t state);
void BtL_DumpChannelConfig(uint8_t channel);
/* Every channel dumped. */
void BtL_ShowStructs(void);
/* One enhanced-retransmission channel: its line and its dump. */
void BtL_RT_ChDump(uint8_t channel);
}
