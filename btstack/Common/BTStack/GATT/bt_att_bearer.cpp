// The ATT bearers: life cycle, opening and closing, the MTU and its exchange, the transaction
// timer and the send path into L2CAP.
#include "bt_att_bearer.h"

#include "BLE_User.h"
#include "azurn_init.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "bt_att_gatt_client.h"
#include "bt_att_gatt_server.h"
#include "bt_hci_conn.h"
#include "bt_hci_bytes.h"
#include "bt_hci_users.h"
#include "bt_l2cap_psm_connect.h"
#include "bt_l2cap.h"
#include "bt_l2cap_fixed_channels.h"
#include "bt_l2cap_sender.h"
#include "bt_l2cap_service.h"
#include "btk_buf.h"
#include "ozl/supervis.h"
#include "ozl/sup_timer.h"

extern "C" {
// Keeps one record per ATT bearer, indexed by connIdx, and moves PDUs between the GATT layers and
// L2CAP. LE links arrive through a fixed channel and BR/EDR links through a PSM channel; both end
// in the same connection, data and disconnection callbacks. Opening fills the record under its
// lock, then tells the GATT client, the GATT server and the GATT thread; closing resets it and
// tells them again. Sending copies the route out under the lock and queues the frame without it.
// Bt_ATT_init must run first, since it creates the locks the other calls take.
BtAttBearerRec BtAttBearer[BT_ATT_MAX_BEARERS];
}

namespace
{

// The LE link's user took it: the link's bearer opens.
void le_link_connected(uint16_t connIdx)
{
    BLE_USER_LINK link;
    // A nonzero result means the link has a user. BT_ATT_LE_CHANNEL stands in for an L2CAP channel
    // number and is what later marks the bearer as LE.
    if (BLE_User_GetLink(connIdx, &link) != 0)
        Bt_ATT_ConnectionCb(link.userHandle, link.connHandle, connIdx, BT_ATT_LE_CHANNEL);
}

// LE data and disconnections go straight to the common callbacks. BR/EDR reaches the same two
// through the Bt_ATT_L2CAP wrappers, which first drop the global stack lock.
const BTL_FIXED_CHANNEL att_channel = {BTL_CID_ATT, Bt_ATT_DataCb, le_link_connected,
                                       Bt_ATT_DisconnectionCb};

} // namespace

const BtAttClientHandlers *bt_att_client_handlers()
{
    return &Bt_ATT_GattClient()->responses;
}

namespace
{

constexpr uint16_t kPsm = 0x001F;
// Room reserved in front of the PDU at allocation, so that the 4-byte L2CAP header of an LE frame
// can be prepended without moving the data.
constexpr uint32_t kHeaderRoom = 10;
constexpr uint32_t kL2capHeader = 4;

bool initialised;
sup_mutex defaultMtuLock;
uint16_t defaultMtu = BT_ATT_MTU_MIN;
// One slot per connection-oriented channel. Its address goes to L2CAP when the channel opens, and
// the data callback takes the received buffer from it.
BLM_BUF *readSlots[BTL_MAX_CO_CH];

// Calls out of the layer are made without the global stack lock, which the BR/EDR channel's
// callbacks hold.
template <typename Call> void without_k7(Call call)
{
    // The caller must hold the global stack lock on entry and holds it again on return. State it
    // guards may have changed during the call.
    sup_k7mutex_unlock();
    call();
    sup_k7mutex_lock();
}

void idle(BtAttBearerRec &b)
{
    // BT_ATT_NO_USER in userHandle is what marks a bearer as closed; bt_att_send and the
    // disconnection callback both test it.
    b.userHandle = BT_ATT_NO_USER;
    b.connHandle = 0xFFFF;
    b.connIdx = 0xFFFF;
    b.linkIndex = BTL_NO_CONN;
    b.type = 0xFF;
    b.mtu = BT_ATT_MTU_MIN;
    b.mtuNegotiated = 0;
    b.handlers = nullptr;
    b.timer = BT_ATT_NO_TIMER;
    b.pendingOpcode = 0;
}

void start_timer(BtAttBearerRec &b, uint16_t connIdx)
{
    // connIdx travels as the timer's argument and comes back as the second parameter of
    // Bt_ATT_TransactionTimerCb. When no timer can be set, the request still goes out, only
    // without a timeout.
    if (sup_set_timer(Bt_ATT_TransactionTimerCb, BT_ATT_TRANSACTION_MS, connIdx, &b.timer,
                      SUP_TIMER_PLAIN_THREAD) != 0) {
        OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __FILE__);
        b.timer = BT_ATT_NO_TIMER;
    }
}

