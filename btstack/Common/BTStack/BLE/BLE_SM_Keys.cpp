// The keys of a pairing: the local ones made and distributed, the peer's received, the record
// stored; encryption with stored keys, the controller's key requests and encryption events.
#include "BLE_SM_Crypto.h"
#include "BLE_SM_Engine.h"

#include "BLE_GAP.h"
#include "BLE_User.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "bt_hci_bytes.h"
#include "bt_hci_le_cmd.h"
#include "bt_hci_link_cmds.h"

#include <string.h>

namespace
{

// Takes a pairing from the link's first encryption to the stored record, and later encrypts the
// link with stored keys. Controller events enter through the BLE_SM_Process functions, which take
// the slot mutex and branch on the slot's state. The responder distributes first: an initiator
// waits for the peer's keys before it makes and sends its own, while a responder sends and then
// waits. Random key material comes in 8-byte steps, each asking for the next, and the last one
// triggers the sending. Keys are held most significant byte first and reversed for the air and the
// controller.
bool secure_connections(const BLE_SM_SLOT *s)
{
    return s->secureConnections != 0;
}

// Maps codes 0x06..0x0A to bits 0..4, so 0x08 gives 1 << 2 = 0x04. recvKey tests this bit against
// an expectedKeys built from the BLE_SM_KEY_ constants, so those must keep the order of the PDU
// codes.
uint8_t key_bit(uint8_t code)
{
    return static_cast<uint8_t>(1u << (code - BLE_SM_ENCRYPTION_INFORMATION));
}

bool waiting_for_keys(uint32_t state)
{
    return state == BLE_SM_STATE_PAIRING_WAITING_FOR_SLAVE_KEYS ||
           state == BLE_SM_STATE_PAIRING_WAITING_FOR_MASTER_KEYS;
}

// The type byte stays 0 (public) unless the local address is static random. The address goes out
// least significant byte first, as it is kept, hence the log's count down from a[5].
uint32_t send_identity_address(BLE_SM_SLOT *s)
{
    BLE_GAP_ADDRESS local;
    BLE_GAP_GetLocal_BDaddress(&local);
    uint8_t pdu[8] = {BLE_SM_IDENTITY_ADDRESS_INFORMATION};
    if (BLE_GAP_ExtractBdAddrType(local) == BLE_GAP_ADDR_STATIC) {
        pdu[1] = 1;
        memcpy(pdu + 2, local.addr, 6);
    } else {
        BtH_GetLocalBluetoothAddr(pdu + 2);
    }
    const uint8_t *a = pdu + 2;
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - %-20s: %02x:%02x:%02x:%02x:%02x:%02x[%s]", s->userHandle,
            "Tx ADDR", a[5], a[4], a[3], a[2], a[1], a[0], pdu[1] != 0 ? "RND" : "PUB");
    return sendCommand(s, pdu, sizeof pdu);
}

// Sends in the order LTK, EDIV with RAND, IRK, identity address, CSRK. result holds the first
// failure, and the sends after it are skipped.
uint32_t send_keys(BLE_SM_SLOT *s)
{
    uint8_t keys = localKeyDistribution(s);
    // With Secure Connections both sides derive the same LTK, so it never goes over the air; it is
    // only marked as held at the end.
    if (secure_connections(s))
        keys &= static_cast<uint8_t>(~BLE_SM_DIST_ENC);
    BLE_SM_KEY_SET &local = s->pairing.local;
    if (keys == 0)
        OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - No keys to send", s->userHandle);
    else
        OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Tx Keys: %s%s%s", s->userHandle,
                (keys & BLE_SM_DIST_ENC) != 0 ? "LTK ediv rand " : "",
                (keys & BLE_SM_DIST_ID) != 0 ? "IRK public_BDaddr " : "",
                (keys & BLE_SM_DIST_SIGN) != 0 ? "CSRK " : "");
    uint32_t result = 0;
    if ((keys & BLE_SM_DIST_ENC) != 0) {
        OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Tx LTK", s->userHandle);
        result = sendValue(s, BLE_SM_ENCRYPTION_INFORMATION, local.ltk);
        local.keys |= BLE_SM_KEY_LTK;
        if (result == 0) {
            OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Tx EDIV             : %#hx", s->userHandle,
                    BtH_U16(local.ediv));
            logHex(s, "Tx RAND", local.rand, 8);
            uint8_t pdu[11] = {BLE_SM_MASTER_IDENTIFICATION, local.ediv[0], local.ediv[1]};
            reverseBytes(pdu + 3, local.rand, 8);
            result = sendCommand(s, pdu, sizeof pdu);
        }
        local.keys |= BLE_SM_KEY_EDIV_RAND;
    }
    if ((keys & BLE_SM_DIST_ID) != 0) {
        if (result == 0) {
            uint8_t irk[16];
            BLE_SM_GetIrk(irk);
            OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Tx IRK", s->userHandle);
            result = sendValue(s, BLE_SM_IDENTITY_INFORMATION, irk);
            if (result == 0)
                result = send_identity_address(s);
        }
        local.keys |= BLE_SM_KEY_IRK | BLE_SM_KEY_IDENTITY;
    }
    if ((keys & BLE_SM_DIST_SIGN) != 0) {
        if (result == 0) {
            OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Tx CSRK", s->userHandle);
            result = sendValue(s, BLE_SM_SIGNING_INFORMATION, local.csrk);
        }
        local.keys |= BLE_SM_KEY_CSRK;
    }
    if (secure_connections(s))
        local.keys |= BLE_SM_KEY_LTK;
    return result;
}

