// LE Secure Connections pairing: the key pair and the public key exchange, the DHKey, stage 1
// (Just Works, Numeric Comparison, the 20 Passkey Entry rounds), stage 2 (MacKey, LTK, DHKey
// checks) and keypress notifications.
#include "BLE_SM_Crypto.h"
#include "BLE_SM_Engine.h"

#include "azurn_init.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_bytes.h"
#include "bt_hci_le_cmd.h"
#include "ozl/supervis.h"

#include <string.h>

namespace
{

// Each failed attempt raises a different byte of keySeed, so this must not exceed the size of that
// array.
constexpr int kKeyAttempts = 10;
// One passkey bit is proved per round. The largest passkey, 999999, is below 2^20 = 1048576, so 20
// rounds cover every bit.
constexpr uint8_t kPasskeyRounds = 20;

// The Core's debug key pair, most significant byte first.
const uint8_t kDebugPrivateKey[32] = {
    0x3f, 0x49, 0xf6, 0xd4, 0xa3, 0xc5, 0x5f, 0x38, 0x74, 0xc9, 0xb3, 0xe3, 0xd2, 0x10, 0x3f, 0x50,
    0x4a, 0xff, 0x60, 0x7b, 0xeb, 0x40, 0xb7, 0x99, 0x58, 0x99, 0xb8, 0xa6, 0xcd, 0x3c, 0x1a, 0xbd};
// X fills the first 32 bytes and Y the last 32, the same layout as localPublicKey and
// peerPublicKey.
const uint8_t kDebugPublicKey[64] = {
    0x20, 0xb0, 0x03, 0xd2, 0xf2, 0x97, 0xbe, 0x2c, 0x5e, 0x2c, 0x83, 0xa7, 0xe9, 0xf9, 0xa5, 0xb9,
    0xef, 0xf4, 0x91, 0x11, 0xac, 0xf4, 0xfd, 0xdb, 0xcc, 0x03, 0x01, 0x48, 0x0e, 0x35, 0x9d, 0xe6,
    0xdc, 0x80, 0x9c, 0x49, 0x65, 0x2a, 0xeb, 0x6d, 0x63, 0x32, 0x9a, 0xbf, 0x5a, 0x52, 0x15, 0x5c,
    0x76, 0x63, 0x45, 0xc2, 0x8f, 0xed, 0x30, 0x24, 0x74, 0x1c, 0x8e, 0xd0, 0x15, 0x89, 0xd2, 0x8b};

// Indexed by the keypress notification type, 0 to 4. Both users compare the type with a literal 5
// before indexing, so a new entry means changing those tests too.
const char *const kKeypressTexts[] = {"Passkey entry started", "Passkey digit entered",
                                      "Passkey digit erased", "Passkey cleared",
                                      "Passkey entry completed"};

// Only logs and hands back the failure reason; the slot keeps its state, and the caller returns
// the value.
uint32_t wrong_state(const BLE_SM_SLOT *s, const char *operation)
{
    OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - %s wrong state %d", s->userHandle, operation, s->state);
    return BLE_SM_REASON_UNSPECIFIED;
}

// Builds the 16-byte r with the passkey big-endian in its last three bytes: 123456 is 0x01E240,
// giving 01 E2 40 at indexes 13 to 15. Three bytes are enough, as 999999 is 0x0F423F. Both sides
// get the same r because both devices hold the same passkey.
void set_r(BLE_SM_SLOT *s, uint32_t passkey)
{
    memset(s->localR, 0, sizeof s->localR);
    s->localR[13] = static_cast<uint8_t>(passkey >> 16);
    s->localR[14] = static_cast<uint8_t>(passkey >> 8);
    s->localR[15] = static_cast<uint8_t>(passkey);
    memcpy(s->peerR, s->localR, sizeof s->peerR);
}

// Turns computeSharedSecret's 0 for failure into this module's convention, where 0 is success. It
// needs privateKey and peerPublicKey both in place: the initiator calls it when the peer's key
// arrives, the responder right after making its own pair.
uint32_t compute_dhkey(BLE_SM_SLOT *s)
{
    if (computeSharedSecret(s->privateKey, s->peerPublicKey, s->dhKey) == 0)
        return BLE_SM_REASON_UNSPECIFIED;
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Generated DHKey", s->userHandle);
    return 0;
}

// Our own key coming back is the reflection that gives a Passkey Entry attacker the passkey.
bool reflected(const BLE_SM_SLOT *s)
{
    if (memcmp(s->peerPublicKey, s->localPublicKey, sizeof s->peerPublicKey) != 0)
        return false;
    OZL_LOG(BT_SM, SUP_LOG_INFO, "%d - INVALID PUBLIC KEY", s->userHandle);
    return true;
}

// Chooses the stage 1 path once the DHKey exists. Both roles come through here, the initiator from
// scRecvPublicKey and the responder from send_public_key.
uint32_t after_public_key(BLE_SM_SLOT *s)
{
    switch (s->method) {
    case BLE_SM_JUST_WORKS:
    case BLE_SM_NUMERIC_COMPARISON:
        // These two methods use r = 0 on both sides, and the DHKey Checks depend on it. Clearing
        // here also removes an r left by an earlier passkey pairing.
        memset(s->localR, 0, sizeof s->localR);
        memset(s->peerR, 0, sizeof s->peerR);
        // Only the responder sends a confirm in these methods. The initiator therefore just waits
        // for Cb, while the responder needs its nonce first and starts fetching the two halves.
        if (s->initiator != 0) {
            setState(s, BLE_SM_STATE_PAIRING_SC_WAIT_CONFIRM);
            return 0;
        }
        setState(s, BLE_SM_STATE_PAIRING_SC_GENERATING_RAND);
        return requestRandom(s, BLE_SM_RAND_NONCE_1);
    case BLE_SM_PASSKEY_ENTRY:
        // The displaying side picks the passkey itself: the random number comes back to
        // scRandomStep, which derives it. The state is set first because scSetPasskey accepts a
        // passkey only in the processing or Ca-received states.
        if (localDisplays(s)) {
            setState(s, BLE_SM_STATE_PAIRING_SC_PROCESSING_PASSKEY);
            return requestRandom(s, BLE_SM_RAND_SC_PASSKEY);
        }
        // Nothing more happens on this side until the user has typed the passkey. Until then a
        // responder may already receive Ca, which scRecvConfirm keeps for later.
        if (localInputs(s)) {
            setState(s, BLE_SM_STATE_PAIRING_SC_PROCESSING_PASSKEY);
            postToUser(s, MBLE_PASSKEY_INPUT);
            return 0;
        }
        // A passkey needs at least one role here; a device that neither shows nor takes it cannot
        // go on.
        return BLE_SM_REASON_UNSPECIFIED;
    default:
        return 0;
    }
}

// Runs when the last piece of keySeed has arrived. For the initiator it opens the key exchange;
// for the responder it answers a peer key already stored in the slot.
uint32_t send_public_key(BLE_SM_SLOT *s)
{
    uint8_t debug;
    {
        // The setting is shared by all slots, so it is copied under the configuration mutex, which
        // is released before the key generation.
        AzurnLocked lock(BleSmConfig.mutex);
        debug = BleSmConfig.useDebugKey;
    }
    if (debug != 0) {
        memcpy(s->privateKey, kDebugPrivateKey, sizeof s->privateKey);
        memcpy(s->localPublicKey, kDebugPublicKey, sizeof s->localPublicKey);
    } else {
        int made = 0;
        for (int k = 0; k < kKeyAttempts && made == 0; ++k) {
            made = makeKeyPair(s->keySeed, s->privateKey, s->localPublicKey);
            // Change one seed byte so that the next attempt does not start from the seed that has
            // just failed.
            if (made == 0)
                ++s->keySeed[k];
        }
        if (made == 0)
            return BLE_SM_REASON_UNSPECIFIED;
    }
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Tx PairingPublicKey", s->userHandle);
    logHex(s, "Tx public key x", s->localPublicKey, 32);
    logHex(s, "Tx public key y", s->localPublicKey + 32, 32);
    // One opcode byte plus two 32-byte coordinates make 65. SMP sends each coordinate least
    // significant byte first, so X and Y are reversed separately; reversing all 64 bytes at once
    // would also swap X and Y.
    uint8_t pdu[65] = {BLE_SM_PAIRING_PUBLIC_KEY};
    reverseBytes(pdu + 1, s->localPublicKey, 32);
    reverseBytes(pdu + 33, s->localPublicKey + 32, 32);
    if (const uint32_t reason = sendCommand(s, pdu, sizeof pdu))
        return reason;
    if (s->initiator != 0) {
        setState(s, BLE_SM_STATE_PAIRING_SC_WAITING_FOR_PUBLIC_KEY);
        return 0;
    }
    // Only the responder gets here. The peer's key came in before its own pair was made, so the
    // DHKey can be computed at once.
    if (reflected(s) || compute_dhkey(s) != 0)
        return BLE_SM_REASON_UNSPECIFIED;
    return after_public_key(s);
}

// localNonce must be complete, and in Passkey Entry z must hold the bit of the current round,
// before this is called.
uint32_t send_confirm(BLE_SM_SLOT *s)
{
    uint8_t confirm[16];
    scComputeCheckValue(s, confirm, s->initiator != 0 ? BLE_SM_CHECK_CA : BLE_SM_CHECK_CB);
    logHex(s, s->initiator != 0 ? "Tx Confirm Ca" : "Tx Confirm Cb", confirm, 16);
    return sendValue(s, BLE_SM_PAIRING_CONFIRM, confirm);
}

// Reveals the nonce, so it may go out only after the peer's confirm is in or, at the responder,
// after Na has arrived. Sent earlier, it would let the peer choose its own values to suit.
uint32_t send_random(BLE_SM_SLOT *s)
{
    logHex(s, s->initiator != 0 ? "Tx Rand Na" : "Tx Rand Nb", s->localNonce, 16);
    return sendValue(s, BLE_SM_PAIRING_RANDOM, s->localNonce);
}

// The check is keyed with MacKey, so f5 must have run for this pairing first.
uint32_t send_dhkey_check(BLE_SM_SLOT *s)
{
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Tx DHKey Check : E%s", s->userHandle,
            s->initiator != 0 ? "a" : "b");
    uint8_t check[16];
    scComputeCheckValue(s, check, s->initiator != 0 ? BLE_SM_CHECK_EA : BLE_SM_CHECK_EB);
    return sendValue(s, BLE_SM_PAIRING_DHKEY_CHECK, check);
}

