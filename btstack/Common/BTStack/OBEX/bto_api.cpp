// The OBEX API for profiles: the handle checks, then the work of the engine's parts.
#include "bto_api.h"

#include "azurn_log.h"
#include "bto_client.h"
#include "bto_core.h"
#include "bto_lifecycle.h"
#include "bto_sdp.h"
#include "bto_server.h"
#include "bto_timer.h"

namespace
{

// Half a second, in milliseconds; BtO_API_SetInstantTimeouts writes it into each timeout of a
// slot.
constexpr uint32_t kInstantMs = 500;
// The largest value length that fits the one-byte length field of an application parameter
// triplet.
constexpr uint16_t kAppParamMax = 255;
// Bytes an OBEX body header takes before its data: one for the header id and two for the length.
constexpr uint16_t kPrefix = 3;

// The role a caller of slot_of demands; any leaves out the role check, so client and server slots
// both pass.
enum class Role { any, client, server };

// The slot of connId after the shared checks, BTO_NONE when one failed (logged).
uint16_t slot_of(uint16_t connId, const char *entry, Role role = Role::any, bool idle = false)
{
    // The subtraction is cut back to 16 bits, so a connId just below the base wraps to a value
    // near 0xFFFF. The single upper-bound test below thus refuses handles on both sides of the
    // valid range.
    const uint16_t slot = static_cast<uint16_t>(connId - BTO_CONN_ID_BASE);
    // This test has to come first, because the checks after it index BtOConn with slot.
    if (slot >= BTO_MAX_CONN) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "%s: Invalid ObexConnId (%d). Returning Error.", entry,
                connId);
        return BTO_NONE;
    }
    // By reference, so the checks read the live slot and copy nothing.
    const BTO_CONN &c = BtOConn[slot];
    if (c.state == BTO_SLOT_FREE) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "%s: Unused (free) ObexConnId (%d). Returning Error.", entry,
                connId);
        return BTO_NONE;
    }
    if (role == Role::client && c.role != BTO_ROLE_CLIENT) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "%s: Called on non Client Slot (%d). Returning Error.", entry,
                slot);
        return BTO_NONE;
    }
    if (role == Role::server && c.role != BTO_ROLE_SERVER) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "%s: Called on non Server Slot (%d). Returning Error.", entry,
                slot);
        return BTO_NONE;
    }
    // clientMainState is the client side's state, so the one caller that asks for idle,
    // idle_request, also asks for Role::client. The role test above has then already turned a
    // server slot away.
    if (idle && c.clientMainState != BTO_CLMAINST_IDLE) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "%s: Called on non Idle State (state:%d). Returning Error.",
                entry, c.clientMainState);
        return BTO_NONE;
    }
    return slot;
}

// The entry name comes from the caller's __func__, so the log names the public function and not
// this helper. A null packet is the one case refused; the contents are not looked at.
bool packet_ok(const BTO_PACKET *packet, const char *entry)
{
    if (packet != nullptr)
        return true;
    OZL_LOG(BT_OBEX, SUP_LOG_ERR, "%s: Invalid Packet pointer (0x%p). Returning Error.", entry,
            static_cast<const void *>(packet));
    return false;
}

// Takes the finished result of the caller's own test, mostly null checks on output or data
// pointers. Callers put it after packet_ok in a short-circuit condition, so one bad call logs one
// message.
bool param_ok(bool ok, const char *entry)
{
    if (!ok)
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "%s: Invalid param. Returning Error.", entry);
    return ok;
}

// A client request on a slot in one of the allowed states: the API's own packet when none is
// given. Without a packet the request either is refused (0) or fails as an error event (1).
template <typename Send>
uint32_t client_request(uint16_t slot, BTO_PACKET *packet, bool errorWithoutPacket, Send send)
{
    // The slot check that produced BTO_NONE has already logged the reason, so this returns
    // quietly, before any packet is allocated.
    if (slot == BTO_NONE)
        return 0;
    // own stays null when the caller supplied a packet; the free at the end depends on that to
    // tell the two cases apart.
    BTO_PACKET *own = nullptr;
    if (packet == nullptr && BtO_CORE_AllocPacketAndBuffer(slot, &own))
        packet = own;
    // Reached with a null packet only when the caller gave none and the allocation failed. With
    // errorWithoutPacket set, the code goes on and send is called with a null packet.
    if (packet == nullptr && !errorWithoutPacket)
        return 0;
    // Nothing is taken back from send, so the 1 returned below means the request was handed to the
    // client part, not that it went out or succeeded.
    send(slot, packet);
    // Only the packet allocated here is freed. A packet from the caller stays the caller's to
    // free, whatever the result.
    if (own != nullptr)
        BtO_PACKET_Free(own);
    return 1;
}

