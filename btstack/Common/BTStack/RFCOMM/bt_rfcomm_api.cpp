// The upper-layer table: registrations, their settings, the queries on a connection index,
// the security PSM 3 needs, and the delivery of events and received data.
#include <string.h>

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "bt_hci_interface.h"
#include "bt_rfcomm_int.h"
#include "bt_sdp_visibility.h"

namespace
{

constexpr uint8_t kApiNoChannel = 22;
constexpr uint32_t kLevelMax = 3;

// All three public registrations end here. A slot is free exactly while its eventCb is null, so a
// caller must give an event callback: without one the slot would still look free and be handed out
// again.
uint16_t register_ul(BtR_EventCb eventCb, BtR_DataCb dataCb, BtR_BufDataCb bufCb,
                     BtR_AcceptCb acceptCb, uint16_t channel, uint32_t secLevel,
                     uint32_t authRequirements, uint8_t noDelay, uint32_t service)
{
    uint16_t ul = 0;
    while (ul < BTR_MAX_UL && BtRRegisteredUl[ul].eventCb != nullptr)
        ++ul;
    if (ul == BTR_MAX_UL) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN,
                "RFCOMM: Could not Register Upper Layer Slot: No free slots");
        return BTR_NONE;
    }
    // Layers with BTR_SCN_NONE skip both checks, so several outgoing-only layers can be registered
    // side by side. A real server channel must be 1 to 30 and belong to one layer only, since
    // incoming DLCs are matched to their layer by it.
    if (channel != BTR_SCN_NONE) {
        if (channel < 1 || channel > 30) {
            OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "RFCOMM: invalid local channel %d", channel);
            return BTR_NONE;
        }
        if (BtR_Find_SCN_Ul(channel) != BTR_NONE) {
            OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "RFCOMM: SCN Already in use");
            OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "RFCOMM: SCN Already in use (SCN: %d)", channel);
            return BTR_NONE;
        }
    }
    BtR_UpperLayer &r = BtRRegisteredUl[ul];
    // Emptied as a whole first, because BtR_API_UnRegisterUL leaves some settings behind;
    // ackNeeded, for one, starts at 0 for the new owner.
    r = BtR_UpperLayer{};
    r.eventCb = eventCb;
    r.dataCb = dataCb;
    r.bufDataCb = bufCb;
    r.acceptCb = acceptCb;
    r.channel = channel;
    r.secLevel = secLevel;
    // A new layer counts at once in the security levels across_layers gives for PSM 3, until
    // BtR_API_SetConnectable turns it off.
    r.connectable = 1;
    r.authRequirements = authRequirements;
    r.noDelay = noDelay;
    r.service = service;
    return ul;
}

bool used(const BtR_UpperLayer &r)
{
    return r.eventCb != nullptr;
}

// The registration of a connection index's DLC, null when none.
const BtR_UpperLayer *ul_of(BTR_CONN_IDX idx)
{
    if (!btr_valid(idx))
        return nullptr;
    const uint16_t ul = BtRDLCI[BTR_CONN_SLOT(idx)].ulIdx;
    return ul < BTR_MAX_UL ? &BtRRegisteredUl[ul] : nullptr;
}

// Goes from service record to server channel to registration, and gives null if either step finds
// nothing.
BtR_UpperLayer *ul_of_record(uint32_t recordHandle)
{
    const uint8_t channel = BtS_API_GetServiceLocalSCNFromRechandle(recordHandle);
    if (channel == kApiNoChannel)
        return nullptr;
    const uint16_t ul = BtR_Find_SCN_Ul(channel);
    return ul != BTR_NONE ? &BtRRegisteredUl[ul] : nullptr;
}

// The highest (or lowest) low byte of a field among the used and connectable registrations,
// from start; 0 while authentication is off.
uint8_t across_layers(uint8_t start, uint32_t BtR_UpperLayer::*field, bool highest)
{
    // Checked before start is used, so the lowest level is 0 as well, and not kLevelMax, while
    // authentication is off.
    if (BtKAuthenticationDisabled != 0)
        return 0;
    // start is also the answer when no layer qualifies. With connectable layers at levels 1 and 2
    // and one at 3 that is not connectable, the highest is 2 and the lowest 1.
    uint8_t value = start;
    for (const BtR_UpperLayer &r : BtRRegisteredUl) {
        const auto v = static_cast<uint8_t>(r.*field);
        if (used(r) && r.connectable != 0 && (highest ? v > value : v < value))
            value = v;
    }
    return value;
}

} // namespace

