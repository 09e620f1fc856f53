/*
 * Works out which security level a BR/EDR link needs, which it has and which the two devices can
 * reach. An authentication request stores the required level on the link, lowers it if the input
 * and output capabilities allow no better, starts the pairing timer and sends the command. Once
 * the link key is known, its type is turned into the current level, and a matrix compares the two
 * levels whenever a caller asks. The per-link values live in BtHConn under the BtH lock, the modes
 * in BtHStartUp. Whether both sides use Simple Pairing is worked out before the lock is taken, and
 * events are raised after it is released.
 */
#include "bt_hci_host.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_secured_link.h"
#include "bt_hci_security.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_acl_field.h"
#include "bt_hci_cmd.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_infineon_info.h"
#include "bt_hci_init.h"
#include "bt_hci_pairing.h"
#include "bt_hci_link_events.h"
#include "bt_hci_user_policy.h"
#include "btk_buf.h"
#include "ozl/sup_timer.h"

#include <string.h>

namespace
{

constexpr unsigned kSimplePairingFeature = 51; /* LMP feature byte 6 bit 3, and the peer's */

// By local capability + 4 x peer capability (both tables are symmetric).
constexpr uint8_t kPairingMethod[16] = {
    3, 3, 2, 3, // peer DisplayOnly
    3, 1, 2, 3, // peer DisplayYesNo
    2, 2, 2, 3, // peer KeyboardOnly
    3, 3, 3, 3, // peer NoInputNoOutput
};
// The cells are link key types: 4 is the unauthenticated combination key, 5 the authenticated one.
// A keyboard (2) facing a display (0) reads cell 2, which is 5; two plain displays read cell 0,
// which is 4.
constexpr uint8_t kAuthStage1[16] = {
    4, 4, 5, 4, // peer DisplayOnly
    4, 5, 5, 4, // peer DisplayYesNo
    5, 5, 5, 4, // peer KeyboardOnly
    4, 4, 4, 4, // peer NoInputNoOutput
};

// Cells of the level matrix: never, always, encrypted, debug mode, debug mode and encrypted,
// lenient (or a legacy pair), encrypted when the IO capabilities allowed only a degraded level.
enum Cell : uint8_t { N, Y, E, D, DE, L, G };
// Rows: required 0, 1, 2, 3, 4, 255; columns: current 0, 1, 2, 3, 4, 5, 255, any other.
constexpr Cell kLevelMatrix[6][8] = {
    {L, Y, Y, Y, Y, D, Y, Y},  {N, E, E, E, N, D, E, N}, {N, N, E, E, N, D, E, N},
    {N, N, G, E, N, DE, E, N}, {Y, Y, Y, Y, Y, Y, Y, Y}, {Y, E, E, E, Y, DE, Y, Y},
};

// Levels 0 to 4 are their own row and 255 takes row 5. Another value, such as 7, gives -1, which
// the caller must reject before indexing.
int row_of(uint8_t required)
{
    return required <= BL_SECURITY_BY_UL ? required : required == BL_SECURITY_NOT_SET ? 5 : -1;
}

// Unlike row_of it cannot fail: an unlisted level such as 9 falls into the last column, 7.
int column_of(uint8_t current)
{
    return current <= BL_SECURITY_DEBUG_KEY ? current : current == BL_SECURITY_NOT_SET ? 6 : 7;
}

// All zero is taken to mean that the controller's features are not known yet, which callers keep
// apart from a missing feature.
bool features_empty()
{
    for (uint8_t b : BtHHost.localFeatures)
        if (b != 0)
            return false;
    return true;
}

bool controller_has_simple_pairing()
{
    // Feature 51 is in byte 51 / 8 = 6, at bit 51 % 8 = 3.
    return (BtHHost.localFeatures[kSimplePairingFeature / 8] >> (kSimplePairingFeature % 8) & 1) !=
           0;
}

// A capability above 3 on either side gives 255 instead of an out-of-range read. For example local
// 2 and peer 1 read cell 2 + 4 * 1 = 6, which is 2 in the method table and 5 in the key table.
uint8_t table(const uint8_t (&t)[16], uint8_t local, uint8_t peer)
{
    return local <= BLT_PUM_NOINPUT_NOOUTPUT && peer <= BLT_PUM_NOINPUT_NOOUTPUT
               ? t[local + 4 * peer]
               : 255;
}

// The peer's capability, asked of the user manager while the link does not know it.
uint8_t peer_capability(BtHConnRec &c)
{
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    // The answer is stored in the link record, so the caller must hold the lock. If the user
    // manager does not know either, the field stays unknown and the next call asks again.
    if (c.peerIoCapability == BTH_IOCAPA_UNKNOWN && users != nullptr)
        c.peerIoCapability = users->remoteIoCapability(c.bdAddr);
    return c.peerIoCapability;
}

uint32_t peer_has_simple_pairing(const uint8_t *address)
{
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    // Without a user policy the peer counts as lacking Simple Pairing, and the link is handled as
    // a legacy pair.
    return users != nullptr ? users->hasLmpFeature(address, kSimplePairingFeature) : 0;
}

uint8_t local_capability()
{
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    // Without a user policy the device is taken to have a display and yes/no input.
    return users != nullptr ? users->localIoCapability() : BLT_PUM_DISPLAY_YESNO;
}

// Must be called with the lock held. A running timer is cancelled whatever the action, and only
// BTH_PAIRING_START arms a new one, so any other action is a stop. A valid pairingTimer is also
// what marks the link as pairing for BtK_RequestSecuredLink.
void pairing_timer_locked(uint16_t index, uint32_t action)
{
    BtHConnRec &c = BtHConn[index];
    if (c.pairingTimer != SUP_TIMER_INVALID)
        sup_clear_timer(c.pairingTimer);
    c.pairingTimer = SUP_TIMER_INVALID;
    if (action != BTH_PAIRING_START)
        return;
    if (sup_set_timer(BtH_ConfigurePairingInProgress, BTH_PAIRING_TIMEOUT_MS, index,
                      &c.pairingTimer, 0) != 0) {
        // Without a timer the link must not look as if it were pairing, since no expiry would ever
        // clear that mark.
        c.pairingTimer = SUP_TIMER_INVALID;
        OZL_LOG(BT_TIMER, SUP_LOG_ERR, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __func__);
    }
}

// Step 3 of an authentication request: whether the two sides' capabilities call for less.
bool must_degrade(BtHConnRec &c, uint8_t level)
{
    // Only the high level needs an authenticated key, so lower requirements are left as they are.
    if (level != BL_SECURITY_HIGH)
        return false;
    const uint8_t local = local_capability();
    const uint8_t peer = c.peerIoCapability;
    // With no input or output on this side, the key table gives 4 for every peer, so the peer's
    // capability need not be known.
    if (peer == BTH_IOCAPA_UNKNOWN)
        return local == BLT_PUM_NOINPUT_NOOUTPUT;
    if (!AZURN_CHECK(peer <= BLT_PUM_NOINPUT_NOOUTPUT,
                     "remoteIOcapa <= BLT_PUM_NOINPUT_NOOUTPUT") ||
        !AZURN_CHECK(local <= BLT_PUM_NOINPUT_NOOUTPUT, "localIOcapa <= BLT_PUM_NOINPUT_NOOUTPUT"))
        return false;
    // An unauthenticated outcome lowers the requirement only when the start-up setting permits it;
    // otherwise the high level stays required.
    return table(kAuthStage1, local, peer) == BL_UNAUTH_COMB_KEY &&
           BtHStartUp.degradedSecurityAllowed != 0;
}

// Translates the key type of an authenticated Simple Pairing link into a level. Key types that say
// nothing usable give level 0. The caller holds the lock and has already tried to fill in the
// peer's capability.
uint8_t level_of_key(BtHConnRec &c)
{
    switch (c.linkKeyType) {
    case BL_COMBINATION_KEY:
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "Combination LK recv for presumed 2.1 remote device");
        return BL_SECURITY_HIGH;
    case BL_DEBUG_COMB_KEY:
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "Using debug LK - SSP debug mode %s",
                BtHStartUp.simplePairingDebug != 0 ? "enabled" : "disabled");
        // The debug key has a level of its own, so the matrix can accept it or not according to
        // the debug mode.
        return BL_SECURITY_DEBUG_KEY;
    case BL_UNAUTH_COMB_KEY:
        // For a high requirement the table only selects the log text; the level still comes from
        // the return below, unless the peer's capability is out of range.
        if (c.requiredSecLevel == BL_SECURITY_HIGH) {
            if (!AZURN_CHECK(c.peerIoCapability <= BLT_PUM_NOINPUT_NOOUTPUT, "FALSE"))
                return BL_SECURITY_NONE;
            OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s",
                    table(kAuthStage1, local_capability(), c.peerIoCapability) == BL_AUTH_COMB_KEY
                        ? "Required security level is not satisfied (IO cap allow)"
                        : "Required security level is not satisfied (IO cap dont allow)");
        }
        // An unauthenticated key never counts as high. With required level 1 it gives 1; with
        // required level 3 it gives 2, and the matrix then decides whether 2 is enough.
        return c.requiredSecLevel < BL_SECURITY_MEDIUM ? BL_SECURITY_LOW : BL_SECURITY_MEDIUM;
    case BL_AUTH_COMB_KEY:
        return BL_SECURITY_HIGH;
    case BL_CHANGED_COMB_KEY:
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "LK should never be set to CHANGED_COMB_KEY !!");
        return BL_SECURITY_NONE;
    default:
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "Invalid LK type, cannot retrieve current security level");
        return BL_SECURITY_NONE;
    }
}

} // namespace

