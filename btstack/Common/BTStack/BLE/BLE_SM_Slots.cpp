// The Security Manager's slots, its configuration and the security queries.
#include "BLE_SM.h"
#include "BLE_SM_GattClient.h"
#include "BLE_User.h"

#include "azurn_init.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_le_security_events.h"
#include "bt_l2cap.h"
#include "bt_l2cap_fixed_channels.h"
#include "bt_l2cap_lecbfc.h"
#include "ozl/sup_timer.h"
#include "ozl/supervis.h"

#include <string.h>

extern "C" {
uint32_t BLE_SM_MemModuleId;
// Indexed by the user index that getSlotByUser looks up. Each slot has its own mutex guarding its
// fields, and the configuration has a separate one.
BLE_SM_SLOT BleSmSlots[BLE_SM_MAX_SLOTS];
BLE_SM_CONFIG BleSmConfig;
}

namespace
{

BLE_SM_SLOT (&slots)[BLE_SM_MAX_SLOTS] = BleSmSlots;
BLE_SM_CONFIG &config = BleSmConfig;

const BTL_FIXED_CHANNEL sm_channel = {BTL_CID_SM, BLE_SM_DataCb};

constexpr uint8_t kNoInputNoOutput = 3;
constexpr uint8_t kAuthBonding = 0x01;
constexpr uint8_t kAuthMitm = 0x04;
constexpr uint8_t kAuthSecureConnections = 0x08;
constexpr uint8_t kAuthKeypress = 0x10;
constexpr uint8_t kAllKeys = 7;
// Marks the handles and connection index of an unused slot. Zero would not do, because
// getSlotByConnIdx(0) would then match unused slots.
constexpr uint16_t kFree = 0xFFFF;

// Indexed directly by state number, so the order must follow the state values. Entries 4, 6 and 26
// have no name, and getStateName returns null for them.
const char *const kStateNames[BLE_SM_STATE_COUNT] = {
    "DISCONNECTED",
    "CONNECTED",
    "ENCRYPTING",
    "SECURED",
    nullptr,
    "PAIRING_REQUEST",
    nullptr,
    "PAIRING_PROCESSING_PASSKEY",
    "PAIRING_WAIT_MCONFIRM",
    "PAIRING_MCONFIRM_RECEIVED",
    "PAIRING_GENERATING_RAND",
    "PAIRING_WAIT_SCONFIRM",
    "PAIRING_WAIT_MRAND",
    "PAIRING_WAIT_SRAND",
    "PAIRING_ENCRYPT_WITH_STK",
    "PAIRING_SC_WAITING_FOR_PUBLIC_KEY",
    "PAIRING_SC_GENERATING_PUBLIC_KEY",
    "PAIRING_SC_PROCESSING_PASSKEY",
    "PAIRING_SC_GENERATING_RAND",
    "PAIRING_SC_WAIT_CONFIRM",
    "PAIRING_SC_CA_CONFIRM_RECEIVED",
    "PAIRING_SC_WAIT_RANDOM",
    "PAIRING_SC_WAIT_USER_CONFIRM",
    "PAIRING_SC_WAIT_DHKEY_CHECK",
    "PAIRING_SC_DHKEY_CHECK_RECEIVED",
    "PAIRING_SC_ENCRYPT_WITH_LTK",
    nullptr,
    "PAIRING_WAITING_FOR_SLAVE_KEYS",
    "PAIRING_WAITING_FOR_MASTER_KEYS",
    "PAIRING_GENERATING_KEYS",
};

const char *level_name(uint32_t level)
{
    static const char *const names[] = {"Mode 1 Level 1", "Mode 1 Level 2", "Mode 1 Level 3",
                                        "Mode 1 Level 4", "Mode 2 Level 1", "Mode 2 Level 2"};
    // Levels count from 1 and the array from 0: level 5 reads names[4], "Mode 2 Level 1". Level 0
    // or anything above 6 gives "Unknown".
    return level >= 1 && level <= 6 ? names[level - 1] : "Unknown";
}

// Resets the link fields but leaves the pairing record and peer address as they were. It forgets
// the timer id without cancelling the timer, so a caller that may have one running must call
// stop_timer first.
void free_slot(BLE_SM_SLOT &s)
{
    s.state = BLE_SM_STATE_DISCONNECTED;
    s.smpTimer = BLE_SM_NO_TIMER;
    s.secureConnections = 0;
    s.retried = 0;
    s.encrypted = 0;
    s.userHandle = kFree;
    s.connHandle = kFree;
    s.connIdx = kFree;
}

void stop_timer(BLE_SM_SLOT &s)
{
    if (s.smpTimer != BLE_SM_NO_TIMER)
        sup_clear_timer(static_cast<int32_t>(s.smpTimer));
    // Forgetting the id makes a second call do nothing, instead of clearing a timer by an id that
    // is no longer ours.
    s.smpTimer = BLE_SM_NO_TIMER;
}

// The level from the slot's record; the state is not consulted.
uint32_t level_of(const BLE_SM_SLOT &s, uint32_t direction)
{
    const BLE_SM_PAIRING_INFO &p = s.pairing;
    // On an encrypted link the level comes from the keys alone and direction is ignored.
    if (s.encrypted != 0) {
        // Level 4 needs Secure Connections and authenticated keys; unauthenticated keys give
        // level 2 however they were made.
        if (p.authenticated == 0)
            return BLE_SM_MODE1_LEVEL2;
        return p.secureConnections != 0 ? BLE_SM_MODE1_LEVEL4 : BLE_SM_MODE1_LEVEL3;
    }
    // Without encryption, only signing can raise the level. The direction picks whose CSRK counts:
    // for data the peer signs, the peer's key set must hold one. Any other direction leaves signer
    // null and yields mode 1 level 1.
    const BLE_SM_KEY_SET *signer = direction == BLE_SM_DIRECTION_PEER_SIGNS    ? &p.peer
                                   : direction == BLE_SM_DIRECTION_LOCAL_SIGNS ? &p.local
                                                                               : nullptr;
    if (signer != nullptr && (signer->keys & BLE_SM_KEY_CSRK) != 0)
        return p.authenticated != 0 ? BLE_SM_MODE2_LEVEL2 : BLE_SM_MODE2_LEVEL1;
    return BLE_SM_MODE1_LEVEL1;
}

void not_found(uint16_t user, const char *operation, const char *what)
{
    OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - %s %s", user, operation, what);
}

// Runs the change with the configuration mutex held, so that a read-modify-write such as authReq
// |= bit cannot lose another setter's update.
template <typename Change> void configure(Change change)
{
    AzurnLocked lock(config.mutex);
    change(config);
}

// The member pointer selects which of the two distribution fields to write, so both setters share
// one check. At least one of the low three bits must be set: 0x08 is refused and the old value
// stays.
void set_key_distribution(uint8_t BLE_SM_CONFIG::*field, uint8_t keys, const char *operation)
{
    if ((keys & kAllKeys) == 0) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%s invalid keys %#x", operation, keys);
        return;
    }
    configure([&](BLE_SM_CONFIG &c) { c.*field = keys; });
    OZL_LOG(BT_SM, SUP_LOG_INFO, "%s new keys %#x", operation, keys);
}

} // namespace

