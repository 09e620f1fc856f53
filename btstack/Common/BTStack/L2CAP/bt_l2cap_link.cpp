// BR/EDR link bring-up: the HCI link events, the information exchange that learns the
// peer's features before the first connection request, the resumption of the channels that
// waited for the link, and the upper layer's ping.
#include "azurn_assert.h"
#include "azurn_k7_scope.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "bt_hci_conn.h"
#include "bt_hci_link_cmds.h"
#include "bt_hci_link_events.h"
#include "bt_hci_user_policy.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_sig.h"
#include "btk_bytes.h"
#include "ozl/supervis.h"
#include "ozl/sup_timer.h"
#include "bt_hci_secured_link.h"

#include <cstring>

namespace
{

// Carries a BR/EDR link from its HCI connection event to the point where the channels waiting for
// it can open. A connect confirmation or indication ends in start_exchange, which sends an echo or
// an information request. If that goes unanswered, the time-out callback steps the exchange from
// echo to information, then to none, and BtL_Treat_LPconnection resumes the channels. A failed or
// lost link runs the other way: channels are taken down first, then the connection record is
// removed. The state is shared in BtLConn and BtLCOCh, and the HCI event entries hold AzurnK7Scope
// while they use it.
uint8_t index_of(const BTL_CONN *c)
{
    return static_cast<uint8_t>(BtL_GetCidxFromConn(c));
}

// The link is up: learn the peer's features, after an echo when one was asked.
void start_exchange(BTL_CONN &c)
{
    c.u.bredr.ready = 1;
    const uint8_t link = index_of(&c);
    // BtL_SP_SendPing leaves this state on a record it creates before the link exists. The state
    // stays at echo here, so the time-out callback knows the information request is still owed.
    if (c.u.bredr.exchangeState == BTL_XCHG_ECHO) {
        BtL_Send_EchoRequest(link);
        return;
    }
    BtL_Send_InformationRequest(link);
    c.u.bredr.exchangeState = BTL_XCHG_INFO;
}

// Channels in use of the address, by controller type.
template <typename Each> void each_channel_of(const uint8_t *address, bool le, Each each)
{
    // With le false the test accepts every controller type except LE, not BR/EDR alone. The
    // callback runs without the channel's mutex held.
    for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i) {
        const BTL_COCH &ch = BtLCOCh[i];
        if (ch.state != BTL_ST_IDLE && BtK_CompareBDAdd(ch.bdAddr, address) &&
            (ch.ctrlType == BTH_CTRLR_TYPE_LE) == le)
            each(i);
    }
}

// A channel qualifies only while CLOSED, so moving it to another state takes it out of later
// passes. Channels with a local CID below the dynamic range never match.
bool waiting_for(const BTL_COCH &ch, const BTL_CONN &c)
{
    return ch.state == BTL_ST_CLOSED && ch.ctrlType != BTH_CTRLR_TYPE_LE &&
           ch.localCid >= BTL_CID_DYNAMIC && BtK_CompareBDAdd(ch.bdAddr, c.bdAddr);
}

} // namespace