extern "C" {

void BtH_SetSimplePairingMode(uint8_t mode)
{
    // The mode can be chosen only while the connection count is -1; later calls are logged and
    // ignored.
    if (BtHConnCount != -1) {
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "Cannot change Simple Pairing mode on runtime");
        return;
    }
    // Bit 0 holds the mode and bit 7 is set with it, so mode 1 is stored as 0x81 and mode 0 as
    // 0x80.
    BtHStartUp.simplePairingWanted = static_cast<uint8_t>(0x80 | (mode & 1));
}

void BtH_BC_WriteSimplePairingMode(uint8_t mode)
{
    BtH_Tx_CmdParams(BTH_OC_WRITE_SIMPLE_PAIRING_MODE, &mode, 1);
    // Only bit 0 is replaced and bit 7 survives. The new mode is recorded right after the command
    // is sent, without waiting for the controller's answer.
    BtHStartUp.simplePairingWanted =
        static_cast<uint8_t>((BtHStartUp.simplePairingWanted & 0x80) | (mode & 1));
}

void BtH_BC_ReadSimplePairingMode(void)
{
    BtH_Tx_CmdParams(BTH_OC_READ_SIMPLE_PAIRING_MODE, nullptr, 0);
}

// Gives 1 only if the host wants the mode and the controller has the feature. Before the features
// are known the answer is 0, so links are then judged by the legacy rules.
uint8_t BtH_GetSimplePairingMode(void)
{
    if (features_empty()) {
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "Controller LMP features empty");
        return 0;
    }
    return (BtHStartUp.simplePairingWanted & 1) != 0 && controller_has_simple_pairing() ? 1 : 0;
}