// Fills in what the method leaves open, stores the record and only then enters SECURED.
// storePairing releases the slot mutex for a while, so other threads can meet the slot still in
// its pairing state.
void pairing_complete(BLE_SM_SLOT *s)
{
    BLE_SM_PAIRING_INFO &p = s->pairing;
    if (secure_connections(s)) {
        p.peer.keys |= BLE_SM_KEY_LTK;
        // A Secure Connections LTK is asked for with EDIV and RAND of zero. Clearing both sides'
        // values lets startEncryption send zeros and BLE_SM_ProcessLtkRequest match them.
        memset(p.local.ediv, 0, sizeof p.local.ediv);
        memset(p.peer.ediv, 0, sizeof p.peer.ediv);
        memset(p.local.rand, 0, sizeof p.local.rand);
        memset(p.peer.rand, 0, sizeof p.peer.rand);
        // One LTK serves both roles: startEncryption reads the peer's copy, the answer to an LTK
        // request the local one.
        memcpy(p.peer.ltk, p.local.ltk, sizeof p.peer.ltk);
        // Just Works has no protection against a man in the middle, Secure Connections or not.
        p.authenticated = s->method != BLE_SM_JUST_WORKS ? 1 : 0;
        p.secureConnections = 1;
        storePairing(s);
    } else {
        p.secureConnections = 0;
        // Bytes 5 and 6 of the response are the two sides' key distributions. With both zero no
        // key was exchanged, so the STK secures this connection only and nothing is stored. The
        // authenticated flag was set when the confirm value matched.
        if ((s->pairingResponse[5] | s->pairingResponse[6]) != 0)
            storePairing(s);
    }
    setState(s, BLE_SM_STATE_SECURED);
}

// The local keys are made: sent, then the peer's awaited or the pairing complete.
uint32_t after_local_keys(BLE_SM_SLOT *s)
{
    if (const uint32_t reason = send_keys(s))
        return reason;
    // Only a responder can still have keys to wait for here; an initiator has taken the peer's
    // before making its own.
    if (s->initiator == 0 && s->expectedKeys != 0)
        setState(s, BLE_SM_STATE_PAIRING_WAITING_FOR_MASTER_KEYS);
    else
        pairing_complete(s);
    return 0;
}

// generateKeys, then the keys sent and the pairing complete when no random step is pending.
uint32_t make_and_send_keys(BLE_SM_SLOT *s)
{
    const uint32_t reason = generateKeys(s);
    // A pending random step means keysRandomStep will send the keys once the last value is in.
    // Only Secure Connections without a CSRK to make gets past this with reason 0.
    if (reason != 0 || s->randomPurpose != 0)
        return reason;
    return after_local_keys(s);
}

