// The Security Manager Protocol: received PDUs checked against their code's length and the
// state, the Pairing Request and Response, the choice of method, legacy pairing in both roles,
// the HCI random steps, starting security, Pairing Failed and the SMP timeout.
#include "BLE_SM_Crypto.h"
#include "BLE_SM_Engine.h"
#include "BLE_SM_GattClient.h"
#include "bt_l2cap_lecbfc.h"

#include "BLE_GAP.h"
#include "BLE_User.h"
#include "azurn_init.h"
#include "azurn_locked.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_buf_data.h"
#include "bt_hci_bytes.h"
#include "bt_hci_le_cmd.h"
#include "bt_l2cap.h"
#include "bt_l2cap_rx.h"
#include "bt_l2cap_sender.h"
#include "btk_buf.h"
#include "ozl/sup_timer.h"
#include "ozl/supervis.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace
{

// Runs the SMP exchange for both roles. A received PDU enters through BLE_SM_DataCb, is matched to
// a table row by code and length, and its handler's result goes to sendPairingFailed, which
// ignores 0. Handlers move the slot's state first, then send a PDU, ask the user or request an HCI
// random; process_random resumes the pairing when the value arrives, if the state still fits the
// purpose. Everything works on one slot under its mutex, which is released around posts to the
// user and calls into other layers.
constexpr uint32_t kSmpTimeoutMs = 30000;
// Space in front of the PDU for lower-layer headers; sendCommand itself prepends 4 bytes of L2CAP
// header into it.
constexpr uint32_t kPairingHeaderRoom = 10;
constexpr uint8_t kNoInputNoOutput = 3;
// The number of IO capabilities: values 0..4 are valid and index the method tables, so anything
// from 5 up must be refused before a lookup.
constexpr uint8_t kIoCapabilities = 5;

// Reasons count from 1, so 4 reads texts[3], "Confirm values not matching"; 0 and anything above
// 14 give "Unknown". The reason may come straight from a peer's PDU.
const char *fail_reason(uint32_t reason)
{
    static const char *const texts[] = {"Failed passkey entry",
                                        "OOB not available",
                                        "IOcapa not sufficient for MITM",
                                        "Confirm values not matching",
                                        "Pairing not supported",
                                        "Insufficient key size",
                                        "SMP command not supported",
                                        "Unspecified error",
                                        "Too much repeated attempts",
                                        "Invalid parameters",
                                        "DHKey check failed",
                                        "Numeric comparison failed",
                                        "BR/EDR pairing in progress",
                                        "Cross transport not allowed"};
    return reason >= 1 && reason <= 14 ? texts[reason - 1] : "Unknown";
}

// A range test on the state's number: each pairing state has to be declared between these two, or
// sendPairingFailed stays silent in it.
bool pairing_state(uint32_t state)
{
    return state >= BLE_SM_STATE_PAIRING_REQUEST &&
           state <= BLE_SM_STATE_PAIRING_SC_ENCRYPT_WITH_LTK;
}

const char *method_name(uint32_t method)
{
    static const char *const names[] = {"JUST_WORKS", "NUMERIC_COMPARISON", "PASSKEY_ENTRY", "OOB"};
    return method <= BLE_SM_OOB ? names[method] : "INVALID";
}

// Layout of a Pairing Request or Response: 1 IO capability, 2 OOB flag, 3 AuthReq, 4 largest key
// size, 5 the initiator's keys, 6 the responder's keys.
void log_pairing_pdu(uint16_t user, const uint8_t *p)
{
    static const char *const io[] = {"Display only", "Display Y/N", "Keyboard only",
                                     "No input / No output", "Keyboard display"};
    const auto keys = [](uint8_t k, int bit) { return (k & bit) != 0; };
    OZL_LOG(BT_SM, SUP_LOG_INFO,
            "%d -   %s | %s | %s%s%s%s| maxKeySize %d | Initiator %s%s%s| Responder %s%s%s", user,
            p[1] < kIoCapabilities ? io[p[1]] : "Unknown", p[2] == 1 ? "OOB PRESENT" : "no OOB",
            keys(p[3], BLE_SM_AUTH_BONDING) ? "Bonding " : "",
            keys(p[3], BLE_SM_AUTH_MITM) ? "MITM " : "", keys(p[3], BLE_SM_AUTH_SC) ? "SC " : "",
            keys(p[3], BLE_SM_AUTH_KEYPRESS) ? "KEYPRESS " : "", p[4], keys(p[5], 1) ? "LTK " : "",
            keys(p[5], 2) ? "IRK " : "", keys(p[5], 4) ? "CSRK " : "", keys(p[6], 1) ? "LTK " : "",
            keys(p[6], 2) ? "IRK " : "", keys(p[6], 4) ? "CSRK " : "");
}

// What the Core's table of IO capabilities gives, indexed [responder][initiator]: J Just Works,
// N Numeric Comparison, R the responder displays the passkey and the initiator types it, I the
// initiator displays and the responder types, B both type.
const char kLegacyMethods[5][6] = {"JJRJR", "JJRJR", "IIBJI", "JJJJJ", "IIRJI"};
const char kScMethods[5][6] = {"JJRJR", "JNRJN", "IIBJI", "JJJJJ", "INRJN"};

// Needs both PDUs and secureConnections in the slot. Returns 0 for a capability outside the table,
// which localDisplays and localInputs both answer with no. Responder 2 with initiator 0 gives 'I':
// the initiator displays and the responder types.
char method_entry(const BLE_SM_SLOT *s)
{
    const uint8_t init = s->pairingRequest[1], resp = s->pairingResponse[1];
    if (init >= kIoCapabilities || resp >= kIoCapabilities) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "Invalid I/O Capability req=%#x, rsp=%#x", init, resp);
        return 0;
    }
    return (s->secureConnections != 0 ? kScMethods : kLegacyMethods)[resp][init];
}