// Differs from the mode above by ignoring what the host wants and by telling unknown from
// unsupported.
uint8_t BtH_GetSimplePairingControllerSupport(void)
{
    if (features_empty()) {
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "Controller LMP features empty");
        return BTH_SSP_UNKNOWN;
    }
    if (controller_has_simple_pairing())
        return BTH_SSP_SUPPORTED;
    // When the feature bit is clear, one chip of this manufacturer still counts as supporting the
    // mode. Without its chip information the answer is unsupported.
    if (BtHHost.manufacturer == BTH_MANUFACTURER_INFINEON) {
        const auto *info =
            static_cast<const BtH_InfineonInfoHead *>(BtH_InitInfo[BTH_INITINFO_INFINEON]);
        return info != nullptr && info->chip == BTH_INFINEON_CHIP_8763 ? BTH_SSP_SUPPORTED
                                                                       : BTH_SSP_UNSUPPORTED;
    }
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "LMP configuration on chip 0x%x has not been modified by host",
            BtHHost.manufacturer);
    return BTH_SSP_UNSUPPORTED;
}

// Picks the rules for a pair of devices: 1 means Simple Pairing on both sides, 0 a legacy pair. A
// null address also gives 0.
uint32_t BtH_Are21devices(const uint8_t *address)
{
    if (address == nullptr)
        return 0;
    return BtH_GetSimplePairingMode() != 0 && peer_has_simple_pairing(address) != 0 ? 1 : 0;
}

