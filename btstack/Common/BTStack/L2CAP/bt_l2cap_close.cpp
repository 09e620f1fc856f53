// Ending channels: the close asked for by the upper layer, the immediate close with the
// callback each state owes, and the return of an entry to the free pool with its timers,
// link timeouts, queued data and mode records.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_job.h"
#include "blm_list.h"
#include "bt_hci_conn.h"
#include "bt_hci_interface.h"
#include "bt_hci_users.h"
#include "bt_hci_user_link_policy.h"
#include "bt_hci_service_acceptance.h"
#include "bt_l2cap_modes.h"
#include "bt_l2cap_sender.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_sig.h"
#include "btk_buf.h"
#include "ozl/supervis.h"
#include "ozl/sup_timer.h"
#include "bt_hci_link_settings.h"
#include "bt_l2cap_amp.h"
#include "bt_l2cap_ertr.h"
#include "bt_l2cap_lecbfc.h"

#include <cstring>

namespace
{

// Ends L2CAP channels and gives their table entries back. BtL_Disconnect starts an end in the way
// the state calls for: a disconnect request, a timer, a queued job or only a new state.
// BtL_Treat_Disconnection ends the channel on the spot and derives from the state which callback
// the upper layer is owed. It and BtL_CloseJob both finish in BtL_Free_CO_Ch, which detaches the
// entry under its locks, frees what it holds and releases the baseband link after the user's last
// channel.
constexpr uint16_t kLinkTODefault = 4000;
constexpr uint16_t kPsmService10 = 0x000F;
constexpr uint16_t kPsmService23 = 0x0011;
constexpr uint32_t kEventSent = 2;

bool releases_at_once(uint16_t state)
{
    return state == 7 || state == 1;
}

// This channel's share of the link's supervision and flush timeouts given back.
void give_up_link_timeouts(uint8_t channel)
{
    // The channel must still have its link here, as the handle and the current timeouts are read
    // from it; BtL_Free_CO_Ch therefore calls this before it clears Conn.
    BTL_COCH &ch = BtLCOCh[channel];
    BTL_CONN &c = *ch.Conn;
    // Only a channel whose own value is the one in force can change the result by leaving. The
    // shortest supervision timeout wins: if this channel held the link at 1000 and the others want
    // 2000 and 4000, the link goes to 2000. With no others it returns to 4000, and if another also
    // wants 1000 no command is sent.
    if (ch.LinkTO != kLinkTODefault && ch.LinkTO == c.u.bredr.linkTO) {
        uint16_t smallest = kLinkTODefault;
        for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i)
            if (i != channel && BtLCOCh[i].Conn != nullptr && BtLCOCh[i].LinkTO < smallest)
                smallest = BtLCOCh[i].LinkTO;
        if (smallest != c.u.bredr.linkTO) {
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "reset older LinkTO");
            OZL_LOG(rt_post, SUP_LOG_INFO, "%d", smallest);
            c.u.bredr.linkTO = smallest;
            BtH_Set_LinkTO(c.ConnHnd, smallest);
        }
    }
    // For the flush timeout the longest wins, and 0xFFFF, the largest value, means no automatic
    // flush. If this channel held 100 and the others have 40 and 80, the link goes to 80; if
    // nothing above 0 is left it goes to 0xFFFF.
    if (ch.locCfg.flushTO != 0xFFFF && ch.locCfg.flushTO == c.u.bredr.flushTO) {
        uint16_t largest = 0;
        for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i)
            if (i != channel && BtLCOCh[i].Conn != nullptr && BtLCOCh[i].locCfg.flushTO > largest)
                largest = BtLCOCh[i].locCfg.flushTO;
        const uint16_t value = largest == 0 ? 0xFFFF : largest;
        if (value != c.u.bredr.flushTO) {
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "reset older FlushTO");
            OZL_LOG(rt_post, SUP_LOG_INFO, "%d", value);
            c.u.bredr.flushTO = value;
            BtH_Set_FlushTO(c.ConnHnd, value);
        }
    }
}