// Shared path of the requests that may start only while the client state is idle: slot_of checks
// range, use, role and state in that order, then client_request finds a packet and runs send.
// Callers' lambdas may capture by reference, since send runs before this returns.
uint32_t idle_request(uint16_t connId, const char *entry, BTO_PACKET *packet,
                      bool errorWithoutPacket, auto send)
{
    return client_request(slot_of(connId, entry, Role::client, true), packet, errorWithoutPacket,
                          send);
}

// Turns a ulHandle into a binding index by the same wrap-around as slot_of: 0x6801 gives 1, while
// 0x67FF gives 0xFFFF and is refused. Only the range is checked here; whether the binding is
// registered is left to the function that gets the index.
uint16_t binding_of(uint16_t ulHandle, const char *entry)
{
    const uint16_t index = static_cast<uint16_t>(ulHandle - BTO_UL_HANDLE_BASE);
    if (index < BTO_MAX_UL)
        return index;
    OZL_LOG(BT_OBEX, SUP_LOG_ERR, "Called %s with invalid UL Handle (ulHandle:%d)", entry,
            ulHandle);
    return BTO_NONE;
}

// Turns the result of a slot allocation into the handle the profile gets. BTO_NONE must be caught
// before the base is added, or the sum would wrap into an ordinary-looking number. The refusal
// text comes from the caller, so each create function keeps its own message.
uint16_t created(uint16_t slot, const char *refusal)
{
    if (slot == BTO_NONE) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "%s", refusal);
        return BTO_NONE;
    }
    return static_cast<uint16_t>(BTO_CONN_ID_BASE + slot);
}

} // namespace

extern "C" {

// BTO_NONE doubles as the failure value, so a caller should compare with it before using the
// handle.
uint16_t BtO_API_GetUserHandle(uint16_t connId)
{
    const uint16_t slot = slot_of(connId, __func__);
    return slot != BTO_NONE ? BtOConn[slot].user : BTO_NONE;
}

// Hands out the slot's own address bytes, not a copy. A profile that needs them beyond the life of
// the connection has to copy them.
const uint8_t *BtO_API_GetRemoteAddr(uint16_t connId)
{
    const uint16_t slot = slot_of(connId, __func__);
    return slot != BTO_NONE ? BtOConn[slot].bdAddr : nullptr;
}

// A result of 0 can mean a refused handle or a slot whose remoteFeatures is 0; BtO_API_IsValidConn
// tells the two apart.
uint32_t BtO_API_GetSupportedFeatures(uint16_t connId)
{
    const uint16_t slot = slot_of(connId, __func__);
    return slot != BTO_NONE ? BtOConn[slot].remoteFeatures : 0;
}

uint16_t BtO_API_GetInMTU(uint16_t connId)
{
    const uint16_t slot = slot_of(connId, __func__);
    return slot != BTO_NONE ? BtOConn[slot].inMtu : BTO_NONE;
}

uint16_t BtO_API_GetOutMTU(uint16_t connId)
{
    const uint16_t slot = slot_of(connId, __func__);
    return slot != BTO_NONE ? BtOConn[slot].outMtu : BTO_NONE;
}

// Passes for a slot in use of either role and in whatever client state. An invalid handle is
// logged as an error here too, so using this as a probe leaves messages in the log.
uint32_t BtO_API_IsValidConn(uint16_t connId)
{
    return slot_of(connId, __func__) != BTO_NONE ? 1 : 0;
}

// Nine values of the same type follow connId, so two swapped arguments still compile; keep the
// order in step with the setters below. The values are handed on without a range check here.
uint32_t BtO_API_SetCustomTimeouts(uint16_t connId, uint32_t sdp, uint32_t connectLowerLayer,
                                   uint32_t connect, uint32_t disconnect, uint32_t get,
                                   uint32_t put, uint32_t setpath, uint32_t action, uint32_t abort)
{
    const uint16_t slot = slot_of(connId, __func__, Role::client);
    if (slot == BTO_NONE)
        return 0;
    BtO_TIMER_SetSdpTimeoutValue(slot, sdp);
    BtO_TIMER_SetConnectLowerLayerTimeoutValue(slot, connectLowerLayer);
    BtO_TIMER_SetConnectTimeoutValue(slot, connect);
    BtO_TIMER_SetDisconnectTimeoutValue(slot, disconnect);
    BtO_TIMER_SetGetTimeoutValue(slot, get);
    BtO_TIMER_SetPutTimeoutValue(slot, put);
    BtO_TIMER_SetSetpathTimeoutValue(slot, setpath);
    BtO_TIMER_SetActionTimeoutValue(slot, action);
    BtO_TIMER_SetAbortTimeoutValue(slot, abort);
    return 1;
}

uint32_t BtO_API_SetDefaultTimeouts(uint16_t connId)
{
    const uint16_t slot = slot_of(connId, __func__, Role::client);
    if (slot == BTO_NONE)
        return 0;
    BtO_TIMER_SetDefaultTimeoutValues(slot);
    return 1;
}

// Shortens the timeouts of one client slot to 500 ms each.
uint32_t BtO_API_SetInstantTimeouts(uint16_t connId)
{
    const uint16_t slot = slot_of(connId, __func__, Role::client);
    if (slot == BTO_NONE)
        return 0;
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Setting Near Instant Timeouts (%dms)", slot,
            kInstantMs);
    // Writes the slot's table directly instead of going through the BtO_TIMER setters. The loop
    // covers the whole array, so a timeout added to it later is shortened as well.
    for (uint32_t &t : BtOConn[slot].timeouts)
        t = kInstantMs;
    return 1;
}