// The frame to L2CAP: 0 queued, 3 queue full, 10 refused; the buffer is freed unless queued.
BT_ATT_STATUS write_buf(uint8_t linkIndex, uint8_t channelIndex, uint32_t type, BLM_BUF *buf)
{
    uint32_t result;
    bool full;
    if (type == BTH_CTRLR_TYPE_LE) {
        uint8_t header[kL2capHeader];
        // The length is read before the header is prepended, because it counts the PDU alone: a
        // 7-byte PDU gets length 7 and leaves as 11 bytes. The BR/EDR branch adds no header here.
        BtH_Put16(header, static_cast<uint16_t>(BLM_Buf_DataLen(buf)));
        BtH_Put16(header + 2, BTL_CID_ATT);
        BLM_Buf_PrependFromMem(buf, header, kL2capHeader);
        result = BtL_Sender_AddLeATT(linkIndex, buf);
        if (result == BTL_SENDER_QUEUED)
            return BT_ATT_OK;
        full = result == BTL_SENDER_NOT_QUEUED;
    } else {
        result = BtL_SP_WriteBuf(channelIndex, buf);
        if (result == 0)
            return BT_ATT_OK;
        full = result == 1;
    }
    if (full)
        OZL_LOG(BT_ATT, SUP_LOG_ERR,
                "%s : can't send packet (no space left in Tx queue) cidx %d; lidx %d; %s",
                "btAttWriteBuf", linkIndex, channelIndex,
                type == BTH_CTRLR_TYPE_LE ? "LE" : "BR/EDR");
    // Reached only when the frame was not queued. A queued buffer belongs to L2CAP and must not be
    // touched after the early returns above.
    BtK_Buf_FreeEx(buf);
    return full ? BT_ATT_QUEUE_FULL : BT_ATT_L2CAP_REFUSED;
}

void post(uint32_t message, uint16_t user)
{
    sup_post_message(GATT, message, user);
}

} // namespace

bool bt_att_initialised()
{
    return initialised;
}

// May be called with no timer running, so opening, closing and failed sends use it
// unconditionally. It also forgets the outstanding request, so a caller that sets pendingOpcode
// must do so afterwards.
void bt_att_stop_timer(BtAttBearerRec &b)
{
    if (b.timer != BT_ATT_NO_TIMER)
        sup_clear_timer(b.timer);
    b.timer = BT_ATT_NO_TIMER;
    b.pendingOpcode = 0;
}