// Null means the user index is out of range. A slot that is returned may still be unused, and it
// is not locked, so callers take its mutex themselves.
BLE_SM_SLOT *getSlotByUser(uint16_t userHandle)
{
    const uint8_t index = BLE_User_GetUserIndexFromUserHandle(userHandle);
    return index < BLE_SM_MAX_SLOTS ? &slots[index] : nullptr;
}

BLE_SM_SLOT *getSlotByConnIdx(uint16_t connIdx)
{
    for (BLE_SM_SLOT &s : slots) {
        // Each slot is locked only while it is compared, and the lock is gone by the time the
        // pointer is returned. A caller must lock again and recheck connIdx, as
        // BLE_SM_DisconnectionCb does.
        AzurnLocked lock(s.mutex);
        if (s.connIdx == connIdx)
            return &s;
    }
    return nullptr;
}

const char *getStateName(uint32_t state)
{
    return state < BLE_SM_STATE_COUNT ? kStateNames[state] : "INVALID";
}

// The caller must hold the slot's mutex. Entering the secured state releases it for a while and
// takes it again, so values read from the slot before such a call may be out of date afterwards.
void setState(BLE_SM_SLOT *slot, uint32_t state)
{
    if (state >= BLE_SM_STATE_COUNT) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - %s bad state %d", slot->userHandle, "setState", state);
        return;
    }
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - %s -> %s", slot->userHandle, getStateName(slot->state),
            getStateName(state));
    // These two states end any exchange in progress, so its timeout must not fire later.
    if (state == BLE_SM_STATE_CONNECTED || state == BLE_SM_STATE_SECURED)
        stop_timer(*slot);
    if (state == BLE_SM_STATE_SECURED) {
        // The identifiers are copied while the mutex is still held, because the slot may change
        // once it is released.
        const uint16_t user = slot->userHandle;
        OZL_LOG(BT_SM, SUP_LOG_INFO, "%d - Security enabled level: %s", user,
                level_name(level_of(*slot, BLE_SM_DIRECTION_NONE)));
        const uint16_t handle = slot->connHandle;
        const uint16_t index = slot->connIdx;
        // The notifications run unlocked so that whatever they reach can take this mutex, for
        // instance through BLE_SM_GetSecurityLevel.
        sup_mutex_unlock(&slot->mutex);
        sup_post_message(BLE, MBLE_SECURITY_ENABLED, user);
        BtL_LECBFC_SecurityEvent(handle);
        BLE_SM_TellGattClient(index, BLE_SM_SECURED);
        sup_mutex_lock(&slot->mutex);
    }
    // Written last, so during the notifications above the slot still shows its previous state. The
    // level is already right by then, as it depends on the encrypted flag and the pairing record.
    slot->state = state;
}

