// The link and channel tables, their initialisation and look-ups.
#include "bt_l2cap.h"

#include "azurn_assert.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "bt_hci_init.h"
#include "bt_hci_link_events.h"
#include "bt_hci_users.h"
#include "bt_hci_user_link_policy.h"
#include "bt_l2cap_le_host.h"
#include "bt_l2cap_modes.h"
#include "bt_l2cap_psm_connect.h"
#include "bt_l2cap_rx.h"
#include "bt_l2cap_sender.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_sig.h"
#include "btk_buf.h"
#include "btk_bytes.h"
#include "ozl/sup_timer.h"
#include "bt_l2cap_amp.h"
#include "bt_l2cap_ertr.h"
#include "bt_l2cap_log.h"
#include "uart_bt_hcidump_channels.h"

#include <cstring>

extern "C" {

// An entry is free when its LPConn is null. BTL_CONN_PLACEHOLDER keeps an entry occupied without
// an HCI record behind it, so LPConn must not be followed before that value is ruled out.
BTL_CONN BtLConn[BTL_MAX_CONN];
// A slot is free when its state is BTL_ST_IDLE. The index of a slot is part of a dynamic channel's
// local CID, so a channel cannot move to another slot while it is in use.
BTL_COCH BtLCOCh[BTL_MAX_CO_CH];
// One bit for each signalling identifier, highest bit first: identifier 17 is word 1, bit 0x4000.
uint16_t BtLUsedSigIds[16];
uint32_t BtLExtFeatures;

// The connect callbacks are the upper layers' (bt_l2cap_psm_connect.h).
BtL_PSMSettings BtL_PSMsettings[BTL_PSM_ROWS] = {
    {BTL_PSM_SDP, BTL_IF_MEMORY, 0, nullptr, 0xBA5EBA11u, 0},
    {BTL_PSM_RFCOMM, BTL_IF_BUFFERS, 4, nullptr, 0x0000FFFFu, 0},
    {0x5401, BTL_IF_MEMORY, 3, nullptr, 0xD1AB011Cu, 0},
    {BTL_PSM_ATT, BTL_IF_BUFFERS, 3, nullptr, 0xDA7ABA5Eu, 0},
};

} // extern "C"

// The board's link record keeps the 32-bit layout: the rest of a frame is one word there.
static_assert(sizeof(void *) != 4 || sizeof(BTL_CONN::TxRemainder) == 4,
              "TxRemainder is a 32-bit word on the board");

