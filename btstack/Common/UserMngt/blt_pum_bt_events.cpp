// Events of class BT: the end of an inquiry, the peer's LMP features and role reports.
#include "blt_pum.h"

#include "azurn_assert.h"
#include "azurn_msgs.h"
#include "blm_user.h"
#include "blt_pum_events.h"
#include "blt_pum_inquiry.h"
#include "blt_pum_roles.h"
#include "blt_pum_user.h"
#include "bt_hci_interface.h"
#include "bt_hci_link_cmds.h"

#include <string.h>

namespace
{

constexpr uint32_t kExtendedFeaturesBit = 63;
constexpr uint32_t kSimplePairingBit = 51;
constexpr uint32_t kLeSupportedBit = 38;
// Page 1 of the extended features: the peer's host support.
constexpr uint8_t kHostSimplePairing = 0x01;
constexpr uint8_t kHostLe = 0x02;

// Bits count up from the low bit of byte 0: bit 51 is byte 6, mask 0x08, and bit 38 is byte 4,
// mask 0x40.
void clear_feature(BltUser &u, uint32_t bit)
{
    u.lmpFeatures[bit / 8] = static_cast<uint8_t>(u.lmpFeatures[bit / 8] & ~(1u << (bit % 8)));
}

// {page, flag, 8 feature bytes} of the user's link; false without user or link.
bool link_features(uint16_t userHandle, BltUser *&user, uint8_t (&record)[10])
{
    user = BLM_USER_GetRamUser(userHandle);
    return user != nullptr && BtH_GetRemSuppfeatures(user->bdAddr, record) != 0;
}

// Runs for the KO message as well as the OK one; what decides is whether a feature record can be
// read for the link. Page 0 replaces the stored features whole, undoing any bit cleared from page
// 1.
void remote_features(uint16_t userHandle)
{
    BltUser *u;
    uint8_t record[10] = {};
    if (!link_features(userHandle, u, record))
        return;
    AZURN_CHECK(record[0] == 0, "0 == lmpfeatures.Page");
    memcpy(u->lmpFeatures, record + 2, sizeof u->lmpFeatures);
    BtK_CM_RoleDiscovery(userHandle);
    // The copy above must come first: page 1 is requested only when the features just stored
    // include the extended ones.
    if (BLT_PUM_HasLMPFeature(u, kExtendedFeaturesBit) != 0)
        BtK_CM_Read_RemoteExtendedFeatures(userHandle, 1);
}

void remote_host_features(uint16_t userHandle)
{
    BltUser *u;
    uint8_t record[10] = {};
    // A record of another page leaves the stored bits alone, since the two host masks apply to
    // page 1 only.
    if (!link_features(userHandle, u, record) || record[0] != 1)
        return;
    if ((record[2] & kHostSimplePairing) == 0)
        clear_feature(*u, kSimplePairingBit);
    if ((record[2] & kHostLe) == 0)
        clear_feature(*u, kLeSupportedBit);
}

} // namespace

extern "C" {

// Answers 1 for its own messages even when no user matches; the user handle is the low 16 bits of
// param.
uint32_t BLT_PUM_Main_EVT_BT_Process(uint32_t msgId, uint32_t param)
{
    switch (msgId) {
    case MBT_INQ_OK:
        BLT_PUM_Inquiry_Complete();
        return 1;
    case MBT_REMOTE_FEATURES_OK:
    case MBT_REMOTE_FEATURES_KO:
        remote_features(static_cast<uint16_t>(param));
        return 1;
    case MBT_REMOTE_EXT_FEATURES_OK:
    case MBT_REMOTE_EXT_FEATURES_KO:
        remote_host_features(static_cast<uint16_t>(param));
        return 1;
    default:
        return BLT_PUM_RoleEvent(msgId, param);
    }
}
}