void free_queued(BTL_COCH &ch)
{
    while (ch.waiting.q_head != nullptr) {
        auto *b =
            reinterpret_cast<BLM_BUF *>(blm_list_pop_head(&ch.waiting.q_head, &ch.waiting.q_tail));
        BtK_Buf_FreeEx(b);
    }
    ch.waiting.q_count = 0;
    // With the buffer interface readDest is the address of the reader's chain pointer. The chain
    // is freed and that pointer nulled, so that the reader is not left with a dangling one. With
    // the memory interface the area belongs to the reader and is just forgotten.
    if (ch.psmSettings != nullptr && ch.psmSettings->dataInterface == BTL_IF_BUFFERS &&
        ch.readDest != nullptr) {
        BLM_BUF **slot = static_cast<BLM_BUF **>(ch.readDest);
        BtK_Buf_FreeEx(*slot);
        *slot = nullptr;
    }
    ch.readDest = nullptr;
}

// The mode decides which record's mutex guards the channel. Null means there is none to take, as
// in basic mode, even if a record exists.
sup_mutex *mode_mutex(const BTL_COCH &ch)
{
    if (ch.locRfc.mode == BTL_MODE_LECBFC)
        return ch.leCredit != nullptr ? &ch.leCredit->mutex : nullptr;
    if (ch.locRfc.mode != BTL_MODE_BASIC && ch.ERTR != nullptr)
        return &ch.ERTR->mutex;
    return nullptr;
}

// Expects the mutex that mode_mutex chose, already locked, or null, and has it unlocked on return.
void free_mode_records(uint8_t channel, sup_mutex *held)
{
    BTL_COCH &ch = BtLCOCh[channel];
    if (ch.locRfc.mode == BTL_MODE_LECBFC) {
        // The mutex lies inside the credit record, so it is unlocked before the record is freed.
        if (held != nullptr)
            sup_mutex_unlock(held);
        if (ch.leCredit != nullptr)
            BtL_LECBFC_FreeStruct(channel);
        return;
    }
    if (ch.locRfc.mode != BTL_MODE_BASIC) {
        if (ch.ERTR != nullptr)
            BtL_ERTR_ReleaseStruct(channel);
        // Unlocked through the pointer taken earlier, so that ch.ERTR is not needed after the
        // release.
        if (held != nullptr)
            sup_mutex_unlock(held);
        return;
    }
    // A channel that ended up in basic mode may still own records of the other modes; both are
    // freed, and no mutex is held for them.
    if (ch.ERTR != nullptr)
        BtL_ERTR_FreeStruct(channel);
    if (ch.leCredit != nullptr)
        BtL_LECBFC_FreeStruct(channel);
}

void opening_failed(BtL_OpeningResultCB cb, uint8_t channel, uint32_t blob)
{
    if (cb != nullptr)
        cb(channel, 1, blob);
}

} // namespace