namespace
{

constexpr uint32_t kExtFeatures = 0x38; // ERTM, streaming, FCS option
// The MTU that L2CAP assumes as long as no MTU option has been exchanged.
constexpr uint16_t kDefaultMtu = 672;
constexpr uint16_t kDefaultMps = 1013;

// Set by BtL_Init and not cleared again. Until then the link look-ups return null without touching
// the mutexes, which do not exist yet.
bool initialised;
// Mutexes and event flags are created on the first BtL_Init only. A later start must not create
// them again, because a sender thread may still be using them.
bool records_made;

// What HCI tells this layer about its links.
const BTH_LINK_EVENTS kLinkEvents = {
    .updateConn = BtL_Update_Conn,
    .connectInd = BtL_LP_ConnectInd,
    .connectCfm = BtL_LP_ConnectCfm,
    .disconnectInd = BtL_LP_DisconnectInd,
    .receive = BtL_LP_Rx_Data,
    .securityCfm = BtL_LP_SecurityCfm,
    .maxSecurityLevel = BtL_GetMaxRequiredSecurityLevel,
    .minSecurityLevel = BtL_GetMinRequiredSecurityLevel,
    .senderEvent = BtL_Sender_SetSenderEvent,
};

// What the capture's filter asks of the channels.
const UART_BT_HCIDUMP_CHANNELS kCaptureChannels = {
    .findChannel = BtL_Find_CO_Ch_lcid,
    .channelPsm = BtL_CO_Ch_Psm,
};
// A failed channel look-up returns BTL_INVALID_CH straight to the capture code, so both constants
// must have the same value.
static_assert(BTL_INVALID_CH == UART_BT_HCIDUMP_NO_CHANNEL);

// True only if LPConn points to a real HCI record and may be followed.
bool live(const BTL_CONN &c)
{
    return c.LPConn != nullptr && c.LPConn != BTL_CONN_PLACEHOLDER;
}

// The search does not stop at a match, so the last row would win if a PSM were listed twice.
// Returns null for a PSM without a row.
BtL_PSMSettings *row_of(uint16_t psm)
{
    BtL_PSMSettings *found = nullptr;
    for (BtL_PSMSettings &row : BtL_PSMsettings)
        if (row.psm == psm)
            found = &row;
    return found;
}

// Needs ch.psm to be set. Three PSMs use the same well-known CID on both sides.
void fixed_cids(BTL_COCH &ch, uint8_t index)
{
    switch (ch.psm) {
    case BTL_PSM_AMP_MANAGER:
        ch.localCid = ch.remoteCid = BTL_CID_AMP_MANAGER;
        break;
    case BTL_PSM_CONNECTIONLESS:
        ch.localCid = ch.remoteCid = BTL_CID_CONNECTIONLESS;
        break;
    case BTL_PSM_AMP_TEST:
        ch.localCid = ch.remoteCid = BTL_CID_AMP_TEST;
        break;
    default:
        // The local CID carries the slot number: slot 3 gets BTL_CID_DYNAMIC + 3, and
        // BtL_CID2Idx_connhnd subtracts the base again to find the slot. The remote CID stays 0
        // here because the peer chooses it.
        ch.localCid = static_cast<uint16_t>(BTL_CID_DYNAMIC + index);
        ch.remoteCid = 0;
        break;
    }
}

// For LE the user is found through the ACL link record of that address, for other controller types
// directly from the address.
uint16_t user_of(const uint8_t *address, uint8_t ctrlType)
{
    if (ctrlType == BTH_CTRLR_TYPE_LE)
        return BtL_LeHost()->userOfConnIdx(
            BtH_Find_Link_IdxEx(address, BTH_LINK_ACL, BTH_CTRLR_TYPE_LE));
    return BtH_Users()->userFromAddress(address);
}

// Reads ch.ctrlType, which must be set before. The remote side starts in basic mode on BR/EDR, in
// credit based mode on LE and in ERTM on anything else, while the local side starts in basic mode
// on all of them.
void default_options(BTL_COCH &ch)
{
    const BtL_ExtFlow flow = {1, 1, 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    ch.remCfg = {kDefaultMtu, 0xFFFF, 0x0100, 1, 0};
    ch.locCfg = {kDefaultMtu, 0xFFFF, 0x0100, 1, 0};
    const uint8_t remoteMode = ch.ctrlType == BTH_CTRLR_TYPE_BREDR ? BTL_MODE_BASIC
                               : ch.ctrlType == BTH_CTRLR_TYPE_LE  ? BTL_MODE_LECBFC
                                                                   : BTL_MODE_ERTM;
    // An LE channel takes the LE packet length, but falls back to the general maximum when that
    // length is 0.
    const uint16_t mps = ch.ctrlType == BTH_CTRLR_TYPE_LE && BtHHost.BtHHC.lePktLength != 0
                             ? BtHHost.BtHHC.lePktLength
                             : BtH_GetBtLLPMaxPktSize();
    ch.remRfc = {20, 0, 2000, 12000, mps, remoteMode};
    ch.locRfc = {20, 0, 2000, 12000, kDefaultMps, BTL_MODE_BASIC};
    ch.RemExtFlow = flow;
    ch.LocExtFlow = flow;
}

// The caller holds ch.mutex and has seen the slot idle. Every field that could carry over from the
// slot's last channel and matter to the new one is to be reset here, so a new field of the record
// usually needs a line here too.
void init_channel(BTL_COCH &ch, uint8_t index, const uint8_t *address, uint16_t psm,
                  uint8_t ctrlType, const BtL_PSMSettings *settings)
{
    // Leaving the idle state is what claims the slot. The mutex held by the caller keeps the other
    // allocators out while the rest is filled in.
    BtL_Set_CO_Ch_State(&ch, BTL_ST_CLOSED);
    ch.psm = psm;
    ch.ctrlType = ctrlType;
    // Depends on the PSM stored just above, as default_options further down depends on the
    // controller type.
    fixed_cids(ch, index);
    memcpy(ch.bdAddr, address, 6);
    ch.UserHandle = user_of(address, ctrlType);
    AZURN_CHECK(ch.UserHandle != BTH_NO_USER, "BLM_USER_INVALID_HANDLE != UserHandle");
    ch.Conn = nullptr;
    ch.ampConn = nullptr;
    ch.role = 0;
    ch.LinkTO = 4000;
    ch.reserved100 = 100;
    // Settings given by the caller take precedence over the table. The pointer is null if there
    // are none and the PSM has no row either.
    ch.psmSettings = settings != nullptr ? settings : row_of(psm);
    default_options(ch);
    ch.pendingRequest = 0xFFFF;
    ch.timerKind = 0;
    ch.optsReceived = 0;
    ch.readDest = nullptr;
    ch.modeRequired = 0;
    ch.modeForced = 0;
    ch.connAttempts = 0;
    ch.autoFlush = 0;
    ch.TxPolicy = 0;
    ch.securityCb = nullptr;
    ch.ERTR = nullptr;
    ch.leCredit = nullptr;
    // Clears all 32 event bits, so that an event meant for the slot's last channel cannot reach
    // the new one.
    sup_flag_clear(&ch.event, 0xFFFFFFFFu);
}

// Runs after bind, because c.type selects which member of the union is set up.
void init_link_part(BTL_CONN &c)
{
    c.rxCid = 0;
    c.rxExpected = 0;
    c.rxReceived = 0;
    c.TxRemainder = nullptr;
    BtL_SetTxBlocked(&c, 0);
    c.priority = 0;
    switch (c.type) {
    case BTH_CTRLR_TYPE_BREDR:
        c.u.bredr = {0, 0xFFFF, 0xFFFF, 0, 0, 0xFFFF, 0, 0, 0, 0};
        break;
    case BTH_CTRLR_TYPE_LE:
        // The union may still hold values of a BR/EDR link. release() frees whatever these
        // pointers hold, so they must start as null.
        c.u.le = {{nullptr, nullptr, nullptr}};
        break;
    case BTH_CTRLR_TYPE_80211:
        break;
    default:
        AZURN_CHECK(false, "FALSE");
        break;
    }
}

// The caller holds c.mutex. Address and handle are copied into the entry, so that look-ups can
// compare them without following the HCI record.
void bind(BTL_CONN &c, BtHConnRec *link)
{
    c.LPConn = link;
    // There is no record to read here: the type is taken as BR/EDR, there is no transmit mutex,
    // and the address and handle are not touched.
    if (link == BTL_CONN_PLACEHOLDER) {
        c.type = BTH_CTRLR_TYPE_BREDR;
        c.TxMutex = nullptr;
        return;
    }
    memcpy(c.bdAddr, link->bdAddr, 6);
    c.type = link->type;
    c.TxMutex = BtH_GetHCIMutex(link);
    c.ConnHnd = link->ConnHnd;
}

// Frees the link's reassembly buffers and drops it from the table.
void release(BTL_CONN &c, const char *function)
{
    // The copied handle must still match that of the HCI record. The caller's name is passed in so
    // that the message points to the function that removed the link.
    if (c.LPConn != nullptr && c.LPConn != BTL_CONN_PLACEHOLDER)
        azurn_soft_assert(c.ConnHnd == c.LPConn->ConnHnd, function, __LINE__,
                          "conn->ConnHnd == LPConn->ConnHnd");
    // Only an LE entry has these buffers. For another type the same bytes of the union hold other
    // data and must not be freed as pointers.
    if (c.type == BTH_CTRLR_TYPE_LE)
        for (BLM_BUF *&b : c.u.le.rxBuf) {
            BtK_Buf_FreeEx(b);
            b = nullptr;
        }
    // A null LPConn makes the entry free for BtL_Alloc_Conn, so this comes after the buffers are
    // gone. The caller still holds c.mutex.
    c.LPConn = nullptr;
    c.TxMutex = nullptr;
}

// Returns the lowest index that matches. The match runs under that channel's mutex, but the lock
// is released on return, so the channel may have changed by the time the caller uses the index.
// The match itself must not lock the channel again.
template <typename Match> uint8_t find_channel(Match match)
{
    for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i) {
        AzurnLocked lock(BtLCOCh[i].mutex);
        if (match(BtLCOCh[i]))
            return i;
    }
    return BTL_INVALID_CH;
}

// Compares the entry's copy of the handle, and is false for a channel without a link.
bool on_handle(const BTL_COCH &ch, uint16_t handle)
{
    const BTL_CONN *c = BtL_ChannelLink(&ch);
    return c != nullptr && c->ConnHnd == handle;
}

} // namespace