BT_ATT_STATUS bt_att_send(uint16_t connIdx, const uint8_t *header, uint16_t headerLength,
                          const uint8_t *data, uint16_t dataLength,
                          const BtAttClientHandlers *handlers, uint8_t request)
{
    if (connIdx >= BT_ATT_MAX_BEARERS)
        return BT_ATT_BAD_PARAMETERS;
    BtAttBearerRec &b = BtAttBearer[connIdx];
    {
        // A closed bearer's link or channel may carry another peer by now.
        AzurnLocked lock(b.lock);
        if (b.userHandle == BT_ATT_NO_USER) {
            OZL_LOG(BT_ATT, SUP_LOG_WARN, "%s : user is disconnected (connIdx %d)",
                    "btAttSendPacket", connIdx);
            return BT_ATT_BAD_PARAMETERS;
        }
    }
    BLM_BUF *buf = BtK_Buf_AllocEx(uint32_t{headerLength} + dataLength, kHeaderRoom);
    if (buf == nullptr) {
        OZL_LOG(BT_ATT, SUP_LOG_ERR, "%s : Packet allocation failed", "btAttSendPacket");
        return BT_ATT_NO_MEMORY;
    }
    uint32_t type;
    uint8_t linkIndex, channelIndex;
    {
        AzurnLocked lock(b.lock);
        // The route is copied while locked so that the buffer can be filled and queued without
        // holding the bearer's lock.
        type = b.type;
        linkIndex = b.linkIndex;
        channelIndex = b.channelIndex;
        b.handlers = request != 0 ? handlers : nullptr;
        if (request != 0) {
            // The order matters: stopping the old timer clears pendingOpcode, so the new opcode is
            // stored last. All of this precedes the queueing, so that even a very quick response
            // finds its request recorded.
            bt_att_stop_timer(b);
            start_timer(b, connIdx);
            b.pendingOpcode = request;
        }
    }
    BLM_Buf_ConcatFromMemEx(buf, header, headerLength, 0);
    if (dataLength != 0)
        BLM_Buf_ConcatFromMemEx(buf, data, dataLength, 0);
    const BT_ATT_STATUS result = write_buf(linkIndex, channelIndex, type, buf);
    // No response can come for a request that was never queued. Left running, the timer would
    // later report a timeout for it on top of the error returned here.
    if (result != BT_ATT_OK && request != 0) {
        AzurnLocked lock(b.lock);
        bt_att_stop_timer(b);
    }
    return result;
}

extern "C" {

// Returns 1 on a repeated call too, without touching the existing records.
uint32_t Bt_ATT_init(void)
{
    if (initialised) {
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "ATT component already initialized");
        return 1;
    }
    for (BtAttBearerRec &b : BtAttBearer) {
        // The second argument makes the bearer locks recursive, unlike the default MTU's lock
        // below.
        sup_mutex_init(&b.lock, 1);
        idle(b);
    }
    sup_mutex_init(&defaultMtuLock, 0);
    defaultMtu = BT_ATT_MTU_MIN;
    initialised = true;
    // Registration comes last, because from here on L2CAP may call in and needs the locks and idle
    // records in place.
    BtL_RegisterFixedChannel(&att_channel);
    BtL_RegisterPSMConnect(BTL_PSM_ATT, Bt_ATT_L2CAP_ConnectCB);
    return 1;
}

void Bt_ATT_Destroy(void)
{
    if (!initialised) {
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "[XX] : Try to destroy again ATT!");
        return;
    }
    for (BtAttBearerRec &b : BtAttBearer)
        sup_mutex_destroy(&b.lock);
    sup_mutex_destroy(&defaultMtuLock);
    initialised = false;
}

// Opens a bearer for either transport. The record is complete before the client, the server and
// the GATT thread hear of it, so they can query or send on the bearer from their callbacks.
void Bt_ATT_ConnectionCb(uint16_t userHandle, uint16_t connHandle, uint16_t connIdx,
                         uint8_t channelIndex)
{
    if (userHandle == BT_ATT_NO_USER || connHandle == 0xFFFF || connIdx >= BT_ATT_MAX_BEARERS) {
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "%s : wrong parameters", __func__);
        return;
    }
    const bool le = channelIndex == BT_ATT_LE_CHANNEL;
    const uint32_t type = le ? BTH_CTRLR_TYPE_LE : BTH_CTRLR_TYPE_BREDR;
    uint16_t mtu = BT_ATT_MTU_MIN;
    if (!le) {
        const uint16_t out = BtL_SP_GetOutMTU(channelIndex);
        const uint16_t in = BtL_SP_GetInMTU(channelIndex);
        // A BR/EDR bearer takes the smaller of the channel's two MTUs at once, for example 512 for
        // 672 out and 512 in. An LE bearer starts at the minimum and changes only through an MTU
        // exchange.
        mtu = out < in ? out : in;
    }
    BtAttBearerRec &b = BtAttBearer[connIdx];
    {
        AzurnLocked lock(b.lock);
        bt_att_stop_timer(b);
        b.mtuNegotiated = 0;
        b.userHandle = userHandle;
        b.connHandle = connHandle;
        b.connIdx = connIdx;
        b.channelIndex = channelIndex;
        b.handlers = nullptr;
        b.type = type;
        b.mtu = mtu;
        b.linkIndex = static_cast<uint8_t>(BtL_GetCidxFromConnIdx(connIdx));
    }
    Bt_ATT_GattClient()->connect(connIdx, userHandle, type, mtu);
    Bt_ATT_GattServer()->connect(connIdx, userHandle, type, mtu);
    post(MATT_CONNECTION_COMPLETE, userHandle);
}

