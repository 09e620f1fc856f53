// SDP channels on PSM 1: L2CAP's callbacks, the received PDU's dispatch, the channel timers
// and the calls that close channels.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_did_sdp_readers.h"
#include "bt_l2cap_forbidden_services.h"
#include "bt_l2cap_psm_connect.h"
#include "bt_sdp_client.h"
#include "bt_sdp_lower.h"
#include "bt_sdp_parser.h"
#include "bt_sdp_readers.h"
#include "bt_sdp_visibility.h"

#include <string.h>

namespace
{

const BTL_FORBIDDEN_SERVICES kForbiddenServices = {BtS_API_Find_ForbiddenServices};

// How Device ID reads a remote's PnP Information.
const BLM_DID_SDP_READERS kDidReaders = {
    .pnpValue = BtS_API_ExtractPNPAttidValue,
    .clientExecutableUrl = BtS_API_ParseClientExecutableURLServiceSearchAttributeResponse,
    .documentationUrl = BtS_API_ParseDocumentationURLServiceSearchAttributeResponse,
    .serviceDescription = BtS_API_ParseServiceDescriptionServiceSearchAttributeResponse,
};

constexpr uint16_t kInvalidSyntax = 0x0003, kInvalidPduSize = 0x0004;

uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The bound is tested before the array is read, so callers can pass a raw 32-bit index straight
// from a callback.
bool in_use(uint32_t index)
{
    return index < BTH_MAX_CONN && BtSConn[index].State != BT_SDP_STATE_FREE;
}

// The record of a callback: its index when it names the channel, else the channel's record.
uint16_t record_of(uint8_t channel, uint32_t index)
{
    // The index alone is not enough: the record may have been freed and given to another channel
    // since the index was handed out. The channel must match too, otherwise the lookup goes by
    // channel number.
    if (in_use(index) && BtSConn[index].channel == channel)
        return static_cast<uint16_t>(index);
    return BtS_Lidx2Idx(channel);
}

const uint8_t *address_of(const BtS_Conn &c)
{
    return BtS_GetLower()->userAddress(c.userhdl);
}

// Counterpart of the sniffMode calls that pass 0 before a channel opens. It finds the address
// through the record's user handle, so it has to run before the record is removed; a null address
// skips the call.
void allow_sniff(const BtS_Conn &c)
{
    if (const uint8_t *address = address_of(c))
        BtS_GetLower()->sniffMode(address, 1, BTS_SNIFF_MASK);
}

// Starts the close and leaves the record in place; BtS_L2CAP_DisconnectCB later removes it or
// reuses it for a reconnect.
void close_channel(uint16_t index)
{
    BtS_Conn &c = BtSConn[index];
    if (!AZURN_CHECK(c.State != BT_SDP_STATE_DISCONNECTING, "State != BT_SDP_STATE_DISCONNECTING"))
        return;
    // Set before the lower call, so that a disconnect callback running inside it finds the closing
    // state, and nothing here writes to the record afterwards.
    c.State = BT_SDP_STATE_DISCONNECTING;
    BtS_GetLower()->disconnect(c.channel);
}

// Takes the handle by reference and resets it to -1, the mark for "not running", so stopping twice
// clears the timer once.
void stop(int32_t &timer)
{
    if (timer != -1) {
        BtS_GetLower()->clearTimer(timer);
        timer = -1;
    }
}

// Checks the five-byte header (id, two bytes of transaction ID, two of parameter length) before
// routing by id. Requests go to the server, answers to the client, and the rest gets an error
// response.
void dispatch(uint16_t index, uint32_t length)
{
    BtS_Conn &c = BtSConn[index];
    const uint8_t *pdu = BtSRxBuffer;
    if (length < 5) {
        // The transaction ID can be echoed only if bytes 1 and 2 arrived: a 4-byte PDU is answered
        // with its own ID, a 2-byte one with 0.
        c.serverTid = length >= 3 ? be16(pdu + 1) : 0;
        BtS_SendErrorRsp(index, kInvalidPduSize);
        return;
    }
    const uint8_t id = pdu[0];
    const uint16_t tid = be16(pdu + 1);
    // The announced length must match exactly: 0x000A parameter bytes need a PDU of 15. The sum is
    // done in 32 bits, so 0xFFFF + 5 does not wrap to a small number.
    if (be16(pdu + 3) + 5u != length) {
        c.serverTid = tid;
        BtS_SendErrorRsp(index, kInvalidPduSize);
        return;
    }
    switch (id) {
    case BTS_PDU_SSR_REQ:
    case BTS_PDU_SAR_REQ:
    case BTS_PDU_SSAR_REQ:
        c.serverTid = tid;
        BtS_Server_Request(index, pdu, static_cast<uint16_t>(length));
        return;
    case BTS_PDU_ERROR:
    case BTS_PDU_SSR_RSP:
    case BTS_PDU_SAR_RSP:
    case BTS_PDU_SSAR_RSP:
        // Answers make sense only on a channel that carries this side's requests. On a channel
        // opened by the remote they are dropped without an error response.
        if (c.direction == BTS_LOCAL_TO_REMOTE)
            BtS_Client_Response(index, pdu, static_cast<uint16_t>(length));
        return;
    default:
        OZL_LOG(rt_post, SUP_LOG_INFO, "RX SDP default case");
        c.serverTid = tid;
        BtS_SendErrorRsp(index, kInvalidSyntax);
        return;
    }
}

} // namespace