// Accepts both roles and looks at no client state, so a connection can be ended while a request is
// still running.
uint32_t BtO_API_Terminate(uint16_t connId)
{
    const uint16_t slot = slot_of(connId, __func__);
    if (slot == BTO_NONE)
        return 0;
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[%02d]: Upper Layer is Terminating Connection", slot);
    BtO_CORE_TerminateConn(slot);
    return 1;
}

// a and b go to the core untouched. The core's own result is returned, so a 0 can come from the
// handle check or from the core.
uint32_t BtO_API_AddDataTrafficRequirements(uint16_t connId, uint32_t a, uint32_t b)
{
    const uint16_t slot = slot_of(connId, __func__);
    return slot != BTO_NONE ? BtO_CORE_AddDataTrafficRequirements(slot, a, b) : 0;
}

uint32_t BtO_API_ClearDataTrafficRequirements(uint16_t connId, uint32_t a)
{
    const uint16_t slot = slot_of(connId, __func__);
    return slot != BTO_NONE ? BtO_CORE_ClearDataTrafficRequirements(slot, a) : 0;
}

// Passes the profile's answer about a newly allocated slot on to the connection part. The result
// is 0 on both paths, so it does not show whether the handle was accepted; only the log does.
uint32_t BtO_API_ConfirmAlloc(uint16_t connId, uint32_t accept, uint32_t context)
{
    const uint16_t slot = slot_of(connId, __func__);
    if (slot != BTO_NONE)
        BtO_CONN_ConfirmAlloc(slot, accept, context);
    return 0;
}

// Like the other calls here that pass on a result, it returns 0 for a refused handle and the
// core's answer otherwise.
uint32_t BtO_API_ConfirmDispose(uint16_t connId)
{
    const uint16_t slot = slot_of(connId, __func__);
    return slot != BTO_NONE ? BtO_CORE_ConfirmDispose(slot) : 0;
}

// Needs a callback, then lets the core pick a binding and returns it as a handle: binding 1
// becomes 0x6801.
uint16_t BtO_API_RegisterUL(uint32_t service, uint32_t protocolMask, uint16_t psm, uint16_t scn,
                            BtO_ServerCallback callback, uint16_t securityLevel)
{
    if (callback == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "Called '%s' with Invalid UL Callbacks", __func__);
        return BTO_NONE;
    }
    const uint16_t index =
        BtO_CORE_RegisterUL(service, protocolMask, psm, scn, callback, securityLevel);
    // Checked before the base is added: 0x6800 + 0xFFFF cut to 16 bits is 0x67FF, which no longer
    // equals the failure value the caller tests for.
    if (index == BTO_NONE) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "Registering UL failed");
        return BTO_NONE;
    }
    return static_cast<uint16_t>(BTO_UL_HANDLE_BASE + index);
}

uint32_t BtO_API_ChangeULSecurityLevel(uint16_t ulHandle, uint16_t level)
{
    const uint16_t index = binding_of(ulHandle, __func__);
    if (index == BTO_NONE)
        return 0;
    // A 0 from the core is logged with the handle the profile knows, not with the internal index.
    if (BtO_CORE_ChangeULSecurityLevel(index, level) == 0) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "Unable to Change UL Security Level (ulId:%d)", ulHandle);
        return 0;
    }
    return 1;
}

// Checks the handle's range, then has the binding cleared. The handle should not be used
// afterwards, as its number comes from the binding index alone.
uint32_t BtO_API_UnregisterUL(uint16_t ulHandle)
{
    const uint16_t index = binding_of(ulHandle, __func__);
    if (index == BTO_NONE)
        return 0;
    if (BtO_UL_Clear(index) == 0) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "Unable to Clear UL Slot (ulId:%d)", ulHandle);
        return 0;
    }
    return 1;
}