extern "C" {

// May run again for a restart: tables and identifiers are reset, while the mutexes and flags of
// the first run are kept.
void BtL_Init(void)
{
    for (BTL_COCH &ch : BtLCOCh) {
        if (!records_made) {
            sup_flag_init(&ch.event);
            sup_mutex_init(&ch.mutex, 1);
        }
        // A sender thread of an earlier start reads the link under the channel's mutex.
        AzurnLocked lock(ch.mutex);
        BtL_Set_CO_Ch_State(&ch, BTL_ST_IDLE);
        ch.Conn = nullptr;
        ch.role = 0;
        memset(ch.bdAddr, 0, 6);
    }
    for (BTL_CONN &c : BtLConn) {
        if (!records_made)
            sup_mutex_init(&c.mutex, 1);
        AzurnLocked lock(c.mutex);
        c.LPConn = nullptr;
    }
    // Only after both loops, since each of them tests it to decide whether its mutexes must be
    // created.
    records_made = true;
    memset(BtLUsedSigIds, 0, sizeof BtLUsedSigIds);
    BtLExtFeatures = kExtFeatures;
    BtL_ERTR_Init();
    BtL_LECBFC_Init();
    BTL_Sender_Init();
    ManglerInit();
    // Set before the callbacks are registered, because HCI may report a link as soon as it knows
    // them and BtL_Update_Conn turns links away until this is true.
    initialised = true;
    BtH_RegisterLinkEvents(&kLinkEvents);
    UART_Bt_Hcidump_RegisterChannels(&kCaptureChannels);
}

// Only fills in rows that exist: an unknown PSM returns 0 and adds nothing.
uint32_t BtL_RegisterPSMConnect(uint16_t psm, BtL_ConnectCB connect)
{
    BtL_PSMSettings *row = row_of(psm);
    if (row == nullptr)
        return 0;
    row->connectCb = connect;
    return 1;
}

// Null means either that the PSM has no row or that no callback has been registered for it.
BtL_ConnectCB BtL_PSMConnect(uint16_t psm)
{
    const BtL_PSMSettings *row = row_of(psm);
    return row != nullptr ? row->connectCb : nullptr;
}

uint32_t BtL_IsInitialised(void)
{
    return initialised ? 1 : 0;
}

// Address and type must both match, since one device can have a BR/EDR and an LE entry. A
// placeholder entry can match as well. The entry's mutex is released before the return, so a
// caller that changes the entry must lock it again.
BTL_CONN *BtL_FindConn(const uint8_t *address, uint32_t type)
{
    if (!initialised)
        return nullptr;
    for (BTL_CONN &c : BtLConn) {
        AzurnLocked lock(c.mutex);
        if (c.LPConn != nullptr && BtK_CompareBDAdd(c.bdAddr, address) && c.type == type)
            return &c;
    }
    return nullptr;
}

BTL_CONN *BtL_FindConnByHandle(uint16_t handle)
{
    if (!initialised)
        return nullptr;
    for (BTL_CONN &c : BtLConn) {
        AzurnLocked lock(c.mutex);
        // The handle is read from the HCI record here, not from the copy, so placeholders have to
        // be ruled out first.
        if (live(c) && c.LPConn->ConnHnd == handle)
            return &c;
    }
    return nullptr;
}

// Testing and claiming an entry happen under one hold of its mutex, so two callers cannot get the
// same one. Returns null before initialisation or when the table is full.
BTL_CONN *BtL_Alloc_Conn(BtHConnRec *link)
{
    if (!initialised)
        return nullptr;
    for (BTL_CONN &c : BtLConn) {
        {
            AzurnLocked lock(c.mutex);
            if (c.LPConn != nullptr)
                continue;
            bind(c, link);
            init_link_part(c);
        }
        // The shares depend on which links exist, so they are computed again after each change of
        // the table, here and below once the entry's mutex has been released.
        BtL_ComputeAclShares();
        return &c;
    }
    AZURN_CHECK(false, "FALSE");
    return nullptr;
}

// Returns 1 if the link has an entry afterwards and 0 if not.
uint32_t BtL_Update_Conn(void *link)
{
    // HCI links may come up before L2CAP starts: they carry no L2CAP then.
    if (!initialised)
        return 0;
    BtHConnRec *l = static_cast<BtHConnRec *>(link);
    // Found by address and type, not by handle: a device that comes back with a new handle keeps
    // its entry.
    BTL_CONN *c = BtL_FindConn(l->bdAddr, l->type);
    if (c == nullptr)
        return BtL_Alloc_Conn(l) != nullptr ? 1 : 0;
    {
        // Only the handle, record and transmit mutex are replaced. A partly received frame and the
        // priority stay, unlike in a newly allocated entry.
        AzurnLocked lock(c->mutex);
        c->ConnHnd = l->ConnHnd;
        c->LPConn = l;
        c->TxMutex = BtH_GetHCIMutex(l);
    }
    BtL_ComputeAclShares();
    return 1;
}

// BR/EDR and LE links have one entry, with timers or queues to clean up. For other types every
// matching entry is simply released.
void BtL_Remove_Conn(const uint8_t *address, uint32_t type)
{
    if (!initialised)
        return;
    if (!AZURN_CHECK(type != BTH_CTRLR_TYPE_NONE, "type != 0xFF"))
        return;
    if (type == BTH_CTRLR_TYPE_LE || type == BTH_CTRLR_TYPE_BREDR) {
        BTL_CONN *c = BtL_FindConn(address, type);
        if (c != nullptr) {
            // Taken from the position in the table, because the clean-up calls below still need it
            // after the entry has been released.
            const uint8_t index = static_cast<uint8_t>(c - BtLConn);
            // Done while the entry still has its HCI record and transmit mutex, which release()
            // clears.
            BtL_Sender_CleanBulk(c);
            {
                AzurnLocked lock(c->mutex);
                if (type == BTH_CTRLR_TYPE_BREDR)
                    BtL_ClearTimer_LP(index);
                release(*c, __func__);
            }
            if (type == BTH_CTRLR_TYPE_LE) {
                BtL_Sender_CleanLeSMSignaling(index);
                BtL_Sender_CleanLeATT(index);
            } else {
                BtL_Sender_CleanSignaling(index);
            }
        }
    } else {
        for (BTL_CONN &c : BtLConn) {
            AzurnLocked lock(c.mutex);
            if (c.LPConn != nullptr && c.type == type && BtK_CompareBDAdd(c.bdAddr, address))
                release(c, __func__);
        }
    }
    BtL_ComputeAclShares();
}

// Only BR/EDR links are looked up here. For an address without such a link a warning is logged and
// nothing changes.
void BtL_SetLinkPriority(const uint8_t *address, uint32_t priority)
{
    BTL_CONN *c = BtL_FindConn(address, BTH_CTRLR_TYPE_BREDR);
    if (c == nullptr) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "No BTL_CONN");
        return;
    }
    {
        AzurnLocked lock(c->mutex);
        c->priority = priority;
    }
    // The new priority is stored first, so that this calculation already sees it.
    BtL_ComputeAclShares();
}