// Legacy only. generateKeys then asks for a random value even when no key is to be distributed,
// and the EDIV step at the end of that chain is what sends the keys and completes the pairing.
void after_stk(BLE_SM_SLOT *s)
{
    if (s->initiator != 0 && s->expectedKeys != 0)
        setState(s, BLE_SM_STATE_PAIRING_WAITING_FOR_SLAVE_KEYS);
    else
        generateKeys(s);
}

// The Secure Connections counterpart of after_stk. generateKeys may have nothing to make here, and
// then no random result will come to carry the pairing on, so the keys are sent from here.
void after_ltk(BLE_SM_SLOT *s)
{
    if (s->initiator != 0 && s->expectedKeys != 0) {
        setState(s, BLE_SM_STATE_PAIRING_WAITING_FOR_SLAVE_KEYS);
        return;
    }
    const uint32_t reason = generateKeys(s);
    if (reason != 0 || s->randomPurpose != 0)
        return;
    if (send_keys(s) != 0 || s->expectedKeys != 0)
        setState(s, BLE_SM_STATE_PAIRING_WAITING_FOR_MASTER_KEYS);
    else
        pairing_complete(s);
}

// The slot of an HCI event, its mutex taken; null (logged) when none.
BLE_SM_SLOT *event_slot(uint16_t index, const char *operation)
{
    BLE_SM_SLOT *s = getSlotByConnIdx(index);
    if (s != nullptr) {
        sup_mutex_lock(&s->mutex);
        // The slot can pass to another link between the lookup and the lock, so the index is
        // compared again under the mutex. A slot returned is locked, and the caller must unlock
        // it.
        if (s->connIdx == index)
            return s;
        sup_mutex_unlock(&s->mutex);
    }
    OZL_LOG(BT_SM, SUP_LOG_WARN, "%s SM slot not found connIdx=%d", operation, index);
    return nullptr;
}

bool all_zero(const uint8_t *b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

void reply_key(BLE_SM_SLOT *s, const uint8_t *key)
{
    uint8_t reversed[16];
    reverseBytes(reversed, key, 16);
    BtH_LE_LongTermKeyRequestReply(s->connHandle, reversed);
}

// The first failure drops the link's keys and starts security anew; a second one while retried is
// set is reported as a failed pairing.
void reencryption_failed(BLE_SM_SLOT *s)
{
    s->encrypted = 0;
    // BLE_SM_StartSecurity refuses to run in ENCRYPTING, so the state must fall back to CONNECTED
    // first.
    setState(s, BLE_SM_STATE_CONNECTED);
    if (s->retried != 0) {
        OZL_LOG(BT_SM, SUP_LOG_ERR,
                "%d - Encryption failed again, the remote probably doesn't support security",
                s->userHandle);
        s->retried = 0;
        notifyPairingFailed(s);
        return;
    }
    OZL_LOG(
        BT_SM, SUP_LOG_WARN,
        "%d - Encryption failed, maybe the remote doesn't have the LTK... initiating a new pairing",
        s->userHandle);
    s->retried = 1;
    // Only the link's copy: a device that takes a bonded address must not erase the stored
    // bond; a completed pairing replaces it.
    BLE_SM_ClearPairingStructure(&s->pairing);
    // Called with the slot mutex held, which BLE_SM_StartSecurity takes again: the mutex has to be
    // one its owner can lock twice.
    BLE_SM_StartSecurity(s->userHandle, 0);
}

} // namespace

// The set recvKey ticks off, one bit for each PDU awaited. A peer distribution of 0x03 means four
// PDUs in legacy pairing (LTK, EDIV with RAND, IRK, address) but two with Secure Connections (IRK,
// address).
void computeExpectedKeys(BLE_SM_SLOT *slot)
{
    const uint8_t keys = peerKeyDistribution(slot);
    uint32_t expected = 0;
    if ((keys & BLE_SM_DIST_ENC) != 0 && !secure_connections(slot))
        expected |= BLE_SM_KEY_LTK | BLE_SM_KEY_EDIV_RAND;
    if ((keys & BLE_SM_DIST_ID) != 0)
        expected |= BLE_SM_KEY_IRK | BLE_SM_KEY_IDENTITY;
    if ((keys & BLE_SM_DIST_SIGN) != 0)
        expected |= BLE_SM_KEY_CSRK;
    slot->expectedKeys = expected;
    slot->pairing.peer.keys = 0;
}

