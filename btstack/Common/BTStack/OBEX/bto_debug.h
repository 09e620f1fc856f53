/* Names of OBEX codes and connection states for the log, and dumps of the connection slots,
 * of buffers and of the headers of a packet (tag BT_OBEX, info level). */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bto_packet.h"

extern "C" {
/* Opcodes and response codes, with or without their final bit. */
const char *BtO_DEBUG_GetCodeString(uint32_t code);
const char *BtO_DEBUG_GetServerStateString(uint32_t state);
const char *BtO_DEBUG_GetClientMainStateString(uint32_t state);
const char *BtO_DEBUG_GetClientSubStateString(uint32_t state);

void BtO_DEBUG_ConnectionSlots(void);
void BtO_DEBUG_DumpBufferEx(BLM_BUF *buffer, uint32_t n);
void BtO_DEBUG_DumpBufferForInfo(BLM_BUF *buffer, uint32_t n);
void BtO_DEBUG_DumpBufferHeadersEx(BLM_BUF *buffer, uint16_t start);
void BtO_DEBUG_DumpPacketHeadersEx(BTO_PACKET *packet);
uint32_t BtO_DEBUG_DumpHdrEx(void);
}
