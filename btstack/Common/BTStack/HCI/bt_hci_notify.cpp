/*
 * Turns connection, audio and pairing events of the HCI core into messages for BPUM.
 * BtK_BC_ConnEvtCb sorts each event through action_of, does the side work its class needs, such as
 * stopping the encryption watchdog or switching sniff, and then calls BtH_Notify, which chooses
 * the number sent along. BtH_NotifySynchronous skips the posting and calls Azurn_NotifyApps
 * directly.
 */
#include "azurn_assert.h"
#include "azurn_init.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_secured_link.h"
#include "btk_buf.h"
#include "bt_hci_conn.h"
#include "bt_hci_interface.h"
#include "bt_hci_users.h"
#include "azurn_app_notify.h"
#include "ozl/supervis.h"

namespace
{

constexpr uint32_t kStop = 0x1000002;

// A refused message is logged and dropped; callers get no sign of it.
void post(uint32_t message, uint32_t param)
{
    const int refused = sup_post_message(BPUM, message, param);
    if (refused != 0)
        OZL_LOG(rt_post, SUP_LOG_ERR, "BtH_Notify: message 0x%X lost (%d)",
                static_cast<unsigned>(message), refused);
}

void stop_encryption_watchdog(const uint8_t *address)
{
    // The watchdog is addressed by connection handle, so the link record must still exist when
    // this runs; without one nothing is stopped.
    const uint16_t i = BtH_Find_Link_Idx(address, BTH_LINK_ACL);
    if (i != BTH_INVALID_IDX)
        BtK_RequestEncryption_onTimeout(kStop, BtHConn[i].ConnHnd);
}

enum class Action {
    Unhandled,
    Ignore,
    LinkGone,
    Request,
    Post,
    AudioEnded,
    AudioStarted,
    ModeEvent
};

// A message missing from this table is only logged by BtK_BC_ConnEvtCb and does not reach
// BtH_Notify, so a new event needs a case here.
Action action_of(uint32_t message)
{
    switch (message) {
    case MBT_ACL_CONN_ERROR_NOTFOUND:
        return Action::Ignore;
    case MBT_ACL_CONN_ERROR_SEC:
    case MBT_ACL_CONN_ERROR_REJ:
    case MBT_ACL_CONN_ERROR_PHY:
    case MBT_ACL_DISCONN_OK:
    case MBT_ACL_DISCONN_ERROR:
    case MBT_ACL_DISCONN_ERROR_TIMEOUT:
    case MBT_ACL_DISCONN_ERROR_OTHER:
    case MBT_ACL_DISCONN_IND:
        return Action::LinkGone;
    case MBT_ACL_CONN_REQ:
        return Action::Request;
    case MBT_ACL_ACLCONN_OK:
    case MBT_ACL_ACLCONN_IND:
    case MBT_AUDIO_SCOCONN_OK:
    case MBT_AUDIO_SCOCONN_REQ:
    case MBT_AUDIO_ESCOCONN_OK:
    case MBT_AUDIO_ESCOCONN_REQ:
    case MBT_ROLE_CHG_NOT_ALLOWED:
    case MBT_PAIRING_PINCODE_REQ:
    case MBT_PAIRING_LINKKEY_NOTIFICATION:
    case MBT_PAIRING_LINKKEY_REQUEST:
    case MBT_PAIRING_USER_PASSKEY_REQUEST:
        return Action::Post;
    case MBT_AUDIO_SCOCONN_ERROR:
    case MBT_AUDIO_SCODISCONN_OK:
    case MBT_AUDIO_SCODISCONN_ERROR:
    case MBT_AUDIO_SCODISCONN_IND:
    case MBT_AUDIO_ESCOCONN_ERROR:
    case MBT_AUDIO_ESCODISCONN_OK:
    case MBT_AUDIO_ESCODISCONN_ERROR:
    case MBT_AUDIO_ESCODISCONN_IND:
        return Action::AudioEnded;
    case MBT_AUDIO_SCOCONN_IND:
    case MBT_AUDIO_ESCOCONN_IND:
        return Action::AudioStarted;
    case MBT_MODE_CMODE_ACTIVE:
    case MBT_MODE_CMODE_HOLD:
    case MBT_MODE_CMODE_SNIFF:
    case MBT_MODE_CMODE_PARK:
    case MBT_MODE_CMODE_ERROR:
        return Action::ModeEvent;
    default:
        return Action::Unhandled;
    }
}

} // namespace

extern "C" {

// The number posted is value without an address, the user handle for a known user, and the ACL
// link index otherwise. With an address value is therefore ignored, which is why the callers below
// can pass 0xFFFF.
void BtH_Notify(uint32_t message, const uint8_t *address, uint32_t value)
{
    if (address == nullptr) {
        post(message, value);
        return;
    }
    const uint16_t user = BtH_Users()->userFromAddress(address);
    // A connection request carries the link index even when the device already has a user handle.
    if (message != MBT_ACL_CONN_REQ && user != BTH_NO_USER) {
        post(message, user);
        return;
    }
    OZL_LOG(rt_post, SUP_LOG_INFO, "** BTH IDX **");
    post(message, BtH_Find_Link_Idx(address, BTH_LINK_ACL));
}

void BtH_NotifySynchronous(uint32_t message, const uint8_t *address)
{
    const uint16_t user = address != nullptr && message != MBT_ACL_CONN_REQ
                              ? BtH_Users()->userFromAddress(address)
                              : BTH_NO_USER;
    Azurn_NotifyApps(message, user);
}

void BtK_BC_ConnEvtCb(const uint8_t *address, uint32_t message)
{
    switch (action_of(message)) {
    case Action::Unhandled:
        OZL_LOG(rt_post, SUP_LOG_INFO, "HCI message not handled !!");
        return;
    case Action::Ignore: // the ACL retries deal with it
        return;
    case Action::LinkGone:
        stop_encryption_watchdog(address);
        BtH_Notify(message, address, 0xFFFF);
        BtK_Buf_ShowStats();
        return;
    case Action::Request:
        BtH_Notify(message, address, 0xFFFF);
        BtK_Buf_ShowStats();
        return;
    case Action::Post:
        BtH_Notify(message, address, 0xFFFF);
        return;
    case Action::AudioEnded:
        // Failed set-ups and failed disconnects land here as well, so the audio bit is cleared
        // whether or not audio ever ran.
        BtK_CM_EnableSniffMode(address, 1, BTK_SNIFF_BIT_AUDIO);
        BtH_Notify(message, address, 0xFFFF);
        return;
    case Action::AudioStarted:
        // Set while audio runs: with this bit in the mask the link is asked to become active.
        BtK_CM_EnableSniffMode(address, 0, BTK_SNIFF_BIT_AUDIO);
        BtH_Notify(message, address, 0xFFFF);
        return;
    case Action::ModeEvent:
        AZURN_CHECK(false, "mode event in BtK_BC_ConnEvtCb");
        return;
    }
}
}