void BtH_TC_WriteSimplePairingDebugMode(uint8_t mode)
{
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s %s", __func__, mode == 1 ? "enable" : "disable");
    BtH_Tx_CmdParams(BTH_OC_WRITE_SIMPLE_PAIRING_DEBUG_MODE, &mode, 1);
    // Stored at once as 0 or 1; the level matrix and the secured-link decision read it from here.
    BtHStartUp.simplePairingDebug = mode != 0 ? 1 : 0;
}

uint8_t BtH_TC_GetSimplePairingDebugMode(void)
{
    return BtHStartUp.simplePairingDebug;
}

void BtH_AllowDegradedSecurity(uint8_t allowed)
{
    // Read when a request may be lowered and when the matrix meets an unauthenticated key on a
    // link that requires level 3.
    BtHStartUp.degradedSecurityAllowed = allowed;
}

void BtH_EnableAuth(uint8_t value)
{
    BtH_Tx_CmdParams(BTH_OC_WRITE_AUTHENTICATION_ENABLE, &value, 1);
}

uint8_t BtH_PairingMethodOf(uint8_t localCapability, uint8_t peerCapability)
{
    return table(kPairingMethod, localCapability, peerCapability);
}

uint8_t BtH_AuthStage1Of(uint8_t localCapability, uint8_t peerCapability)
{
    return table(kAuthStage1, localCapability, peerCapability);
}

// Stores the requirement, adapts it to the capabilities, starts the pairing timer and sends the
// command with the connection handle. The lock is released in the middle to raise the degradation
// event, so the link is looked up twice.
void BtH_RequestAuthentication(const uint8_t *address, uint8_t level, uint8_t)
{
    if (address == nullptr)
        return;
    // Allocated before anything changes, so running out of buffers leaves the link untouched. The
    // early exits below must free it.
    BLM_BUF *buf = BtK_Buf_AllocEx(2, BTH_CMD_HEADER);
    if (buf == nullptr)
        return;
    // Two levels cannot be requested as such: 4, left to the upper layer, becomes 3, and 0 becomes
    // 1.
    if (level == BL_SECURITY_BY_UL) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN,
                "Upper layer should have set the desired security level - assume level 3");
        level = BL_SECURITY_HIGH;
    } else if (level == BL_SECURITY_NONE) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "Requesting authentication for security level 0");
        level = BL_SECURITY_LOW;
    } else if (level == BL_SECURITY_NOT_SET) {
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "Requesting authentication for security level MAX_UCHAR");
        AZURN_CHECK(false, "level != MAX_UCHAR");
    }
    const uint32_t both = BtH_Are21devices(address);
    BtH_Lock();
    uint16_t index = BtH_Find_Link_Idx(address, BTH_LINK_ACL);
    bool degrade = false;
    if (index != BTH_INVALID_IDX) {
        BtHConnRec &c = BtHConn[index];
        c.requiredSecLevel = level;
        // Capabilities matter only between two Simple Pairing devices; a legacy pair keeps the
        // level as asked.
        if (both != 0) {
            peer_capability(c);
            degrade = must_degrade(c, level);
        }
    }
    BtH_Unlock();
    if (index == BTH_INVALID_IDX) {
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "Try to set SecurityLevel on invalid link !");
        AZURN_CHECK(false, "FALSE");
        BtK_Buf_FreeEx(buf);
        return;
    }
    // Done outside the lock because BtH_DegradeSecurity takes it itself and then raises an event.
    if (degrade)
        BtH_DegradeSecurity(address);
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "SSPmode %s | localsupport %x | remotesupport %x",
            BtH_GetSimplePairingMode() != 0 ? "ON" : "OFF", controller_has_simple_pairing() ? 1 : 0,
            peer_has_simple_pairing(address));
    BtH_Lock();
    // The link may have closed while the lock was free, so the earlier index cannot be reused.
    index = BtH_Find_Link_Idx(address, BTH_LINK_ACL);
    uint16_t handle = BTH_CONN_FREE;
    if (index != BTH_INVALID_IDX) {
        BtHConnRec &c = BtHConn[index];
        // Uses the level in the record, not the parameter, since the call above may have lowered
        // it. A request for 3 that was degraded to 2 asks for the unauthenticated key here.
        c.requiredLinkKeyType = both == 0                                ? BL_COMBINATION_KEY
                                : c.requiredSecLevel == BL_SECURITY_HIGH ? BL_AUTH_COMB_KEY
                                                                         : BL_UNAUTH_COMB_KEY;
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s | required sec level %x | required link key type = %x",
                __func__, c.requiredSecLevel, c.requiredLinkKeyType);
        // Started before the command goes out, so a second request arriving meanwhile already sees
        // the link as pairing.
        pairing_timer_locked(index, BTH_PAIRING_START);
        handle = c.ConnHnd;
    }
    BtH_Unlock();
    if (index == BTH_INVALID_IDX) {
        BtK_Buf_FreeEx(buf);
        return;
    }
    // The handle goes out low byte first: 0x0123 becomes 0x23, 0x01.
    buf->b_datap[0] = static_cast<uint8_t>(handle);
    buf->b_datap[1] = static_cast<uint8_t>(handle >> 8);
    buf->b_datalen = 2;
    BtH_Tx_CmdBREDR(BTH_OC_AUTHENTICATION_REQUESTED, buf);
}

