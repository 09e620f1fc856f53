/*
 * Answers the controller's pairing requests for BR/EDR links and sends link key and encryption
 * commands, with the HCI lock released while sending. The peer's IO capability, stored by
 * BtH_IOCapabilityReceived_DefaultCb, steers the authentication requirements chosen in
 * BtH_LC_IOCapabilityReqReply. Out-of-band data from one remote device is kept in BtHRemoteOOB
 * until the matching request comes. Changing a link key or switching encryption starts the pairing
 * timer, and BtH_SetEncryption does nothing while that timer runs.
 */
#include "bt_hci_pairing.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_cmd.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_init.h"
#include "bt_hci_link_events.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_security.h"
#include "bt_hci_user_policy.h"
#include "btk_buf.h"
#include "ozl/sup_timer.h"

#include <string.h>

#ifndef AZURN_DEFAULT_PIN
#define AZURN_DEFAULT_PIN "0000"
#endif

namespace
{

// A build may set its own PIN; the two assertions stop one that is not four digits. The size of 5
// counts the closing zero.
constexpr char kDefaultPin[] = AZURN_DEFAULT_PIN;
static_assert(sizeof kDefaultPin == 5, "the default PIN is four ASCII digits");
constexpr bool digits(const char *s)
{
    return *s == '\0' || (*s >= '0' && *s <= '9' && digits(s + 1));
}
static_assert(digits(kDefaultPin), "the default PIN is four ASCII digits");

constexpr uint8_t kPairingNotAllowed = 0x18;
constexpr uint64_t kReleaseAfterKeyMs = 2000;

// Which stored keys a link accepts, by the Simple Pairing debug mode; a key that gives no
// authentication is refused where an authenticated one is required.
struct StoredKeyRule {
    uint8_t type;
    bool debugOff;
    bool debugOn;
    bool refusedForAuthenticated;
};
// A type without a row is refused. In debug mode only the debug key passes; outside it
// BL_UNAUTH_COMB_KEY passes unless BL_AUTH_COMB_KEY is required, while BL_COMBINATION_KEY passes
// even then.
constexpr StoredKeyRule kStoredKeyRules[] = {
    {BL_COMBINATION_KEY, true, false, false},
    {BL_AUTH_COMB_KEY, true, false, false},
    {BL_DEBUG_COMB_KEY, false, true, false},
    {BL_UNAUTH_COMB_KEY, true, false, true},
};

bool stored_key_accepted(uint8_t type, uint8_t requiredType)
{
    const bool debug = BtH_TC_GetSimplePairingDebugMode() != 0;
    for (const StoredKeyRule &r : kStoredKeyRules) {
        if (r.type == type)
            return (debug ? r.debugOn : r.debugOff) &&
                   !(r.refusedForAuthenticated && requiredType == BL_AUTH_COMB_KEY);
    }
    OZL_LOG(BT_HCI, SUP_LOG_ERR, "Stored LK type not handled !!");
    return false;
}

void send_address(uint16_t opcode, const uint8_t *address)
{
    BtH_Tx_CmdParams(opcode, address, 6);
}

// The handle of the device's ACL link, and whether its pairing timer runs; false without link.
bool acl_handle(const uint8_t *address, uint16_t *handle, bool *pairing)
{
    // Handle and timer state are copied inside the lock because the record may change once it is
    // released; afterwards c is only compared with null. Without a link the outputs stay
    // untouched.
    BtH_Lock();
    const BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    if (c != nullptr) {
        *handle = c->ConnHnd;
        *pairing = c->pairingTimer != SUP_TIMER_INVALID;
    }
    BtH_Unlock();
    return c != nullptr;
}

void start_pairing_timer(uint16_t handle)
{
    // The link may have gone since the command was sent; then no timer starts.
    const uint16_t index = BtH_Find_Link_ConnHnd(handle);
    if (index != BTH_INVALID_IDX)
        BtH_ConfigurePairingInProgress(BTH_PAIRING_START, index);
}

// The authentication requirements of the reply (HCI values), or -1 for none.
int requirements(uint8_t required, uint8_t maxLevel, uint8_t peerKnown, uint8_t peerReq)
{
    const bool high = required == BL_SECURITY_HIGH || maxLevel == BL_SECURITY_HIGH;
    // The peer has not stated its needs yet, so bonding is chosen from the local levels: no
    // required level gives dedicated bonding, a set one general bonding. With BL_SECURITY_NOT_SET
    // and a maximum of BL_SECURITY_HIGH the result is BTH_AUTH_MITM_DEDICATED_BONDING.
    if (peerKnown == 0) {
        if (required == BL_SECURITY_HIGH)
            return BTH_AUTH_MITM_GENERAL_BONDING;
        if (required == BL_SECURITY_NOT_SET)
            return maxLevel == BL_SECURITY_HIGH ? BTH_AUTH_MITM_DEDICATED_BONDING
                                                : BTH_AUTH_DEDICATED_BONDING;
        return maxLevel == BL_SECURITY_HIGH ? BTH_AUTH_MITM_GENERAL_BONDING
                                            : BTH_AUTH_GENERAL_BONDING;
    }
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "Remote Authentication_Requirements %x", peerReq);
    // From here the peer's kind of bonding is kept and only the MITM part follows the local
    // levels. A peer asking BTH_AUTH_MITM_GENERAL_BONDING gets BTH_AUTH_GENERAL_BONDING when
    // neither local level is high.
    switch (peerReq) {
    case BTH_AUTH_NO_BONDING: {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "BL_MITM_NB_PROTECTION_NOT_REQUIRED");
        const BTH_LINK_EVENTS *up = BtH_LinkEvents();
        // This case weighs the minimum level instead of the maximum, so a high maximum alone does
        // not demand MITM protection. Without registered link events the level counts as high, the
        // stricter choice.
        const uint8_t minLevel = up != nullptr ? up->min_security_level() : BL_SECURITY_HIGH;
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "ulmaxseclevel = %d / %d", maxLevel, minLevel);
        return required == BL_SECURITY_HIGH || minLevel == BL_SECURITY_HIGH
                   ? BTH_AUTH_MITM_NO_BONDING
                   : BTH_AUTH_NO_BONDING;
    }
    case BTH_AUTH_MITM_NO_BONDING:
        return high ? BTH_AUTH_MITM_NO_BONDING : BTH_AUTH_NO_BONDING;
    case BTH_AUTH_DEDICATED_BONDING:
    case BTH_AUTH_MITM_DEDICATED_BONDING:
        return high ? BTH_AUTH_MITM_DEDICATED_BONDING : BTH_AUTH_DEDICATED_BONDING;
    case BTH_AUTH_GENERAL_BONDING:
    case BTH_AUTH_MITM_GENERAL_BONDING:
    case BTH_AUTH_UNKNOWN:
        return high ? BTH_AUTH_MITM_GENERAL_BONDING : BTH_AUTH_GENERAL_BONDING;
    default:
        AZURN_CHECK(false, "FALSE");
        return -1;
    }
}