// What HCI tells the Security Manager.
const BTH_LE_SECURITY_EVENTS kHciLeSecurityEvents = {
    .setIrk = BLE_SM_SetIrk,
    .computeRpa = BLE_SM_ComputeRPA,
    .ltkRequested = BLE_SM_ProcessLtkRequest,
    .encryptionChanged = BLE_SM_ProcessEncryptionChange,
    .keyRefreshed = BLE_SM_ProcessEncryptionKeyRefresh,
};

extern "C" {

// Mutexes and defaults are set up before the channel and the HCI events are registered, since the
// callbacks registered there use both.
void BLE_SM_Init(void)
{
    for (BLE_SM_SLOT &s : slots) {
        free_slot(s);
        sup_mutex_init(&s.mutex, 1);
    }
    sup_mutex_init(&config.mutex, 1);
    // The defaults ask for bonding without MITM protection, Secure Connections or keypress
    // notifications, and allow all three key types in both directions. The IRK and the debug key
    // flag are not touched.
    configure([](BLE_SM_CONFIG &c) {
        c.ioCapability = kNoInputNoOutput;
        c.oob = 0;
        c.authReq = kAuthBonding;
        c.masterKeyDistrib = kAllKeys;
        c.slaveKeyDistrib = kAllKeys;
        c.maxKeySize = 16;
    });
    BLE_SM_MemModuleId = 0;
    BtL_RegisterFixedChannel(&sm_channel);
    BtH_RegisterLESecurityEvents(&kHciLeSecurityEvents);
}

void BLE_SM_ConnectionCb(uint16_t userHandle, BLE_GAP_ADDRESS peer, uint16_t connHandle,
                         uint16_t connIdx, uint8_t initiator, const BLE_SM_PAIRING_INFO *stored)
{
    BLE_SM_SLOT *s = getSlotByUser(userHandle);
    if (s == nullptr) {
        not_found(userHandle, __func__, "SM slot not found");
        return;
    }
    if (stored == nullptr) {
        not_found(userHandle, __func__, "NULL parameter");
        return;
    }
    AzurnLocked lock(s->mutex);
    s->userHandle = userHandle;
    s->connHandle = connHandle;
    s->connIdx = connIdx;
    s->linkIndex = static_cast<uint8_t>(BtL_GetCidxFromConnIdx(connIdx));
    s->initiator = initiator;
    s->peerAddress = peer;
    OZL_LOG(BT_SM, SUP_LOG_INFO, "%d - initiator: %d (%s)", userHandle, initiator,
            BLE_GAP_Addr2String(peer));
    // The stored record is copied into the slot, so later changes, such as a new sign counter, are
    // made to the slot's copy. It is in place before the state shows a connection.
    s->pairing = *stored;
    setState(s, BLE_SM_STATE_CONNECTED);
}

void BLE_SM_DisconnectionCb(uint16_t connIdx)
{
    BLE_SM_SLOT *s = getSlotByConnIdx(connIdx);
    if (s == nullptr) {
        not_found(connIdx, __func__, "SM slot not found");
        return;
    }
    AzurnLocked lock(s->mutex);
    // The slot was unlocked between the lookup and this lock, so it may have been freed or given
    // to another connection; without this test the wrong link could be reset.
    if (s->connIdx != connIdx) {
        not_found(connIdx, __func__, "SM slot not found");
        return;
    }
    // Must come before free_slot, which overwrites the timer id.
    stop_timer(*s);
    free_slot(*s);
}

// Wipes the record except for the peer's IRK and identity address, with which the peer's
// resolvable addresses can still be matched after its other keys are gone. Returns 0 on success,
// unlike the functions here that return 1.
uint32_t BLE_SM_ClearPairingStructure(BLE_SM_PAIRING_INFO *info)
{
    if (info == nullptr)
        return BLE_SM_ERR_UNSPECIFIED;
    BLE_SM_KEY_SET &peer = info->peer;
    // A full copy is needed because the memset below also clears the peer's keys.
    const BLE_SM_KEY_SET kept = peer;
    memset(info, 0, sizeof *info);
    // Only flags whose data is restored survive: a peer set with LTK, IRK and CSRK keeps just the
    // IRK flag.
    peer.keys = kept.keys & (BLE_SM_KEY_IRK | BLE_SM_KEY_IDENTITY);
    if ((kept.keys & BLE_SM_KEY_IRK) != 0)
        memcpy(peer.irk, kept.irk, sizeof peer.irk);
    if ((kept.keys & BLE_SM_KEY_IDENTITY) != 0) {
        memcpy(peer.identityAddress, kept.identityAddress, sizeof peer.identityAddress);
        peer.identityAddressType = kept.identityAddressType;
    }
    return 0;
}

// Clears the slot's record and passes the result on to the user module. Returns 0 on success and
// an error when there is no slot.
uint32_t BLE_SM_ClearPairing(uint16_t userHandle)
{
    BLE_SM_SLOT *s = getSlotByUser(userHandle);
    if (s == nullptr)
        return BLE_SM_ERR_UNSPECIFIED;
    BLE_SM_PAIRING_INFO cleared;
    {
        AzurnLocked lock(s->mutex);
        BLE_SM_ClearPairingStructure(&s->pairing);
        // Copied under the lock so that BLE_User_UpdatePairing can run after the slot's mutex is
        // released.
        cleared = s->pairing;
    }
    BLE_User_UpdatePairing(userHandle, &cleared);
    return 0;
}

uint32_t BLE_SM_EnableMITM(uint8_t ioCapability)
{
    // Accepts 0, 1, 2 and 4. Value 3 is refused because a device with neither input nor output
    // cannot take part in a passkey or comparison step.
    if (ioCapability >= 5 || ioCapability == kNoInputNoOutput) {
        OZL_LOG(BT_SM, SUP_LOG_ERR,
                "%s: invalid ioCapability. You need to display and / or have a keyboard to use "
                "MITM protection.",
                __func__);
        return 0;
    }
    configure([&](BLE_SM_CONFIG &c) {
        // Only adds bits, so Secure Connections and keypress settings survive: the default 0x01
        // becomes 0x05, and 0x09 becomes 0x0D.
        c.authReq |= kAuthBonding | kAuthMitm;
        c.ioCapability = ioCapability;
    });
    OZL_LOG(BT_SM, SUP_LOG_INFO, "MITM enabled, ioCapability %d", ioCapability);
    return 1;
}

// Unlike BLE_SM_EnableMITM, this also accepts value 3, since pairing without MITM protection needs
// no input or output.
uint32_t BLE_SM_DisableMITM(uint8_t ioCapability)
{
    if (ioCapability >= 5) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "BLE_SM_DisableMITM() : invalid ioCapability.");
        return 0;
    }
    configure([&](BLE_SM_CONFIG &c) {
        // Bonding stays requested and only the MITM bit is dropped: 0x0D becomes 0x09.
        c.authReq = static_cast<uint8_t>((c.authReq | kAuthBonding) & ~kAuthMitm);
        c.ioCapability = ioCapability;
    });
    OZL_LOG(BT_SM, SUP_LOG_INFO, "MITM disabled, ioCapability %d", ioCapability);
    return 1;
}