// Checks either pairing PDU and returns the reason to send, or 0.
uint32_t check_pairing_parameters(const uint8_t *p)
{
    if (p[1] >= kIoCapabilities) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "Pairing request/response : invalid I/O Capability %#x", p[1]);
        return BLE_SM_REASON_INVALID_PARAMETERS;
    }
    if (p[2] >= 2) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "Pairing request/response : invalid OOB Flag %#x", p[2]);
        return BLE_SM_REASON_INVALID_PARAMETERS;
    }
    const uint8_t known =
        BLE_SM_AUTH_BONDING | BLE_SM_AUTH_MITM | BLE_SM_AUTH_SC | BLE_SM_AUTH_KEYPRESS;
    // Unknown bits alone are refused, but are let through beside a known one: 0x20 fails, 0x21
    // passes.
    if (p[3] != 0 && (p[3] & known) == 0) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "Pairing request/response : invalid AuthReq %#x", p[3]);
        return BLE_SM_REASON_INVALID_PARAMETERS;
    }
    // Key sizes 7 to 16 are accepted, both ends included.
    if (p[4] < 7 || p[4] > 16) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "Pairing request/response : invalid MaxKeySize %d", p[4]);
        return BLE_SM_REASON_ENCRYPTION_KEY_SIZE;
    }
    return 0;
}

// Both sides run this on the same two PDUs and so agree without another message. Secure
// Connections and OOB need both sides' flags, while a MITM wish from one side is enough.
void select_pairing_method(BLE_SM_SLOT *s)
{
    const uint8_t *req = s->pairingRequest, *rsp = s->pairingResponse;
    // Must be settled before method_entry, which picks its table by it.
    s->secureConnections = (req[3] & rsp[3] & BLE_SM_AUTH_SC) != 0 ? 1 : 0;
    // The smaller maximum wins: 16 against 7 gives a 7-byte key.
    s->pairing.keySize = req[4] < rsp[4] ? req[4] : rsp[4];
    if (req[2] == 1 && rsp[2] == 1) {
        s->method = BLE_SM_OOB;
    } else if (((req[3] | rsp[3]) & BLE_SM_AUTH_MITM) == 0 || req[1] >= kIoCapabilities ||
               rsp[1] >= kIoCapabilities) {
        s->method = BLE_SM_JUST_WORKS;
    } else {
        const char entry = method_entry(s);
        s->method = entry == 'J'   ? BLE_SM_JUST_WORKS
                    : entry == 'N' ? BLE_SM_NUMERIC_COMPARISON
                                   : BLE_SM_PASSKEY_ENTRY;
    }
    s->keypress =
        s->secureConnections != 0 && (req[3] & rsp[3] & BLE_SM_AUTH_KEYPRESS) != 0 ? 1 : 0;
    OZL_LOG(BT_SM, SUP_LOG_INFO, "%d - Pairing type   : %s", s->userHandle,
            s->secureConnections != 0 ? "SECURE CONNECTIONS" : "LEGACY");
    OZL_LOG(BT_SM, SUP_LOG_INFO, "%d - Pairing method : %s", s->userHandle, method_name(s->method));
    OZL_LOG(BT_SM, SUP_LOG_INFO, "%d - Key size       : %d", s->userHandle, s->pairing.keySize);
}

bool is_resolvable(const BLE_GAP_ADDRESS &address)
{
    return BLE_GAP_ExtractBdAddrType(address) == BLE_GAP_ADDR_RESOLVABLE;
}

// Gets the TK under way. A displaying side asks for a random passkey, a typing side or an OOB
// method waits for the user, and Just Works goes on at once with a passkey of 0.
uint32_t legacy_start_method(BLE_SM_SLOT *s)
{
    switch (s->method) {
    case BLE_SM_PASSKEY_ENTRY:
        if (localDisplays(s)) {
            // Set before the request or the post: validate_tk and process_random accept their
            // input only in a fitting state, and the user may answer while the mutex is released.
            setState(s, BLE_SM_STATE_PAIRING_PROCESSING_PASSKEY);
            return requestRandom(s, BLE_SM_RAND_PASSKEY);
        }
        if (localInputs(s)) {
            setState(s, BLE_SM_STATE_PAIRING_PROCESSING_PASSKEY);
            postToUser(s, MBLE_PASSKEY_INPUT);
            return 0;
        }
        return BLE_SM_REASON_UNSPECIFIED;
    case BLE_SM_OOB:
        setState(s, BLE_SM_STATE_PAIRING_PROCESSING_PASSKEY);
        postToUser(s, MBLE_OOB_INPUT);
        return 0;
    case BLE_SM_JUST_WORKS:
        setState(s, BLE_SM_STATE_PAIRING_PROCESSING_PASSKEY);
        // BLE_SM_SetPasskey locks the slot mutex this thread already holds, so the mutex must
        // allow that.
        return BLE_SM_SetPasskey(s->userHandle, 0);
    default:
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - unsupported pairing method %d", s->userHandle, s->method);
        return BLE_SM_REASON_PAIRING_NOT_SUPPORTED;
    }
}

// Called once the TK is in the slot. An initiator goes on to draw its random value, and so does a
// responder whose peer's confirm is already in. Any other responder waits for that confirm.
uint32_t validate_tk(BLE_SM_SLOT *s)
{
    if (s->state != BLE_SM_STATE_PAIRING_MCONFIRM_RECEIVED &&
        s->state != BLE_SM_STATE_PAIRING_PROCESSING_PASSKEY) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - %s unexpected state %d", s->userHandle, "validateTk",
                s->state);
        return BLE_SM_REASON_UNSPECIFIED;
    }
    if (s->initiator != 0 || s->state == BLE_SM_STATE_PAIRING_MCONFIRM_RECEIVED) {
        setState(s, BLE_SM_STATE_PAIRING_GENERATING_RAND);
        return requestRandom(s, BLE_SM_RAND_LOCAL_RANDOM_1);
    }
    setState(s, BLE_SM_STATE_PAIRING_WAIT_MCONFIRM);
    return 0;
}

// "m" for the initiator's values and "s" for the responder's, whichever side is local; used in log
// lines such as mConfirm and sRand.
const char *side(const BLE_SM_SLOT *s, bool local)
{
    return (s->initiator != 0) == local ? "m" : "s";
}