// Takes the first idle slot and returns its index, or BTL_INVALID_CH when there is none. The new
// channel is in the closed state with default options and has no link yet: Conn and ampConn are
// still null.
uint8_t BtL_Alloc_CO_Ch(const uint8_t *address, uint16_t psm, uint8_t ctrlType,
                        const BtL_PSMSettings *settings)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s - type 0x%x", __func__, ctrlType);
    for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i) {
        BTL_COCH &ch = BtLCOCh[i];
        sup_mutex_lock(&ch.mutex);
        if (ch.state != BTL_ST_IDLE) {
            sup_mutex_unlock(&ch.mutex);
            continue;
        }
        init_channel(ch, i, address, psm, ctrlType, settings);
        BtL_AmpSwitch_InitSlot(i);
        // Copied while the slot is locked. Once the mutex is released another thread may change
        // the record, and the timer call below is made without holding it.
        const uint16_t user = ch.UserHandle;
        sup_mutex_unlock(&ch.mutex);
        BtH_UserLinkPolicy()->clearReleaseTimer(user);
        return i;
    }
    OZL_LOG(BT_L2CAP, SUP_LOG_CRIT, "Out of channels (max %d)", static_cast<int>(BTL_MAX_CO_CH));
    // Flushes the log before the check is raised, so that the message above is written out by
    // then.
    sup_log_flush_m(nullptr);
    AZURN_CHECK(false, "FALSE");
    BtL_ShowStructs();
    return BTL_INVALID_CH;
}