extern "C" {

void BtL_Disconnect(uint8_t channel)
{
    if (channel >= BTL_MAX_CO_CH) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Trying to disconnect channel with out of range index");
        return;
    }
    BTL_COCH &ch = BtLCOCh[channel];
    // Fixed channels lie below 0x0040 and are never disconnected; a freed entry has local CID 0
    // and is turned away here too.
    if (ch.localCid < BTL_CID_DYNAMIC)
        return;
    switch (ch.state) {
    case BTL_ST_CLOSED:
        OZL_LOG(rt_post, SUP_LOG_INFO, "L2CAP channel closed - no disconnect needed");
        BtL_Set_CO_Ch_State(&ch, BTL_ST_W4_CLOSE);
        // The close is left to a job, so the opening-result callback does not run inside the
        // caller's own call. The index travels in the pointer value itself.
        BLM_Job_AddJob(BtL_CloseJob, reinterpret_cast<void *>(static_cast<uintptr_t>(channel)), 0);
        break;
    case BTL_ST_W4_L2CAP_CONNECT_RSP:
    case BTL_ST_W4_SECURITY:
        // Only marked: from this state BtL_Treat_Disconnection reports a failed opening and not a
        // disconnection.
        BtL_Set_CO_Ch_State(&ch, BTL_ST_W4_CLOSE);
        break;
    case BTL_ST_W4_L2CAP_DISCONNECT_RSP:
        OZL_LOG(rt_post, SUP_LOG_INFO, "L2CAP disconnect req already sent");
        break;
    case BTL_ST_W4_CONNECT_RETRY:
        // The pending retry is cancelled first, or it could start a new connection during the
        // close delay.
        sup_clear_timers_by_callback(BtL_DelayedConnectRetry_CBack, channel);
        BtL_ClearTimer_CO(channel);
        BtL_ArmTimer(BtL_XtndTimer_CBack_CO, BTL_CLOSE_DELAY_MS, channel, __LINE__);
        break;
    case BTL_ST_W4_CLOSE:
    case BTL_ST_W4_L2CAP_DISCONNECT_RSP_SETUP:
        OZL_LOG(rt_post, SUP_LOG_INFO, "L2CAP disconnection already ongoing");
        break;
    case BTL_ST_CONFIG:
    case BTL_ST_RECONFIG:
    case BTL_ST_OPEN:
    case BTL_ST_ABANDONED:
        BtL_Send_DisconnectRequest(channel);
        break;
    default:
        break;
    }
}

void BtL_SP_Disconnect(uint8_t channel)
{
    if (!AZURN_CHECK(channel < BTL_MAX_CO_CH, "idx < 8"))
        return;
    // In ERTM the acknowledgement goes out before the disconnection starts, while the channel can
    // still carry it.
    if (BtLCOCh[channel].locRfc.mode == BTL_MODE_ERTM)
        BtL_ERTR_DoAck(channel);
    BtL_Disconnect(channel);
}

void BtL_SP_DisconnectByPSM(const uint8_t *address, uint16_t psm)
{
    const uint8_t channel = BtL_Find_CO_Ch(address, psm);
    if (channel != BTL_INVALID_CH)
        BtL_SP_Disconnect(channel);
}

void BtL_CloseJob(void *argument)
{
    const auto channel = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(argument));
    sup_k7mutex_lock();
    // The channel may have been closed otherwise since the job was queued.
    if (channel < BTL_MAX_CO_CH && BtLCOCh[channel].state == BTL_ST_W4_CLOSE) {
        BTL_COCH &ch = BtLCOCh[channel];
        opening_failed(ch.OpeningResultCB, channel, ch.blob);
        BtL_Free_CO_Ch(channel);
    }
    sup_k7mutex_unlock();
}

void BtL_Treat_Disconnection(uint8_t channel)
{
    if (channel >= BTL_MAX_CO_CH) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "no channel");
        AZURN_CHECK(false, "idx < 8");
        return;
    }
    BTL_COCH &ch = BtLCOCh[channel];
    // Copied before the entry is freed, because a free entry may be taken for a new channel and
    // its state is reset to idle.
    const BtL_OpeningResultCB opening = ch.OpeningResultCB;
    const BtL_DisconnectCB disconnect = ch.DisconnectCB;
    const uint32_t blob = ch.blob;
    const uint32_t state = ch.state;
    // Must come before the free, which resets UserHandle.
    if (ch.psm == kPsmService10 || ch.psm == kPsmService23)
        BtH_ServiceAcceptance()->cancel(ch.UserHandle, ch.psm == kPsmService10 ? 10u : 23u);
    switch (state) {
    case BTL_ST_IDLE:
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "no channel, IDLE");
        BtL_Free_CO_Ch(channel);
        break;
    case BTL_ST_CLOSED:
    case BTL_ST_W4_L2CAP_CONNECT_RSP:
    case BTL_ST_CONFIG:
    case BTL_ST_W4_SECURITY:
        BtL_Free_CO_Ch(channel);
        opening_failed(opening, channel, blob);
        break;
    case BTL_ST_RECONFIG:
    case BTL_ST_OPEN:
    case BTL_ST_W4_L2CAP_DISCONNECT_RSP:
        BtL_Free_CO_Ch(channel);
        if (disconnect != nullptr)
            disconnect(channel, state == BTL_ST_W4_L2CAP_DISCONNECT_RSP ? 1 : 0, blob);
        break;
    case BTL_ST_ABANDONED:
        BtL_Free_CO_Ch(channel);
        break;
    case BTL_ST_W4_CONNECT_RETRY:
    case BTL_ST_W4_CLOSE:
    case BTL_ST_W4_L2CAP_DISCONNECT_RSP_SETUP:
        // The callback comes before the free here, as in BtL_CloseJob, so the entry is still
        // occupied while the upper layer runs and cannot be handed out again under the same index.
        opening_failed(opening, channel, blob);
        BtL_Free_CO_Ch(channel);
        break;
    default:
        AZURN_CHECK(false, "channel state");
        break;
    }
}