// The check value the peer must have sent (Ea or Eb) against the one received.
bool check_matches(BLE_SM_SLOT *s, uint32_t which, const char *received, const char *computed)
{
    // receivedCheck holds confirms as well as DHKey Checks, so the comparison must be made before
    // another of either is stored.
    uint8_t value[16];
    scComputeCheckValue(s, value, which);
    logHex(s, received, s->receivedCheck, 16);
    logHex(s, computed, value, 16);
    if (memcmp(value, s->receivedCheck, 16) != 0) {
        OZL_LOG(BT_SM, SUP_LOG_INFO, "%d -                   NOT MATCHING", s->userHandle);
        return false;
    }
    OZL_LOG(BT_SM, SUP_LOG_INFO, "%d -                   MATCHING", s->userHandle);
    return true;
}

// The peer's confirm (Ca at the responder, Cb at the initiator) against the one received.
bool confirm_matches(BLE_SM_SLOT *s)
{
    // Depends on peerNonce being stored already and, in Passkey Entry, on z still belonging to the
    // round being checked.
    uint8_t confirm[16];
    scComputeCheckValue(s, confirm, s->initiator != 0 ? BLE_SM_CHECK_CB : BLE_SM_CHECK_CA);
    logHex(s, "Tx    Rand", s->localNonce, 16);
    logHex(s, "Rx    Rand", s->peerNonce, 16);
    logHex(s, "Comp. Confirm", confirm, 16);
    logHex(s, "Rx    Confirm", s->receivedCheck, 16);
    if (memcmp(confirm, s->receivedCheck, 16) == 0)
        return true;
    OZL_LOG(BT_SM, SUP_LOG_INFO, "%d -                   NOT MATCHING", s->userHandle);
    return false;
}