// Picks the first random step; keysRandomStep follows the chain from there. A return of 0 with
// randomPurpose still 0 means there is nothing to generate, and the caller must go on by itself.
uint32_t generateKeys(BLE_SM_SLOT *slot)
{
    const uint8_t keys = localKeyDistribution(slot);
    slot->randomPurpose = 0;
    uint32_t purpose;
    if (!secure_connections(slot) && (keys & BLE_SM_DIST_ENC) != 0)
        purpose = BLE_SM_RAND_LTK_1;
    else if ((keys & BLE_SM_DIST_SIGN) != 0)
        purpose = secure_connections(slot) ? BLE_SM_RAND_SC_CSRK_1 : BLE_SM_RAND_CSRK_1;
    else if (secure_connections(slot))
        return 0;
    else
        purpose = BLE_SM_RAND_RAND;
    // Set before the request, because process_random drops a key value that finds the slot in
    // another state.
    setState(slot, BLE_SM_STATE_PAIRING_GENERATING_KEYS);
    return requestRandom(slot, purpose);
}

// Legacy runs LTK_1, LTK_2, then CSRK_1 and CSRK_2 if signing is distributed, then RAND and EDIV.
// Secure Connections runs only its two CSRK steps. The last step of either chain calls
// after_local_keys.
uint32_t keysRandomStep(BLE_SM_SLOT *slot, uint32_t purpose, const uint8_t *random)
{
    BLE_SM_KEY_SET &local = slot->pairing.local;
    const bool sign = (localKeyDistribution(slot) & BLE_SM_DIST_SIGN) != 0;
    switch (purpose) {
    case BLE_SM_RAND_LTK_1:
        memcpy(local.ltk, random, 8);
        return requestRandom(slot, BLE_SM_RAND_LTK_2);
    case BLE_SM_RAND_LTK_2:
        memcpy(local.ltk + 8, random, 8);
        // Cuts the LTK to the negotiated key size before it is sent or stored, so both sides hold
        // the same shortened key.
        shortenKey(local.ltk, slot->pairing.keySize);
        return requestRandom(slot, sign ? BLE_SM_RAND_CSRK_1 : BLE_SM_RAND_RAND);
    case BLE_SM_RAND_CSRK_1:
    case BLE_SM_RAND_SC_CSRK_1:
        memcpy(local.csrk, random, 8);
        // Relies on each second half being numbered one after its first: 6 leads to 7, and 17 to
        // 18.
        return requestRandom(slot, purpose + 1);
    case BLE_SM_RAND_CSRK_2:
        memcpy(local.csrk + 8, random, 8);
        memset(local.signCounter, 0, sizeof local.signCounter);
        return requestRandom(slot, BLE_SM_RAND_RAND);
    case BLE_SM_RAND_RAND:
        memcpy(local.rand, random, 8);
        return requestRandom(slot, BLE_SM_RAND_EDIV);
    case BLE_SM_RAND_EDIV: {
        uint16_t ediv = BtH_U16(random + 4);
        // Zero is kept for keys without an EDIV, such as the Secure Connections LTK, so a legacy
        // key that draws 0 gets 1.
        if (ediv == 0)
            ediv = 1;
        BtH_Put16(local.ediv, ediv);
        return after_local_keys(slot);
    }
    default: // BLE_SM_RAND_SC_CSRK_2
        memcpy(local.csrk + 8, random, 8);
        memset(local.signCounter, 0, sizeof local.signCounter);
        return after_local_keys(slot);
    }
}