void BLE_SM_EnableSecureConnection(void)
{
    configure([](BLE_SM_CONFIG &c) { c.authReq |= kAuthSecureConnections; });
    OZL_LOG(BT_SM, SUP_LOG_INFO, "%s", __func__);
}

void BLE_SM_DisableSecureConnection(void)
{
    configure([](BLE_SM_CONFIG &c) {
        // The cast is needed because ~ promotes the constant to int; the other request bits are
        // kept.
        c.authReq = static_cast<uint8_t>(c.authReq & ~kAuthSecureConnections);
    });
    OZL_LOG(BT_SM, SUP_LOG_INFO, "%s", __func__);
}

void BLE_SM_EnableKeypressNotifications(void)
{
    configure([](BLE_SM_CONFIG &c) { c.authReq |= kAuthKeypress; });
    OZL_LOG(BT_SM, SUP_LOG_INFO, "%s", __func__);
}

void BLE_SM_DisableKeypressNotifications(void)
{
    configure(
        [](BLE_SM_CONFIG &c) { c.authReq = static_cast<uint8_t>(c.authReq & ~kAuthKeypress); });
    OZL_LOG(BT_SM, SUP_LOG_INFO, "%s", __func__);
}

void BLE_SM_SetMaxKeySize(uint8_t size)
{
    // Sizes are in bytes, and 7 to 16 is the range Bluetooth allows for encryption keys. A size
    // outside it is logged and the previous limit stays in force.
    if (size < 7 || size > 16) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%s invalid key size %d", __func__, size);
        return;
    }
    configure([&](BLE_SM_CONFIG &c) { c.maxKeySize = size; });
    OZL_LOG(BT_SM, SUP_LOG_INFO, "%s new key size %d", __func__, size);
}