// Null for an index beyond the table, so callers must test the result.
BTL_COCH *BtL_Idx2Ptr(uint8_t channel)
{
    return channel < BTL_MAX_CO_CH ? &BtLCOCh[channel] : nullptr;
}

// A channel has two link pointers: Conn serves BR/EDR and LE, and ampConn serves any other
// controller type.
BTL_CONN *BtL_ChannelLink(const BTL_COCH *ch)
{
    if (ch->ctrlType == BTH_CTRLR_TYPE_BREDR || ch->ctrlType == BTH_CTRLR_TYPE_LE)
        return ch->Conn;
    return ch->ampConn;
}

// Finds the channel for a local CID on one link. A fixed CID is the same on every link, so those
// need a search that also compares the handle.
uint8_t BtL_CID2Idx_connhnd(uint16_t cid, uint16_t handle)
{
    if (cid < BTL_CID_DYNAMIC)
        return find_channel([&](const BTL_COCH &ch) {
            return ch.state != BTL_ST_IDLE && ch.localCid == cid && on_handle(ch, handle);
        });
    // A dynamic CID leads straight to its slot: BTL_CID_DYNAMIC + 3 is slot 3. The slot must also
    // be in use and on this handle, otherwise a frame from one link could reach a channel of
    // another.
    const uint16_t index = static_cast<uint16_t>(cid - BTL_CID_DYNAMIC);
    if (index >= BTL_MAX_CO_CH)
        return BTL_INVALID_CH;
    BTL_COCH &ch = BtLCOCh[index];
    AzurnLocked lock(ch.mutex);
    return ch.state != BTL_ST_IDLE && on_handle(ch, handle) ? static_cast<uint8_t>(index)
                                                            : BTL_INVALID_CH;
}