// BtH_GetLastLKinfobdaddr hands out a pointer to this storage, so a later set changes what its
// holder reads.
uint8_t last_link_key_address[6];

uint8_t required_level(const uint8_t *address)
{
    return BtH_GetRequiredSecLevelEx(address);
}

} // namespace

extern "C" {

// Holds data for one remote device at a time; users compare the address before taking anything
// from it.
BtH_OOBData BtHRemoteOOB;

void BtH_LogBdAddr(const uint8_t *a)
{
    // Addresses are kept lowest byte first, hence the reversed order: a[5] = 0xAA is printed
    // first.
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "BDAddr: %02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2],
            a[1], a[0]);
}

const char *BtH_IoCapabilityName(uint8_t capability)
{
    static const char *const names[] = {"DispOnly", "DispYesNo", "Keyboard", "NoInNoOut"};
    return capability < 4 ? names[capability] : "Unknown";
}

void BtH_LinkKey_Reply(const uint8_t *address, uint8_t keyPresent, const uint8_t *key,
                       uint8_t storedType)
{
    if (address == nullptr)
        return;
    // Sized for the longer reply, 6 address bytes and 16 key bytes. Without a buffer no reply is
    // sent and the release timer is not set either.
    BLM_BUF *buf = BtK_Buf_AllocEx(22, BTH_CMD_HEADER);
    if (buf == nullptr)
        return;
    bool refused = false;
    BtH_Lock();
    BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    if (c != nullptr && keyPresent != 0) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s Stored LK %x Req LK %x", __func__, storedType,
                c->requiredLinkKeyType);
        c->linkKeyType = storedType;
        AZURN_CHECK(c->requiredLinkKeyType != BL_LOCAL_UNIT_KEY &&
                        c->requiredLinkKeyType != BL_REMOTE_UNIT_KEY,
                    "(BL_LOCAL_UNIT_KEY != BtHConn[idx].bredr.requiredLinkeyType) && "
                    "(BL_REMOTE_UNIT_KEY != "
                    "BtHConn[idx].bredr.requiredLinkeyType)");
        AZURN_CHECK(c->requiredLinkKeyType != BL_CHANGED_COMB_KEY,
                    "BL_CHANGED_COMB_KEY != BtHConn[idx].bredr.requiredLinkeyType");
        // BTH_LINK_KEY_NONE means no demand on this link, so the stored type is not checked.
        if (c->requiredLinkKeyType != BTH_LINK_KEY_NONE)
            refused = !stored_key_accepted(storedType, c->requiredLinkKeyType);
    }
    BtH_Unlock();
    memcpy(buf->b_datap, address, 6);
    // The negative reply is the starting point; a missing, refused or null key leaves it at 6
    // bytes.
    uint16_t opcode = BTH_OC_LINK_KEY_REQUEST_NEG_REPLY;
    buf->b_datalen = 6;
    if (!refused && keyPresent != 0 && AZURN_CHECK(key != nullptr, "key != NULL")) {
        memcpy(buf->b_datap + 6, key, 16);
        buf->b_datalen = 22;
        opcode = BTH_OC_LINK_KEY_REQUEST_REPLY;
    }
    BtH_Tx_CmdBREDR(opcode, buf);
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    const uint16_t user = users != nullptr ? users->userFromAddress(address) : BTH_NO_USER;
    if (user != BTH_NO_USER)
        users->setReleaseTimer(user, kReleaseAfterKeyMs);
}