// Commits to localNonce without showing it. legacy_recv_random repeats computeConfirm with the
// peer's random to check the peer's commitment.
uint32_t legacy_send_confirm(BLE_SM_SLOT *s)
{
    uint8_t confirm[16];
    computeConfirm(s, s->localNonce, confirm);
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Tx %sConfirm", s->userHandle, side(s, true));
    return sendValue(s, BLE_SM_PAIRING_CONFIRM, confirm);
}

// Reveals the local random only after the peer's confirm is in: an initiator sends it on receiving
// that confirm, a responder once the initiator's random has matched it.
uint32_t legacy_send_random(BLE_SM_SLOT *s)
{
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Tx %sRand", s->userHandle, side(s, true));
    return sendValue(s, BLE_SM_PAIRING_RANDOM, s->localNonce);
}

uint32_t recv_pairing_request(BLE_SM_SLOT *s, const uint8_t *pdu)
{
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Rx PairingRequest", s->userHandle);
    // A central is never asked to pair: the request would overwrite the one it sent.
    if (s->initiator != 0) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - Pairing request to the initiator", s->userHandle);
        return BLE_SM_REASON_COMMAND_NOT_SUPPORTED;
    }
    // The whole PDU is kept, code byte included, since method choice and key distribution read it
    // later.
    memcpy(s->pairingRequest, pdu, 7);
    log_pairing_pdu(s->userHandle, pdu);
    if (const uint32_t reason = check_pairing_parameters(pdu)) {
        // sendPairingFailed sends nothing outside a pairing state, so the slot has to enter one
        // for the peer to hear the reason.
        setState(s, BLE_SM_STATE_PAIRING_REQUEST);
        return reason;
    }
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Tx PairingResponse", s->userHandle);
    BLE_GAP_ADDRESS local;
    BLE_GAP_GetLocal_BDaddress(&local);
    uint8_t *rsp = s->pairingResponse;
    {
        // The configuration mutex is taken while the slot's is held. Keep that order wherever both
        // are needed, or two threads can block each other.
        AzurnLocked lock(BleSmConfig.mutex);
        const BLE_SM_CONFIG &c = BleSmConfig;
        const bool sc = (c.authReq & BLE_SM_AUTH_SC) != 0;
        rsp[0] = BLE_SM_PAIRING_RESPONSE;
        rsp[1] = c.ioCapability;
        // With Secure Connections configured, OOB is not offered.
        rsp[2] = sc ? 0 : c.oob;
        rsp[3] = c.authReq;
        rsp[4] = c.maxKeySize;
        // The initiator may distribute all it offered, except the LTK when both sides support
        // Secure Connections, as that key is derived and not sent.
        rsp[5] = pdu[5];
        if (sc && (pdu[3] & BLE_SM_AUTH_SC) != 0)
            rsp[5] &= static_cast<uint8_t>(~BLE_SM_DIST_ENC);
        // The responder gives only what was asked for. With 0x01 configured and a resolvable
        // address the wish is 0x03; a request of 0x02 leaves 0x02, the identity alone.
        rsp[6] = static_cast<uint8_t>(
            (c.slaveKeyDistrib | (is_resolvable(local) ? BLE_SM_DIST_ID : 0)) & pdu[6]);
    }
    log_pairing_pdu(s->userHandle, rsp);
    if (sendCommand(s, rsp, 7) != 0) {
        setState(s, BLE_SM_STATE_PAIRING_REQUEST);
        return BLE_SM_REASON_UNSPECIFIED;
    }
    // Only possible now that the response is filled in, as the choice reads both PDUs.
    select_pairing_method(s);
    if (s->secureConnections != 0) {
        setState(s, BLE_SM_STATE_PAIRING_SC_WAITING_FOR_PUBLIC_KEY);
        return 0;
    }
    setState(s, BLE_SM_STATE_PAIRING_WAIT_MCONFIRM);
    return legacy_start_method(s);
}

// The initiator's side: accepted only as the answer to a request it has just sent, then checked
// and used to choose the method.
uint32_t recv_pairing_response(BLE_SM_SLOT *s, const uint8_t *pdu)
{
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Rx PairingResponse", s->userHandle);
    if (s->state != BLE_SM_STATE_PAIRING_REQUEST) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - Wrong state", s->userHandle);
        return BLE_SM_REASON_UNSPECIFIED;
    }
    memcpy(s->pairingResponse, pdu, 7);
    log_pairing_pdu(s->userHandle, pdu);
    if (const uint32_t reason = check_pairing_parameters(pdu))
        return reason;
    // The response may only take keys away. A request of 0x03 answered by 0x05 leaves bit 0x04
    // over, and the pairing is refused.
    if ((pdu[5] & ~s->pairingRequest[5]) != 0) {
        OZL_LOG(BT_SM, SUP_LOG_ERR,
                "%d - Slave's initiator key distribution field has much more key than master's one",
                s->userHandle);
        return BLE_SM_REASON_INVALID_PARAMETERS;
    }
    if ((pdu[6] & ~s->pairingRequest[6]) != 0) {
        OZL_LOG(BT_SM, SUP_LOG_ERR,
                "%d - Slave's responder key distribution field has much more key than master's one",
                s->userHandle);
        return BLE_SM_REASON_INVALID_PARAMETERS;
    }
    select_pairing_method(s);
    if (s->secureConnections != 0) {
        // The initiator begins the public key exchange, so it first collects random seed material;
        // process_random passes those steps to scRandomStep. A responder waits for the peer's key
        // instead.
        setState(s, BLE_SM_STATE_PAIRING_SC_GENERATING_PUBLIC_KEY);
        return requestRandom(s, BLE_SM_RAND_SEED_1);
    }
    return legacy_start_method(s);
}

