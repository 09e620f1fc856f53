/*
 * Carries out link requests made by user handle or address by finding the device's ACL link and
 * passing the work to the HCI layer. Disconnecting and adding or removing audio go in two stages:
 * the request asks for active mode through BtK_CM_BBSetConnMode, and the matching callback does
 * the real work once that mode is reported. The hands-free variant puts a role switch between the
 * two. Requests without an address or link mostly end without an error to the caller.
 */
#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_conn.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_interface.h"
#include "bt_hci_link_cmds.h"
#include "bt_hci_link_settings.h"
#include "bt_hci_sco.h"
#include "bt_hci_users.h"

namespace
{

// HCI reason code sent with the disconnection: ended by the user.
constexpr uint8_t kLinksReasonUserTerminated = 0x13;
constexpr uint32_t kRoleMaster = 0;

// The user's ACL link index, BTH_INVALID_IDX without address or link.
uint16_t acl_of(uint16_t user)
{
    const uint8_t *address = BtH_Users()->addressOf(user);
    return address != nullptr ? BtH_Find_Link_Idx(address, BTH_LINK_ACL) : BTH_INVALID_IDX;
}

// The user's address once its link is active; null otherwise.
const uint8_t *active_address(uint16_t user, uint32_t event)
{
    return event == MBT_MODE_CMODE_ACTIVE ? BtH_Users()->addressOf(user) : nullptr;
}

// Enable 0 sets the audio bit in the user's sniff mask, so sniff is barred before the audio link
// is requested.
void open_audio(const uint8_t *address)
{
    BtK_CM_EnableSniffMode(address, 0, BTK_SNIFF_BIT_AUDIO);
    BtH_Add_Audio_Link(address);
}

void role_switched(uint32_t status, const uint8_t *address, uint32_t, void *)
{
    if (address == nullptr)
        return;
    // Role switching is barred only after the switch succeeded. On a failure the audio link is
    // still opened, in whatever role the device has.
    if (status == 0)
        BtK_CM_DisableRoleSwitchInLinkPolicy(address);
    open_audio(address);
}

void add_audio(uint16_t user, uint8_t escoAllowed, BtK_ModeCb cb)
{
    const uint8_t *address = BtH_Users()->addressOf(user);
    if (!AZURN_CHECK(address != nullptr, "bdaddr != NULL"))
        return;
    // Both settings come before the mode request, because its callback may run at once and open
    // the audio link. The eSCO flag is inverted: escoAllowed 1 gives forbidden 0.
    BtH_SetScoConnInProg(address);
    BtH_SeteSCOForbidden(address, escoAllowed != 0 ? 0 : 1);
    BtK_CM_BBSetConnMode(user, BTK_MODE_ACTIVE, cb);
}

} // namespace

extern "C" {

void BtK_CM_BBDisconnReq(uint16_t user)
{
    // Marked first, since the mode callback may run inside the next call and start the
    // disconnection.
    BtH_Users()->markDisconnectRequested(user);
    BtK_CM_BBSetConnMode(user, BTK_MODE_ACTIVE, BtK_CM_BBDisconnReq_Delayed_Cb);
}

void BtK_CM_BBDisconnReq_Delayed_Cb(uint16_t user, uint32_t event)
{
    if (const uint8_t *address = active_address(user, event))
        BtH_LP_DisconnectReq(address, BTH_CTRLR_TYPE_BREDR, BTH_LINK_ACL,
                             kLinksReasonUserTerminated);
}

// A user without an address gives 0, the same answer as for the pending test below.
uint32_t BtK_CM_BBCheckConn(uint16_t user)
{
    const uint8_t *address = BtH_Users()->addressOf(user);
    return address != nullptr ? BtH_CheckConn(address) : 0;
}

uint32_t BtK_CM_BB_IsPendingConn(uint16_t user)
{
    const uint8_t *address = BtH_Users()->addressOf(user);
    return address != nullptr ? BtH_IsPendingConn(address) : 0;
}

void BtK_CM_BBAddAudioLink(uint16_t user, uint8_t escoAllowed)
{
    add_audio(user, escoAllowed, BtK_CM_BBAddAudioLink_Delayed_Cb);
}

// Differs from the plain request only in its callback, which asks for the master role before the
// audio link is opened.
void BtK_CM_BBAddAudioLinkSpecificHFAG(uint16_t user)
{
    add_audio(user, 1, BtK_CM_BBCheckRoleBeforeOpenSco_Cb);
}

void BtK_CM_BBAddAudioLink_Delayed_Cb(uint16_t user, uint32_t event)
{
    if (const uint8_t *address = active_address(user, event))
        open_audio(address);
}

void BtK_CM_BBCheckRoleBeforeOpenSco_Cb(uint16_t user, uint32_t event)
{
    // The audio link is not opened here but in role_switched, when the result of the switch
    // arrives.
    if (const uint8_t *address = active_address(user, event))
        BtH_RoleSwitch(role_switched, address, kRoleMaster);
}

void BtK_CM_BBRemoveAudioLink(uint16_t user)
{
    BtK_CM_BBSetConnMode(user, BTK_MODE_ACTIVE, BtK_CM_BBRemoveAudioLink_Delayed_Cb);
}

void BtK_CM_BBRemoveAudioLink_Delayed_Cb(uint16_t user, uint32_t event)
{
    if (const uint8_t *address = active_address(user, event))
        BtH_Remove_Audio_Link(address);
}

// Without an ACL link there is no policy to change, so the call does nothing.
void BtK_CM_DisableRoleSwitchInLinkPolicy(const uint8_t *address)
{
    const uint16_t i = BtH_Find_Link_Idx(address, BTH_LINK_ACL);
    if (i != BTH_INVALID_IDX)
        BtH_DisableRoleSwitchInLinkPolicy(i);
}

void BtK_CM_EnableRoleSwitchInLinkPolicy(const uint8_t *address)
{
    const uint16_t i = BtH_Find_Link_Idx(address, BTH_LINK_ACL);
    if (i != BTH_INVALID_IDX)
        BtH_EnableRoleSwitchInLinkPolicy(i);
}

// No callback is passed, so the caller learns of the outcome by other means than a function of its
// own; the return value tells only whether the request was taken.
uint32_t BtK_CM_BBRemNameReq(const uint8_t *address, uint8_t *nameBuffer, uint16_t nameSize)
{
    return BtH_Request_RemName(nullptr, address, nameBuffer, nameSize, 0);
}

void BtK_CM_Read_RemoteSupportedFeatures(uint16_t user)
{
    const uint16_t i = acl_of(user);
    if (i != BTH_INVALID_IDX)
        BtH_Read_RemoteSupportedFeatures(i);
}

void BtK_CM_Read_RemoteExtendedFeatures(uint16_t user, uint8_t page)
{
    const uint16_t i = acl_of(user);
    if (i != BTH_INVALID_IDX)
        BtH_Read_RemoteExtendedFeatures(i, page);
}

// Passes no callback for the result, and sends nothing when the user has no ACL link.
void BtK_CM_RoleDiscovery(uint16_t user)
{
    const uint16_t i = acl_of(user);
    if (i != BTH_INVALID_IDX)
        BtH_RoleDiscovery(nullptr, i);
}
}