uint32_t numeric_comparison(BLE_SM_SLOT *s)
{
    // g2 takes its inputs in initiator, responder order on both devices; otherwise the two
    // displays would show different numbers. It works on the X coordinates, which come first in
    // the key arrays.
    const uint8_t *ix = s->initiator != 0 ? s->localPublicKey : s->peerPublicKey;
    const uint8_t *rx = s->initiator != 0 ? s->peerPublicKey : s->localPublicKey;
    const uint8_t *na = s->initiator != 0 ? s->localNonce : s->peerNonce;
    const uint8_t *nb = s->initiator != 0 ? s->peerNonce : s->localNonce;
    s->passkey = g2(ix, rx, na, nb);
    // Set before the user is asked, because BLE_SM_ConfirmPasskey refuses a yes that finds the
    // slot in an unrelated state.
    setState(s, BLE_SM_STATE_PAIRING_SC_WAIT_USER_CONFIRM);
    postToUser(s, MBLE_PASSKEY_CONFIRM);
    return 0;
}

// Authentication stage 2: MacKey and LTK, then this side's DHKey Check.
uint32_t compute_ltk_and_check(BLE_SM_SLOT *s)
{
    BLE_GAP_ADDRESS local;
    BLE_GAP_GetLocal_BDaddress(&local);
    const BLE_GAP_ADDRESS peer = s->peerAddress;
    uint8_t a[7], b[7];
    // a is the initiator's address and b the responder's, whichever of them is local. Both devices
    // must feed f5 in this order to reach the same keys.
    addressWithType(s->initiator != 0 ? &local : &peer, a);
    addressWithType(s->initiator != 0 ? &peer : &local, b);
    const uint8_t *na = s->initiator != 0 ? s->localNonce : s->peerNonce;
    const uint8_t *nb = s->initiator != 0 ? s->peerNonce : s->localNonce;
    f5(s->dhKey, na, nb, a, b, s->macKey, s->pairing.local.ltk);
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Generated MacKey", s->userHandle);
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Generated LTK", s->userHandle);
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Generated R", s->userHandle);
    // The initiator sends Ea first and can verify Eb only later, in scRecvDHKeyCheck. The
    // responder already has Ea in receivedCheck when it gets here.
    if (s->initiator != 0) {
        shortenKey(s->pairing.local.ltk, s->pairing.keySize);
        setState(s, BLE_SM_STATE_PAIRING_SC_WAIT_DHKEY_CHECK);
        return send_dhkey_check(s);
    }
    if (!check_matches(s, BLE_SM_CHECK_EA, "Rx    Ea", "Comp. Ea"))
        return BLE_SM_REASON_DHKEY_CHECK_FAILED;
    // Eb goes out last. The initiator starts encryption when it has accepted Eb, so the shortened
    // LTK and the new state must be ready by then.
    shortenKey(s->pairing.local.ltk, s->pairing.keySize);
    setState(s, BLE_SM_STATE_PAIRING_SC_ENCRYPT_WITH_LTK);
    computeExpectedKeys(s);
    return send_dhkey_check(s);
}

} // namespace