// Compares PSM and address only. The state is not looked at, so a caller that needs an open
// channel has to check that itself.
uint8_t BtL_Find_CO_Ch(const uint8_t *address, uint16_t psm)
{
    return find_channel(
        [&](const BTL_COCH &ch) { return ch.psm == psm && BtK_CompareBDAdd(ch.bdAddr, address); });
}

// A nonzero local compares the CID on this side, zero the peer's. It is also what the capture
// filter uses to find a channel.
uint8_t BtL_Find_CO_Ch_lcid(uint16_t handle, uint16_t cid, uint32_t local)
{
    return find_channel([&](const BTL_COCH &ch) {
        return on_handle(ch, handle) && (local != 0 ? ch.localCid : ch.remoteCid) == cid;
    });
}

// With several channels on the link, this gives the one with the lowest index.
uint8_t BtL_Find_CO_Ch_connhnd(uint16_t handle)
{
    return find_channel([&](const BTL_COCH &ch) { return on_handle(ch, handle); });
}

uint8_t BtL_Find_CO_Ch_PSM(uint16_t handle, uint16_t psm)
{
    return find_channel([&](const BTL_COCH &ch) { return on_handle(ch, handle) && ch.psm == psm; });
}

// An index out of range gives 0. The PSM is read without the channel's mutex.
uint16_t BtL_CO_Ch_Psm(uint8_t channel)
{
    return channel < BTL_MAX_CO_CH ? BtLCOCh[channel].psm : 0;
}

// Computes the index from the address, so conn must be null or point into BtLConn.
uint16_t BtL_GetCidxFromConn(const BTL_CONN *conn)
{
    return conn != nullptr ? static_cast<uint16_t>(conn - BtLConn) : BTL_NO_CONN;
}

// Searches for the entry bound to that HCI record. A placeholder cannot match, as it is not the
// address of a record.
uint16_t BtL_GetCidxFromConnIdx(uint16_t connIdx)
{
    if (connIdx >= BTH_MAX_CONN)
        return BTL_NO_CONN;
    for (uint16_t i = 0; i < BTL_MAX_CONN; ++i)
        if (BtLConn[i].LPConn == &BtHConn[connIdx])
            return i;
    return BTL_NO_CONN;
}

