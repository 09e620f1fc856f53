/* The connection manager: outgoing connections over the protocols a client asked for, server
 * slots for incoming ones, the lower layers' events turned into upper-layer events, and a
 * slot's way through termination, dispose and the dispose confirmation back to free. */
#pragma once

#include <stdint.h>

/* Lower-layer events of BtO_CORE_CmdMsg. */
#define BTO_LL_EVT_CONNECTED 0u
#define BTO_LL_EVT_CONNECT_FAILED 1u
#define BTO_LL_EVT_WRITTEN 2u /* a packet handed to the lower layer */
#define BTO_LL_EVT_SENT 3u    /* room again */
#define BTO_LL_EVT_SEND_ERROR 4u
#define BTO_LL_EVT_DISCONNECTED 5u
#define BTO_LL_EVT_CLOSED 6u /* our own close completed, or closed with a reason */
#define BTO_LL_EVT_REFUSED 7u

/* Client events of the life cycle. */
#define BTO_EVT_TRANSPORT_CONNECTED 2u
#define BTO_EVT_CONNECTION_REFUSED 3u
#define BTO_EVT_DISCONNECTED 5u
#define BTO_EVT_CONNECT_REFUSED 8u

/* The link was lost while the OBEX Connect was outstanding. */
#define BTO_ERR_LINK_LOST 0xFF03u

extern "C" {
/* 1 when the lower layer is being opened, 0 when the slot failed (event 4, dispose). */
uint32_t BtO_CORE_Connect(uint16_t slot, uint32_t protocol, uint16_t remoteScnOrPsm);
void BtO_CORE_AttemptConnect(uint16_t slot);
/* A server slot, or BTO_NONE. */
uint16_t BtO_CORE_IncomingConn(uint16_t user, uint32_t lowerLayer, uint16_t localScnOrPsm);
/* The allocation job; 0. */
uint32_t BtO_CONN_ProcessAlloc(uint16_t slot);
uint32_t BtO_CONN_ConfirmAlloc(uint16_t slot, uint32_t accept, uint32_t context);
void BtO_CORE_CmdMsg(uint16_t slot, uint32_t code);
void BtO_CORE_CmdMsg_Client(uint16_t slot, uint32_t code);
void BtO_CORE_CmdMsg_Server(uint16_t slot, uint32_t code);
void BtO_CORE_TerminateConn(uint16_t slot);
void BtO_CORE_DisposeConn(uint16_t slot);
/* The dispose job. */
void BtO_CORE_ProcessDispose(uint16_t slot);
/* 1 when the slot was freed. */
uint32_t BtO_CORE_ConfirmDispose(uint16_t slot);
}