// Keeps the peer's confirm value for the later check and picks the next state from the present
// one. BLE_SM_STATE_COUNT stands for no valid next state.
uint32_t legacy_recv_confirm(BLE_SM_SLOT *s, const uint8_t *pdu)
{
    uint32_t next;
    switch (s->state) {
    case BLE_SM_STATE_PAIRING_PROCESSING_PASSKEY:
        // The confirm came before the user gave the passkey. It is kept, and validate_tk carries
        // on from this state once the TK is known.
        next = BLE_SM_STATE_PAIRING_MCONFIRM_RECEIVED;
        break;
    case BLE_SM_STATE_PAIRING_WAIT_MCONFIRM:
        next = s->initiator != 0 ? BLE_SM_STATE_COUNT : BLE_SM_STATE_PAIRING_GENERATING_RAND;
        break;
    case BLE_SM_STATE_PAIRING_WAIT_SCONFIRM:
        next = s->initiator != 0 ? BLE_SM_STATE_PAIRING_WAIT_SRAND : BLE_SM_STATE_COUNT;
        break;
    default:
        next = BLE_SM_STATE_COUNT;
        break;
    }
    // An initiator answers only the confirm it waits for: else it would give its random, then
    // encrypt with what a peer chose.
    if (next == BLE_SM_STATE_COUNT) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - Unexpected Pairing confirm frame", s->userHandle);
        return BLE_SM_REASON_UNSPECIFIED;
    }
    reverseBytes(s->receivedCheck, pdu + 1, 16);
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Rx %sConfirm", s->userHandle, side(s, false));
    setState(s, next);
    if (next == BLE_SM_STATE_PAIRING_GENERATING_RAND)
        return requestRandom(s, BLE_SM_RAND_LOCAL_RANDOM_1);
    if (next == BLE_SM_STATE_PAIRING_WAIT_SRAND)
        return legacy_send_random(s);
    return 0;
}

// Checks the peer's random against the confirm it sent earlier. On a match the initiator starts
// encryption with the STK, while a responder sends its own random and waits for the controller's
// LTK request.
uint32_t legacy_recv_random(BLE_SM_SLOT *s, const uint8_t *pdu)
{
    const uint32_t expected =
        s->initiator != 0 ? BLE_SM_STATE_PAIRING_WAIT_SRAND : BLE_SM_STATE_PAIRING_WAIT_MRAND;
    if (s->state != expected) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - Unexpected Pairing random frame", s->userHandle);
        return BLE_SM_REASON_UNSPECIFIED;
    }
    reverseBytes(s->peerNonce, pdu + 1, 16);
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Rx %sRand", s->userHandle, side(s, false));
    uint8_t confirm[16];
    computeConfirm(s, s->peerNonce, confirm);
    logHex(s, "Tx    Rand", s->localNonce, 16);
    logHex(s, "Rx    Rand", s->peerNonce, 16);
    logHex(s, "Comp. Confirm", confirm, 16);
    logHex(s, "Rx    Confirm", s->receivedCheck, 16);
    if (memcmp(confirm, s->receivedCheck, 16) != 0) {
        OZL_LOG(BT_SM, SUP_LOG_INFO, "%d -                   NOT MATCHING", s->userHandle);
        return BLE_SM_REASON_CONFIRM_VALUE_FAILED;
    }
    OZL_LOG(BT_SM, SUP_LOG_INFO, "%d -                   MATCHING", s->userHandle);
    // Just Works uses a known TK of zero, so a matching confirm says nothing about who the peer
    // is.
    s->pairing.authenticated = s->method == BLE_SM_PASSKEY_ENTRY || s->method == BLE_SM_OOB ? 1 : 0;
    // Set before the random goes out, since the peer may start encryption as soon as it has it,
    // and the LTK request is answered with the STK only in this state.
    setState(s, BLE_SM_STATE_PAIRING_ENCRYPT_WITH_STK);
    computeExpectedKeys(s);
    if (s->initiator == 0)
        return legacy_send_random(s);
    uint8_t stk[16];
    // The responder's random comes first, here peerNonce, matching the order
    // BLE_SM_ProcessLtkRequest uses on the other side.
    s1(s->tk, s->peerNonce, s->localNonce, stk);
    shortenKey(stk, s->pairing.keySize);
    reverseBytes(s->stk, stk, 16);
    const uint8_t zero[8] = {};
    // The STK has no EDIV or RAND of its own, so both are sent as zero.
    BtH_LE_StartEncryption(s->connHandle, zero, 0, s->stk);
    return 0;
}

uint32_t recv_confirm(BLE_SM_SLOT *s, const uint8_t *pdu)
{
    return s->secureConnections != 0 ? scRecvConfirm(s, pdu) : legacy_recv_confirm(s, pdu);
}

uint32_t recv_random(BLE_SM_SLOT *s, const uint8_t *pdu)
{
    return s->secureConnections != 0 ? scRecvRandom(s, pdu) : legacy_recv_random(s, pdu);
}

// Returns 0 in every case, so a Pairing Failed is never answered with another one.
uint32_t recv_pairing_failed(BLE_SM_SLOT *s, const uint8_t *pdu)
{
    OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - Rx Pairing Failed (%s)", s->userHandle, fail_reason(pdu[1]));
    if (s->state == BLE_SM_STATE_DISCONNECTED) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - unexpected pairing failed received", s->userHandle);
        return 0;
    }
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Forcing disconnection", s->userHandle);
    // The peer ended the pairing: nothing may go on with it while the link is let go.
    if (s->state >= BLE_SM_STATE_PAIRING_REQUEST)
        setState(s, BLE_SM_STATE_CONNECTED);
    // The index is read while the slot is still locked, then used with the mutex released.
    const uint16_t index = s->connIdx;
    sup_mutex_unlock(&s->mutex);
    BLE_GAP_Disconnect_Address(index, 5);
    sup_mutex_lock(&s->mutex);
    return 0;
}

// The peer's MITM wish is passed on, so a stored but unauthenticated key may lead to a new pairing
// instead of encryption. BLE_SM_StartSecurity locks the slot again on this thread.
uint32_t recv_security_request(BLE_SM_SLOT *s, const uint8_t *pdu)
{
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Rx SecurityRequest | remote wants %s%s", s->userHandle,
            (pdu[1] & BLE_SM_AUTH_BONDING) != 0 ? "Bonding " : "",
            (pdu[1] & BLE_SM_AUTH_MITM) != 0 ? "MITM " : "");
    return BLE_SM_StartSecurity(s->userHandle, (pdu[1] & BLE_SM_AUTH_MITM) != 0 ? 1 : 0);
}