// BTH_INVALID_IDX covers a bad index, a channel without a link, and a link that is free or only a
// placeholder.
uint16_t BtL_Get_ConnIdx(uint8_t channel)
{
    const BTL_COCH *ch = BtL_Idx2Ptr(channel);
    const BTL_CONN *c = ch != nullptr ? BtL_ChannelLink(ch) : nullptr;
    return c != nullptr && live(*c) ? BtH_GetConnIdxFromConn(c->LPConn) : BTH_INVALID_IDX;
}

// These are the three PSMs to which fixed_cids gives a well-known CID, so the two lists must be
// kept in step.
uint32_t BtL_IsFixedChannel(uint8_t channel)
{
    const BTL_COCH *ch = BtL_Idx2Ptr(channel);
    if (ch == nullptr)
        return 0;
    return ch->psm == BTL_PSM_AMP_MANAGER || ch->psm == BTL_PSM_CONNECTIONLESS ||
                   ch->psm == BTL_PSM_AMP_TEST
               ? 1
               : 0;
}

// Needs Conn to be set, so a channel that has only ampConn does not count as open.
uint32_t BtL_IsCOChInOpenState(uint8_t channel)
{
    const BTL_COCH *ch = BtL_Idx2Ptr(channel);
    if (ch == nullptr || ch->Conn == nullptr)
        return 0;
    // Acquire pairs with the release in BtL_Set_CO_Ch_State: whoever sees the new state also sees
    // the fields written before it.
    const uint32_t state = __atomic_load_n(&ch->state, __ATOMIC_ACQUIRE);
    return state == 5 || state == 14 || state == 15 ? 1 : 0;
}

void BtL_Set_CO_Ch_State(BTL_COCH *ch, uint32_t state)
{
    // Released: what was set before the state is there for the sender that reads it.
    __atomic_store_n(&ch->state, state, __ATOMIC_RELEASE);
}

// Fixed channels do not count as activity. A channel counts as soon as it has a link in Conn,
// whatever its state.
uint32_t BtL_AreChannelsActiveForUser(uint16_t user)
{
    if (user == BTH_NO_USER) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN,
                     "BtL_AreChannelsActiveForUser called with BLM_USER_INVALID_HANDLE");
        return 0;
    }
    for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i)
        if (BtLCOCh[i].Conn != nullptr && BtLCOCh[i].UserHandle == user &&
            BtL_IsFixedChannel(i) == 0)
            return 1;
    return 0;
}

// Sends the local request once: NONE becomes LOC_SENT and REM_OK becomes LOC_SENT_REM_OK. In any
// other state nothing is sent, so calling it again does no harm.
void BtL_SendConfigRequestIfNeeded(uint8_t channel)
{
    if (!AZURN_CHECK(channel < BTL_MAX_CO_CH, "idx < 8"))
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    // While a continuation is pending nothing is sent and CfgSt stays as it is, so a later call
    // can still send the request.
    if (ch.continuation != 0)
        return;
    if (ch.CfgSt == BTL_CFG_NONE || ch.CfgSt == BTL_CFG_REM_OK) {
        BtL_Send_ConfigRequest(channel);
        ch.CfgSt = ch.CfgSt == BTL_CFG_NONE ? BTL_CFG_LOC_SENT : BTL_CFG_LOC_SENT_REM_OK;
    }
}

// Hands out the lowest identifier not yet marked. It starts at 1 because 0 is not a valid L2CAP
// identifier. The first call after BtL_Init marks bit 0x4000 of word 0 and returns 1.
uint8_t BtL_GetSigId(void)
{
    for (uint16_t id = 1; id < 256; ++id) {
        uint16_t &word = BtLUsedSigIds[id / 16];
        const uint16_t bit = static_cast<uint16_t>(0x8000u >> (id % 16));
        if ((word & bit) == 0) {
            word = static_cast<uint16_t>(word | bit);
            return static_cast<uint8_t>(id);
        }
    }
    // All 255 identifiers are marked: the whole map is cleared and numbering starts over at 1,
    // even if an old request still uses that number.
    memset(BtLUsedSigIds, 0, sizeof BtLUsedSigIds);
    BtLUsedSigIds[0] = 0x8000u >> 1;
    return 1;
}

} // extern "C"
