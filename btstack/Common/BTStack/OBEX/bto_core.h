/* The OBEX data path: received buffers become packets and data jobs, sent packets get their
 * prefix and arm the slot's response timer, a packet L2CAP could not take is kept and resent,
 * and every failure to send or to get an answer becomes one error report. With it the flow
 * controls: local busy, the out-MTU clamp, quality of service and Single Response Mode. */
#pragma once

#include <stdint.h>

#include "blm_buf.h"
#include "bto_packet.h"

/* Errors handed with the failure events. */
#define BTO_ERR_SEND 0xFF01u
#define BTO_ERR_TIMEOUT 0xFF02u

/* Client events of the error report. */
#define BTO_EVT_CONNECTION_FAILED 4u
#define BTO_EVT_CONNECT_FAILED 7u
#define BTO_EVT_DISCONNECT_FAILED 10u
#define BTO_EVT_PUT_FAILED 13u
#define BTO_EVT_GET_FAILED 16u
#define BTO_EVT_SETPATH_FAILED 18u
#define BTO_EVT_ACTION_FAILED 20u
#define BTO_EVT_ABORT_FAILED 22u

#define BTO_FINAL_BIT 0x80u

extern "C" {
void BtO_CORE_DataReady(uint16_t slot, BLM_BUF *buffer, uint32_t origin);
uint32_t BtO_CORE_AllocPacketAndBuffer(uint16_t slot, BTO_PACKET **packet);
uint32_t BtO_CORE_SendPacket(uint16_t slot, BTO_PACKET *packet, uint8_t code, uint32_t timeoutMs);
uint32_t BtO_CORE_Send(uint16_t slot, uint8_t code, uint32_t timeoutMs);
uint32_t BtO_CORE_ReSend(uint16_t slot, BTO_PACKET *packet);
uint32_t BtO_CORE_SaveBufferForResending(uint16_t slot, BLM_BUF *buffer);
uint32_t BtO_CORE_CheckResending(uint16_t slot);
uint32_t BtO_CORE_SendError(uint16_t slot, uint32_t error);
void BtO_CORE_PauseIncomingDataFlow(uint16_t slot);
void BtO_CORE_ResumeIncomingDataFlow(uint16_t slot);
uint16_t BtO_CORE_SetOutMtu(uint16_t slot, uint16_t mtu);
uint32_t BtO_CORE_AddDataTrafficRequirements(uint16_t slot, uint32_t a, uint32_t b);
uint32_t BtO_CORE_ClearDataTrafficRequirements(uint16_t slot, uint32_t a);

void BtO_FLOW_Event_DataWrite(uint16_t slot);
void BtO_FLOW_TerminateSRM(uint16_t slot);
void BtO_FLOW_ProcessSRM(uint16_t slot, BLM_BUF *buffer);
}