// Continues the pairing each time 8 random bytes arrive. A purpose either asks for the next piece
// or, when its value is complete, sends the message that needed it. Key seeds end in
// send_public_key, nonces in a confirm or random.
uint32_t scRandomStep(BLE_SM_SLOT *slot, uint32_t purpose, const uint8_t *random)
{
    if (purpose == BLE_SM_RAND_SC_PASSKEY) {
        // Reduces 32 random bits to 0 to 999999, the six-digit range: 4294967295 gives 967295.
        const uint32_t passkey = BtH_U32(random) % 1000000u;
        // The display event carries only the slot and an event code, so the passkey must be in the
        // slot before it is posted.
        slot->passkey = passkey;
        set_r(slot, passkey);
        postToUser(slot, MBLE_PASSKEY_DISPLAY);
        return BLE_SM_SetPasskey(slot->userHandle, passkey);
    }
    // Relies on the seed purposes being consecutive and on the nonce purposes lying above them.
    // The piece after BLE_SM_RAND_SEED_1 lands at offset 8, the last one at offset 24.
    if (purpose <= BLE_SM_RAND_SEED_4) {
        memcpy(slot->keySeed + 8 * (purpose - BLE_SM_RAND_SEED_1), random, 8);
        return purpose < BLE_SM_RAND_SEED_4 ? requestRandom(slot, purpose + 1)
                                            : send_public_key(slot);
    }
    if (purpose == BLE_SM_RAND_NONCE_1) {
        memcpy(slot->localNonce, random, 8);
        return requestRandom(slot, BLE_SM_RAND_NONCE_2);
    }
    memcpy(slot->localNonce + 8, random, 8);
    if (slot->method == BLE_SM_PASSKEY_ENTRY) {
        // The initiator sends Ca and waits for Cb. The responder already holds Ca, so it answers
        // with Cb and next expects Na.
        setState(slot, slot->initiator != 0 ? BLE_SM_STATE_PAIRING_SC_WAIT_CONFIRM
                                            : BLE_SM_STATE_PAIRING_SC_WAIT_RANDOM);
        return send_confirm(slot);
    }
    if (slot->method == BLE_SM_OOB)
        return 0;
    // Both roles wait for the other's nonce from here: the initiator already holds Cb and reveals
    // Na, while the responder still has to commit with Cb. z is cleared before send_confirm
    // because only Passkey Entry puts a passkey bit into it.
    setState(slot, BLE_SM_STATE_PAIRING_SC_WAIT_RANDOM);
    slot->z = 0;
    return slot->initiator != 0 ? send_random(slot) : send_confirm(slot);
}