// Takes a bare slot index, so it cannot use slot_of, which subtracts the handle base; the range
// and free-slot checks are repeated here. With no return value, a refusal shows only in the log.
void BtO_API_AckIncomingConn(uint32_t slot, uint32_t accept)
{
    // The comparison is made on the full 32 bits before the cast further down. A value such as
    // 0x10000 is refused here, where narrowing first would have turned it into slot 0.
    if (slot >= BTO_MAX_CONN) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "%s: Invalid ObexConnId (%d). Returning Error.", __func__,
                static_cast<int>(slot));
        return;
    }
    if (BtOConn[slot].state == BTO_SLOT_FREE) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "%s: Unused (free) ObexConnId (%d). Returning Error.",
                __func__, static_cast<int>(slot));
        return;
    }
    BtO_SERVER_AckIncomingConn(static_cast<uint16_t>(slot), accept);
}

// For server slots only. The packet is passed on as given, null included, because packet_ok is not
// called on this path.
uint32_t BtO_API_SendResponse(uint16_t connId, BTO_PACKET *packet, uint8_t code)
{
    const uint16_t slot = slot_of(connId, __func__, Role::server);
    return slot != BTO_NONE ? BtO_SERVER_Send_Rsp(slot, packet, code) : 0;
}

// Opens a client connection whose channel is not known yet: it takes a client slot, fills in the
// settings and starts the SDP query. The handle is returned once the query has been requested, so
// having it does not mean the peer is connected.
uint16_t BtO_API_Create(uint16_t user, uint32_t service, const BtS_UUID_DESC *uuid,
                        uint32_t protocolMask, uint32_t flags, uint16_t securityLevel,
                        uint16_t inMtu, BtO_ClientCallback callbacks, uint32_t context)
{
    const uint16_t slot =
        BtO_CONN_AllocClientSlot(user, service, uuid, securityLevel, callbacks, context);
    if (slot != BTO_NONE) {
        // The slot's settings are written before the SDP request, so that whatever the request
        // sets off finds them in place.
        BtO_BUFFER_SetInMTU(slot, inMtu);
        BtOConn[slot].options = flags;
        // Only the low 16 bits are kept; a mask of 0x10003 is stored as 0x0003.
        BtOConn[slot].protocolMask = protocolMask & 0xFFFFu;
        BtO_SDP_RequestConnInfo(slot);
    }
    return created(slot, "No more obex slots. Refusing upper-layer create request.");
}

// Opens a client connection when the profile already knows the RFCOMM channel. No SDP query is
// made, which is why the slot is allocated without a UUID.
uint16_t BtO_API_CreateOnRFCOMM(uint16_t user, uint32_t service, uint16_t remoteScn,
                                uint16_t securityLevel, uint16_t inMtu,
                                BtO_ClientCallback callbacks, uint32_t context)
{
    const uint16_t slot =
        BtO_CONN_AllocClientSlot(user, service, nullptr, securityLevel, callbacks, context);
    if (slot != BTO_NONE) {
        BtO_BUFFER_SetInMTU(slot, inMtu);
        // With no query to choose a transport, the allowed set and the chosen one are both fixed
        // to RFCOMM here, before the connect that follows.
        BtOConn[slot].protocolMask = BtOConn[slot].protocolBit = BTO_PROTOCOL_RFCOMM;
        BtO_CORE_Connect(slot, BTO_LL_RFCOMM, remoteScn);
    }
    return created(slot, "OBEX: No more obex slots. Refusing upper-layer create request.");
}

// Keeps the entry point but refuses each call with a log line. The parameters are unnamed because
// none is used.
uint16_t BtO_API_CreateOnL2CAP(uint16_t, uint32_t, uint16_t, uint16_t, uint16_t, BtO_ClientCallback,
                               uint32_t)
{
    OZL_LOG(BT_OBEX, SUP_LOG_ERR,
            "Illegal call to BtO_API_CreateOnL2CAP. OBEX on L2CAP (AZURN_SUPPORT_OBEX_ON_L2CAP) "
            "not enabled.");
    return BTO_NONE;
}

// Besides sending, this records the target and the local features in the slot.
uint32_t BtO_API_SendConnectRequestEx(uint16_t connId, BTO_PACKET *packet, const void *targetData,
                                      uint32_t targetEncoding, uint32_t localFeatures)
{
    return idle_request(connId, __func__, packet, false, [&](uint16_t slot, BTO_PACKET *p) {
        // These fields are set inside the lambda, so a request refused for its handle, its state
        // or lack of a packet leaves the slot's earlier target alone. They come before the send
        // because the client function receives just the slot and the packet.
        BTO_CONN &c = BtOConn[slot];
        // Only the pointer is stored, so the target data must stay valid for as long as the slot
        // refers to it.
        c.target = targetData;
        c.targetEncoding = targetEncoding;
        c.localFeatures = localFeatures;
        BtO_CLIENT_Send_OP_Connect_Req(slot, p);
    });
}

