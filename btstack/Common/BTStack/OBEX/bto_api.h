/* The OBEX engine's door for profiles: client connections and their requests, server
 * registration and responses, allocation and disposal answers, timeouts, packets and
 * authentication. Every entry checks its handle (index, free slot, role, client state), logs
 * a fixed message when a check fails and returns its failure value. */
#pragma once

#include <stdint.h>

#include "bt_sdp_uuid.h"
#include "bto_auth.h"
#include "bto_conn.h"
#include "bto_packet.h"

/* The default encoding of a Type header: UTF-8 text sent with its zero. */
#define BTO_API_TYPE_ENCODING 0x0201u
/* In OBEX the top two bits of a header id give its form. Those of 0x4C are 01, a byte sequence
   with a two-byte length. */
#define BTO_HI_APP_PARAM 0x4Cu

extern "C" {
/* Queries (failure: 0xFFFF, null, 0, 0xFFFF, 0). */
uint16_t BtO_API_GetUserHandle(uint16_t connId);
/* Read-only view of the slot's own bytes; copy them if they must outlive the connection. */
const uint8_t *BtO_API_GetRemoteAddr(uint16_t connId);
/* 0 may also be the stored value, so it does not prove that the handle was bad. */
uint32_t BtO_API_GetSupportedFeatures(uint16_t connId);
/* Test for 0xFFFF before using either MTU as a buffer size. */
uint16_t BtO_API_GetInMTU(uint16_t connId);
uint16_t BtO_API_GetOutMTU(uint16_t connId);
/* Answers 1 for a slot in use, client or server. It does not say whether a request may be sent
   now, which also needs the idle state. */
uint32_t BtO_API_IsValidConn(uint16_t connId);

/* Timeouts of client slots, in milliseconds; 1 or 0. */
uint32_t BtO_API_SetCustomTimeouts(uint16_t connId, uint32_t sdp, uint32_t connectLowerLayer,
                                   uint32_t connect, uint32_t disconnect, uint32_t get,
                                   uint32_t put, uint32_t setpath, uint32_t action, uint32_t abort);
uint32_t BtO_API_SetDefaultTimeouts(uint16_t connId);
/* Sets each timeout of the slot to 500 ms. */
uint32_t BtO_API_SetInstantTimeouts(uint16_t connId);

/* Connection control. */
uint32_t BtO_API_Terminate(uint16_t connId);
/* Returns 0 for a bad handle and otherwise the core's result. */
uint32_t BtO_API_AddDataTrafficRequirements(uint16_t connId, uint32_t a, uint32_t b);
uint32_t BtO_API_ClearDataTrafficRequirements(uint16_t connId, uint32_t a);
/* Returns 0 in both cases; do not read it as a failure. */
uint32_t BtO_API_ConfirmAlloc(uint16_t connId, uint32_t accept, uint32_t context);
/* Unlike BtO_API_ConfirmAlloc, this passes the core's result back. */
uint32_t BtO_API_ConfirmDispose(uint16_t connId);

/* Server registration: ulHandle (0x6800 + binding), 0xFFFF when refused. */
uint16_t BtO_API_RegisterUL(uint32_t service, uint32_t protocolMask, uint16_t psm, uint16_t scn,
                            BtO_ServerCallback callback, uint16_t securityLevel);
/* Takes the handle from BtO_API_RegisterUL, not an ObexConnId; the two are checked against
   different bases. */
uint32_t BtO_API_ChangeULSecurityLevel(uint16_t ulHandle, uint16_t level);
/* 1 when the binding was cleared, 0 for a handle out of range or when clearing failed. */
uint32_t BtO_API_UnregisterUL(uint16_t ulHandle);

/* Server operation. slot: the OBEX slot index (0 or 1) the manager was given, not an ObexConnId. */
void BtO_API_AckIncomingConn(uint32_t slot, uint32_t accept);
/* Refused with 0 on a client slot. Otherwise the result is that of the server part. */
uint32_t BtO_API_SendResponse(uint16_t connId, BTO_PACKET *packet, uint8_t code);

/* Client connections: ObexConnId, 0xFFFF when refused. */
uint16_t BtO_API_Create(uint16_t user, uint32_t service, const BtS_UUID_DESC *uuid,
                        uint32_t protocolMask, uint32_t flags, uint16_t securityLevel,
                        uint16_t inMtu, BtO_ClientCallback callbacks, uint32_t context);
/* For a channel number that is already known: it connects at once, where BtO_API_Create asks SDP
   first. */
uint16_t BtO_API_CreateOnRFCOMM(uint16_t user, uint32_t service, uint16_t remoteScn,
                                uint16_t securityLevel, uint16_t inMtu,
                                BtO_ClientCallback callbacks, uint32_t context);
/* Present for callers that link against it, but it logs an error and returns 0xFFFF on each call. */
uint16_t BtO_API_CreateOnL2CAP(uint16_t user, uint32_t service, uint16_t remotePsm,
                               uint16_t securityLevel, uint16_t inMtu, BtO_ClientCallback callbacks,
                               uint32_t context);

/* Client requests (IDLE client slots): 1, or 0 when refused. */
uint32_t BtO_API_SendConnectRequestEx(uint16_t connId, BTO_PACKET *packet, const void *targetData,
                                      uint32_t targetEncoding, uint32_t localFeatures);
/* The same request with local features of 0. The slot keeps the targetData pointer and not a copy,
   so the data has to outlive the call. */
uint32_t BtO_API_SendConnectRequest(uint16_t connId, BTO_PACKET *packet, const void *targetData,
                                    uint32_t targetEncoding);
/* With a null packet the API allocates one and frees it after sending; this holds for all the
   requests in this group. If that allocation fails, disconnect, get and abort still return 1,
   while the others return 0. */
uint32_t BtO_API_SendDisconnectRequest(uint16_t connId, BTO_PACKET *packet);
uint32_t BtO_API_SendPutStartRequestEx(uint16_t connId, BTO_PACKET *packet, const void *name,
                                       uint32_t nameEncoding, const void *type,
                                       uint32_t typeEncoding, uint32_t final);
/* Uses BTO_API_TYPE_ENCODING for the type; call the Ex form when the type is encoded differently. */
uint32_t BtO_API_SendPutStartRequest(uint16_t connId, BTO_PACKET *packet, const void *name,
                                     uint32_t nameEncoding, const void *type, uint32_t final);
/* Takes the same arguments as the start form, but does not mark the put as a start. */
uint32_t BtO_API_SendPutRequestEx(uint16_t connId, BTO_PACKET *packet, const void *name,
                                  uint32_t nameEncoding, const void *type, uint32_t typeEncoding,
                                  uint32_t final);
/* Sends the next part of a put, with neither name nor type. A non-zero final tells the client part
   that it is the last. */
uint32_t BtO_API_SendPutContRequest(uint16_t connId, BTO_PACKET *packet, uint32_t final);
uint32_t BtO_API_SendGetStartRequestEx(uint16_t connId, BTO_PACKET *packet, const void *name,
                                       uint32_t nameEncoding, const void *type,
                                       uint32_t typeEncoding);
/* Uses the default type encoding, as BtO_API_SendPutStartRequest does. */
uint32_t BtO_API_SendGetStartRequest(uint16_t connId, BTO_PACKET *packet, const void *name,
                                     uint32_t nameEncoding, const void *type);
/* Asks for the next part of a get; call it when the slot is idle again. */
uint32_t BtO_API_SendGetContRequest(uint16_t connId, BTO_PACKET *packet);
/* The exception in this group: it is accepted during a put or get as well as in the idle state. */
uint32_t BtO_API_SendAbortRequest(uint16_t connId, BTO_PACKET *packet);
uint32_t BtO_API_SendSetPathRequest(uint16_t connId, BTO_PACKET *packet, const void *name,
                                    uint32_t nameEncoding, uint8_t flags);
/* The general form. The move, copy and permission requests below are calls to it with some
   arguments fixed. */
uint32_t BtO_API_SendActionRequest(uint16_t connId, BTO_PACKET *packet, uint8_t action,
                                   const void *name, uint32_t nameEncoding, const void *destName,
                                   uint32_t destNameEncoding, uint32_t permissions);
/* Neither move nor copy lets the caller choose permissions; both pass 0xFFFF. */
uint32_t BtO_API_SendMoveRequest(uint16_t connId, BTO_PACKET *packet, const void *name,
                                 uint32_t nameEncoding, const void *destName,
                                 uint32_t destNameEncoding);
uint32_t BtO_API_SendCopyRequest(uint16_t connId, BTO_PACKET *packet, const void *name,
                                 uint32_t nameEncoding, const void *destName,
                                 uint32_t destNameEncoding);
/* Works on one name only; no destination is sent along. */
uint32_t BtO_API_SendSetPermissionsRequest(uint16_t connId, BTO_PACKET *packet, const void *name,
                                           uint32_t nameEncoding, uint32_t permissions);

/* Packets. */
uint32_t BtO_API_Packet_Alloc(uint16_t connId, BTO_PACKET **packet);
/* Returns 0 whether or not the packet was accepted, and so does the free below. */
uint32_t BtO_API_Packet_Lock(BTO_PACKET *packet);
uint32_t BtO_API_Packet_Free(BTO_PACKET *packet);
/* 0xFFFF signals a null packet, not free room. */
uint16_t BtO_API_Packet_GetSpaceLeft(BTO_PACKET *packet);
uint32_t BtO_API_Packet_AddHeader(BTO_PACKET *packet, uint32_t headerId, uint32_t encoding,
                                  const void *data, uint16_t length);
/* One triplet of header 0x4C; a value longer than 255 is refused. */
uint32_t BtO_API_Packet_AddAppParam(BTO_PACKET *packet, uint8_t tag, const void *value,
                                    uint16_t length);
/* A non-zero final puts the data under End-of-Body instead of Body. data must not be null. */
uint32_t BtO_API_Packet_AddBodyPart(BTO_PACKET *packet, uint32_t encoding, const void *data,
                                    uint16_t length, uint32_t final);
/* The bytes added: all in End-of-Body when they fit, else as many as fit in a Body header. */
uint16_t BtO_API_Packet_AddBody(BTO_PACKET *packet, uint32_t encoding, const void *data,
                                uint16_t length);
/* Call this first, write at most the given length at the pointer, then set the length actually
   used with the next function. */
uint32_t BtO_API_Packet_GetWriteBodyChunkData(BTO_PACKET *packet, uint8_t **data, uint16_t *length);
uint32_t BtO_API_Packet_SetWriteBodyChunckLength(BTO_PACKET *packet, uint16_t length,
                                                 uint32_t final);
/* Run this before the extract and compare functions, which need the offset and length it fills in. */
uint32_t BtO_API_Packet_FindHeader(BTO_PACKET *packet, uint16_t headerId, uint16_t *offset,
                                   uint16_t *length);
uint32_t BtO_API_Packet_ExtractHeaderPayload(BTO_PACKET *packet, uint16_t offset, uint16_t length,
                                             void *dest, uint16_t destSize, uint16_t *outLength);
uint32_t BtO_API_Packet_CompareHeaderPayload(BTO_PACKET *packet, uint16_t offset, uint16_t length,
                                             const void *data, uint16_t dataLength);
/* offset and length describe the application parameter header found before. outLength comes ahead
   of destSize here. */
uint32_t BtO_API_Packet_FindAndExtractAppParam(BTO_PACKET *packet, uint8_t tag, uint8_t start,
                                               uint16_t offset, uint16_t length, void *dest,
                                               uint16_t *outLength, uint16_t destSize);
uint32_t BtO_API_Packet_GetBodyLength(BTO_PACKET *packet, uint16_t *length);
/* capacity is the room in dest and comes before it in the list. */
uint32_t BtO_API_Packet_CopyBodyData(BTO_PACKET *packet, uint16_t capacity, void *dest,
                                     uint16_t *length);
uint32_t BtO_API_Packet_Cursor_Reset(BTO_PACKET *packet);
/* Reset the cursor before the first call of a new pass over the packet. */
uint32_t BtO_API_Packet_Cursor_GetNextDataChunk(BTO_PACKET *packet, uint8_t **data,
                                                uint16_t *length);

/* Authentication. */
uint32_t BtO_API_SetDefaultObexAuthentication(void);
/* Engine-wide, as no connId is taken; the default setting above is too. */
uint32_t BtO_API_SetCustomObexAuthentication(uint8_t flag,
                                             BtO_AuthIncomingRequestCb incomingRequest,
                                             BtO_AuthOutgoingRequestCb outgoingRequest,
                                             BtO_AuthOutgoingResponseCb outgoingResponse,
                                             BtO_AuthResultCb result);
uint32_t BtO_API_AuthIn_SendResponse(uint16_t connId, uint32_t accept, const char *password,
                                     const char *userId);
/* Needs a slot in use, of either role; 0 for a bad handle, otherwise the authentication part's
   result. */
uint32_t BtO_API_AuthOut_CheckResponse(uint16_t connId, uint32_t accept, const char *password);
}