void BtH_PinCodeReply(const uint8_t *address, const uint8_t *pin, uint8_t length)
{
    if (!AZURN_CHECK(address != nullptr, "bdaddr != NULL"))
        return;
    // Layout: 6 address bytes, the length, then 16 PIN bytes. A four-digit PIN gives p[6] = 4,
    // digits in p[7] to p[10], and zeros up to p[22].
    uint8_t p[23] = {};
    memcpy(p, address, 6);
    if (pin == nullptr) {
        pin = reinterpret_cast<const uint8_t *>(kDefaultPin);
        length = sizeof kDefaultPin - 1;
    }
    // An over-long PIN would run past the 16 bytes left in p, so it is cut to BTH_PIN_MAX.
    if (!AZURN_CHECK(length < 17, "length < 17"))
        length = BTH_PIN_MAX;
    p[6] = length;
    memcpy(p + 7, pin, length);
    BtH_Tx_CmdParams(BTH_OC_PIN_CODE_REQUEST_REPLY, p, sizeof p);
    memset(p, 0, sizeof p);
}

void BtH_PinCodeNegReply(const uint8_t *address)
{
    if (AZURN_CHECK(address != nullptr, "bdaddr != NULL"))
        send_address(BTH_OC_PIN_CODE_REQUEST_NEG_REPLY, address);
}

