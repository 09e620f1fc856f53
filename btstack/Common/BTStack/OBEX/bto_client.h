/* The client side of the OBEX engine: each request a client profile asks for, sent with its
 * response timer, and the interpretation of the response that comes back as a data job. One
 * request may be outstanding per slot; the client main state says which. */
#pragma once

#include <stdint.h>

#include "bto_packet.h"

/* Response codes, without their final bit. */
#define BTO_RC_CONT 0x10u
#define BTO_RC_OK 0x20u
#define BTO_RC_UNAUTH 0x41u
#define BTO_RC_FORBIDDEN 0x43u

/* Request codes. */
#define BTO_OC_CONNECT 0x80u
#define BTO_OC_DISCONNECT 0x81u
#define BTO_OC_PUT 0x02u
#define BTO_OC_GET 0x83u
#define BTO_OC_SETPATH 0x85u
#define BTO_OC_ACTION 0x86u
#define BTO_OC_ABORT 0xFFu

/* Client events of the responses (their failures are in bto_core.h). */
#define BTO_EVT_CONNECTED 6u
#define BTO_EVT_DISCONNECT_OK 9u
#define BTO_EVT_PUT_OK 11u
#define BTO_EVT_PUT_CONTINUE 12u
#define BTO_EVT_GET_OK 14u
#define BTO_EVT_GET_CONTINUE 15u
#define BTO_EVT_SETPATH_OK 17u
#define BTO_EVT_ACTION_OK 19u
#define BTO_EVT_ABORT_OK 21u

/* A SetPath without a name that does not back up a level. */
#define BTO_ERR_NO_NAME 0xFF04u

/* SetPath flags. */
#define BTO_SETPATH_BACKUP 0x1u

/* Actions. */
#define BTO_ACTION_COPY 0u
#define BTO_ACTION_MOVE 1u
#define BTO_ACTION_PERMISSIONS 2u

extern "C" {
/* Sends return the send result; process functions the event, BTO_EVT_NONE for none. */
uint32_t BtO_CLIENT_Send_OP_Connect_Req(uint16_t slot, BTO_PACKET *packet);
uint32_t BtO_CLIENT_Process_OP_Connect_Rsp(uint16_t slot, BTO_PACKET *packet);
/* 7 (failed) or 8 (refused). */
uint32_t BtO_CLIENT_DetermineConnectionError(uint16_t slot, uint8_t code);
uint32_t BtO_CLIENT_Send_OP_Disconnect_Req(uint16_t slot, BTO_PACKET *packet);
uint32_t BtO_CLIENT_Process_OP_Disconnect_Rsp(uint16_t slot, BTO_PACKET *packet);
uint32_t BtO_CLIENT_Send_OP_Put_Req(uint16_t slot, BTO_PACKET *packet, const void *name,
                                    uint32_t nameEncoding, const void *type, uint32_t typeEncoding,
                                    uint32_t final, uint32_t first);
uint32_t BtO_CLIENT_Process_OP_Put_Rsp(uint16_t slot, BTO_PACKET *packet);
uint32_t BtO_CLIENT_Send_OP_Get_Req(uint16_t slot, BTO_PACKET *packet, const void *name,
                                    uint32_t nameEncoding, const void *type, uint32_t typeEncoding,
                                    uint32_t first);
uint32_t BtO_CLIENT_Process_OP_Get_Rsp(uint16_t slot, BTO_PACKET *packet);
uint32_t BtO_CLIENT_Send_OP_SetPath_Req(uint16_t slot, BTO_PACKET *packet, const void *name,
                                        uint32_t nameEncoding, uint8_t flags);
uint32_t BtO_CLIENT_Process_OP_SetPath_Rsp(uint16_t slot, BTO_PACKET *packet);
uint32_t BtO_CLIENT_Send_OP_Abort_Req(uint16_t slot, BTO_PACKET *packet);
uint32_t BtO_CLIENT_Process_OP_Abort_Rsp(uint16_t slot, BTO_PACKET *packet);
uint32_t BtO_CLIENT_Send_OP_Action_Req(uint16_t slot, BTO_PACKET *packet, uint8_t action,
                                       const void *name, uint32_t nameEncoding,
                                       const void *destName, uint32_t destNameEncoding,
                                       uint32_t permissions);
uint32_t BtO_CLIENT_Process_OP_Action_Rsp(uint16_t slot, BTO_PACKET *packet);
}