extern "C" {

// One settings object serves both accepted and requested channels. Its blob field is rewritten
// with the record's index just before each use, and the callbacks take an index argument to find
// that record again.
BtS_ULSettings BtS_L2CAPSettings = {BtS_L2CAP_DisconnectCB,
                                    BtS_L2CAP_OpeningResultCB,
                                    BtS_L2CAP_DataReadyCB,
                                    nullptr,
                                    nullptr,
                                    0xFFFF,
                                    4000,
                                    BTS_MTU,
                                    BTS_MTU,
                                    0,
                                    0,
                                    0,
                                    0};

void BtS_Init(void)
{
    // Zero is not the idle value for these fields: a timer handle of 0 would look like a running
    // timer to stop(), so the markers are written after the memset.
    for (BtS_Conn &c : BtSConn) {
        memset(&c, 0, sizeof c);
        c.userhdl = BTS_NO_CONN;
        c.channel = BTS_NO_CHANNEL;
        c.State = BT_SDP_STATE_FREE;
        c.expectedTid = BTS_NO_TRANSACTION;
        c.requestTimer = c.idleTimer = c.delayedTimer = -1;
    }
    BtS_ClearForbiddenServices();
    BtS_ResetQueue();
    BtL_RegisterForbiddenServices(&kForbiddenServices);
    BLM_DID_RegisterSDPReaders(&kDidReaders);
    // Registered last, once the records and the queue are reset, because BtS_L2CAP_ConnectCB
    // allocates from them.
    BtL_RegisterPSMConnect(BTL_PSM_SDP, BtS_L2CAP_ConnectCB);
}

// Reserves a record for the channel and hands back the settings with its index in blob. Returns 0
// when the peer has no user handle or no record is free, and 1 otherwise. The record becomes
// connected later, in BtS_L2CAP_OpeningResultCB.
uint32_t BtS_L2CAP_ConnectCB(uint8_t channel, void **settings, void **ertrSettings)
{
    (void)ertrSettings;
    const BtS_Lower *lower = BtS_GetLower();
    const uint8_t *address = lower->peerAddress(channel);
    const uint16_t user = lower->userFromAddress(address);
    if (user == BTS_NO_CONN)
        return 0;
    // A second session from the same device is only logged; it still gets a record of its own.
    if (BtS_Find_Link(user, BTS_REMOTE_TO_LOCAL) != BTS_NO_CONN)
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "More than one SDP session with the same device");
    const uint16_t index = BtS_Alloc_Conn(user, channel);
    if (index == BTS_NO_CONN) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "SDP: Unable to allocate connection");
        return 0;
    }
    // Done after the allocation, so the refusals above leave the sniff setting as it was.
    lower->sniffMode(address, 0, BTS_SNIFF_MASK);
    BtS_L2CAPSettings.blob = index;
    if (settings != nullptr)
        *settings = &BtS_L2CAPSettings;
    return 1;
}