void BtH_LC_IOCapabilityReqReply(const uint8_t *address, uint8_t oobPresent,
                                 uint8_t localCapability)
{
    if (address == nullptr || localCapability > BLT_PUM_NOINPUT_NOOUTPUT)
        return;
    BtH_Lock();
    const BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    const uint8_t peer = c != nullptr ? c->peerIoCapability : BTH_IOCAPA_UNKNOWN;
    const uint8_t peerReq = c != nullptr ? c->peerAuthRequirements : 255;
    BtH_Unlock();
    if (!AZURN_CHECK(c != nullptr, "FALSE"))
        return;
    const BTH_LINK_EVENTS *up = BtH_LinkEvents();
    uint8_t maxLevel = up != nullptr ? up->max_security_level() : BL_SECURITY_NONE;
    const bool peerKnown = peer != BTH_IOCAPA_UNKNOWN;
    if (peerKnown && !AZURN_CHECK(peer <= BLT_PUM_NOINPUT_NOOUTPUT, "FALSE"))
        return;
    // With a known peer both capabilities decide whether authentication is possible. Otherwise
    // only the local side can be judged, and just BLT_PUM_NOINPUT_NOOUTPUT rules it out.
    const bool cannotAuthenticate =
        peerKnown ? BtH_AuthStage1Of(localCapability, peer) == BL_UNAUTH_COMB_KEY
                  : localCapability == BLT_PUM_NOINPUT_NOOUTPUT;
    if (cannotAuthenticate) {
        // Comes before required_level is read below, so a level changed here already counts for
        // this reply.
        if (!peerKnown || BtHStartUp.degradedSecurityAllowed != 0)
            BtH_DegradeSecurity(address);
        // Demanding MITM protection that the two devices cannot give would make pairing fail, so a
        // high maximum no longer counts; a high required level still does.
        if (maxLevel == BL_SECURITY_HIGH)
            maxLevel = BL_SECURITY_MEDIUM;
    }
    const int value = requirements(required_level(address), maxLevel, peerKnown ? 1 : 0, peerReq);
    if (value < 0)
        return;
    BtH_Lock();
    // Looked up again because the lock was released in between and the link may be gone; the reply
    // is sent all the same.
    if (BtHConnRec *l = BtH_Find_Link(address, BTH_LINK_ACL))
        l->authRequirements = static_cast<uint8_t>(value);
    BtH_Unlock();
    uint8_t p[9];
    memcpy(p, address, 6);
    p[6] = localCapability;
    p[7] = oobPresent;
    p[8] = static_cast<uint8_t>(value);
    OZL_LOG(BT_HCI, SUP_LOG_INFO,
            "IO-Capability %s | OOB-data Present %x | Authentication_Requirements %x",
            BtH_IoCapabilityName(localCapability), oobPresent, value);
    BtH_Tx_CmdParams(BTH_OC_IO_CAPABILITY_REQUEST_REPLY, p, sizeof p);
}

void BtH_LC_IOCapabilityReqNegReply(const uint8_t *address)
{
    if (address == nullptr)
        return;
    uint8_t p[7];
    memcpy(p, address, 6);
    p[6] = kPairingNotAllowed;
    BtH_Tx_CmdParams(BTH_OC_IO_CAPABILITY_REQUEST_NEG_REPLY, p, sizeof p);
}

void BtH_IOCapabilityReceived_DefaultCb(const uint8_t *address, uint8_t capability, uint8_t oob,
                                        uint8_t authReq)
{
    if (!AZURN_CHECK(address != nullptr && capability <= BLT_PUM_NOINPUT_NOOUTPUT, "FALSE"))
        return;
    BtH_Lock();
    BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    // Stored for BtH_LC_IOCapabilityReqReply, which treats the peer as unknown while the
    // capability is still BTH_IOCAPA_UNKNOWN.
    if (c != nullptr) {
        c->peerIoCapability = capability;
        c->peerOobFlag = oob;
        c->peerAuthRequirements = authReq;
    }
    BtH_Unlock();
    if (!AZURN_CHECK(c != nullptr, "FALSE"))
        return;
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    const uint8_t local = users != nullptr ? users->localIoCapability() : BLT_PUM_DISPLAY_YESNO;
    const bool unauthenticated = BtH_AuthStage1Of(local, capability) == BL_UNAUTH_COMB_KEY;
    if (BtHStartUp.degradedSecurityAllowed != 0 && unauthenticated)
        BtH_DegradeSecurity(address);
}

void BtH_LC_UserConfirmation_ReqReply(const uint8_t *address, uint8_t accept)
{
    if (address != nullptr)
        send_address(accept != 0 ? BTH_OC_USER_CONFIRMATION_REQUEST_REPLY
                                 : BTH_OC_USER_CONFIRMATION_REQUEST_NEG_REPLY,
                     address);
}