extern "C" {

// The only registration that lets the caller choose the authentication requirements and noDelay;
// the other two pass BTR_AUTH_NONE and 0.
uint16_t BtR_API_RegisterULEx(BtR_EventCb eventCb, BtR_DataCb dataCb, BtR_AcceptCb acceptCb,
                              uint16_t channel, uint32_t secLevel, uint32_t authRequirements,
                              uint8_t noDelay, uint32_t service)
{
    return register_ul(eventCb, dataCb, nullptr, acceptCb, channel, secLevel, authRequirements,
                       noDelay, service);
}

uint16_t BtR_API_RegisterUL(BtR_EventCb eventCb, BtR_DataCb dataCb, BtR_AcceptCb acceptCb,
                            uint16_t channel, uint32_t secLevel, uint32_t service)
{
    return register_ul(eventCb, dataCb, nullptr, acceptCb, channel, secLevel, BTR_AUTH_NONE, 0,
                       service);
}

// For layers that take the received chain itself. With bufDataCb set,
// BtR_NotifyUpperLayer_DataReady copies nothing and hands the chain over as it came.
uint16_t BtR_API_RegisterBlmBufUL(BtR_EventCb eventCb, BtR_BufDataCb bufCb, BtR_AcceptCb acceptCb,
                                  uint16_t channel, uint32_t secLevel, uint32_t service)
{
    return register_ul(eventCb, nullptr, bufCb, acceptCb, channel, secLevel, BTR_AUTH_NONE, 0,
                       service);
}

// Frees the slot by clearing eventCb, which also stops further events to the layer. DLCs that
// carry this index are not touched here: they keep it, and would belong to whichever layer
// registers into the slot next.
uint16_t BtR_API_UnRegisterUL(uint16_t ulIdx)
{
    if (ulIdx >= BTR_MAX_UL) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN,
                "UnRegisterUL : Invalid Upper Layer ID. Unable to unregister.");
        return BTR_NONE;
    }
    BtR_UpperLayer &r = BtRRegisteredUl[ulIdx];
    r.eventCb = nullptr;
    r.dataCb = nullptr;
    r.bufDataCb = nullptr;
    r.acceptCb = nullptr;
    r.channel = BTR_SCN_NONE;
    r.noDelay = 0;
    return ulIdx;
}

// Changes the table only; sessions that exist keep the level stored in their own record, which
// BtR_API_GetRequiredSecLevel prefers.
uint16_t BtR_API_UpdateSecLvl(uint16_t ulIdx, uint32_t level)
{
    if (ulIdx >= BTR_MAX_UL)
        return BTR_NONE;
    BtRRegisteredUl[ulIdx].secLevel = level;
    return ulIdx;
}

uint16_t BtR_API_UpdateSecLvl_ByScn(uint16_t channel, uint32_t level)
{
    // An unknown channel gives BTR_NONE, which lies past the table, so the range check in
    // BtR_API_UpdateSecLvl refuses it and returns BTR_NONE.
    return BtR_API_UpdateSecLvl(BtR_Find_SCN_Ul(channel), level);
}

// An unknown record and a layer switched off both read as 0.
uint32_t BtR_API_IsConnectable(uint32_t recordHandle)
{
    const BtR_UpperLayer *r = ul_of_record(recordHandle);
    return r != nullptr ? r->connectable : 0;
}

// The layer stays registered and keeps its channel. What changes is that its levels no longer
// count in across_layers, so switching off the strictest layer can lower what PSM 3 asks for.
uint32_t BtR_API_SetConnectable(uint32_t recordHandle, uint8_t flag)
{
    BtR_UpperLayer *r = ul_of_record(recordHandle);
    if (r == nullptr)
        return 0;
    r->connectable = flag;
    return 1;
}

void BtR_SetUpperLayerAckNeeded(uint16_t ulIdx, uint8_t flag)
{
    if (AZURN_CHECK(ulIdx < BTR_MAX_UL, "Ulid < BTR_MAX_UL"))
        BtRRegisteredUl[ulIdx].ackNeeded = flag;
}