uint32_t scRecvPublicKey(BLE_SM_SLOT *slot, const uint8_t *pdu)
{
    if (slot->state != BLE_SM_STATE_PAIRING_SC_WAITING_FOR_PUBLIC_KEY)
        return wrong_state(slot, "recvPairingPublicKey");
    if (slot->secureConnections == 0) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - %s wrong pairing type", slot->userHandle,
                "recvPairingPublicKey");
        return BLE_SM_REASON_UNSPECIFIED;
    }
    reverseBytes(slot->peerPublicKey, pdu + 1, 32);
    reverseBytes(slot->peerPublicKey + 32, pdu + 33, 32);
    logHex(slot, "Rx public key x", slot->peerPublicKey, 32);
    logHex(slot, "Rx public key y", slot->peerPublicKey + 32, 32);
    // The point must be validated before it is combined with the private key. The check gets the
    // bytes in wire order, not the reversed copy.
    if (isValidPublicKey(pdu + 1) == 0) {
        OZL_LOG(BT_SM, SUP_LOG_INFO, "%d - INVALID PUBLIC KEY", slot->userHandle);
        return BLE_SM_REASON_UNSPECIFIED;
    }
    // The responder has no key pair yet. It collects the seed first, and send_public_key then does
    // the reflection test and the DHKey that the initiator does below.
    if (slot->initiator == 0) {
        setState(slot, BLE_SM_STATE_PAIRING_SC_GENERATING_PUBLIC_KEY);
        return requestRandom(slot, BLE_SM_RAND_SEED_1);
    }
    if (reflected(slot) || compute_dhkey(slot) != 0)
        return BLE_SM_REASON_UNSPECIFIED;
    return after_public_key(slot);
}

uint32_t scSetPasskey(BLE_SM_SLOT *slot, uint32_t passkey)
{
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - %s", slot->userHandle, "BLE_SM_SetPasskey");
    slot->passkey = passkey;
    set_r(slot, passkey);
    slot->passkeyRound = 0;
    // Round 0 proves bit 0 of the passkey: 0x81 for an odd passkey, 0x80 for an even one such as
    // 123456.
    slot->z = static_cast<uint8_t>(0x80 | (passkey & 1));
    // The initiator opens the first round itself. A responder can go on only if Ca came in while
    // the passkey was being entered; both now need a fresh nonce for their confirm.
    if (slot->state == BLE_SM_STATE_PAIRING_SC_CA_CONFIRM_RECEIVED ||
        (slot->initiator != 0 && slot->state == BLE_SM_STATE_PAIRING_SC_PROCESSING_PASSKEY)) {
        setState(slot, BLE_SM_STATE_PAIRING_SC_GENERATING_RAND);
        return requestRandom(slot, BLE_SM_RAND_NONCE_1);
    }
    // A responder that has the passkey but no Ca yet; scRecvConfirm takes over when it arrives.
    if (slot->state == BLE_SM_STATE_PAIRING_SC_PROCESSING_PASSKEY) {
        setState(slot, BLE_SM_STATE_PAIRING_SC_WAIT_CONFIRM);
        return 0;
    }
    OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - %s unexpected state %d", slot->userHandle,
            "scValidatePasskey", slot->state);
    return BLE_SM_REASON_UNSPECIFIED;
}

