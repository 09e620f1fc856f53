/*
 * Handles RFCOMM's connection events for the API's entries and its question whether to accept an
 * incoming DLC. BLT_API_RfCommCmCb finds the entry, changes its status under the entry's lock and
 * tells the application through the entry's callback. The ending depends on secondInterface: such
 * an entry has its waiters woken, gets its callback after the lock is released and is freed once
 * the connection is over, while other entries get the callback with the lock held and are not
 * freed here.
 */
#include "blt_api.h"
#include "blt_api_conn_int.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_user.h"
#include "blt_pum_accept_service.h"
#include "blt_usermngt_servicediscovery.h"
#include "bt_rfcomm.h"

namespace
{

constexpr uint8_t kInitialCredits = 4;

// A new incoming DLC is not stored in an entry yet, so a connect indication falls back to the
// entry waiting on its ulId. Other events on an unknown DLC give -1.
int32_t find(uint16_t btrConn, uint32_t event)
{
    const int32_t h = BLT_API_FindConn(btrConn);
    if (h >= 0 || event != BTR_CM_CONNECT_IND)
        return h;
    return BLT_API_FindWaitingConn(BtR_API_GetUlid(btrConn));
}

} // namespace

extern "C" {

void BLT_API_RfCommCmCb(uint16_t btrConn, uint32_t event, uint32_t)
{
    // Looked up before locking, because the search takes each entry's lock itself.
    const int32_t h = find(btrConn, event);
    if (h < 0) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d invalid cnx handle", __FILE_NAME__, __LINE__);
        // Nobody owns the DLC any more: it must not stay open with the peer.
        if (event == BTR_CM_CONNECT_IND || event == BTR_CM_CONNECT_CFM)
            BtR_API_Close(btrConn);
        return;
    }
    BLT_API_CONN &c = BLMAPIConnections[h];
    sup_mutex_lock(&c.lock);
    const bool second = c.secondInterface != 0;
    bool freeAfter = false;
    switch (event) {
    case BTR_CM_CONNECT_CFM:
        c.status = BLT_API_CNX_READY;
        BtR_API_SendCredit(btrConn, kInitialCredits);
        BLM_USER_AddTask(c.user, BLT_API_SERVICE, 0, 0);
        break;
    case BTR_CM_DISCONNECT_CFM:
        if (c.status != BLT_API_CNX_CLOSING)
            OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d not the right status", __FILE_NAME__, __LINE__);
        c.status = BLT_API_CNX_CLOSED;
        freeAfter = second;
        break;
    case BTR_CM_CONNECT_IND:
        AZURN_CHECK(c.status == BLT_API_CNX_WAITCNX,
                    "BLMAPIConnections[cnx].status == BLT_API_CNX_WAITCNX");
        // Not ready yet: reads and writes return BLT_API_NOT_CONNECTED in this status.
        c.status = BLT_API_CNX_INCOMINGCNX;
        // Lets later events and received data find the entry by its DLC.
        c.btrConn = btrConn;
        c.user = BLM_USER_GetUserFromBDAdd(BtR_API_GetBdaddr(btrConn));
        BtR_API_SendCredit(btrConn, kInitialCredits);
        BLM_USER_AddTask(c.user, BLT_API_SERVICE, 1, 0);
        break;
    case BTR_CM_TX_READY:
        if (c.status == BLT_API_CNX_READY && c.pendingWrite != 0)
            c.pendingWrite = 0;
        else
            OZL_LOG(rt_post, SUP_LOG_WARN, "%s:%d SentOK not expected. Write() was aborted ?",
                    __FILE_NAME__, __LINE__);
        break;
    case BTR_CM_DISCONNECT_IND:
        AZURN_CHECK(c.status == BLT_API_CNX_INCOMINGCNX || c.status == BLT_API_CNX_READY ||
                        c.status == BLT_API_CNX_CLOSING,
                    "BLMAPIConnections[cnx].status == BLT_API_CNX_READY");
        BLT_PUM_ServiceManagerCancel(c.user, BLT_API_SERVICE);
        // A disconnect before the outgoing connection was up ends as BTR_CM_CONNECT_FAILED does:
        // aborted with an error, not closed.
        if (c.status == BLT_API_CNX_OUTGOINGCNX) {
            OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d BLT API outgoingCnx _ considered as a conn error",
                    __FILE_NAME__, __LINE__);
            c.lastError = MRFCOMMEVT_CONN_ERROR;
            c.status = BLT_API_CNX_ABORTED;
        } else {
            c.status = BLT_API_CNX_CLOSED;
        }
        freeAfter = second;
        break;
    case BTR_CM_CONNECT_FAILED:
        OZL_LOG(rt_post, SUP_LOG_INFO, "%s:%d status is : %d", __FILE_NAME__, __LINE__, c.status);
        AZURN_CHECK(c.status == BLT_API_CNX_OUTGOINGCNX,
                    "BLMAPIConnections[cnx].status == BLT_API_CNX_OUTGOINGCNX");
        c.lastError = MRFCOMMEVT_CONN_ERROR;
        c.status = BLT_API_CNX_ABORTED;
        freeAfter = second;
        break;
    default:
        // Other events change nothing, so the application is not told of them.
        sup_mutex_unlock(&c.lock);
        return;
    }
    // Copied while locked, as the entry may change once the lock is released.
    const uint32_t status = c.status;
    const BLT_API_NOTIFY_CB cb = c.callback;
    void *data = c.userData;
    if (!second) {
        if (cb != nullptr)
            cb(h, status, data);
        sup_mutex_unlock(&c.lock);
        return;
    }
    sup_cond_broadcast(&c.cond);
    sup_mutex_unlock(&c.lock);
    if (cb != nullptr)
        cb(h, status, data);
    // Comes last so that the handle still names this entry during the callback, and after the
    // unlock, as BLT_API_FreeConn requires.
    if (freeAfter)
        BLT_API_FreeConn(h);
}

uint32_t BLT_API_RfCommAcceptCb(uint16_t ulId, uint16_t btrConn)
{
    const uint16_t user = BLM_USER_GetUserFromBDAdd(BtR_API_GetBdaddr(btrConn));
    BLT_PUM_AcceptServiceMngr(BLT_API_SERVICE, user, static_cast<uint8_t>(BTR_CONN_SLOT(btrConn)));
    BtR_SetUpperLayerAckNeeded(ulId, 1);
    // The answer is 1 whatever became of the service manager's request above.
    return 1;
}
}
