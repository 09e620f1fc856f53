/* The server side of the OBEX engine: each request a peer sends on a server slot is checked,
 * moves the slot's server state and gives the event the profile hears; the profile answers
 * the operation in progress with BtO_SERVER_Send_Rsp. Malformed, unsupported or out-of-state
 * requests, and every request on a connection the profile refused, are answered here. */
#pragma once

#include <stdint.h>

#include "bto_packet.h"

/* Response codes the engine answers with itself (those of the client are in bto_client.h). */
#define BTO_RC_BADREQ 0x40u
#define BTO_RC_INTSERVERROR 0x50u
#define BTO_RC_NOTIMP 0x51u
#define BTO_RC_DBASEFULL 0x60u

/* Server events (0 and 1: allocated and disposed, bto_job.h). */
#define BTO_SVEVT_CONNECT 2u
#define BTO_SVEVT_DISCONNECT 3u
#define BTO_SVEVT_SETPATH 4u
#define BTO_SVEVT_MAKEPATH 5u
#define BTO_SVEVT_RESETPATH 6u
#define BTO_SVEVT_BACKUPPATH 7u
#define BTO_SVEVT_MOVE 8u
#define BTO_SVEVT_COPY 9u
#define BTO_SVEVT_SETPERMISSIONS 10u
#define BTO_SVEVT_PUT 11u
#define BTO_SVEVT_PUT_FINAL 12u
#define BTO_SVEVT_PUT_CREATE_EMPTY 13u
#define BTO_SVEVT_PUT_DELETE 14u
#define BTO_SVEVT_PUT_ABORT 15u
#define BTO_SVEVT_GET 16u
#define BTO_SVEVT_GET_FINAL 17u
#define BTO_SVEVT_GET_ABORT 18u

/* Request opcodes without their final bit. */
#define BTO_OP_CONNECT 0x00u
#define BTO_OP_DISCONNECT 0x01u
#define BTO_OP_PUT 0x02u
#define BTO_OP_GET 0x03u
#define BTO_OP_SETPATH 0x05u
#define BTO_OP_ACTION 0x06u
#define BTO_OP_SESSION 0x07u
#define BTO_OP_ABORT 0x7Fu

extern "C" {
/* Process functions: the event to raise, BTO_EVT_NONE for none. */
uint32_t BtO_SERVER_Process_OP_Connect_Req(uint16_t slot, BTO_PACKET *packet);
uint32_t BtO_SERVER_Process_OP_Disconnect_Req(uint16_t slot, BTO_PACKET *packet);
uint32_t BtO_SERVER_Process_OP_Put_Req(uint16_t slot, BTO_PACKET *packet);
uint32_t BtO_SERVER_Process_OP_Get_Req(uint16_t slot, BTO_PACKET *packet);
uint32_t BtO_SERVER_Process_OP_SetPath_Req(uint16_t slot, BTO_PACKET *packet);
uint32_t BtO_SERVER_Process_OP_Abort_Req(uint16_t slot, BTO_PACKET *packet);
uint32_t BtO_SERVER_Process_OP_Action_Req(uint16_t slot, BTO_PACKET *packet);

/* Responses: the send result; a null packet is replaced by one of the slot's own. */
uint32_t BtO_SERVER_Send_OP_Connect_Rsp(uint16_t slot, BTO_PACKET *packet, uint8_t code);
uint32_t BtO_SERVER_Send_OP_Disconnect_Rsp(uint16_t slot, BTO_PACKET *packet, uint8_t code);
uint32_t BtO_SERVER_Send_OP_Put_Rsp(uint16_t slot, BTO_PACKET *packet, uint8_t code);
uint32_t BtO_SERVER_Send_OP_Get_Rsp(uint16_t slot, BTO_PACKET *packet, uint8_t code);
uint32_t BtO_SERVER_Send_OP_SetPath_Rsp(uint16_t slot, BTO_PACKET *packet, uint8_t code);
uint32_t BtO_SERVER_Send_OP_Abort_Rsp(uint16_t slot, BTO_PACKET *packet, uint8_t code);
uint32_t BtO_SERVER_Send_OP_Action_Rsp(uint16_t slot, BTO_PACKET *packet, uint8_t code);
/* Answers the operation in progress. */
uint32_t BtO_SERVER_Send_Rsp(uint16_t slot, BTO_PACKET *packet, uint8_t code);
/* Answers a request on a connection the profile refused. */
uint32_t BtO_SERVER_RefuseRequest(uint16_t slot, uint8_t opcode);

/* The Connect decision: 0x20 goes to the accept-service manager, any other code is answered. */
uint32_t BtO_SERVER_Treat_Connection_Req(uint16_t slot, uint8_t code);
/* The accept-service manager's answer. */
void BtO_SERVER_AckIncomingConn(uint16_t slot, uint32_t accept);
}