uint32_t scRecvConfirm(BLE_SM_SLOT *slot, const uint8_t *pdu)
{
    const uint32_t state = slot->state;
    bool expected;
    switch (slot->method) {
    case BLE_SM_JUST_WORKS:
    case BLE_SM_NUMERIC_COMPARISON:
        // Only the responder commits in these methods, so a confirm is valid only at the
        // initiator.
        expected = state == BLE_SM_STATE_PAIRING_SC_WAIT_CONFIRM && slot->initiator != 0;
        break;
    case BLE_SM_PASSKEY_ENTRY:
        // The initiator takes Cb only after its own Ca: before it, Na would answer a Cb made
        // without the passkey.
        expected = state == BLE_SM_STATE_PAIRING_SC_WAIT_CONFIRM ||
                   (slot->initiator == 0 && state == BLE_SM_STATE_PAIRING_SC_PROCESSING_PASSKEY);
        break;
    case BLE_SM_OOB:
        return 0;
    default:
        expected = false;
        break;
    }
    if (!expected) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - Unexpected Pairing confirm frame", slot->userHandle);
        return BLE_SM_REASON_UNSPECIFIED;
    }
    reverseBytes(slot->receivedCheck, pdu + 1, 16);
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Rx Confirm C%s", slot->userHandle,
            slot->initiator != 0 ? "b" : "a");
    // Only the initiator gets this far, and it draws Na now that the responder is bound by Cb.
    if (slot->method != BLE_SM_PASSKEY_ENTRY) {
        setState(slot, BLE_SM_STATE_PAIRING_SC_GENERATING_RAND);
        return requestRandom(slot, BLE_SM_RAND_NONCE_1);
    }
    // Ca is already out and Cb has arrived, so both sides are committed and Na can be revealed.
    if (slot->initiator != 0) {
        setState(slot, BLE_SM_STATE_PAIRING_SC_WAIT_RANDOM);
        return send_random(slot);
    }
    // Ca came before the local passkey. It stays in receivedCheck, and scSetPasskey resumes from
    // this state.
    if (state == BLE_SM_STATE_PAIRING_SC_PROCESSING_PASSKEY) {
        setState(slot, BLE_SM_STATE_PAIRING_SC_CA_CONFIRM_RECEIVED);
        return 0;
    }
    setState(slot, BLE_SM_STATE_PAIRING_SC_GENERATING_RAND);
    return requestRandom(slot, BLE_SM_RAND_NONCE_1);
}

uint32_t scRecvRandom(BLE_SM_SLOT *slot, const uint8_t *pdu)
{
    if (slot->state != BLE_SM_STATE_PAIRING_SC_WAIT_RANDOM) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - Unexpected Pairing random frame", slot->userHandle);
        return BLE_SM_REASON_UNSPECIFIED;
    }
    reverseBytes(slot->peerNonce, pdu + 1, 16);
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Rx random N%s", slot->userHandle,
            slot->initiator != 0 ? "b" : "a");
    switch (slot->method) {
    case BLE_SM_PASSKEY_ENTRY:
        // Must come before the round is advanced, as the peer made its confirm with the current z.
        if (!confirm_matches(slot))
            return BLE_SM_REASON_CONFIRM_VALUE_FAILED;
        ++slot->passkeyRound;
        // Moves z on to the next passkey bit. With 123456 the first five steps give 0x80, and the
        // sixth gives 123456 >> 6 = 1929, which is odd, so 0x81.
        slot->z = static_cast<uint8_t>(0x80 | ((slot->passkey >> slot->passkeyRound) & 1));
        OZL_LOG(BT_SM, SUP_LOG_INFO, "%d -                   MATCHING n°%d", slot->userHandle,
                slot->passkeyRound);
        if (slot->initiator == 0) {
            // Nb is revealed only after Ca has proved correct. The responder then waits for the
            // next Ca or, after round 20, for Ea.
            setState(slot, slot->passkeyRound < kPasskeyRounds
                               ? BLE_SM_STATE_PAIRING_SC_WAIT_CONFIRM
                               : BLE_SM_STATE_PAIRING_SC_WAIT_DHKEY_CHECK);
            return send_random(slot);
        }
        // The initiator drives the rounds: it starts the next one with a new nonce, or goes to
        // stage 2 after the last.
        if (slot->passkeyRound < kPasskeyRounds) {
            setState(slot, BLE_SM_STATE_PAIRING_SC_GENERATING_RAND);
            return requestRandom(slot, BLE_SM_RAND_NONCE_1);
        }
        return compute_ltk_and_check(slot);
    case BLE_SM_JUST_WORKS:
    case BLE_SM_NUMERIC_COMPARISON:
        // The initiator sent no confirm in these methods, so the responder has nothing to verify
        // and answers with Nb.
        if (slot->initiator == 0) {
            if (slot->method == BLE_SM_JUST_WORKS) {
                setState(slot, BLE_SM_STATE_PAIRING_SC_WAIT_DHKEY_CHECK);
                return send_random(slot);
            }
            // The initiator needs Nb to compute the same number, so it goes out before the user is
            // asked, and a failed send ends the step here.
            if (const uint32_t reason = send_random(slot))
                return reason;
            return numeric_comparison(slot);
        }
        if (!confirm_matches(slot))
            return BLE_SM_REASON_CONFIRM_VALUE_FAILED;
        OZL_LOG(BT_SM, SUP_LOG_INFO, "%d -                   MATCHING", slot->userHandle);
        return slot->method == BLE_SM_JUST_WORKS ? compute_ltk_and_check(slot)
                                                 : numeric_comparison(slot);
    case BLE_SM_OOB:
        return 0;
    default:
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - Unexpected Pairing confirm frame", slot->userHandle);
        return BLE_SM_REASON_UNSPECIFIED;
    }
}