// The short form, with local features of 0. Refusals are logged under the name of the Ex function,
// since the checks run there.
uint32_t BtO_API_SendConnectRequest(uint16_t connId, BTO_PACKET *packet, const void *targetData,
                                    uint32_t targetEncoding)
{
    return BtO_API_SendConnectRequestEx(connId, packet, targetData, targetEncoding, 0);
}

uint32_t BtO_API_SendDisconnectRequest(uint16_t connId, BTO_PACKET *packet)
{
    // True here lets a disconnect go ahead when no packet could be allocated: the client function
    // then runs with a null packet and the caller gets 1, not 0.
    return idle_request(connId, __func__, packet, true, BtO_CLIENT_Send_OP_Disconnect_Req);
}

// Differs from BtO_API_SendPutRequestEx only in the last argument to the client function, 1 here
// and 0 there. Without a packet the request is refused with 0.
uint32_t BtO_API_SendPutStartRequestEx(uint16_t connId, BTO_PACKET *packet, const void *name,
                                       uint32_t nameEncoding, const void *type,
                                       uint32_t typeEncoding, uint32_t final)
{
    return idle_request(connId, __func__, packet, false, [&](uint16_t slot, BTO_PACKET *p) {
        BtO_CLIENT_Send_OP_Put_Req(slot, p, name, nameEncoding, type, typeEncoding, final, 1);
    });
}

uint32_t BtO_API_SendPutStartRequest(uint16_t connId, BTO_PACKET *packet, const void *name,
                                     uint32_t nameEncoding, const void *type, uint32_t final)
{
    return BtO_API_SendPutStartRequestEx(connId, packet, name, nameEncoding, type,
                                         BTO_API_TYPE_ENCODING, final);
}

uint32_t BtO_API_SendPutRequestEx(uint16_t connId, BTO_PACKET *packet, const void *name,
                                  uint32_t nameEncoding, const void *type, uint32_t typeEncoding,
                                  uint32_t final)
{
    return idle_request(connId, __func__, packet, false, [&](uint16_t slot, BTO_PACKET *p) {
        BtO_CLIENT_Send_OP_Put_Req(slot, p, name, nameEncoding, type, typeEncoding, final, 0);
    });
}

// Continues a put without name or type. It makes the same client call as BtO_API_SendPutRequestEx
// would with null names and zero encodings.
uint32_t BtO_API_SendPutContRequest(uint16_t connId, BTO_PACKET *packet, uint32_t final)
{
    return idle_request(connId, __func__, packet, false, [&](uint16_t slot, BTO_PACKET *p) {
        BtO_CLIENT_Send_OP_Put_Req(slot, p, nullptr, 0, nullptr, 0, final, 0);
    });
}

// A get that names its object. The closing 1 marks the start, where BtO_API_SendGetContRequest
// passes 0. Unlike the put requests, it goes on to the client function even when no packet could
// be had.
uint32_t BtO_API_SendGetStartRequestEx(uint16_t connId, BTO_PACKET *packet, const void *name,
                                       uint32_t nameEncoding, const void *type,
                                       uint32_t typeEncoding)
{
    return idle_request(connId, __func__, packet, true, [&](uint16_t slot, BTO_PACKET *p) {
        BtO_CLIENT_Send_OP_Get_Req(slot, p, name, nameEncoding, type, typeEncoding, 1);
    });
}

uint32_t BtO_API_SendGetStartRequest(uint16_t connId, BTO_PACKET *packet, const void *name,
                                     uint32_t nameEncoding, const void *type)
{
    return BtO_API_SendGetStartRequestEx(connId, packet, name, nameEncoding, type,
                                         BTO_API_TYPE_ENCODING);
}

uint32_t BtO_API_SendGetContRequest(uint16_t connId, BTO_PACKET *packet)
{
    return idle_request(connId, __func__, packet, true, [](uint16_t slot, BTO_PACKET *p) {
        BtO_CLIENT_Send_OP_Get_Req(slot, p, nullptr, 0, nullptr, 0, 0);
    });
}