void BtL_Free_CO_Ch(uint8_t channel)
{
    if (!AZURN_CHECK(channel < BTL_MAX_CO_CH, "idx < 8"))
        return;
    BTL_COCH &ch = BtLCOCh[channel];
    const uint16_t user = ch.UserHandle;
    // Worked out now because the address is zeroed further down; LE channels have no ACL link to
    // release.
    const bool acl =
        ch.ctrlType != BTH_CTRLR_TYPE_LE && BtH_Find_Link(ch.bdAddr, BTH_LINK_ACL) != nullptr;
    // Locks are taken in the order channel, sender, mode record. Other code that holds more than
    // one of them has to keep this order to avoid a deadlock.
    sup_mutex_lock(&ch.mutex);
    BtL_Sender_LockBasicMutex();
    sup_mutex *record = mode_mutex(ch);
    if (record != nullptr)
        sup_mutex_lock(record);
    // The timers carry the channel index, so one left running would fire on whichever channel gets
    // this entry next.
    sup_clear_timers_by_callback(BtL_Call_XtndTimer_CBack_Config, channel);
    sup_clear_timers_by_callback(BtL_DelayedConnectRetry_CBack, channel);
    BtL_ClearTimer_CO(channel);
    if (ch.ctrlType == BTH_CTRLR_TYPE_BREDR && ch.Conn != nullptr &&
        ch.Conn->type == BTH_CTRLR_TYPE_BREDR)
        give_up_link_timeouts(channel);
    ch.Conn = nullptr;
    ch.ampConn = nullptr;
    BtL_Set_CO_Ch_State(&ch, BTL_ST_IDLE);
    ch.role = 0;
    ch.localCid = 0;
    ch.remoteCid = 0;
    ch.localSigId = 0;
    // Cleared before the user's remaining channels are looked up below, so that this one is not
    // found among them.
    ch.UserHandle = BTH_NO_USER;
    memset(ch.bdAddr, 0, sizeof ch.bdAddr);
    free_queued(ch);
    // Wakes a thread waiting for its data to be sent, since the queue it waits on has just been
    // dropped.
    sup_flag_set(&ch.event, kEventSent);
    free_mode_records(channel, record);
    BtL_AmpSwitch_Ind_ClosingConnectionChannel(channel);
    BtL_Sender_UnlockBasicMutex();
    // The baseband link is shared by the user's channels, so it is let go only after the last one.
    // Depending on the user's state it is dropped at once or after a delay, which leaves time for
    // a new channel to reuse it.
    if (user != BTH_NO_USER && BtL_AreChannelsActiveForUser(user) == 0 && acl) {
        if (releases_at_once(BtH_Users()->state(user)))
            BtK_CM_BBDisconnReq(user);
        else
            BtH_UserLinkPolicy()->setReleaseTimer(user, BTL_RELEASE_AFTER_LAST_MS);
    }
    sup_mutex_unlock(&ch.mutex);
}

} // extern "C"
