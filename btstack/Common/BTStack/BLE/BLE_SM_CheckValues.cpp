// The confirm and check values of a pairing, from the local device's point of view.
#include "BLE_SM_Crypto.h"

namespace
{

// The three IOcap octets of a Pairing Request or Response: AuthReq, OOB flag, IO capability.
void io_cap(const uint8_t pdu[7], uint8_t out[3])
{
    // The PDU has its code octet at index 0, so indexes 3, 2, 1 turn wire order into the
    // most-significant-first order f6 takes.
    out[0] = pdu[3];
    out[1] = pdu[2];
    out[2] = pdu[1];
}

// Borrows pointers into the slot, so it is valid only while the slot stays unchanged. key_x points
// at a 64-byte X-then-Y key, of which f4 reads the first 32 bytes.
struct Sides {
    const uint8_t *key_x; // public key X
    const uint8_t *nonce;
    const uint8_t *r;
    uint8_t address[7]; // with type
};

} // namespace

extern "C" {

uint32_t computeConfirm(const BLE_SM_SLOT *slot, const uint8_t r[16], uint8_t out[16])
{
    BLE_GAP_ADDRESS local;
    BLE_GAP_GetLocal_BDaddress(&local);
    const BLE_GAP_ADDRESS peer = slot->peerAddress;
    // Address order follows the link role, not who generated r, so one function serves both the
    // local confirm and the peer's.
    const BLE_GAP_ADDRESS &ia = slot->initiator ? local : peer;
    const BLE_GAP_ADDRESS &ra = slot->initiator ? peer : local;
    c1(slot->tk, r, slot->pairingRequest, slot->pairingResponse,
       static_cast<uint8_t>(ia.type & 0xff), ia.addr, static_cast<uint8_t>(ra.type & 0xff), ra.addr,
       out);
    return 0;
}

uint32_t scComputeCheckValue(const BLE_SM_SLOT *slot, uint8_t *out, uint32_t which)
{
    // Rejecting values outside 2..5 here leaves Eb as the only case that reaches the default
    // branch below.
    if (out == nullptr || which < BLE_SM_CHECK_CA || which > BLE_SM_CHECK_EB)
        return BLE_SM_ERR_UNSPECIFIED;

    Sides local{slot->localPublicKey, slot->localNonce, slot->localR, {}};
    Sides peer{slot->peerPublicKey, slot->peerNonce, slot->peerR, {}};
    BLE_GAP_ADDRESS local_address;
    BLE_GAP_GetLocal_BDaddress(&local_address);
    const BLE_GAP_ADDRESS peer_address = slot->peerAddress;
    addressWithType(&local_address, local.address);
    addressWithType(&peer_address, peer.address);
    const Sides &a = slot->initiator ? local : peer; // the initiator's side
    const Sides &b = slot->initiator ? peer : local;

    uint8_t cap[3];
    switch (which) {
    case BLE_SM_CHECK_CA:
        f4(a.key_x, b.key_x, a.nonce, slot->z, out);
        break;
    case BLE_SM_CHECK_CB:
        f4(b.key_x, a.key_x, b.nonce, slot->z, out);
        break;
    case BLE_SM_CHECK_EA:
        io_cap(slot->pairingRequest, cap);
        // Each check covers the other side's r: Ea takes the responder's r with the request's
        // capabilities, Eb the initiator's r with the response's.
        f6(slot->macKey, a.nonce, b.nonce, b.r, cap, a.address, b.address, out);
        break;
    default:
        io_cap(slot->pairingResponse, cap);
        f6(slot->macKey, b.nonce, a.nonce, a.r, cap, b.address, a.address, out);
        break;
    }
    return 0;
}

} // extern "C"