// Takes one key, clears its bit and, once none is left, moves the pairing on. Since the bit is
// cleared, a second copy of the same key is refused as unexpected.
uint32_t recvKey(BLE_SM_SLOT *slot, const uint8_t *pdu)
{
    const uint8_t bit = key_bit(pdu[0]);
    // A key is taken only while the pairing waits for it: else an unencrypted peer could
    // rewrite a bond's keys or identity.
    if (!waiting_for_keys(slot->state) || (slot->expectedKeys & bit) == 0) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - Unexpected key %#x in state %s", slot->userHandle, pdu[0],
                getStateName(slot->state));
        return BLE_SM_REASON_UNSPECIFIED;
    }
    BLE_SM_KEY_SET &peer = slot->pairing.peer;
    switch (pdu[0]) {
    case BLE_SM_ENCRYPTION_INFORMATION:
        reverseBytes(peer.ltk, pdu + 1, 16);
        OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Rx LTK", slot->userHandle);
        break;
    case BLE_SM_MASTER_IDENTIFICATION:
        // EDIV and the identity address stay in wire order, unlike RAND and the 16-byte keys,
        // which are reversed.
        memcpy(peer.ediv, pdu + 1, 2);
        reverseBytes(peer.rand, pdu + 3, 8);
        OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Rx EDIV             : %#hx", slot->userHandle,
                BtH_U16(peer.ediv));
        logHex(slot, "Rx RAND", peer.rand, 8);
        break;
    case BLE_SM_IDENTITY_INFORMATION:
        reverseBytes(peer.irk, pdu + 1, 16);
        OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Rx IRK", slot->userHandle);
        break;
    case BLE_SM_IDENTITY_ADDRESS_INFORMATION:
        peer.identityAddressType = pdu[1];
        memcpy(peer.identityAddress, pdu + 2, 6);
        OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - %-20s: %02x:%02x:%02x:%02x:%02x:%02x[%s]",
                slot->userHandle, "Rx ADDR", pdu[7], pdu[6], pdu[5], pdu[4], pdu[3], pdu[2],
                pdu[1] != 0 ? "RND" : "PUB");
        break;
    default:
        reverseBytes(peer.csrk, pdu + 1, 16);
        // All ones is the value just before 0, where the signer of a new CSRK starts its own
        // counter.
        memset(peer.signCounter, 0xFF, sizeof peer.signCounter);
        OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Rx CSRK", slot->userHandle);
        break;
    }
    slot->expectedKeys &= ~static_cast<uint32_t>(bit);
    peer.keys |= bit;
    if (slot->expectedKeys != 0)
        return 0;
    // A responder sent its keys before it began to wait, so the pairing is complete. An initiator
    // now has its turn to make and send its own.
    if (slot->state == BLE_SM_STATE_PAIRING_WAITING_FOR_MASTER_KEYS) {
        pairing_complete(slot);
        return 0;
    }
    return make_and_send_keys(slot);
}

uint32_t storePairing(BLE_SM_SLOT *slot)
{
    // The user's record is updated from a copy, as the slot may change once the mutex is let go.
    const BLE_SM_PAIRING_INFO copy = slot->pairing;
    const uint16_t user = slot->userHandle;
    sup_mutex_unlock(&slot->mutex);
    const uint32_t accepted = BLE_User_UpdatePairing(user, &copy);
    sup_mutex_lock(&slot->mutex);
    return accepted != 0 ? 0 : BLE_SM_REASON_UNSPECIFIED;
}

// An initiator encrypts with the key the responder gave it, named by the peer's EDIV and RAND.
// ENCRYPTING makes the coming event count as encryption with a stored key, not as part of a
// pairing.
void startEncryption(BLE_SM_SLOT *slot)
{
    setState(slot, BLE_SM_STATE_ENCRYPTING);
    const BLE_SM_KEY_SET &peer = slot->pairing.peer;
    uint8_t rand[8], ltk[16];
    reverseBytes(rand, peer.rand, 8);
    reverseBytes(ltk, peer.ltk, 16);
    BtH_LE_StartEncryption(slot->connHandle, rand, BtH_U16(peer.ediv), ltk);
}