// One callback for the whole of RFCOMM, not one per layer; a second call replaces the first.
void BtR_API_RegisterCallbacks(BtR_AcceptConnCb acceptConnCb)
{
    BtRAacceptConnCB = acceptConnCb;
}

// Tests for use before the channel, as a free slot may hold a leftover value. Meant for real
// server channels: BTR_SCN_NONE would match the first outgoing-only layer.
uint16_t BtR_Find_SCN_Ul(uint16_t channel)
{
    for (uint16_t ul = 0; ul < BTR_MAX_UL; ++ul)
        if (used(BtRRegisteredUl[ul]) && BtRRegisteredUl[ul].channel == channel)
            return ul;
    return BTR_NONE;
}

// An unknown channel gives BTR_NONE, 65535, which as a number is above every real level, so
// compare with it before using the result as one.
uint32_t BtR_Find_SCN_SecLvl(uint16_t channel)
{
    const uint16_t ul = BtR_Find_SCN_Ul(channel);
    return ul != BTR_NONE ? BtRRegisteredUl[ul].secLevel : BTR_NONE;
}

// Checks the session part only, so it also answers for an index whose slot is not valid. The
// pointer leads into the session table itself: its content changes when the session is reused, so
// copy the address to keep it.
const uint8_t *BtR_API_GetBdaddr(BTR_CONN_IDX idx)
{
    const unsigned s = BTR_CONN_SESSION(idx);
    return s < BTR_MAX_CONN ? reinterpret_cast<const uint8_t *>(BtRConn[s].bdAddr) : nullptr;
}

uint16_t BtR_API_GetUserHandle(BTR_CONN_IDX idx)
{
    return btr_valid(idx) ? BtRConn[BTR_CONN_SESSION(idx)].userHandle : BTR_NONE;
}

// 0 stands for an invalid index; it is the control channel's number and never that of a user DLC.
uint8_t BtR_API_GetDLCI(BTR_CONN_IDX idx)
{
    return btr_valid(idx) ? BtRDLCI[BTR_CONN_SLOT(idx)].dlci : 0;
}

// BTR_SCN_NONE has two meanings here: no valid DLC or layer, or a layer that only opens outgoing
// DLCs.
uint16_t BtR_API_GetLocalSCN(BTR_CONN_IDX idx)
{
    const BtR_UpperLayer *r = ul_of(idx);
    return r != nullptr ? r->channel : BTR_SCN_NONE;
}

uint16_t BtR_API_GetUlid(BTR_CONN_IDX idx)
{
    return btr_valid(idx) ? BtRDLCI[BTR_CONN_SLOT(idx)].ulIdx : BTR_NONE;
}

uint32_t BtR_API_GetAzurnService(BTR_CONN_IDX idx)
{
    const BtR_UpperLayer *r = ul_of(idx);
    return r != nullptr ? r->service : 0;
}

// A DLC being closed still counts, so 1 does not mean that data can be written.
uint32_t BtR_API_IsDLCI_RecConnectOrConnected(BTR_CONN_IDX idx)
{
    if (!btr_valid(idx))
        return 0;
    return (BtRDLCI[BTR_CONN_SLOT(idx)].state &
            (BTR_DLC_ACCEPTED | BTR_DLC_OPEN | BTR_DISCONNECTING)) != 0
               ? 1
               : 0;
}

// The strictest level among the connectable layers. All server channels share PSM 3, so before a
// session exists it cannot be known which of them a peer will open.
uint8_t BtR_API_GetMaxRequiredSecLevel(void)
{
    OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "%s", __func__);
    return across_layers(0, &BtR_UpperLayer::secLevel, true);
}

// Starts from the top level and goes down; with no connectable layer it therefore stays at 3, the
// strictest answer and not the weakest.
uint8_t BtR_API_GetMinRequiredSecLevel(void)
{
    return across_layers(kLevelMax, &BtR_UpperLayer::secLevel, false);
}

uint8_t BtR_API_GetRequiredSecLevel(const uint8_t *address)
{
    if (BtKAuthenticationDisabled != 0)
        return 0;
    // A peer with a session gets the level stored for that session. For any other address the
    // strictest level of all layers applies.
    const uint16_t s = BtR_Find_Link(address);
    return s != BTR_NONE ? static_cast<uint8_t>(BtRConn[s].secLevel)
                         : BtR_API_GetMaxRequiredSecLevel();
}