// length counts the code byte too. handle runs with the slot mutex held, gets exactly that many
// bytes, and returns 0 or the reason to send.
struct PairingRow {
    uint8_t code;
    uint8_t length;
    uint32_t (*handle)(BLE_SM_SLOT *slot, const uint8_t *pdu);
};

// The lengths are exact: a confirm is 1 + 16 = 17 bytes, a public key 1 + 32 + 32 = 65.
// BLE_SM_DataCb's buffer must hold the longest row.
const PairingRow kPairingRows[] = {
    {BLE_SM_PAIRING_REQUEST, 7, recv_pairing_request},
    {BLE_SM_PAIRING_RESPONSE, 7, recv_pairing_response},
    {BLE_SM_PAIRING_CONFIRM, 17, recv_confirm},
    {BLE_SM_PAIRING_RANDOM, 17, recv_random},
    {BLE_SM_PAIRING_FAILED, 2, recv_pairing_failed},
    {BLE_SM_ENCRYPTION_INFORMATION, 17, recvKey},
    {BLE_SM_MASTER_IDENTIFICATION, 11, recvKey},
    {BLE_SM_IDENTITY_INFORMATION, 17, recvKey},
    {BLE_SM_IDENTITY_ADDRESS_INFORMATION, 8, recvKey},
    {BLE_SM_SIGNING_INFORMATION, 17, recvKey},
    {BLE_SM_SECURITY_REQUEST, 2, recv_security_request},
    {BLE_SM_PAIRING_PUBLIC_KEY, 65, scRecvPublicKey},
    {BLE_SM_PAIRING_DHKEY_CHECK, 17, scRecvDHKeyCheck},
    {BLE_SM_KEYPRESS_NOTIFICATION, 2, scRecvKeypress},
};

} // namespace

// The timer carries the user handle and not a slot pointer, so a slot that has gone is simply not
// found.
void smpTimeoutCb(uint32_t, uint32_t param)
{
    const uint16_t user = static_cast<uint16_t>(param);
    OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - %s SMP timeout --> disconnecting", user, "smpTimeoutCb");
    BLE_SM_SLOT *s = getSlotByUser(user);
    if (s == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - %s SM slot not found", user, "smpTimeoutCb");
        return;
    }
    sup_mutex_lock(&s->mutex);
    // This timer has already fired, so its id is forgotten and stop_smp_timer will not clear it
    // later.
    s->smpTimer = BLE_SM_NO_TIMER;
    // The pairing is over before anyone is told: a call meanwhile finds none in progress.
    if (s->state >= BLE_SM_STATE_PAIRING_REQUEST)
        setState(s, BLE_SM_STATE_CONNECTED);
    notifyPairingFailed(s);
    const uint16_t index = s->connIdx;
    sup_mutex_unlock(&s->mutex);
    BLE_GAP_Disconnect_Address(index, 5);
}

namespace
{

// Safe to call twice, as the id is set back to BLE_SM_NO_TIMER.
void stop_smp_timer(BLE_SM_SLOT *s)
{
    if (s->smpTimer != BLE_SM_NO_TIMER)
        sup_clear_timer(static_cast<int32_t>(s->smpTimer));
    s->smpTimer = BLE_SM_NO_TIMER;
}

// Takes each HCI random result, finds the slot by the user handle packed into context, and runs
// the step named by randomPurpose.
void process_random(void *context, uint8_t status, const uint8_t *random)
{
    const uint16_t user = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(context));
    if (status != 0 || random == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%hd random command failed with code %#x", user, status);
        return;
    }
    BLE_SM_SLOT *s = getSlotByUser(user);
    if (s == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - %s SM slot not found", user, "processRandom");
        return;
    }
    AzurnLocked lock(s->mutex);
    // The slot may have changed hands between the lookup and the lock; a value meant for an
    // earlier user is dropped.
    if (s->userHandle != user)
        return;
    const uint32_t purpose = s->randomPurpose;
    // The state each purpose must find. The order of the tests matters: 17 and 18 are caught with
    // the legacy keys 4..9 before the later upper bounds are tried. A purpose of 0 would pass the
    // second test, but the range check below turns it away.
    uint32_t required;
    if (purpose == BLE_SM_RAND_PASSKEY)
        required = BLE_SM_STATE_PAIRING_PROCESSING_PASSKEY;
    else if (purpose <= BLE_SM_RAND_LOCAL_RANDOM_2)
        required = BLE_SM_STATE_PAIRING_GENERATING_RAND;
    else if (purpose <= BLE_SM_RAND_EDIV || purpose >= BLE_SM_RAND_SC_CSRK_1)
        required = BLE_SM_STATE_PAIRING_GENERATING_KEYS;
    else if (purpose == BLE_SM_RAND_SC_PASSKEY)
        required = BLE_SM_STATE_PAIRING_SC_PROCESSING_PASSKEY;
    else if (purpose <= BLE_SM_RAND_SEED_4)
        required = BLE_SM_STATE_PAIRING_SC_GENERATING_PUBLIC_KEY;
    else
        required = BLE_SM_STATE_PAIRING_SC_GENERATING_RAND;
    if (purpose < BLE_SM_RAND_PASSKEY || purpose > BLE_SM_RAND_SC_CSRK_2) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%hd unexpected HCI random command complete event", user);
        sendPairingFailed(s, BLE_SM_REASON_UNSPECIFIED);
        return;
    }
    // The procedure moved on while the controller was working. If it is no longer a pairing,
    // sendPairingFailed does nothing.
    if (s->state != required) {
        sendPairingFailed(s, BLE_SM_REASON_UNSPECIFIED);
        return;
    }
    uint32_t reason = 0;
    switch (purpose) {
    case BLE_SM_RAND_PASSKEY: {
        // 20 random bits reach 1048575, beyond six digits. Larger values lose their top bit:
        // 1000000 becomes 475712, and the greatest possible, 1048575, becomes 524287.
        uint32_t passkey = BtH_U32(random) & 0xFFFFFu;
        if (passkey > 999999u)
            passkey &= 0x7FFFFu;
        // Stored before the post, because the user fetches it with BLE_SM_GetPasskey on that
        // message, perhaps while the mutex is released.
        s->passkey = passkey;
        postToUser(s, MBLE_PASSKEY_DISPLAY);
        reason = BLE_SM_SetPasskey(user, passkey);
        break;
    }
    case BLE_SM_RAND_LOCAL_RANDOM_1:
        // One result gives 8 bytes, so the 16-byte nonce takes two requests; the confirm is
        // computed only when both halves are in.
        memcpy(s->localNonce, random, 8);
        reason = requestRandom(s, BLE_SM_RAND_LOCAL_RANDOM_2);
        break;
    case BLE_SM_RAND_LOCAL_RANDOM_2:
        memcpy(s->localNonce + 8, random, 8);
        // An initiator's confirm is answered by the responder's confirm, a responder's by the
        // initiator's random.
        setState(s, s->initiator != 0 ? BLE_SM_STATE_PAIRING_WAIT_SCONFIRM
                                      : BLE_SM_STATE_PAIRING_WAIT_MRAND);
        reason = legacy_send_confirm(s);
        break;
    default:
        // Purposes 10..16 belong to Secure Connections; what remains here, 4..9, 17 and 18, are
        // key steps.
        reason = purpose >= BLE_SM_RAND_SC_PASSKEY && purpose <= BLE_SM_RAND_NONCE_2
                     ? scRandomStep(s, purpose, random)
                     : keysRandomStep(s, purpose, random);
        break;
    }
    sendPairingFailed(s, reason);
}