// Closes the bearer of either transport. The user is saved before the reset, since the final
// message needs it; a second call finds BT_ATT_NO_USER and notifies nobody. The server is told
// before the client, the reverse of opening.
void Bt_ATT_DisconnectionCb(uint16_t connIdx)
{
    if (connIdx >= BT_ATT_MAX_BEARERS) {
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "%s : wrong parameter", __func__);
        return;
    }
    BtAttBearerRec &b = BtAttBearer[connIdx];
    uint16_t user;
    {
        AzurnLocked lock(b.lock);
        user = b.userHandle;
        bt_att_stop_timer(b);
        b.userHandle = BT_ATT_NO_USER;
        b.connHandle = 0xFFFF;
        b.connIdx = BT_ATT_MAX_BEARERS;
        b.mtu = BT_ATT_MTU_MIN;
        b.mtuNegotiated = 0;
    }
    if (user == BT_ATT_NO_USER) {
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "%s : already disconnected (connIdx %d)", __func__, connIdx);
        return;
    }
    Bt_ATT_GattServer()->disconnect(connIdx);
    Bt_ATT_GattClient()->disconnect(connIdx);
    post(MATT_DISCONNECTION_COMPLETE, user);
}

// Ends a request that got no response in time. The handler is chosen under the lock but called
// after its release, and it receives BT_ATT_TIMEOUT. The bearer itself stays open here.
void Bt_ATT_TransactionTimerCb(uint32_t, uint32_t connIdx)
{
    if (connIdx >= BT_ATT_MAX_BEARERS)
        return;
    BtAttBearerRec &b = BtAttBearer[connIdx];
    void (*expired)(uint16_t, BT_ATT_STATUS);
    {
        AzurnLocked lock(b.lock);
        // A timer stopped while it fired has nothing to report.
        if (b.timer == BT_ATT_NO_TIMER)
            return;
        bt_att_stop_timer(b);
        // A request sent without its own table falls back to the registered client's handlers.
        // With the idle client these are null, hence the check before the call.
        expired = (b.handlers != nullptr ? b.handlers : bt_att_client_handlers())->attLevelError;
    }
    if (expired != nullptr)
        expired(static_cast<uint16_t>(connIdx), BT_ATT_TIMEOUT);
}

// Accepts values from BT_ATT_MTU_MIN to BT_ATT_MTU_MAX inclusive; returns 0 when stored and 1 when
// rejected. It limits later answers to a peer's exchange and leaves the MTU of open bearers alone.
uint32_t Bt_ATT_SetDefaultMTU(uint16_t mtu)
{
    if (mtu < BT_ATT_MTU_MIN || mtu > BT_ATT_MTU_MAX) {
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "%s : Wrong MTU %d", __func__, mtu);
        return 1;
    }
    sup_mutex_lock(&defaultMtuLock);
    defaultMtu = mtu;
    sup_mutex_unlock(&defaultMtuLock);
    return 0;
}