// Does not use idle_request, because an abort has to get through while a put or get is under way.
// It checks the role through slot_of and the state by itself.
uint32_t BtO_API_SendAbortRequest(uint16_t connId, BTO_PACKET *packet)
{
    uint16_t slot = slot_of(connId, __func__, Role::client);
    if (slot != BTO_NONE) {
        const uint8_t state = BtOConn[slot].clientMainState;
        // Idle, put and get are allowed; in other states, such as a running connect or setpath,
        // the abort is refused.
        if (state != BTO_CLMAINST_IDLE && state != BTO_CLMAINST_OP_PUT &&
            state != BTO_CLMAINST_OP_GET) {
            OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                    "%s: Called on invalid State (state:%d). Returning Error.", __func__, state);
            // Clearing the slot sends the refusal down the same path as a bad handle:
            // client_request sees BTO_NONE and returns 0.
            slot = BTO_NONE;
        }
    }
    return client_request(slot, packet, true, BtO_CLIENT_Send_OP_Abort_Req);
}

uint32_t BtO_API_SendSetPathRequest(uint16_t connId, BTO_PACKET *packet, const void *name,
                                    uint32_t nameEncoding, uint8_t flags)
{
    return idle_request(connId, __func__, packet, false, [&](uint16_t slot, BTO_PACKET *p) {
        BtO_CLIENT_Send_OP_SetPath_Req(slot, p, name, nameEncoding, flags);
    });
}

// The common route for move, copy and permission changes, which differ only in the action code and
// in the arguments they leave empty. The requests built on it are logged under this function's
// name when refused.
uint32_t BtO_API_SendActionRequest(uint16_t connId, BTO_PACKET *packet, uint8_t action,
                                   const void *name, uint32_t nameEncoding, const void *destName,
                                   uint32_t destNameEncoding, uint32_t permissions)
{
    return idle_request(connId, __func__, packet, false, [&](uint16_t slot, BTO_PACKET *p) {
        BtO_CLIENT_Send_OP_Action_Req(slot, p, action, name, nameEncoding, destName,
                                      destNameEncoding, permissions);
    });
}

uint32_t BtO_API_SendMoveRequest(uint16_t connId, BTO_PACKET *packet, const void *name,
                                 uint32_t nameEncoding, const void *destName,
                                 uint32_t destNameEncoding)
{
    // The permissions argument is fixed at 0xFFFF for move and copy, whose callers have no say in
    // it.
    return BtO_API_SendActionRequest(connId, packet, BTO_ACTION_MOVE, name, nameEncoding, destName,
                                     destNameEncoding, 0xFFFF);
}

uint32_t BtO_API_SendCopyRequest(uint16_t connId, BTO_PACKET *packet, const void *name,
                                 uint32_t nameEncoding, const void *destName,
                                 uint32_t destNameEncoding)
{
    return BtO_API_SendActionRequest(connId, packet, BTO_ACTION_COPY, name, nameEncoding, destName,
                                     destNameEncoding, 0xFFFF);
}

// Has no destination, so a null name with encoding 0 is passed in its place.
uint32_t BtO_API_SendSetPermissionsRequest(uint16_t connId, BTO_PACKET *packet, const void *name,
                                           uint32_t nameEncoding, uint32_t permissions)
{
    return BtO_API_SendActionRequest(connId, packet, BTO_ACTION_PERMISSIONS, name, nameEncoding,
                                     nullptr, 0, permissions);
}

// Gives the profile a packet to fill before a request or response. The index is worked out here
// without slot_of, so the slot's role and client state play no part.
uint32_t BtO_API_Packet_Alloc(uint16_t connId, BTO_PACKET **packet)
{
    if (packet == nullptr) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "%s: Invalid Packet Pointer (0x%p). Returning Error.",
                __func__, static_cast<void *>(packet));
        return 0;
    }
    const uint16_t slot = static_cast<uint16_t>(connId - BTO_CONN_ID_BASE);
    if (slot >= BTO_MAX_CONN) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR, "%s: Invalid ObexConnId (%d). Returning Error.", __func__,
                connId);
        return 0;
    }
    return BtO_CORE_AllocPacketAndBuffer(slot, packet);
}

// Returns 0 on both paths, as BtO_API_Packet_Free does; neither result tells success from failure.
uint32_t BtO_API_Packet_Lock(BTO_PACKET *packet)
{
    if (packet_ok(packet, __func__))
        BtO_PACKET_Lock(packet);
    return 0;
}

uint32_t BtO_API_Packet_Free(BTO_PACKET *packet)
{
    if (packet_ok(packet, __func__))
        BtO_PACKET_Free(packet);
    return 0;
}

// For a null packet the result is 0xFFFF, which read as a size would look like plenty of room.
// Compare with it before using the number.
uint16_t BtO_API_Packet_GetSpaceLeft(BTO_PACKET *packet)
{
    return packet_ok(packet, __func__) ? BtO_PACKET_SpaceLeft(packet) : BTO_NONE;
}