// Looks up one matrix cell by required and current level, then applies the condition it names. A
// null address, a missing link or a required level without a row gives 0.
uint32_t BtH_IsSecLevelOKEx(const uint8_t *address, uint8_t required, uint8_t lenient)
{
    if (address == nullptr)
        return 0;
    const uint32_t both = BtH_Are21devices(address);
    BtH_Lock();
    const uint16_t index = BtH_Find_Link_Idx(address, BTH_LINK_ACL);
    if (index == BTH_INVALID_IDX) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s | NO CONN", __func__);
        return 0;
    }
    // Works on a copy of the record, so the checks and logs below run without the lock.
    const BtHConnRec c = BtHConn[index];
    BtH_Unlock();
    AZURN_CHECK(c.currentSecLevel != BL_SECURITY_BY_UL,
                "BtHConn[index].bredr.currentSecurityLevel != BL_SECURITY_BY_UL");
    AZURN_CHECK(c.requiredSecLevel != BL_SECURITY_BY_UL,
                "BtHConn[index].bredr.requiredSecurityLevel != BL_SECURITY_BY_UL");
    // BL_SECURITY_NOT_SET stands for the link's own requirement. If that was never set either, the
    // matrix row for 255 applies.
    if (required == BL_SECURITY_NOT_SET) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s internal check mode", __func__);
        required = c.requiredSecLevel;
    }
    const int row = row_of(required);
    if (!AZURN_CHECK(row >= 0, "FALSE"))
        return 0;
    // A legacy pair passes the encryption conditions whatever its state; only Simple Pairing links
    // must really be in state 2.
    const bool encrypted = both == 0 || c.aclSecState == 2;
    const bool debug = BtHStartUp.simplePairingDebug != 0;
    bool ok = false;
    // Two examples: required 2 with current 3 reads E and passes once encrypted; required 2 with
    // current 1 reads N and fails even when encrypted.
    switch (kLevelMatrix[row][column_of(c.currentSecLevel)]) {
    case N:
        break;
    case Y:
        ok = true;
        break;
    case E:
        ok = encrypted;
        break;
    case D:
        ok = debug;
        break;
    case DE:
        ok = debug && encrypted;
        break;
    // Reached with both levels at 0: a legacy pair passes, a Simple Pairing pair only if the
    // caller asked for the lenient check.
    case L:
        ok = lenient != 0 || both == 0;
        break;
    // Reached when level 3 is required and the key gives 2. It passes only if the capabilities
    // could not have given 3, so a pair able to do better is still refused.
    case G:
        ok = encrypted && BtHStartUp.degradedSecurityAllowed != 0 &&
             BtH_GetBestSecLevelByIOCapa(&BtHConn[index]) <= 2;
        break;
    }
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s | currentSecLevel %x | requiredSecLevel %x | auth %x | %s",
            __func__, c.currentSecLevel, required, c.aclSecState, ok ? "OK" : "NOK");
    return ok ? 1 : 0;
}

// The strict form: required 0 with current 0 fails between two Simple Pairing devices.
uint32_t BtH_IsSecLevelOK(const uint8_t *address, uint8_t required)
{
    return BtH_IsSecLevelOKEx(address, required, 0);
}