extern "C" {

void BtL_SetTimer_LP(uint8_t link)
{
    BTL_CONN &c = BtLConn[link];
    AZURN_CHECK(c.type == BTH_CTRLR_TYPE_BREDR, "BTH_CTRLR_TYPE_BREDR == BtLConn[cidx].type");
    // The timer is identified by its callback and link index, so clearing first leaves one timer
    // per link after a re-arm. timerId is only a flag, 1 while armed.
    sup_clear_timers_by_callback(BtL_XtndTimer_CBack_LP, link);
    c.u.bredr.timerId = 1;
    BtL_ArmTimer(BtL_XtndTimer_CBack_LP, BTL_LINK_MS, link, __LINE__);
}

void BtL_ClearTimer_LP(uint8_t link)
{
    BTL_CONN &c = BtLConn[link];
    AZURN_CHECK(c.type == BTH_CTRLR_TYPE_BREDR, "BTH_CTRLR_TYPE_BREDR == BtLConn[cidx].type");
    sup_clear_timers_by_callback(BtL_XtndTimer_CBack_LP, link);
    c.u.bredr.timerId = 0;
}

void BtL_XtndTimer_CBack_LP(uint32_t, uint32_t link)
{
    AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP Timeout LP");
    // The index arrives as 32 bits and is checked before it is used or narrowed to 8. A null
    // LPConn means the record no longer has a link.
    if (link >= BTL_MAX_CONN || BtLConn[link].LPConn == nullptr) {
        OZL_LOG(rt_post, SUP_LOG_WARN, "timer should have been cleared 3");
        return;
    }
    BTL_CONN &c = BtLConn[link];
    c.u.bredr.timerId = 0;
    switch (c.u.bredr.exchangeState) {
    case BTL_XCHG_INFO:
        if (const BTH_USER_POLICY *users = BtH_UserPolicy())
            users->setReleaseTimer(users->userFromAddress(c.bdAddr), BTL_RELEASE_AFTER_INFO_MS);
        // An unanswered information request doesn't fail the link: the exchange is closed and the
        // waiting channels go ahead.
        c.u.bredr.exchangeState = BTL_XCHG_NONE;
        BtL_Treat_LPconnection(static_cast<uint8_t>(link));
        break;
    case BTL_XCHG_ECHO:
        BtL_Send_InformationRequest(static_cast<uint8_t>(link));
        c.u.bredr.exchangeState = BTL_XCHG_INFO;
        break;
    default:
        OZL_LOG(rt_post, SUP_LOG_WARN, "timer should have been cleared 4");
        break;
    }
}

void BtL_LP_ConnectCfm(void *link, uint32_t result)
{
    BtHConnRec *l = static_cast<BtHConnRec *>(link);
    if (!AZURN_CHECK(l != nullptr, "lpconn"))
        return;
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s | resok %x", __func__, static_cast<unsigned>(result));
    AzurnK7Scope k7; // the HCI layer's page time-out path calls in with it held
    if (BtL_IsInitialised() == 0)
        return;
    if (result != BTH_LINK_CONNECTED) {
        // Channels are treated while the connection record still exists, because they hold
        // pointers to it through Conn.
        each_channel_of(l->bdAddr, false, [](uint8_t i) { BtL_Treat_Disconnection(i); });
        BtL_Remove_Conn(l->bdAddr, l->type);
        return;
    }
    if (!AZURN_CHECK(BtL_Update_Conn(l) != 0, "conn"))
        return;
    BTL_CONN *c = BtL_FindConn(l->bdAddr, l->type);
    if (!AZURN_CHECK(c != nullptr, "conn"))
        return;
    // Channels may have been set up before this link existed, so each one in use for the address
    // and type is pointed at the record now. Each channel's mutex is held only for its own update.
    // This comes before the BR/EDR check below, so it is done for other types too.
    for (BTL_COCH &ch : BtLCOCh) {
        AzurnLocked lock(ch.mutex);
        if (ch.state != BTL_ST_IDLE && ch.ctrlType == c->type &&
            BtK_CompareBDAdd(ch.bdAddr, c->bdAddr))
            ch.Conn = c;
    }
    if (!AZURN_CHECK(l->type == BTH_CTRLR_TYPE_BREDR, "BTH_CTRLR_TYPE_BREDR == lpconn->type"))
        return;
    start_exchange(*c);
}

// Unlike the confirmation, this binds no channels to the record; BtL_Treat_LPconnection does so
// when the exchange ends.
void BtL_LP_ConnectInd(void *link)
{
    BtHConnRec *l = static_cast<BtHConnRec *>(link);
    if (!AZURN_CHECK(l != nullptr, "lpconn"))
        return;
    AzurnK7Scope k7;
    if (BtL_IsInitialised() == 0)
        return;
    // The HCI layer may have bound the link already.
    BTL_CONN *c = BtL_FindConn(l->bdAddr, l->type);
    if (c == nullptr)
        c = BtL_Alloc_Conn(l);
    if (!AZURN_CHECK(c != nullptr, "conn") ||
        !AZURN_CHECK(l->type == BTH_CTRLR_TYPE_BREDR, "BTH_CTRLR_TYPE_BREDR == lpconn->type"))
        return;
    start_exchange(*c);
}

void BtL_LP_DisconnectInd(const uint8_t *address, uint32_t type)
{
    AzurnK7Scope k7;
    if (BtL_IsInitialised() == 0)
        return;
    if (type == BTH_CTRLR_TYPE_LE) {
        each_channel_of(address, true, [](uint8_t i) { BtL_Treat_Disconnection(i); });
        BtL_Remove_Conn(address, BTH_CTRLR_TYPE_LE);
        return;
    }
    // The delayed connect retry is cancelled before the channel is treated, so it can't fire later
    // for a link that has gone.
    each_channel_of(address, false, [](uint8_t i) {
        sup_clear_timers_by_callback(BtL_DelayedConnectRetry_CBack, i);
        BtL_Treat_Disconnection(i);
    });
    BtL_Remove_Conn(address, BTH_CTRLR_TYPE_80211);
    BtL_Remove_Conn(address, BTH_CTRLR_TYPE_BREDR);
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    // A missing policy table gives BTH_NO_USER, so users is dereferenced below only when it isn't
    // null.
    const uint16_t user = users != nullptr ? users->userFromAddress(address) : BTH_NO_USER;
    if (user != BTH_NO_USER)
        users->clearReleaseTimer(user);
}

// Works in two passes. The first parks the channels that need security and gathers their demands
// into one request; the second opens those still CLOSED.
void BtL_Treat_LPconnection(uint8_t link)
{
    BTL_CONN &c = BtLConn[link];
    uint8_t level = 0;
    uint8_t auth = 0;
    bool needed = false;
    for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i) {
        BTL_COCH &ch = BtLCOCh[i];
        if (!waiting_for(ch, c))
            continue;
        {
            AzurnLocked lock(ch.mutex);
            ch.Conn = &c;
        }
        if (BtL_NeedsSecurity(i) == 0)
            continue;
        BtL_Set_SecurityCb(i, ch.role == 0 ? BtL_DelayedConnReq4SecurityCb
                                           : BtL_DelayedConnResp4SecurityCb);
        // Leaving CLOSED makes waiting_for reject this channel in the second pass, so it waits for
        // its security callback instead of connecting now.
        BtL_Set_CO_Ch_State(&ch, BTL_ST_W4_SECURITY);
        const uint8_t l = BtL_GetRequiredSecurityLevel(i);
        const uint8_t a = BtL_GetRequiredAuthenticationRequirements(i);
        // The two maxima are taken separately. Channels asking for level 1 with auth 4 and level 3
        // with auth 0 lead to one request for level 3 with auth 4.
        level = l > level ? l : level;
        auth = a > auth ? a : auth;
        needed = true;
    }
    if (needed)
        BtK_RequestSecuredLink(c.bdAddr, level, auth);
    for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i) {
        BTL_COCH &ch = BtLCOCh[i];
        if (!waiting_for(ch, c))
            continue;
        if (!AZURN_CHECK(ch.ctrlType == BTH_CTRLR_TYPE_BREDR, "BTH_CTRLR_TYPE_BREDR == ctrlType"))
            break;
        {
            AzurnLocked lock(ch.mutex);
            ch.Conn = &c;
        }
        // Role 0 is the side that sends the connection request; any other role has a peer's
        // request pending and goes on to answer it.
        if (ch.role != 0) {
            BtL_Treat_PendingConnection(i);
        } else {
            BtL_Set_CO_Ch_State(&ch, BTL_ST_W4_L2CAP_CONNECT_RSP);
            BtL_Send_ConnectRequest(i);
        }
    }
}