void BtH_LC_UserPasskey_ReqReply(const uint8_t *address, uint32_t passkey)
{
    if (address == nullptr)
        return;
    uint8_t p[10];
    memcpy(p, address, 6);
    // Lowest byte first: passkey 123456 is 0x0001E240 and goes out as 40 E2 01 00.
    for (int i = 0; i < 4; ++i)
        p[6 + i] = static_cast<uint8_t>(passkey >> (8 * i));
    BtH_Tx_CmdParams(BTH_OC_USER_PASSKEY_REQUEST_REPLY, p, sizeof p);
}

void BtH_LC_UserPasskey_ReqNegReply(const uint8_t *address)
{
    if (address != nullptr)
        send_address(BTH_OC_USER_PASSKEY_REQUEST_NEG_REPLY, address);
}

uint32_t BtH_SetRemoteOOBData(const uint8_t *address, const uint8_t *randomizer,
                              const uint8_t *hash)
{
    // The hash is required; a refused call returns 0 and leaves the stored record as it was.
    if (address == nullptr || hash == nullptr) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "OOB-Data: bad parameters");
        return 0;
    }
    BtH_Lock();
    memcpy(BtHRemoteOOB.address, address, 6);
    memcpy(BtHRemoteOOB.hash, hash, sizeof BtHRemoteOOB.hash);
    if (randomizer != nullptr)
        memcpy(BtHRemoteOOB.randomizer, randomizer, sizeof BtHRemoteOOB.randomizer);
    BtHRemoteOOB.present = 1;
    BtH_Unlock();
    BtH_LogBdAddr(address);
    return 1;
}

void BtH_ResetRemoteOOBData(const uint8_t *address)
{
    BtH_Lock();
    // The address test keeps data that meanwhile belongs to another device.
    if (address != nullptr && memcmp(BtHRemoteOOB.address, address, 6) == 0)
        memset(&BtHRemoteOOB, 0, sizeof BtHRemoteOOB);
    BtH_Unlock();
}

uint8_t BtH_HaveRecvOOBData(const uint8_t *address)
{
    BtH_Lock();
    const uint8_t present = address != nullptr && memcmp(BtHRemoteOOB.address, address, 6) == 0
                                ? BtHRemoteOOB.present
                                : 0;
    BtH_Unlock();
    return present;
}

BtH_OOBData *BtH_GetLocalOOBData(void)
{
    return &BtHLocalOOB;
}

void BtH_BC_ReadLocal_OOB_Data(void)
{
    BtH_Tx_CmdParams(BTH_OC_READ_LOCAL_OOB_DATA, nullptr, 0);
}

void BtH_LC_RemoteOOB_ReqReply(const uint8_t *address, uint8_t haveData)
{
    if (address == nullptr)
        return;
    uint8_t p[38];
    memcpy(p, address, 6);
    bool reply = false;
    // The match and the copy share one lock, so the record cannot be replaced between them. The 38
    // bytes are 6 + 16 + 16. If the data is for another device, the negative reply still answers
    // the controller.
    BtH_Lock();
    if (haveData != 0 && BtHRemoteOOB.present != 0 &&
        memcmp(BtHRemoteOOB.address, address, 6) == 0) {
        memcpy(p + 6, BtHRemoteOOB.hash, 16);
        memcpy(p + 22, BtHRemoteOOB.randomizer, 16);
        reply = true;
    }
    BtH_Unlock();
    if (reply)
        BtH_Tx_CmdParams(BTH_OC_REMOTE_OOB_DATA_REQUEST_REPLY, p, sizeof p);
    else
        send_address(BTH_OC_REMOTE_OOB_DATA_REQUEST_NEG_REPLY, address);
    memset(p, 0, sizeof p);
}

void BtH_Read_Stored_LinkKey(const uint8_t *address)
{
    if (!AZURN_CHECK(address != nullptr, "bdaddr != NULL"))
        return;
    // The seventh byte stays 0, which limits the command to this address; 1 would ask for all
    // stored keys.
    uint8_t p[7] = {};
    memcpy(p, address, 6);
    BtH_Tx_CmdParams(BTH_OC_READ_STORED_LINK_KEY, p, sizeof p);
}

void BtH_Read_Store_LinkKey(const uint8_t *address)
{
    BtH_Read_Stored_LinkKey(address);
}