// Returns the link's state (0 open, 1 authenticated, 2 encrypted), not the level of its key, which
// BtH_GetCurrentSecLevelEx gives. 0xFFFF means no link, so a caller testing for a low state does
// not take a lost link for an open one.
uint16_t BtH_GetSecurityLevel(const uint8_t *address)
{
    if (!AZURN_CHECK(address != nullptr, "bdaddr != NULL"))
        return 0xFFFF;
    BtH_Lock();
    const BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    const uint16_t level = c != nullptr ? c->aclSecState : 0xFFFF;
    BtH_Unlock();
    if (level == 0xFFFF)
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "Invalid BtHConn index : seclevel unknown");
    return level;
}

uint32_t BtH_IsLinkEncrypted(const uint8_t *address)
{
    const uint16_t level =
        address != nullptr ? BtH_AclField<uint8_t>(address, &BtHConnRec::aclSecState, 0xFF) : 0xFF;
    // 0xFF is the fallback for a missing link; it lies outside the states 0 to 2 and is reported
    // as not encrypted.
    if (level == 0xFF) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "BtH_IsLinkEncrypted: link not found");
        return 0;
    }
    const bool yes = level == 2;
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s | ACL SecLevel %x | %s", __func__, level, yes ? "YES" : "NO");
    return yes ? 1 : 0;
}

uint8_t BtH_GetRequiredSecLevelEx(const uint8_t *address)
{
    // The fallback 255 equals BL_SECURITY_NOT_SET, so a caller cannot tell a missing link from a
    // level that was never set.
    return BtH_AclField<uint8_t>(address, &BtHConnRec::requiredSecLevel, 255);
}

uint8_t BtH_GetCurrentSecLevelEx(const uint8_t *address)
{
    return BtH_AclField<uint8_t>(address, &BtHConnRec::currentSecLevel, 255);
}

uint8_t BtH_GetLinkeyType(const uint8_t *address)
{
    return BtH_AclField<uint8_t>(address, &BtHConnRec::linkKeyType, 255);
}

uint8_t BtH_GetCurrentAuthReq(const uint8_t *address)
{
    return BtH_AclField<uint8_t>(address, &BtHConnRec::authRequirements, 255);
}

uint8_t BtH_GetRemoteIOCapability(const uint8_t *address)
{
    return BtH_AclField<uint8_t>(address, &BtHConnRec::peerIoCapability, 255);
}

uint8_t BtH_GetRemoteOOBSupport(const uint8_t *address)
{
    // Any nonzero flag becomes 1; a missing link reads as no out-of-band support.
    return BtH_AclField<uint8_t>(address, &BtHConnRec::peerOobFlag, 0) != 0 ? 1 : 0;
}

uint8_t BtH_GetRequiredAuthReq(const uint8_t *)
{
    return BTH_AUTH_UNKNOWN;
}

// Gives the highest level worth asking for: 3, or 2 when the key table allows only an
// unauthenticated key. Local 1 with peer 3 reads cell 13, which is 4, hence level 2. It reads the
// record without taking the lock.
uint16_t BtH_GetBestSecLevelByIOCapa(const void *link)
{
    if (!AZURN_CHECK(link != nullptr, "FALSE"))
        return 0xFFFF;
    const auto *c = static_cast<const BtHConnRec *>(link);
    // Without Simple Pairing the capabilities set no limit, so the high level is always reachable.
    if (BtH_GetSimplePairingMode() == 0)
        return BL_SECURITY_HIGH;
    const uint8_t local = local_capability();
    // While the peer's capability is unknown the high level is assumed possible, unless this side
    // has no input or output, which rules it out with any peer.
    if (c->peerIoCapability > BLT_PUM_NOINPUT_NOOUTPUT)
        return local == BLT_PUM_NOINPUT_NOOUTPUT ? BL_SECURITY_MEDIUM : BL_SECURITY_HIGH;
    return table(kAuthStage1, local, c->peerIoCapability) == BL_UNAUTH_COMB_KEY ? BL_SECURITY_MEDIUM
                                                                                : BL_SECURITY_HIGH;
}