uint8_t BtR_API_GetMaxAuthenticationRequirements(void)
{
    return across_layers(0, &BtR_UpperLayer::authRequirements, true);
}

uint8_t BtR_API_GetAuthenticationRequirements(const uint8_t *address)
{
    // With authentication off this answers BTR_AUTH_NONE, while
    // BtR_API_GetMaxAuthenticationRequirements answers 0 in the same state.
    if (BtKAuthenticationDisabled != 0)
        return BTR_AUTH_NONE;
    const uint16_t s = BtR_Find_Link(address);
    return s != BTR_NONE ? static_cast<uint8_t>(BtRConn[s].authRequirements)
                         : BtR_API_GetMaxAuthenticationRequirements();
}

// Silently drops an event for a DLC without a valid layer or session, so callers need not check
// first. The layer knows the DLC only by the index built here: session 1 and slot 3 give 0x0301.
void BtR_NotifyUpperLayer(uint16_t slot, uint32_t event, uint32_t value)
{
    if (slot >= BTR_MAX_DLCI)
        return;
    const BtR_Dlci &d = BtRDLCI[slot];
    if (d.ulIdx >= BTR_MAX_UL || d.session >= BTR_MAX_CONN)
        return;
    const BtR_UpperLayer &r = BtRRegisteredUl[d.ulIdx];
    if (r.eventCb != nullptr)
        r.eventCb(BTR_CONN_IDX_MAKE(d.session, slot), event, value);
}

// Hands received data to the layer in the form it registered for: the chain itself, or a plain
// copy in the session's area. A layer with both callbacks gets only the chain. A refused payload
// is logged and not delivered, and the caller is not told.
void BtR_NotifyUpperLayer_DataReady(uint16_t slot, uint16_t session, uint32_t dataEvent,
                                    BLM_BUF *buf, uint32_t length)
{
    if (!AZURN_CHECK(slot < BTR_MAX_DLCI && session < BTR_MAX_CONN,
                     "dIdx < BTR_MAX_DLCI && sIdx < BTR_MAX_CONN"))
        return;
    const uint16_t ul = BtRDLCI[slot].ulIdx;
    if (ul >= BTR_MAX_UL) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "RFCOMM : BtR_NotifyUpperLayer_DataReady invalid UlIdx");
        return;
    }
    if (dataEvent >= 3) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN,
                "RFCOMM : BtR_NotifyUpperLayer_DataReady invalid dataevent");
        return;
    }
    const BtR_UpperLayer &r = BtRRegisteredUl[ul];
    const BTR_CONN_IDX idx = BTR_CONN_IDX_MAKE(session, slot);
    // No length goes along: the layer takes it from the chain, and must be ready for a null one
    // when an event comes without data.
    if (r.bufDataCb != nullptr) {
        r.bufDataCb(idx, buf, dataEvent);
    } else if (r.dataCb != nullptr && buf != nullptr) {
        // The area bounds what a memory layer receives: a longer payload is refused, not cut.
        if (length > BTR_RX_AREA) {
            OZL_LOG(BT_RFCOMM, SUP_LOG_WARN,
                    "RFCOMM : payload of %u bytes exceeds the receive area, dropped",
                    static_cast<unsigned>(length));
            return;
        }
        // One area serves all DLCs of a session, so the next frame overwrites it and the callback
        // must copy what it wants to keep. The length passed on is what was really copied, with a
        // failed copy turned into 0.
        const int32_t copied = BLM_Buf_CopyToMemEx(buf, BufferRFCOMM[session], length, 0);
        r.dataCb(idx, BufferRFCOMM[session], static_cast<uint16_t>(copied > 0 ? copied : 0),
                 dataEvent);
    } else if (r.dataCb != nullptr) {
        // Without a chain the layer gets a null pointer, yet length may be nonzero, so a callback
        // must look at the pointer before it reads.
        r.dataCb(idx, nullptr, static_cast<uint16_t>(length), dataEvent);
    } else {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "RFCOMM : BtR_NotifyUpperLayer_DataReady No Callbacks");
    }
}
}