extern "C" {

// Answers the controller when the central starts encryption. In the 15-byte event RAND is at bytes
// 5..12 and EDIV at 13..14; a shorter event is dropped before the slot is locked.
void BLE_SM_ProcessLtkRequest(uint16_t index, BLM_BUF *event)
{
    uint8_t e[15];
    if (event == nullptr ||
        BLM_Buf_CopyToMemEx(event, e, sizeof e, 0) != static_cast<int32_t>(sizeof e))
        return;
    BLE_SM_SLOT *s = event_slot(index, __func__);
    if (s == nullptr)
        return;
    const BLE_SM_KEY_SET &local = s->pairing.local;
    switch (s->state) {
    case BLE_SM_STATE_CONNECTED: {
        uint8_t rand[8];
        reverseBytes(rand, e + 5, 8);
        const int16_t rx = static_cast<int16_t>(BtH_U16(e + 13)),
                      expected = static_cast<int16_t>(BtH_U16(local.ediv));
        if (rx != expected) {
            OZL_LOG(BT_SM, SUP_LOG_INFO, "%d - ediv not matching (Rx %d | expected %d)",
                    s->userHandle, rx, expected);
            BtH_LE_LongTermKeyRequestNegReply(s->connHandle);
        } else if (memcmp(rand, local.rand, 8) != 0) {
            OZL_LOG(BT_SM, SUP_LOG_INFO, "%d - rand not matching", s->userHandle);
            BtH_LE_LongTermKeyRequestNegReply(s->connHandle);
        } else if (all_zero(local.ltk, 16)) {
            OZL_LOG(BT_SM, SUP_LOG_INFO, "%d - No available LTK on our side", s->userHandle);
            BtH_LE_LongTermKeyRequestNegReply(s->connHandle);
        } else {
            setState(s, BLE_SM_STATE_ENCRYPTING);
            reply_key(s, local.ltk);
        }
        break;
    }
    case BLE_SM_STATE_SECURED:
        setState(s, BLE_SM_STATE_ENCRYPTING);
        reply_key(s, local.ltk);
        break;
    case BLE_SM_STATE_PAIRING_ENCRYPT_WITH_STK: {
        uint8_t stk[16];
        // s1 takes the responder's random first: here that is localNonce, while the initiator
        // passes peerNonce first. Both sides thus reach the same STK.
        s1(s->tk, s->localNonce, s->peerNonce, stk);
        shortenKey(stk, s->pairing.keySize);
        reverseBytes(s->stk, stk, 16);
        BtH_LE_LongTermKeyRequestReply(s->connHandle, s->stk);
        break;
    }
    case BLE_SM_STATE_PAIRING_SC_ENCRYPT_WITH_LTK:
        reply_key(s, local.ltk);
        break;
    default:
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - unexpected LTK request in state %s", s->userHandle,
                getStateName(s->state));
        break;
    }
    sup_mutex_unlock(&s->mutex);
}

void BLE_SM_ProcessEncryptionChange(uint16_t index, uint32_t enabled, uint32_t status)
{
    BLE_SM_SLOT *s = event_slot(index, __func__);
    if (s == nullptr)
        return;
    // The state before the event tells which key was in use, and so which way the pairing
    // continues.
    const bool stk = s->state == BLE_SM_STATE_PAIRING_ENCRYPT_WITH_STK;
    if ((stk || s->state == BLE_SM_STATE_PAIRING_SC_ENCRYPT_WITH_LTK) && enabled != 0) {
        if (status == 0) {
            s->encrypted = 1;
            if (stk)
                after_stk(s);
            else
                after_ltk(s);
        } else {
            OZL_LOG(BT_SM, SUP_LOG_ERR,
                    stk ? "%d - Encryption with STK failed" : "%d - Encryption with LTK failed",
                    s->userHandle);
            s->encrypted = 0;
            setState(s, BLE_SM_STATE_CONNECTED);
        }
    } else if (s->state == BLE_SM_STATE_ENCRYPTING) {
        if (enabled != 0) {
            s->encrypted = 1;
            setState(s, BLE_SM_STATE_SECURED);
        } else {
            reencryption_failed(s);
        }
    } else {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - Unexpected encryption change", s->userHandle);
    }
    sup_mutex_unlock(&s->mutex);
}

// A refresh comes instead of an encryption change when the link was already encrypted, so
// encrypted is left as it is and only the state moves on.
void BLE_SM_ProcessEncryptionKeyRefresh(uint16_t index)
{
    BLE_SM_SLOT *s = event_slot(index, __func__);
    if (s == nullptr)
        return;
    switch (s->state) {
    case BLE_SM_STATE_PAIRING_ENCRYPT_WITH_STK:
        after_stk(s);
        break;
    case BLE_SM_STATE_PAIRING_SC_ENCRYPT_WITH_LTK:
        after_ltk(s);
        break;
    case BLE_SM_STATE_ENCRYPTING:
        setState(s, BLE_SM_STATE_SECURED);
        break;
    default:
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - Unexpected encryption key refresh", s->userHandle);
        break;
    }
    sup_mutex_unlock(&s->mutex);
}

} // extern "C"