// Only fills s->pairingRequest and logs it; BLE_SM_StartSecurity sends it. The copy stays in the
// slot because the response is checked against it.
void send_pairing_request(BLE_SM_SLOT *s)
{
    BLE_GAP_ADDRESS local;
    BLE_GAP_GetLocal_BDaddress(&local);
    uint8_t *req = s->pairingRequest;
    {
        AzurnLocked lock(BleSmConfig.mutex);
        const BLE_SM_CONFIG &c = BleSmConfig;
        req[0] = BLE_SM_PAIRING_REQUEST;
        req[1] = c.ioCapability;
        req[2] = (c.authReq & BLE_SM_AUTH_SC) != 0 ? 0 : c.oob;
        req[3] = c.authReq;
        req[4] = c.maxKeySize;
        // A resolvable address changes and needs the IRK to be recognised, so the identity is
        // added to what is configured: the local one here, the peer's in the next byte. A
        // configured 0x01 becomes 0x03.
        req[5] =
            static_cast<uint8_t>(c.masterKeyDistrib | (is_resolvable(local) ? BLE_SM_DIST_ID : 0));
        req[6] = static_cast<uint8_t>(c.slaveKeyDistrib |
                                      (is_resolvable(s->peerAddress) ? BLE_SM_DIST_ID : 0));
    }
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Tx PairingRequest", s->userHandle);
    log_pairing_pdu(s->userHandle, req);
}

} // namespace

// Wraps the PDU in an L2CAP header for the SM channel, queues it and starts the SMP timeout
// afresh. Returns 0 once queued, else the unspecified reason.
uint32_t sendCommand(BLE_SM_SLOT *slot, const uint8_t *pdu, uint16_t length)
{
    BLM_BUF *buf = BtK_Buf_AllocEx(length, kPairingHeaderRoom);
    if (buf == nullptr)
        return BLE_SM_REASON_UNSPECIFIED;
    BLM_Buf_ConcatFromMemEx(buf, pdu, length, 0);
    // The basic L2CAP header: the PDU's length without these 4 bytes, then the channel identifier.
    uint8_t basic[4];
    BtH_Put16(basic, length);
    BtH_Put16(basic + 2, BTL_CID_SM);
    BLM_Buf_PrependFromMem(buf, basic, sizeof basic);
    const uint32_t result = BtL_Sender_AddLeSM(slot->linkIndex, buf);
    stop_smp_timer(slot);
    // Once queued the buffer belongs to the sender; when refused it is still ours and must be
    // freed here.
    if (result != BTL_SENDER_QUEUED) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d SendCommand error %#x", slot->userHandle, result);
        BtK_Buf_FreeEx(buf);
        return BLE_SM_REASON_UNSPECIFIED;
    }
    int32_t id = -1;
    // The PDU is already on its way, so a timer that cannot be set is logged and the call still
    // succeeds. The callback gets the user handle to look the slot up again.
    if (sup_set_timer(smpTimeoutCb, kSmpTimeoutMs, slot->userHandle, &id, SUP_TIMER_PLAIN_THREAD) !=
        0)
        OZL_LOG(BT_TIMER, SUP_LOG_ERR, "setTimer failed %s:%d (%s)", "BLE_SM_Pairing.cpp", __LINE__,
                __FILE__);
    else
        slot->smpTimer = static_cast<uint32_t>(id);
    return 0;
}

uint32_t sendValue(BLE_SM_SLOT *slot, uint8_t code, const uint8_t *value)
{
    uint8_t pdu[17] = {code};
    reverseBytes(pdu + 1, value, 16);
    return sendCommand(slot, pdu, sizeof pdu);
}

void sendPairingFailed(BLE_SM_SLOT *slot, uint32_t reason)
{
    // Handlers' results come here unfiltered, so a reason of 0 does nothing, and neither does an
    // error outside a pairing.
    if (reason == 0 || !pairing_state(slot->state))
        return;
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Tx Pairing Failed (%s)", slot->userHandle,
            fail_reason(reason));
    const uint8_t pdu[2] = {BLE_SM_PAIRING_FAILED, static_cast<uint8_t>(reason)};
    // This starts the SMP timeout like any other PDU, which is why the timer is stopped right
    // after.
    sendCommand(slot, pdu, sizeof pdu);
    // Reset before the mutex is let go for the notifications: a call that comes after the PDU
    // finds no pairing in progress.
    stop_smp_timer(slot);
    slot->retried = 0;
    // Drops the link's keys along with the half-made ones, so the next BLE_SM_StartSecurity on an
    // initiator pairs anew.
    memset(&slot->pairing, 0, sizeof slot->pairing);
    setState(slot, BLE_SM_STATE_CONNECTED);
    notifyPairingFailed(slot);
    // Meanwhile the link may have gone, or a new procedure started.
    if (slot->encrypted != 0 && slot->state == BLE_SM_STATE_CONNECTED)
        setState(slot, BLE_SM_STATE_SECURED);
}