uint32_t scRecvDHKeyCheck(BLE_SM_SLOT *slot, const uint8_t *pdu)
{
    // The initiator has made MacKey and the LTK only once it waits for the check; before, it
    // would check against nothing and encrypt with an old key.
    const bool expected =
        slot->state == BLE_SM_STATE_PAIRING_SC_WAIT_DHKEY_CHECK ||
        (slot->initiator == 0 && slot->state == BLE_SM_STATE_PAIRING_SC_WAIT_USER_CONFIRM);
    if (!expected)
        return wrong_state(slot, "recvPairingDHKeyCheck");
    if (slot->secureConnections == 0) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - %s wrong pairing type", slot->userHandle,
                "recvPairingDHKeyCheck");
        return BLE_SM_REASON_UNSPECIFIED;
    }
    reverseBytes(slot->receivedCheck, pdu + 1, 16);
    if (slot->initiator == 0) {
        // Ea can overtake the local user's answer. It is kept in receivedCheck, and
        // BLE_SM_ConfirmPasskey finishes the step when the user says yes.
        if (slot->state == BLE_SM_STATE_PAIRING_SC_WAIT_USER_CONFIRM) {
            setState(slot, BLE_SM_STATE_PAIRING_SC_DHKEY_CHECK_RECEIVED);
            return 0;
        }
        return compute_ltk_and_check(slot);
    }
    // MacKey dates from when this side sent Ea, so Eb can be checked directly.
    if (!check_matches(slot, BLE_SM_CHECK_EB, "conn->userHandle, Rx    Eb",
                       "conn->userHandle, Comp. Eb"))
        return BLE_SM_REASON_DHKEY_CHECK_FAILED;
    setState(slot, BLE_SM_STATE_PAIRING_SC_ENCRYPT_WITH_LTK);
    computeExpectedKeys(slot);
    // Keys from Secure Connections are used with a zero Rand and EDIV. The LTK is stored most
    // significant byte first and HCI wants the reverse. Only the initiator starts encryption.
    const uint8_t zero[8] = {};
    uint8_t ltk[16];
    reverseBytes(ltk, slot->pairing.local.ltk, 16);
    BtH_LE_StartEncryption(slot->connHandle, zero, 0, ltk);
    return 0;
}

uint32_t scRecvKeypress(BLE_SM_SLOT *slot, const uint8_t *pdu)
{
    const uint8_t type = pdu[1];
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Rx keypress notification : %s", slot->userHandle,
            type < 5 ? kKeypressTexts[type] : "Unknown");
    // The user events follow the type order, so type 2 posts MBLE_PASSKEY_ENTRY_STARTED + 2.
    // Unknown types are logged and ignored; the pairing state never changes here.
    if (type < 5)
        postToUser(slot, MBLE_PASSKEY_ENTRY_STARTED + type);
    return 0;
}