void BtL_SP_SendPing(const uint8_t *address)
{
    BTL_CONN *c = BtL_FindConn(address, BTH_CTRLR_TYPE_BREDR);
    if (c == nullptr) {
        // With no link yet, the record is allocated on a placeholder. The address is copied in by
        // hand so that the connect event can find this record, and the echo state makes
        // start_exchange send the ping then.
        c = BtL_Alloc_Conn(BTL_CONN_PLACEHOLDER);
        if (c == nullptr)
            return;
        memcpy(c->bdAddr, address, 6);
        c->u.bredr.exchangeState = BTL_XCHG_ECHO;
        BtH_LP_ConnectReq(address);
        return;
    }
    // The record exists but its link isn't usable yet, so this ping is dropped, not queued.
    if (c->LPConn == BTL_CONN_PLACEHOLDER || c->ConnHnd == 0xFFFE)
        return;
    BtL_Send_EchoRequest(index_of(c));
}

// Only reports: it creates no channel. A channel already known for this CID and handle returns
// silently, and a missing connection is logged without stopping the second check.
void BtL_Treat_FixedChannelConnexion(uint16_t cid, uint16_t handle)
{
    if (BtL_CID2Idx_connhnd(cid, handle) != BTL_INVALID_CH)
        return;
    if (BtL_FindConnByHandle(handle) == nullptr)
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "Fixed channel opened with no conn");
    if (cid == BTL_CID_AMP_MANAGER)
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR,
                     "Unable to process A2MP packets without GAMP block enabled");
}

} // extern "C"