void notifyPairingFailed(BLE_SM_SLOT *slot)
{
    // Copied while locked. When this returns the slot may have changed, so callers must look at
    // its state again.
    const uint16_t user = slot->userHandle, handle = slot->connHandle, index = slot->connIdx;
    sup_mutex_unlock(&slot->mutex);
    sup_post_message(BLE, MBLE_PAIRING_FAILED, user);
    BtL_LECBFC_SecurityEvent(handle);
    BLE_SM_TellGattClient(index, BLE_SM_NOT_SECURED);
    sup_mutex_lock(&slot->mutex);
}

// The slot remembers a single purpose, so only one request may be pending; a second would relabel
// the first one's result. Set the required state before calling.
uint32_t requestRandom(BLE_SM_SLOT *slot, uint32_t purpose)
{
    slot->randomPurpose = purpose;
    void *context = reinterpret_cast<void *>(static_cast<uintptr_t>(slot->userHandle));
    return BtH_LE_Rand(process_random, context) != 0 ? 0 : BLE_SM_REASON_UNSPECIFIED;
}

// In an 'R' cell the responder shows the passkey, in an 'I' cell the initiator; a 'B' cell has no
// display.
int localDisplays(const BLE_SM_SLOT *slot)
{
    const char entry = method_entry(slot);
    return (entry == 'R' && slot->initiator == 0) || (entry == 'I' && slot->initiator != 0);
}

// The other side of each displaying cell, plus both sides of a 'B' cell, where the users type the
// same passkey on each device.
int localInputs(const BLE_SM_SLOT *slot)
{
    const char entry = method_entry(slot);
    return entry == 'B' || (entry == 'R' && slot->initiator != 0) ||
           (entry == 'I' && slot->initiator == 0);
}

// The slot can change while the mutex is released, so set its state before the call and trust
// nothing read earlier.
void postToUser(BLE_SM_SLOT *slot, uint32_t message)
{
    const uint16_t user = slot->userHandle;
    sup_mutex_unlock(&slot->mutex);
    sup_post_message(BLE, message, user);
    sup_mutex_lock(&slot->mutex);
}

void logHex(const BLE_SM_SLOT *slot, const char *label, const uint8_t *bytes, uint32_t n)
{
    // Room for 32 bytes as hex digits and the terminator. Longer values are cut, as each snprintf
    // writes two digits and a null.
    char text[2 * 32 + 1] = {};
    for (uint32_t i = 0; i < n && i < 32; ++i)
        snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - %-20s: 0x%s", slot->userHandle, label, text);
}

// Byte 5 of the response is the initiator's distribution and byte 6 the responder's. The response
// counts, not the request, because it holds the set both sides settled on.
uint8_t localKeyDistribution(const BLE_SM_SLOT *slot)
{
    return slot->pairingResponse[slot->initiator != 0 ? 5 : 6];
}

uint8_t peerKeyDistribution(const BLE_SM_SLOT *slot)
{
    return slot->pairingResponse[slot->initiator != 0 ? 6 : 5];
}

extern "C" {

// Entry for PDUs from L2CAP. The code byte is copied first to find the row, then the whole PDU
// once its length is known to fit. buf is only read here, not freed.
void BLE_SM_DataCb(uint16_t connIdx, BLM_BUF *buf)
{
    if (BtL_GetCidxFromConnIdx(connIdx) == 0xFF) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%s No logical connection connected to this ACL connIdx=%d",
                __func__, connIdx);
        return;
    }
    BLE_SM_SLOT *s = getSlotByConnIdx(connIdx);
    if (s == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%s SM slot not found connIdx=%d", __func__, connIdx);
        return;
    }
    if (buf == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - %s : NULL buffer", s->userHandle, __func__);
        return;
    }
    uint8_t pdu[BTL_LE_SM_MAX];
    const int32_t total = BLM_Buf_DataLen(buf);
    if (total <= 0 || BLM_Buf_CopyToMemEx(buf, pdu, 1, 0) != 1) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "Invalid command code %#02x", 0);
        return;
    }
    AzurnLocked lock(s->mutex);
    // Checked again under the mutex, since the slot could have been given to another link after
    // the lookup.
    if (s->connIdx != connIdx) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%s SM slot not found connIdx=%d", __func__, connIdx);
        return;
    }
    const PairingRow *row = nullptr;
    for (const PairingRow &r : kPairingRows)
        if (r.code == pdu[0])
            row = &r;
    // An unknown code is logged and ignored: no reply goes out and a pairing under way continues.
    if (row == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "Invalid command code %#02x", pdu[0]);
        return;
    }
    // No handler reads a field the frame does not carry; a length other than the code's is
    // the peer's fault.
    if (total != row->length || BLM_Buf_CopyToMemEx(buf, pdu, row->length, 0) != row->length) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - %s wrong frame size %d", s->userHandle, __func__, total);
        sendPairingFailed(s, BLE_SM_REASON_INVALID_PARAMETERS);
        return;
    }
    sendPairingFailed(s, row->handle(s, pdu));
}