// Reduces the packet part's result to 1 or 0. Only the packet pointer is checked here; data and
// length are passed on as given.
uint32_t BtO_API_Packet_AddHeader(BTO_PACKET *packet, uint32_t headerId, uint32_t encoding,
                                  const void *data, uint16_t length)
{
    if (!packet_ok(packet, __func__))
        return 0;
    return BtO_PACKET_AddHeader(packet, headerId, encoding, data, length) > 0 ? 1 : 0;
}

// Builds the triplet from two chunks of the same header: first the tag and length bytes, then the
// value. A 5-byte value with tag 1 gives 01 05 and then the five bytes.
uint32_t BtO_API_Packet_AddAppParam(BTO_PACKET *packet, uint8_t tag, const void *value,
                                    uint16_t length)
{
    // The triplet's length is one byte.
    if (!packet_ok(packet, __func__) ||
        !param_ok(value != nullptr && length <= kAppParamMax, __func__))
        return 0;
    // The cast loses nothing, since lengths above 255 were refused just above.
    const uint8_t head[2] = {tag, static_cast<uint8_t>(length)};
    if (!BtO_PACKET_AddHeaderChunk(packet, BTO_HI_APP_PARAM, BTO_HDR_FORM_RAW, head, sizeof head))
        return 0;
    return BtO_PACKET_AddHeaderChunk(packet, BTO_HI_APP_PARAM, BTO_HDR_FORM_RAW, value, length);
}

// Adds a piece of body as a chunk, and final picks the header id: End-of-Body for the last piece,
// Body for the others.
uint32_t BtO_API_Packet_AddBodyPart(BTO_PACKET *packet, uint32_t encoding, const void *data,
                                    uint16_t length, uint32_t final)
{
    if (!packet_ok(packet, __func__) || !param_ok(data != nullptr, __func__))
        return 0;
    return BtO_PACKET_AddHeaderChunk(packet, final != 0 ? BTO_HI_END_OF_BODY : BTO_HI_BODY,
                                     encoding, data, length);
}

// Lets a caller send a long object in pieces: add, send, move on by the returned count and repeat.
// 0 means nothing was added, whether through a bad argument, an empty input or lack of room.
uint16_t BtO_API_Packet_AddBody(BTO_PACKET *packet, uint32_t encoding, const void *data,
                                uint16_t length)
{
    if (!packet_ok(packet, __func__) || !param_ok(data != nullptr, __func__))
        return 0;
    const uint16_t space = BtO_PACKET_SpaceLeft(packet);
    // Three bytes or fewer would hold the header prefix at most and leave no room for data.
    if (space <= kPrefix)
        return 0;
    // The same as length + 3 <= space. With 100 bytes left, a length of 97 passes (99 < 100) and
    // goes out whole as End-of-Body, while 98 does not and is split.
    if (static_cast<uint32_t>(length) + 2 < space) {
        if (length == 0)
            return 0;
        return BtO_PACKET_AddHeader(packet, BTO_HI_END_OF_BODY, encoding, data, length) > 0 ? length
                                                                                            : 0;
    }
    // Fills the packet exactly: with 100 bytes left, 97 data bytes go into a Body header. The
    // caller sees a count below its length and knows that more must follow.
    const uint16_t n = static_cast<uint16_t>(space - kPrefix);
    return BtO_PACKET_AddHeader(packet, BTO_HI_BODY, encoding, data, n) > 0 ? n : 0;
}

// First half of writing a body in place: the caller gets a pointer into the packet and the room
// there, fills it, then reports the used length through BtO_API_Packet_SetWriteBodyChunckLength.
uint32_t BtO_API_Packet_GetWriteBodyChunkData(BTO_PACKET *packet, uint8_t **data, uint16_t *length)
{
    if (!packet_ok(packet, __func__) || !param_ok(data != nullptr && length != nullptr, __func__))
        return 0;
    return BtO_PACKET_GetWriteChunkData(packet, BTO_HI_BODY, data, length);
}

uint32_t BtO_API_Packet_SetWriteBodyChunckLength(BTO_PACKET *packet, uint16_t length,
                                                 uint32_t final)
{
    if (!packet_ok(packet, __func__))
        return 0;
    // The header id is chosen at this point, as the caller may learn only after writing whether
    // this was the last piece.
    return BtO_PACKET_UpdateWriteChunkLength(packet, final != 0 ? BTO_HI_END_OF_BODY : BTO_HI_BODY,
                                             length);
}

// Yields the offset and length that the extract, compare and application parameter functions below
// take as input.
uint32_t BtO_API_Packet_FindHeader(BTO_PACKET *packet, uint16_t headerId, uint16_t *offset,
                                   uint16_t *length)
{
    if (!packet_ok(packet, __func__) || !param_ok(offset != nullptr && length != nullptr, __func__))
        return 0;
    return BtO_PACKET_FindHeader(packet, headerId, offset, length);
}