uint8_t BLE_SM_GetMaxKeySize(void)
{
    AzurnLocked lock(config.mutex);
    return config.maxKeySize;
}

void BLE_SM_SetOob(uint8_t flag)
{
    // Only 0 and 1 are accepted; any other value leaves the current flag in place.
    if (flag > 1) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%s invalid oob %#x", __func__, flag);
        return;
    }
    configure([&](BLE_SM_CONFIG &c) { c.oob = flag; });
    OZL_LOG(BT_SM, SUP_LOG_INFO, "%s new oob %#x", __func__, flag);
}

void BLE_SM_SetMasterKeyDistrib(uint8_t keys)
{
    set_key_distribution(&BLE_SM_CONFIG::masterKeyDistrib, keys, __func__);
}

void BLE_SM_SetSlaveKeyDistrib(uint8_t keys)
{
    set_key_distribution(&BLE_SM_CONFIG::slaveKeyDistrib, keys, __func__);
}

uint8_t BLE_SM_GetMasterKeyDistrib(void)
{
    AzurnLocked lock(config.mutex);
    return config.masterKeyDistrib;
}

uint8_t BLE_SM_GetSlaveKeyDistrib(void)
{
    AzurnLocked lock(config.mutex);
    return config.slaveKeyDistrib;
}