// Starts encryption or a pairing, as the role and the stored keys allow. 0 also comes back when
// nothing was started because the link is down or a procedure is already running.
uint32_t BLE_SM_StartSecurity(uint16_t userHandle, uint32_t mitm)
{
    BLE_SM_SLOT *s = getSlotByUser(userHandle);
    if (s == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - %s SM slot not found", userHandle, __func__);
        sup_post_message(BLE, MBLE_PAIRING_FAILED, userHandle);
        return BLE_SM_REASON_UNSPECIFIED;
    }
    AzurnLocked lock(s->mutex);
    uint8_t authReq, ioCapability;
    {
        // The settings are copied out so the configuration mutex is not held through the sending
        // below.
        AzurnLocked config(BleSmConfig.mutex);
        authReq = BleSmConfig.authReq;
        ioCapability = BleSmConfig.ioCapability;
    }
    switch (s->state) {
    case BLE_SM_STATE_DISCONNECTED:
        return 0;
    case BLE_SM_STATE_ENCRYPTING:
        OZL_LOG(BT_SM, SUP_LOG_WARN,
                "%d - Can't start security, an encryption procedure is already progress",
                userHandle);
        return 0;
    case BLE_SM_STATE_CONNECTED:
    case BLE_SM_STATE_SECURED:
        break;
    default:
        OZL_LOG(BT_SM, SUP_LOG_WARN,
                "%d - Can't start security, a pairing procedure is already progress", userHandle);
        return 0;
    }
    // A peripheral can only ask. Its state stays as it is, and the central decides between
    // encryption and pairing.
    if (s->initiator == 0) {
        const uint8_t pdu[2] = {BLE_SM_SECURITY_REQUEST, authReq};
        OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Tx SecurityRequest | %s%s", userHandle,
                (authReq & BLE_SM_AUTH_BONDING) != 0 ? "Bonding " : "",
                (authReq & BLE_SM_AUTH_MITM) != 0 ? "MITM " : "");
        return sendCommand(s, pdu, sizeof pdu);
    }
    if ((s->pairing.peer.keys & BLE_SM_KEY_LTK) != 0) {
        // The stored key will do if MITM protection is not asked for, if the key already has it,
        // or if the device has no input or output, when a new pairing could not do better. With
        // mitm 1, an unauthenticated key and a display, a new pairing follows.
        if (mitm == 0 || s->pairing.authenticated != 0 || ioCapability == kNoInputNoOutput) {
            OZL_LOG(BT_SM, SUP_LOG_INFO, "%d - Start encryption", userHandle);
            startEncryption(s);
            return 0;
        }
        OZL_LOG(BT_SM, SUP_LOG_INFO,
                "%d - Current LTK is not authenticated & remote wants MITM, start a new pairing as "
                "our capabilities "
                "permits MITM",
                userHandle);
    } else {
        OZL_LOG(BT_SM, SUP_LOG_INFO, "%d - Not bonded : Start a new pairing", userHandle);
    }
    // Set before sending, since recv_pairing_response accepts the answer only in this state.
    setState(s, BLE_SM_STATE_PAIRING_REQUEST);
    send_pairing_request(s);
    return sendCommand(s, s->pairingRequest, 7);
}

// Returns 1 only when the link was unencrypted and security was started, telling the caller to
// wait for an outcome. On an encrypted link it just logs why no more can be had.
uint32_t BLE_SM_ImproveSecurityLevel(uint16_t userHandle)
{
    BLE_SM_SLOT *s = getSlotByUser(userHandle);
    if (s == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - %s SM slot not found", userHandle, __func__);
        return 0;
    }
    AzurnLocked lock(s->mutex);
    if (s->encrypted == 0) {
        OZL_LOG(BT_SM, SUP_LOG_INFO, "The remote wants more security -- start security...");
        BLE_SM_StartSecurity(userHandle, 0);
        return 1;
    }
    if (s->pairing.authenticated != 0 && s->pairing.secureConnections != 0)
        OZL_LOG(BT_SM, SUP_LOG_ERR,
                "The remote device wants more security, but we are already encrypted in secure "
                "connections");
    else if (s->pairing.authenticated != 0)
        OZL_LOG(BT_SM, SUP_LOG_ERR,
                "The remote device wants more security, but we are already encrypted with MITM "
                "protection (maybe "
                "secure connections is mandatory)");
    else
        OZL_LOG(BT_SM, SUP_LOG_ERR,
                "The remote device wants more security, but we are already encrypted without MITM "
                "-- unlikely that "
                "we can have MITM protection");
    return 0;
}

// Takes the passkey from the user, from the random step or, as 0, from Just Works. In legacy
// pairing it becomes the TK and validate_tk resumes the exchange.
uint32_t BLE_SM_SetPasskey(uint16_t userHandle, uint32_t passkey)
{
    BLE_SM_SLOT *s = getSlotByUser(userHandle);
    if (s == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - %s SM slot not found", userHandle, __func__);
        return BLE_SM_ERR_UNSPECIFIED;
    }
    AzurnLocked lock(s->mutex);
    // With Secure Connections a passkey means something only for Passkey Entry; other methods
    // refuse it.
    if (s->secureConnections != 0)
        return s->method == BLE_SM_PASSKEY_ENTRY ? scSetPasskey(s, passkey)
                                                 : BLE_SM_ERR_UNSPECIFIED;
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - %s", userHandle, __func__);
    memset(s->tk, 0, sizeof s->tk);
    // The TK is the passkey as a 16-byte number, most significant byte first. 999999 is 0x0F423F,
    // so bytes 13..15 become 0F 42 3F and the rest stay 0.
    s->tk[13] = static_cast<uint8_t>(passkey >> 16);
    s->tk[14] = static_cast<uint8_t>(passkey >> 8);
    s->tk[15] = static_cast<uint8_t>(passkey);
    return validate_tk(s);
}

// Gives the passkey process_random drew for display, so it is meaningful once MBLE_PASSKEY_DISPLAY
// has been posted.
uint32_t BLE_SM_GetPasskey(uint16_t userHandle, uint32_t *passkey)
{
    BLE_SM_SLOT *s = getSlotByUser(userHandle);
    if (s == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - %s SM slot not found", userHandle, __func__);
        return BLE_SM_ERR_UNSPECIFIED;
    }
    if (passkey == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - %s passkey is null", userHandle, __func__);
        return BLE_SM_ERR_UNSPECIFIED;
    }
    AzurnLocked lock(s->mutex);
    *passkey = s->passkey;
    return 0;
}

// data must hold 16 bytes, least significant first. They are reversed into the TK, and validate_tk
// then resumes a legacy pairing that was waiting for them.
uint32_t BLE_SM_SetOobData(uint16_t userHandle, const uint8_t *data)
{
    BLE_SM_SLOT *s = getSlotByUser(userHandle);
    if (s == nullptr || data == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - %s SM slot not found", userHandle, __func__);
        return BLE_SM_ERR_UNSPECIFIED;
    }
    AzurnLocked lock(s->mutex);
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - Set OOB data", userHandle);
    reverseBytes(s->tk, data, 16);
    validate_tk(s);
    return 0;
}

} // extern "C"