// The order of the tests matters: a legacy pair comes first, then out-of-band data, and only then
// do the capabilities choose the method.
uint8_t BtH_GetPairingMode(const uint8_t *address)
{
    if (!AZURN_CHECK(address != nullptr, "bdaddr != NULL"))
        return BTH_PAIRING_UNKNOWN;
    if (BtH_Are21devices(address) == 0)
        return BTH_PAIRING_NONE;
    const uint8_t oob = BtH_GetRemoteOOBSupport(address);
    // Out-of-band data on either side is enough and wins over the capabilities, which are then not
    // looked at.
    if (BtH_HaveRecvOOBData(address) != 0 || oob != 0)
        return BTH_PAIRING_OOB;
    const uint8_t peer = BtH_GetRemoteIOCapability(address);
    if (peer == BTH_IOCAPA_UNKNOWN)
        return BTH_PAIRING_UNKNOWN;
    const uint8_t local = local_capability();
    if (!AZURN_CHECK(local <= BLT_PUM_NOINPUT_NOOUTPUT,
                     "localIOcapability <= BLT_PUM_NOINPUT_NOOUTPUT"))
        return BTH_PAIRING_UNKNOWN;
    return table(kPairingMethod, local, peer);
}

// Recomputes the current level from the link's state and key type, so both must be stored in the
// record before the call.
void BtH_SetCurrentSecLevelEx(uint16_t index)
{
    if (!AZURN_CHECK(index < BTH_MAX_CONN, "index < BTH_MAX_CONN"))
        return;
    uint8_t address[6];
    BtH_Lock();
    memcpy(address, BtHConn[index].bdAddr, sizeof address);
    BtH_Unlock();
    // The address was copied so that this question can be asked without the lock, which is taken
    // again for the update.
    const uint32_t both = BtH_Are21devices(address);
    BtH_Lock();
    BtHConnRec &c = BtHConn[index];
    const bool authenticated = c.aclSecState != 0;
    if (both == 0) {
        // A legacy pair knows only two levels: authenticated counts as 3, anything else as 0.
        c.currentSecLevel = authenticated ? BL_SECURITY_HIGH : BL_SECURITY_NONE;
    } else {
        peer_capability(c);
        c.currentSecLevel = authenticated ? level_of_key(c) : BL_SECURITY_NONE;
    }
    BtH_Unlock();
}

// Lowers a requirement of 3, 4 or 255 to 2, together with the key type to match. A link already at
// 2 or below is left alone and raises no event, so repeating the call has no effect.
void BtH_DegradeSecurity(const uint8_t *address)
{
    if (address == nullptr)
        return;
    BtH_Lock();
    BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    const bool degraded = c != nullptr && (c->requiredSecLevel == BL_SECURITY_HIGH ||
                                           c->requiredSecLevel == BL_SECURITY_BY_UL ||
                                           c->requiredSecLevel == BL_SECURITY_NOT_SET);
    if (degraded) {
        c->requiredSecLevel = BL_SECURITY_MEDIUM;
        c->requiredLinkKeyType = BL_UNAUTH_COMB_KEY;
    }
    BtH_Unlock();
    // Raised after the unlock, and only if something changed, so the user management hears of each
    // lowering once.
    if (degraded)
        BtK_BC_SecurityEvtCb(MBT_PAIRING_SECURITY_DEGRADED, address, nullptr);
}

// Serves both as the timer's callback and as the call that starts or stops the timer; the action
// tells them apart.
void BtH_ConfigurePairingInProgress(uint32_t action, uint32_t index)
{
    if (!AZURN_CHECK(index < BTH_MAX_CONN, "index < BTH_MAX_CONN"))
        return;
    if (action == SUP_MSG_TIMER_ONESHOT) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "Pairing procedure aborted on HCI timeout");
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "link %u", static_cast<unsigned>(index));
        BtH_Lock();
        // The timer has already fired, so its id is only forgotten, not cancelled. The link then
        // no longer counts as pairing and a new request is let through; the link itself is not
        // closed.
        BtHConn[index].pairingTimer = SUP_TIMER_INVALID;
        BtH_Unlock();
        return;
    }
    BtH_Lock();
    pairing_timer_locked(static_cast<uint16_t>(index), action);
    BtH_Unlock();
}

// For callers that already hold the lock; an index out of range is ignored.
void BtH_PairingTimerLocked(uint16_t index, uint32_t action)
{
    if (index < BTH_MAX_CONN)
        pairing_timer_locked(index, action);
}
}