uint16_t Bt_ATT_GetDefaultMTU(void)
{
    sup_mutex_lock(&defaultMtuLock);
    const uint16_t mtu = defaultMtu;
    sup_mutex_unlock(&defaultMtuLock);
    return mtu;
}

uint16_t Bt_ATT_GetMTU(uint16_t connIdx)
{
    if (connIdx >= BT_ATT_MAX_BEARERS) {
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "%s : bad parameters (connIdx = %d)", __func__, connIdx);
        // A bad index yields the minimum, not an error, so callers can size a PDU with the result
        // directly.
        return BT_ATT_MTU_MIN;
    }
    AzurnLocked lock(BtAttBearer[connIdx].lock);
    return BtAttBearer[connIdx].mtu;
}

uint16_t Bt_ATT_GetBREDRMTU(uint16_t userHandle)
{
    // Searches by user, and the first match wins. Closed bearers hold the minimum MTU, so looking
    // up BT_ATT_NO_USER gives the same result as finding nothing.
    for (BtAttBearerRec &b : BtAttBearer) {
        AzurnLocked lock(b.lock);
        if (b.userHandle == userHandle)
            return b.mtu;
    }
    return BT_ATT_MTU_MIN;
}

BT_ATT_STATUS Bt_ATT_SendExchangeMTURequest(uint16_t connIdx, uint16_t mtu,
                                            const BtAttClientHandlers *handlers)
{
    if (connIdx >= BT_ATT_MAX_BEARERS) {
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "XX - Tx EXCHANGE_MTU_REQUEST bad parameters (connIdx = %d)",
                connIdx);
        return BT_ATT_BAD_PARAMETERS;
    }
    BtAttBearerRec &b = BtAttBearer[connIdx];
    {
        AzurnLocked lock(b.lock);
        // BR/EDR bearers got their MTU from the L2CAP channel, so the exchange is refused there.
        if (b.type == BTH_CTRLR_TYPE_BREDR) {
            OZL_LOG(BT_ATT, SUP_LOG_WARN,
                    "%02d - Tx EXCHANGE_MTU_REQUEST : forbidden over this bearer", b.userHandle);
            return BT_ATT_FORBIDDEN_BEARER;
        }
        if (mtu == b.mtu) {
            OZL_LOG(BT_ATT, SUP_LOG_WARN,
                    "%02d - Tx EXCHANGE_MTU_REQUEST : unnecessary MTU negotiation", b.userHandle);
            return BT_ATT_NOT_NECESSARY;
        }
        if (b.mtuNegotiated != 0) {
            OZL_LOG(BT_ATT, SUP_LOG_WARN,
                    "%02d - Tx EXCHANGE_MTU_REQUEST : MTU already negotiated to %d", b.userHandle,
                    b.mtu);
            return BT_ATT_NOT_NECESSARY;
        }
        // Kept for bt_att_exchange_mtu_response, which limits the server's answer to what was
        // asked for.
        b.requestedMtu = mtu;
    }
    uint8_t pdu[3] = {BT_ATT_EXCHANGE_MTU_REQUEST};
    BtH_Put16(pdu + 1, mtu);
    return bt_att_send(connIdx, pdu, sizeof pdu, nullptr, 0, handlers, BT_ATT_EXCHANGE_MTU_REQUEST);
}

} // extern "C"