extern "C" {

uint32_t BLE_SM_ConfirmPasskey(uint16_t userHandle, uint32_t yes)
{
    BLE_SM_SLOT *s = getSlotByUser(userHandle);
    if (s == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - %s SM slot not found", userHandle, __func__);
        return BLE_SM_ERR_UNSPECIFIED;
    }
    // Ea may arrive while the user answers, so the state must be read and advanced under the
    // slot's mutex.
    AzurnLocked lock(s->mutex);
    if (s->state == BLE_SM_STATE_DISCONNECTED)
        return 0;
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - %s : %s", userHandle, __func__, yes != 0 ? "yes" : "no");
    // A no fails the pairing in whatever connected state. A yes counts only while the number is on
    // show: the initiator goes to stage 2, and the responder does so only if Ea is already stored.
    uint32_t reason;
    if (yes == 0)
        reason = BLE_SM_REASON_NUMERIC_COMPARISON_FAILED;
    else if (s->state == BLE_SM_STATE_PAIRING_SC_DHKEY_CHECK_RECEIVED)
        reason = compute_ltk_and_check(s);
    else if (s->state != BLE_SM_STATE_PAIRING_SC_WAIT_USER_CONFIRM)
        reason = BLE_SM_REASON_UNSPECIFIED;
    else if (s->initiator != 0)
        reason = compute_ltk_and_check(s);
    else {
        // The user was faster than Ea; scRecvDHKeyCheck does stage 2 when it comes.
        setState(s, BLE_SM_STATE_PAIRING_SC_WAIT_DHKEY_CHECK);
        reason = 0;
    }
    sendPairingFailed(s, reason);
    return reason;
}

uint32_t BLE_SM_KeyPressInfo(uint16_t userHandle, uint32_t type)
{
    BLE_SM_SLOT *s = getSlotByUser(userHandle);
    if (s == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - %s SM slot not found", userHandle, __func__);
        return BLE_SM_ERR_UNSPECIFIED;
    }
    if (type >= 5) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - %s bad notification type : %d", userHandle, __func__,
                type);
        return BLE_SM_ERR_UNSPECIFIED;
    }
    AzurnLocked lock(s->mutex);
    // Keypresses make sense only while the passkey is being entered, with or without Ca already
    // received.
    if (s->state != BLE_SM_STATE_PAIRING_SC_PROCESSING_PASSKEY &&
        s->state != BLE_SM_STATE_PAIRING_SC_CA_CONFIRM_RECEIVED)
        return BLE_SM_ERR_UNSPECIFIED;
    // With keypress off nothing is sent, yet the call still returns 0, so callers need not know
    // the setting.
    if (s->keypress != 0) {
        OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Tx keypress notification : %s", userHandle,
                kKeypressTexts[type]);
        const uint8_t pdu[2] = {BLE_SM_KEYPRESS_NOTIFICATION, static_cast<uint8_t>(type)};
        sendCommand(s, pdu, sizeof pdu);
    }
    return 0;
}

uint32_t BLE_SM_DisplayKeyPressInfo(uint16_t userHandle)
{
    BLE_SM_SLOT *s = getSlotByUser(userHandle);
    if (s == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - %s SM slot not found", userHandle, __func__);
        return 0;
    }
    AzurnLocked lock(s->mutex);
    if (s->secureConnections == 0 || s->method != BLE_SM_PASSKEY_ENTRY || s->keypress == 0)
        return 0;
    // Byte 1 of the pairing request and response is the IO capability. The initiator sent the
    // request, so the role decides which one is our own.
    const uint8_t own = s->initiator != 0 ? s->pairingRequest[1] : s->pairingResponse[1];
    const uint8_t other = s->initiator != 0 ? s->pairingResponse[1] : s->pairingRequest[1];
    // Returns 1 if the peer has only a keyboard (2) or this device has only a display (0) or a
    // display with yes/no (1). With own 4 and other 2 the result is 1; with 4 on both sides it is
    // 0.
    return other == 2 || own == 0 || own == 1 ? 1 : 0;
}

} // extern "C"