// Completes an opening in either direction. On failure the record and its requests are ended; on
// success the record takes its channel, direction and MTU, and a client channel sends what is
// waiting.
void BtS_L2CAP_OpeningResultCB(uint8_t channel, uint32_t result, uint32_t index)
{
    const BtS_Lower *lower = BtS_GetLower();
    // A record that still holds a placeholder channel is accepted as well. This covers the
    // callback running inside forceConnect, before its caller has stored the returned channel
    // number.
    uint16_t i = in_use(index) && (BtSConn[index].channel == channel ||
                                   BtSConn[index].channel >= BTS_CHANNEL_SCHEDULED)
                     ? static_cast<uint16_t>(index)
                     : BtS_Lidx2Idx(channel);
    if (result != 0) {
        if (i == BTS_NO_CONN)
            return;
        // Has to precede BtS_FailConn, which removes the record that holds the user handle.
        allow_sniff(BtSConn[i]);
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "SDP L2CAP open failed");
        if (BtS_Find_Link(BtSConn[i].userhdl, BTS_REMOTE_TO_LOCAL) != BTS_NO_CONN)
            AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "SDP unable to connect");
        BtS_FailConn(i, MSDEVT_SOPEN_ERROR);
        return;
    }
    if (i == BTS_NO_CONN) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Idx not found, must allocate one now");
        i = BtS_Alloc_Conn(lower->userFromAddress(lower->peerAddress(channel)), channel);
        if (i == BTS_NO_CONN)
            return;
    }
    BtS_Conn &c = BtSConn[i];
    c.State = BT_SDP_STATE_CONNECTED;
    c.channel = channel;
    c.direction = lower->role(channel) == 0 ? BTS_LOCAL_TO_REMOTE : BTS_REMOTE_TO_LOCAL;
    c.outMtu = lower->outMtu(channel);
    // The read is posted before a request can go out, so the answer has a buffer waiting for it.
    lower->read(channel, BTS_MAX_PARAM_B, BtSRxBuffer);
    if (c.direction != BTS_LOCAL_TO_REMOTE)
        return;
    const uint16_t user = c.userhdl;
    if (c.req.kind != BTS_REQ_NONE) {
        // A copy, because the callback may call back into SDP and change the record.
        const BtS_Request req = c.req;
        BtS_NotifyCB(user, &req, MSDEVT_SOPEN_OK, nullptr, 0);
    }
    // The callback above may have closed the channel or lost the record to another use, so state,
    // user and channel are compared again. An expected transaction ID means a request is already
    // under way and must not be sent twice.
    if (c.State == BT_SDP_STATE_CONNECTED && c.userhdl == user && c.channel == channel &&
        c.expectedTid == BTS_NO_TRANSACTION)
        BtS_CheckPndOp(i);
}

// A record opened by the remote is simply removed. For a client record, a close with local equal
// to 0 fails its requests with MSDEVT_SCLOSE_IND, while a local close either schedules a reconnect
// or fails them with MSDEVT_SCLOSE_OK.
void BtS_L2CAP_DisconnectCB(uint8_t channel, uint32_t local, uint32_t index)
{
    const uint16_t i = record_of(channel, index);
    if (i == BTS_NO_CONN) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "no SDP entry found");
        return;
    }
    BtS_Conn &c = BtSConn[i];
    allow_sniff(c);
    if (c.direction == BTS_REMOTE_TO_LOCAL) {
        BtS_Remove_Conn(i);
        return;
    }
    const BtS_Lower *lower = BtS_GetLower();
    if (local == 0) {
        stop(c.idleTimer);
        c.State = BT_SDP_STATE_DISCONNECTING;
        BtS_FailConn(i, MSDEVT_SCLOSE_IND);
        return;
    }
    // The flag is set when a request arrives during the close, or when one is still queued after a
    // time-out. The record is kept rather than freed, so the request stored in it survives until
    // the new channel opens.
    if (lower->stackStopping() == 0 && lower->userIsBeingStopped(c.userhdl) == 0 &&
        c.reconnect != 0) {
        // Cleared first, so one flag gives one reconnect.
        c.reconnect = 0;
        stop(c.requestTimer);
        stop(c.idleTimer);
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP retry later");
        c.State = BT_SDP_STATE_OPENING;
        // The placeholder tells BtS_API_Disconnect that there is no L2CAP channel to close, and
        // lets the opening callback accept this record. Clearing the expected ID lets that
        // callback send the stored request.
        c.channel = BTS_CHANNEL_SCHEDULED;
        c.expectedTid = BTS_NO_TRANSACTION;
        c.delayedTimer = lower->setTimer(BtS_DelayedConnect_TimerCb, BTS_RECONNECT_DELAY_MS, i);
        // Without the timer nothing would open the channel, so the waiting requests are failed
        // now.
        if (c.delayedTimer == -1) {
            OZL_LOG(BT_TIMER, SUP_LOG_ERR, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                    __func__);
            BtS_FailConn(i, MSDEVT_SOPEN_ERROR);
        }
        return;
    }
    BtS_FailConn(i, MSDEVT_SCLOSE_OK);
}