void BtH_DeleteLinkKey(const uint8_t *address)
{
    uint8_t p[7] = {};
    if (address != nullptr) {
        memcpy(p, address, 6);
        BtH_SetLastLKinfobdaddr(address);
    } else {
        // Null deletes all stored keys: the flag is 1 and the address bytes stay zero.
        p[6] = 1;
    }
    BtH_Tx_CmdParams(BTH_OC_DELETE_STORED_LINK_KEY, p, sizeof p);
}

const uint8_t *BtH_GetLastLKinfobdaddr(void)
{
    return last_link_key_address;
}

void BtH_SetLastLKinfobdaddr(const uint8_t *address)
{
    BtH_Lock();
    memcpy(last_link_key_address, address, sizeof last_link_key_address);
    BtH_Unlock();
}

void BtH_Change_Connection_LinkKey(const uint8_t *address)
{
    uint16_t handle = 0;
    bool pairing = false;
    if (address == nullptr || !acl_handle(address, &handle, &pairing)) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "No ACL link for CHANGE_CONNECTION_LINK_KEY");
        return;
    }
    // Allocated here so that a shortage is logged and the pairing timer is not started for a
    // command that was never sent.
    BLM_BUF *buf = BtK_Buf_AllocEx(2, BTH_CMD_HEADER);
    if (buf == nullptr) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Could not allocate buffer for CHANGE_CONNECTION_LINK_KEY");
        return;
    }
    buf->b_datap[0] = static_cast<uint8_t>(handle);
    buf->b_datap[1] = static_cast<uint8_t>(handle >> 8);
    buf->b_datalen = 2;
    BtH_Tx_CmdBREDR(BTH_OC_CHANGE_CONNECTION_LINK_KEY, buf);
    start_pairing_timer(handle);
}

void BtH_SetEncryption(const uint8_t *address, uint8_t on)
{
    uint16_t handle = 0;
    bool pairing = false;
    if (address == nullptr || !acl_handle(address, &handle, &pairing))
        return;
    // A running pairing timer means a key or encryption change is still under way, and a second
    // command would overlap it.
    if (pairing) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN,
                "Trying to make a SET_CONNECTION_ENCRYPTION while pairing is still in progress --> "
                "do nothing");
        return;
    }
    BtH_SetEncryptionHnd(handle, on);
}

void BtH_SetEncryptionHnd(uint16_t handle, uint8_t on)
{
    const uint8_t p[3] = {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8), on};
    // No timer for a dropped command, since no event would follow it.
    if (BtH_Tx_CmdParams(BTH_OC_SET_CONNECTION_ENCRYPTION, p, sizeof p) != BTH_TX_DROPPED)
        start_pairing_timer(handle);
}

void BtH_RefreshEncryptionKey(uint16_t handle)
{
    // Sends one refresh. The timer is not armed again here, so a later refresh needs another
    // BtH_ArmLinkKeyRefresh.
    BtH_Tx_CmdHandle(BTH_OC_REFRESH_ENCRYPTION_KEY, handle);
    BtH_Lock();
    if (BtHConnRec *c = BtH_Find_Link_From_ConnHnd(handle))
        c->keyRefreshPending = 1;
    BtH_Unlock();
}

void BtH_ArmLinkKeyRefresh(uint16_t handle)
{
    // Clearing first leaves one timer per link, and arming again restarts the full
    // BTH_LINK_KEY_REFRESH_MS.
    sup_clear_timers_by_callback(BtH_LinkKeyRefreshTimerCb, handle);
    if (sup_set_timer(BtH_LinkKeyRefreshTimerCb, BTH_LINK_KEY_REFRESH_MS, handle, nullptr, 0) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_ERR, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __func__);
}

void BtH_CancelLinkKeyRefresh(uint16_t handle)
{
    // Timers are matched by callback and handle, so those of other links keep running.
    sup_clear_timers_by_callback(BtH_LinkKeyRefreshTimerCb, handle);
}

void BtH_LinkKeyRefreshTimerCb(uint32_t message, uint32_t handle)
{
    if (message == SUP_MSG_TIMER_ONESHOT)
        BtH_RefreshEncryptionKey(static_cast<uint16_t>(handle));
}
}