// dest and outLength must be non-null; destSize is passed on so that the packet part knows the
// room in dest.
uint32_t BtO_API_Packet_ExtractHeaderPayload(BTO_PACKET *packet, uint16_t offset, uint16_t length,
                                             void *dest, uint16_t destSize, uint16_t *outLength)
{
    if (!packet_ok(packet, __func__) ||
        !param_ok(dest != nullptr && outLength != nullptr, __func__))
        return 0;
    return BtO_PACKET_ExtractHeaderPayload(packet, offset, length, dest, destSize, outLength);
}

// Tests a payload against the caller's bytes without a copy. The 0 for a bad argument reads the
// same as a 0 from the comparison.
uint32_t BtO_API_Packet_CompareHeaderPayload(BTO_PACKET *packet, uint16_t offset, uint16_t length,
                                             const void *data, uint16_t dataLength)
{
    if (!packet_ok(packet, __func__) || !param_ok(data != nullptr, __func__))
        return 0;
    return BtO_PACKET_CompareHeaderPayload(packet, offset, length, data, dataLength);
}

// Takes outLength before destSize, the reverse of BtO_API_Packet_ExtractHeaderPayload, so take
// care when turning one call into the other.
uint32_t BtO_API_Packet_FindAndExtractAppParam(BTO_PACKET *packet, uint8_t tag, uint8_t start,
                                               uint16_t offset, uint16_t length, void *dest,
                                               uint16_t *outLength, uint16_t destSize)
{
    if (!packet_ok(packet, __func__) ||
        !param_ok(dest != nullptr && outLength != nullptr, __func__))
        return 0;
    return BtO_PACKET_FindAndExtractAppParam(packet, tag, start, offset, length, dest, outLength,
                                             destSize);
}

uint32_t BtO_API_Packet_GetBodyLength(BTO_PACKET *packet, uint16_t *length)
{
    if (!packet_ok(packet, __func__) || !param_ok(length != nullptr, __func__))
        return 0;
    return BtO_PACKET_GetBodyLength(packet, length);
}

// Here the capacity comes before the destination, unlike in the extract functions.
uint32_t BtO_API_Packet_CopyBodyData(BTO_PACKET *packet, uint16_t capacity, void *dest,
                                     uint16_t *length)
{
    if (!packet_ok(packet, __func__) || !param_ok(dest != nullptr && length != nullptr, __func__))
        return 0;
    return BtO_PACKET_CopyBodyData(packet, capacity, dest, length);
}

// Starts a chunk-by-chunk read of the packet; BtO_API_Packet_Cursor_GetNextDataChunk then hands
// out one piece per call.
uint32_t BtO_API_Packet_Cursor_Reset(BTO_PACKET *packet)
{
    return packet_ok(packet, __func__) ? BtO_PACKET_Cursor_Reset(packet) : 0;
}

uint32_t BtO_API_Packet_Cursor_GetNextDataChunk(BTO_PACKET *packet, uint8_t **data,
                                                uint16_t *length)
{
    if (!packet_ok(packet, __func__) || !param_ok(data != nullptr && length != nullptr, __func__))
        return 0;
    return BtO_PACKET_Cursor_GetNextDataChunk(packet, data, length);
}

// Takes no connId, so neither this nor the custom variant checks a slot or applies to one chosen
// connection.
uint32_t BtO_API_SetDefaultObexAuthentication(void)
{
    return BtO_AUTH_SetDefaultObexAuthentication();
}

// The callbacks are passed on without a null check at this level.
uint32_t BtO_API_SetCustomObexAuthentication(uint8_t flag,
                                             BtO_AuthIncomingRequestCb incomingRequest,
                                             BtO_AuthOutgoingRequestCb outgoingRequest,
                                             BtO_AuthOutgoingResponseCb outgoingResponse,
                                             BtO_AuthResultCb result)
{
    return BtO_AUTH_SetCustomObexAuthentication(flag, incomingRequest, outgoingRequest,
                                                outgoingResponse, result);
}

// Checks the handle but not the role, so it serves client and server slots alike. The password and
// user id pointers go on as given.
uint32_t BtO_API_AuthIn_SendResponse(uint16_t connId, uint32_t accept, const char *password,
                                     const char *userId)
{
    const uint16_t slot = slot_of(connId, __func__);
    return slot != BTO_NONE ? BtO_AUTH_AuthIn_SendResponse(slot, accept, password, userId) : 0;
}

uint32_t BtO_API_AuthOut_CheckResponse(uint16_t connId, uint32_t accept, const char *password)
{
    const uint16_t slot = slot_of(connId, __func__);
    return slot != BTO_NONE ? BtO_AUTH_AuthOut_CheckResponse(slot, accept, password) : 0;
}

} // extern "C"