void BtS_L2CAP_DataReadyCB(uint8_t channel, uint32_t unused, uint32_t length, uint32_t index)
{
    (void)unused;
    const uint16_t i = record_of(channel, index);
    if (i == BTS_NO_CONN) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "no SDP entry found");
        return;
    }
    // The read was posted for BTS_MAX_PARAM_B bytes, so no greater length is passed on. A PDU cut
    // here no longer matches its header's length and is answered with an error.
    dispatch(i, length < BTS_MAX_PARAM_B ? length : BTS_MAX_PARAM_B);
    // Handling the PDU can run user callbacks that close or free the record, so it is checked
    // again here and once more after the next request is started. The new read comes last because
    // it reuses BtSRxBuffer.
    if (in_use(i) && BtSConn[i].channel == channel) {
        BtS_Client_AfterPdu(i);
        if (in_use(i) && BtSConn[i].channel == channel)
            BtS_GetLower()->read(channel, BTS_MAX_PARAM_B, BtSRxBuffer);
    }
}

// Ends a request whose answer did not come in time: the record is cleared, the channel closed, and
// the requester told last.
void BtS_SendRequestTimerCb(uint32_t message, uint32_t index)
{
    (void)message;
    if (!in_use(index))
        return;
    BtS_Conn &c = BtSConn[index];
    OZL_LOG(rt_post, SUP_LOG_INFO, "SDP response not received (time out): connidx=%d",
            static_cast<int>(index));
    c.requestTimer = -1;
    c.expectedTid = BTS_NO_TRANSACTION;
    // Copied out because the disconnect below may end in the record being removed.
    const BtS_Request req = c.req;
    const uint16_t user = c.userhdl;
    // With the kind cleared, a BtS_FailConn reached through the disconnect does not report this
    // request a second time.
    c.req.kind = BTS_REQ_NONE;
    c.reassembling = 0;
    c.savedStateLength = 0;
    // A queued request goes on a new channel once this one is closed.
    if (BtS_HasQueuedRequest(user) != 0)
        c.reconnect = 1;
    BtS_API_Disconnect(user);
    if (req.kind != BTS_REQ_NONE) {
        const uint32_t error = req.kind == BTS_REQ_SSR   ? MSDEVT_SSR_ERROR
                               : req.kind == BTS_REQ_SAR ? MSDEVT_SAR_ERROR
                                                         : MSDEVT_SSAR_ERROR;
        BtS_NotifyCB(user, &req, error, nullptr, 0);
    }
}

// The idle timer has two uses: it retries a request that could not be written, and it closes a
// client channel that has nothing left to do.
void BtS_Disconn_OnTimer(uint32_t message, uint32_t index)
{
    if (message != SUP_MSG_TIMER_ONESHOT || !in_use(index) ||
        BtSConn[index].direction != BTS_LOCAL_TO_REMOTE) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "Invalid BtS_Disconn_OnTimer call");
        return;
    }
    BtS_Conn &c = BtSConn[index];
    c.idleTimer = -1;
    // The waiting request is still in c.req, so BtS_CheckPndOp builds it again; if the channel is
    // still not ready, send_request arms this timer once more.
    if (c.unsent != 0 && c.State == BT_SDP_STATE_CONNECTED) {
        BtS_CheckPndOp(static_cast<uint16_t>(index));
        return;
    }
    const BtS_Lower *lower = BtS_GetLower();
    // The channel is kept open while the user is pairing, and looked at again after another full
    // idle period.
    if (lower->userIsPairing(c.userhdl) != 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "BtS_Disconn_OnTimer RESCHEDULED");
        c.idleTimer = lower->setTimer(BtS_Disconn_OnTimer, BTS_IDLE_TIMEOUT_MS, index);
        return;
    }
    // A request that is awaiting its answer keeps the channel open and is left to the request
    // timer. Otherwise a queued request is sent if there is one, and only an empty queue leads to
    // the close.
    if (c.req.kind == BTS_REQ_NONE && BtS_CheckPndOp(static_cast<uint16_t>(index)) == 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "BtS_Disconn_OnTimer");
        close_channel(static_cast<uint16_t>(index));
    }
}