// The flag is stored as given, without a range check.
void BLE_SM_EnableUseDebugECDHKey(uint8_t flag)
{
    configure([&](BLE_SM_CONFIG &c) { c.useDebugKey = flag; });
    OZL_LOG(BT_SM, SUP_LOG_INFO, "%s : %d", __func__, flag);
}

// Also reached from HCI through kHciLeSecurityEvents. Null is ignored and the current key stays.
// The copy is made under the mutex that BLE_SM_ComputeRPA holds, so an address is never hashed
// with a half-written key.
void BLE_SM_SetIrk(const uint8_t *irk)
{
    if (irk == nullptr)
        return;
    configure([&](BLE_SM_CONFIG &c) { memcpy(c.irk, irk, sizeof c.irk); });
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Set IRK", 255);
}

// The buffer must have room for the whole key; a null one is ignored.
void BLE_SM_GetIrk(uint8_t *out)
{
    if (out == nullptr)
        return;
    AzurnLocked lock(config.mutex);
    memcpy(out, config.irk, sizeof config.irk);
}

// BLE_SM_LEVEL_NONE is returned only when the user has no slot. An unused slot is not encrypted,
// so the most it can report is a signing level from the record left in it.
uint32_t BLE_SM_GetSecurityLevel(uint16_t userHandle, uint32_t direction)
{
    BLE_SM_SLOT *s = getSlotByUser(userHandle);
    if (s == nullptr) {
        not_found(userHandle, __func__, "SM slot not found");
        return BLE_SM_LEVEL_NONE;
    }
    AzurnLocked lock(s->mutex);
    return level_of(*s, direction);
}

// Returns 1 and writes the size only for a connected user; on each failure the output is left
// unwritten, so callers must check the result first.
uint32_t BLE_SM_GetKeySize(uint16_t userHandle, uint8_t *keySize)
{
    BLE_SM_SLOT *s = getSlotByUser(userHandle);
    if (s == nullptr) {
        not_found(userHandle, __func__, "SM user info not found");
        return 0;
    }
    if (keySize == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - %s : null keySize", userHandle, __func__);
        return 0;
    }
    AzurnLocked lock(s->mutex);
    if (s->state == BLE_SM_STATE_DISCONNECTED) {
        not_found(userHandle, __func__, "user not connected");
        return 0;
    }
    *keySize = s->pairing.keySize;
    return 1;
}

uint32_t BLE_SM_IsEncrypted(uint16_t userHandle)
{
    BLE_SM_SLOT *s = getSlotByUser(userHandle);
    if (s == nullptr)
        return 0;
    AzurnLocked lock(s->mutex);
    // A disconnected slot reports 0; otherwise the flag is returned as stored.
    return s->state == BLE_SM_STATE_DISCONNECTED ? 0 : s->encrypted;
}

uint32_t BLE_SM_HasEncryptInfo(uint16_t userHandle)
{
    BLE_SM_SLOT *s = getSlotByUser(userHandle);
    if (s == nullptr) {
        not_found(userHandle, __func__, "SM user info not found");
        return 0;
    }
    AzurnLocked lock(s->mutex);
    if (s->state == BLE_SM_STATE_DISCONNECTED) {
        not_found(userHandle, __func__, "user not connected");
        return 0;
    }
    // The role on the link decides whose LTK matters: the initiator looks in its local key set,
    // the other side in the peer's.
    const BLE_SM_KEY_SET &set = s->initiator != 0 ? s->pairing.local : s->pairing.peer;
    return (set.keys & BLE_SM_KEY_LTK) != 0 ? 1 : 0;
}

uint32_t BLE_SM_KeyDistributed(const BLE_SM_KEY_SET *set, uint8_t mask)
{
    // One matching bit is enough: with a mask of two flags, the result is 1 even if just one of
    // those keys is present. A null set gives 0. No lock is taken, so the caller must keep the set
    // from changing.
    return set != nullptr && (set->keys & mask) != 0 ? 1 : 0;
}
}