// Answers a peer's exchange. connIdx is not checked here, so the caller must pass one below
// BT_ATT_MAX_BEARERS.
void bt_att_exchange_mtu_request(uint16_t connIdx, uint16_t clientMtu)
{
    BtAttBearerRec &b = BtAttBearer[connIdx];
    uint16_t user, newMtu;
    uint8_t refusal = 0;
    {
        AzurnLocked lock(b.lock);
        user = b.userHandle;
        if (b.type == BTH_CTRLR_TYPE_BREDR) {
            OZL_LOG(BT_ATT, SUP_LOG_WARN, "%02d - Rx EXCHANGE_MTU_REQUEST on BR/EDR bearer", user);
            refusal = BT_ATT_ERR_REQUEST_NOT_SUPPORTED;
        } else if (b.mtuNegotiated != 0) {
            OZL_LOG(BT_ATT, SUP_LOG_INFO,
                    "%02d - Rx EXCHANGE_MTU_REQUEST (MTU %d) but MTU already negotiated to %d",
                    user, clientMtu, b.mtu);
            refusal = BT_ATT_ERR_UNLIKELY;
        }
        // The default MTU's lock is taken inside the bearer's lock; code that needs both must keep
        // this order.
        const uint16_t ours = Bt_ATT_GetDefaultMTU();
        // The smaller of the two sides, but at least the minimum. With a default of 247, a client
        // MTU of 185 gives 185, 512 gives 247 and 10 gives 23.
        newMtu = clientMtu <= BT_ATT_MTU_MIN ? BT_ATT_MTU_MIN : clientMtu < ours ? clientMtu : ours;
    }
    if (refusal != 0) {
        Bt_ATT_SendErrorResponse(user, connIdx, BT_ATT_EXCHANGE_MTU_REQUEST, 0xFFFF, refusal);
        return;
    }
    // The server answers while the old MTU is still in force. A nonzero result means the exchange
    // does not stand, so the MTU stays as it was.
    if (Bt_ATT_GattServer()->exchangeMTURequest(connIdx, clientMtu, newMtu) != 0)
        return;
    Bt_ATT_GattClient()->newMTUNegotiated(connIdx, newMtu);
    AzurnLocked lock(b.lock);
    b.mtu = newMtu;
    b.mtuNegotiated = 1;
    post(MATT_NEW_MTU_NEGOTIATED, b.userHandle);
}

uint16_t bt_att_exchange_mtu_response(uint16_t connIdx, uint16_t serverMtu, bool ours)
{
    BtAttBearerRec &b = BtAttBearer[connIdx];
    uint16_t newMtu;
    bool adopted = false;
    {
        AzurnLocked lock(b.lock);
        // Only our own outstanding request changes the MTU, which never goes below 23.
        newMtu = b.requestedMtu != 0 && b.requestedMtu < serverMtu ? b.requestedMtu : serverMtu;
        if (newMtu < BT_ATT_MTU_MIN)
            newMtu = BT_ATT_MTU_MIN;
        // After an earlier negotiation, our own request can still lower the MTU but not raise it:
        // at 185, a result of 100 is adopted and 247 is not.
        if (ours && (b.mtuNegotiated == 0 || newMtu < b.mtu)) {
            b.mtuNegotiated = 1;
            b.mtu = newMtu;
            post(MATT_NEW_MTU_NEGOTIATED, b.userHandle);
            adopted = true;
        } else {
            OZL_LOG(BT_ATT, SUP_LOG_INFO,
                    "%02d - Rx EXCHANGE_MTU_RESPONSE (MTU %d) but MTU already negotiated to %d",
                    b.userHandle, serverMtu, b.mtu);
        }
    }
    // The server is told after the bearer's lock is released. The computed MTU is returned even
    // when it was not adopted.
    if (adopted)
        Bt_ATT_GattServer()->newMTUNegotiated(connIdx, newMtu);
    return newMtu;
}