// Second half of the reconnect scheduled in BtS_L2CAP_DisconnectCB: it requests a new channel for
// the same record.
void BtS_DelayedConnect_TimerCb(uint32_t message, uint32_t index)
{
    (void)message;
    OZL_LOG(rt_post, SUP_LOG_INFO, "BtS_DelayedConnect_TimerCb %d", static_cast<int>(index));
    if (!AZURN_CHECK(index < BTH_MAX_CONN, "idx < BTH_MAX_CONN") || !in_use(index))
        return;
    BtS_Conn &c = BtSConn[index];
    c.delayedTimer = -1;
    const BtS_Lower *lower = BtS_GetLower();
    const uint8_t *address = address_of(c);
    uint8_t channel = BTS_NO_CHANNEL;
    if (address != nullptr) {
        lower->sniffMode(address, 0, BTS_SNIFF_MASK);
        BtS_L2CAPSettings.blob = index;
        channel = lower->forceConnect(address, BTS_PSM, &BtS_L2CAPSettings);
    }
    if (channel == BTS_NO_CHANNEL) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "cannot create l2cap conn !!!");
        if (address != nullptr)
            lower->sniffMode(address, 1, BTS_SNIFF_MASK);
        BtS_FailConn(static_cast<uint16_t>(index), MSDEVT_SOPEN_ERROR);
        return;
    }
    // The opening callback may already have stored the channel or ended the record during
    // forceConnect, so only the placeholder is replaced.
    if (c.channel == BTS_CHANNEL_SCHEDULED)
        c.channel = channel;
}

// Relies on the order of the state constants: those above BT_SDP_STATE_OPENING count as connected.
uint32_t BtS_API_Connected(uint16_t user)
{
    const uint16_t i = BtS_Find_Link(user, BTS_LOCAL_TO_REMOTE);
    return i != BTS_NO_CONN && BtSConn[i].State > BT_SDP_STATE_OPENING ? 1 : 0;
}

// There is no state test, so a channel that is still opening or waiting for its reconnect counts
// too.
uint32_t BtS_API_PendingOrConnected(uint16_t user)
{
    return BtS_Find_Link(user, BTS_LOCAL_TO_REMOTE) != BTS_NO_CONN ? 1 : 0;
}

uint32_t BtS_API_RemoteToLocalConnected(uint16_t user)
{
    const uint16_t i = BtS_Find_Link(user, BTS_REMOTE_TO_LOCAL);
    return i != BTS_NO_CONN && BtSConn[i].State > BT_SDP_STATE_OPENING ? 1 : 0;
}

uint32_t BtS_API_RemoteToLocalPendingConnected(uint16_t user)
{
    return BtS_Find_Link(user, BTS_REMOTE_TO_LOCAL) != BTS_NO_CONN ? 1 : 0;
}

// Returns 1 when a client record was found, even though the close may finish later in the
// disconnect callback, and 0 when there is none.
uint32_t BtS_API_Disconnect(uint16_t user)
{
    const uint16_t i = BtS_Find_Link(user, BTS_LOCAL_TO_REMOTE);
    if (i == BTS_NO_CONN) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "BtS_API_Disconnect: idx not found");
        return 0;
    }
    BtS_Conn &c = BtSConn[i];
    // Between channels there is nothing for L2CAP to close and no disconnect callback to wait for,
    // so the record and its requests are ended directly.
    if (c.channel == BTS_CHANNEL_SCHEDULED) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "BtS_API_Disconnect: lidx was pending");
        BtS_FailConn(i, MSDEVT_SCLOSE_ERROR);
        return 1;
    }
    if (c.State == BT_SDP_STATE_DISCONNECTING) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "BtS_API_Disconnect: already disconnecting");
        return 1;
    }
    // Stopped so that the idle timer does not fire during the close and handle the same record
    // again.
    stop(c.idleTimer);
    close_channel(i);
    return 1;
}

uint32_t BtS_API_DisconnectRemoteToLocal(uint16_t user)
{
    const uint16_t i = BtS_Find_Link(user, BTS_REMOTE_TO_LOCAL);
    if (i == BTS_NO_CONN) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "BtS_API_DisconnectRemoteToLocal: idx not found");
        return 0;
    }
    if (BtSConn[i].State == BT_SDP_STATE_DISCONNECTING) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN,
                     "BtS_API_DisconnectRemoteToLocal: already disconnecting");
        return 1;
    }
    close_channel(i);
    return 1;
}

// Gives up a scheduled reconnect. Nothing happens unless the delay timer is running; if it is, the
// stored and queued requests end with MSDEVT_SOPEN_ERROR.
void BtS_ClearSDPRetryTimer(uint16_t user)
{
    if (!AZURN_CHECK(user != BTS_NO_CONN, "userhdl != BLM_USER_INVALID_HANDLE"))
        return;
    const uint16_t i = BtS_Find_Link(user, BTS_LOCAL_TO_REMOTE);
    if (i == BTS_NO_CONN || BtSConn[i].delayedTimer == -1)
        return;
    AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Clearing SDP retry timer");
    BtS_FailConn(i, MSDEVT_SOPEN_ERROR);
}
}