extern "C" {

// The BR/EDR channel on PSM 0x001F.
static BtL_ULsettings Bt_ATT_L2CAPSettings = {
    Bt_ATT_L2CAP_DisconnectCB,
    Bt_ATT_L2CAP_OpeningResultCB,
    Bt_ATT_L2CAP_DataReadyCB,
    nullptr,
    nullptr,
    0xFFFF,
    4000,
    BT_ATT_MTU_MAX,
    BT_ATT_MTU_MAX,
    0,
    0,
    2,
    0,
};

// Gives L2CAP the same static settings that Bt_ATT_L2CAP_BR_EDR_Connect uses, so incoming and
// outgoing channels share their callbacks and MTU limits.
uint32_t Bt_ATT_L2CAP_ConnectCB(uint8_t, void **settings, void **)
{
    if (settings != nullptr)
        *settings = &Bt_ATT_L2CAPSettings;
    return 1;
}

void Bt_ATT_L2CAP_OpeningResultCB(uint8_t channel, uint32_t result, uint32_t)
{
    if (result != 0) {
        OZL_LOG(BT_ATT, SUP_LOG_ERR, "ATT connection failed");
        return;
    }
    const uint16_t connIdx = BtL_Get_ConnIdx(channel);
    if (connIdx >= BT_ATT_MAX_BEARERS)
        return;
    const uint16_t connHandle = BtH_GetConnHandle(connIdx);
    const uint8_t *address = BtH_Get_Add_From_Idx(connIdx);
    // The bearer needs a known user; without an address, a user or a connection handle the channel
    // gets no bearer.
    const uint16_t user =
        address != nullptr ? BtH_Users()->userFromAddress(address) : BT_ATT_NO_USER;
    if (user == BT_ATT_NO_USER || connHandle == 0xFFFF)
        return;
    BtL_Set_Blob(channel, connIdx);
    // The read slot is handed over before the bearer is announced, so that data arriving right
    // after the opening has somewhere to go.
    BtL_SP_ReadBuf(channel, &readSlots[channel]);
    without_k7([&] { Bt_ATT_ConnectionCb(user, connHandle, connIdx, channel); });
}

void Bt_ATT_L2CAP_DataReadyCB(uint8_t channel, uint32_t, uint32_t, uint32_t connIdx)
{
    if (connIdx >= BT_ATT_MAX_BEARERS || channel >= BTL_MAX_CO_CH) {
        OZL_LOG(BT_ATT, SUP_LOG_CRIT, "Bt_ATT_L2CAP_DataReadyCB called with invalid connIdx %d",
                connIdx);
        return;
    }
    without_k7([&] { Bt_ATT_DataCb(static_cast<uint16_t>(connIdx), readSlots[channel]); });
}

void Bt_ATT_L2CAP_DisconnectCB(uint8_t channel, uint32_t, uint32_t connIdx)
{
    if (connIdx >= BT_ATT_MAX_BEARERS || channel >= BTL_MAX_CO_CH) {
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "%s : wrong parameters", __func__);
        return;
    }
    without_k7([&] { Bt_ATT_DisconnectionCb(static_cast<uint16_t>(connIdx)); });
    // Cleared only after the bearer has closed, so no stale buffer pointer remains for the
    // channel's next use.
    readSlots[channel] = nullptr;
}

// Only starts the connection. The bearer opens later, when Bt_ATT_L2CAP_OpeningResultCB reports
// success, so a returned channel is not yet usable for sending. A user without a RAM record gives
// BTL_INVALID_CH.
uint8_t Bt_ATT_L2CAP_BR_EDR_Connect(uint16_t userHandle)
{
    const BTH_USERS *users = BtH_Users();
    const uint8_t channel = users->hasRamUser(userHandle) != 0
                                ? BtL_SP_Connect(users->addressOf(userHandle), kPsm,
                                                 &Bt_ATT_L2CAPSettings, nullptr, nullptr)
                                : BTL_INVALID_CH;
    if (channel == BTL_INVALID_CH)
        OZL_LOG(BT_ATT, SUP_LOG_WARN, "%s connection failed", __func__);
    return channel;
}

// Returns 0 for a user without a RAM record, otherwise 1 once the disconnect was asked for. The
// record is reset later, through the disconnect callback.
uint32_t Bt_ATT_L2CAP_BR_EDR_Disconnect(uint16_t userHandle)
{
    const BTH_USERS *users = BtH_Users();
    if (users->hasRamUser(userHandle) == 0)
        return 0;
    BtL_SP_DisconnectByPSM(users->addressOf(userHandle), kPsm);
    return 1;
}

} // extern "C"
