// Resolvable private addresses and data signing with sign counters.
#include "BLE_SM_Crypto.h"
#include "BLE_SM_Engine.h"

#include "azurn_locked.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "bt_hci_bytes.h"

#include <stdlib.h>
#include <string.h>

namespace
{

constexpr uint32_t kSignatureSize = 12; // counter, then the 8-byte MAC
// A saved peer counter with this value switches off the ordering test in BLE_SM_CheckSignature. No
// 32-bit counter is greater than it, so without that exception a first message, say with counter
// 0, would be refused.
constexpr uint32_t kNewCounter = 0xFFFFFFFFu;

// The 8 most significant bytes of AES-CMAC(csrk, message in reverse byte order), least
// significant first.
void signature(const uint8_t csrk[16], const uint8_t *message, uint32_t length, uint8_t out[8])
{
    // malloc(0) may return null, which the next test would take for a failed allocation, so an
    // empty message still asks for one byte.
    uint8_t *reversed = static_cast<uint8_t *>(malloc(length != 0 ? length : 1));
    if (reversed == nullptr) {
        memset(out, 0, 8);
        return;
    }
    reverseBytes(reversed, message, length);
    uint8_t mac[16];
    aesCmac(csrk, reversed, length, mac);
    free(reversed);
    // aesCmac puts the most significant byte first, so mac[0] to mac[7] are the half that is kept;
    // reversed, mac[7] lands in out[0].
    reverseBytes(out, mac, 8);
}

} // namespace

extern "C" {

// The caller supplies three random bytes in prand, most significant first, and gets them back with
// the top two bits changed. The address is built in a local and copied to out after the lock is
// released.
void BLE_SM_ComputeRPA(BLE_GAP_ADDRESS *out, uint8_t *prand)
{
    if (out == nullptr || prand == nullptr)
        return;
    BLE_GAP_ADDRESS address{};
    {
        // Held across ah so that BLE_SM_SetIrk cannot replace the key halfway through the hash.
        AzurnLocked lock(BleSmConfig.mutex);
        // The top two bits must be 01 to mark a resolvable private address: 0xFF becomes 0x7F and
        // 0x00 becomes 0x40. This has to come before ah, because the hash covers the changed byte.
        prand[0] = static_cast<uint8_t>((prand[0] & 0x3F) | 0x40);
        uint8_t hash[3];
        ah(BleSmConfig.irk, prand, hash);
        // Addresses are held least significant byte first, so the hash fills addr[0] to addr[2]
        // and prand[0] ends up in addr[5]. BLE_SM_ResolveRPA reads the bytes back in the same
        // positions.
        const uint8_t bytes[6] = {hash[2], hash[1], hash[0], prand[2], prand[1], prand[0]};
        memcpy(address.addr, bytes, 6);
        address.type = 1;
    }
    const uint8_t *a = address.addr;
    OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - %-20s: %02x:%02x:%02x:%02x:%02x:%02x[%s]", 255, "New RPA",
            a[5], a[4], a[3], a[2], a[1], a[0], "RND");
    *out = address;
}

// Takes prand from the upper half of the address, hashes it again with the candidate key and
// compares the result with the lower half. Returns 1 on a match, 0 otherwise or for a null key.
uint32_t BLE_SM_ResolveRPA(const uint8_t *irk, BLE_GAP_ADDRESS address)
{
    if (irk == nullptr)
        return 0;
    const uint8_t prand[3] = {address.addr[5], address.addr[4], address.addr[3]};
    uint8_t hash[3];
    ah(irk, prand, hash);
    return hash[0] == address.addr[2] && hash[1] == address.addr[1] && hash[2] == address.addr[0]
               ? 1
               : 0;
}

// Appends the counter and MAC in place, so image must have room for length + 12 bytes. Returns 0
// with image untouched when the slot, the image or the local CSRK is absent, or the link is
// already encrypted.
uint32_t BLE_SM_SignData(uint16_t userHandle, uint8_t *image, uint16_t length)
{
    BLE_SM_SLOT *s = getSlotByUser(userHandle);
    if (s == nullptr || image == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - %s SM slot not found", userHandle, __func__);
        return 0;
    }
    AzurnLocked lock(s->mutex);
    if (s->encrypted != 0) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - connection encrypted", userHandle);
        return 0;
    }
    BLE_SM_KEY_SET &local = s->pairing.local;
    if ((local.keys & BLE_SM_KEY_CSRK) == 0) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - csrk unavailable", userHandle);
        return 0;
    }
    memcpy(image + length, local.signCounter, 4);
    // The MAC covers the data and the counter. With length 20, the counter occupies bytes 20 to
    // 23, 24 bytes are signed and the MAC fills bytes 24 to 31.
    signature(local.csrk, image, length + 4u, image + length + 4);
    logHex(s, "computed signature", image + length + 4, 8);
    // The message just signed carries the old value; the next one gets this. The counter is stored
    // least significant byte first, so FF 00 00 00 (255) becomes 00 01 00 00 (256).
    const uint32_t next = BtH_U32(local.signCounter) + 1;
    const uint8_t counter[4] = {static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8),
                                static_cast<uint8_t>(next >> 16), static_cast<uint8_t>(next >> 24)};
    memcpy(local.signCounter, counter, 4);
    storePairing(s);
    return 1;
}

// Returns 1 only when both the counter and the MAC are accepted; each other outcome gives 0. The
// PDU is read through a copy and is not released here.
uint32_t BLE_SM_CheckSignature(uint16_t userHandle, BLM_BUF *pdu)
{
    BLE_SM_SLOT *s = getSlotByUser(userHandle);
    if (s == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - %s SM slot not found", userHandle, __func__);
        return 0;
    }
    AzurnLocked lock(s->mutex);
    BLE_SM_KEY_SET &peer = s->pairing.peer;
    if ((peer.keys & BLE_SM_KEY_CSRK) == 0) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - %s we don't have the remote CSRK", userHandle, __func__);
        return 0;
    }
    // A null PDU counts as length 0 and so fails the size test below, which also keeps the later
    // subtractions of 12 and 8 from going below zero.
    const int32_t total = pdu != nullptr ? BLM_Buf_DataLen(pdu) : 0;
    if (total < static_cast<int32_t>(kSignatureSize))
        return 0;
    uint8_t *copy = static_cast<uint8_t *>(malloc(static_cast<size_t>(total)));
    if (copy == nullptr) {
        OZL_LOG(BT_SM, SUP_LOG_ERR, "%d - %s memory allocation error", userHandle, __func__);
        return 0;
    }
    uint32_t result = 0;
    const uint32_t length = static_cast<uint32_t>(total);
    if (BLM_Buf_CopyToMemEx(pdu, copy, length, 0) == total) {
        const uint32_t received = BtH_U32(copy + length - kSignatureSize);
        const uint32_t saved = BtH_U32(peer.signCounter);
        OZL_LOG(BT_SM, SUP_LOG_DEBUG, "%d - %s | sign_counter: recv=%#x saved=%#x", userHandle,
                __func__, received, saved);
        // Only a counter above the last one accepted: an older one is a replay.
        if (saved != kNewCounter && received <= saved) {
            OZL_LOG(BT_SM, SUP_LOG_WARN, "%d - unchanged sign counter = %#x", userHandle, received);
        } else {
            uint8_t mac[8];
            // Everything except the trailing MAC is signed, counter included: 24 bytes of a
            // 32-byte PDU.
            signature(peer.csrk, copy, length - 8, mac);
            logHex(s, "computed signature", mac, 8);
            logHex(s, "received signature", copy + length - 8, 8);
            if (memcmp(mac, copy + length - 8, 8) == 0) {
                // The counter is saved only after the MAC matches, so a message with a wrong MAC
                // cannot move the threshold for later ones.
                memcpy(peer.signCounter, copy + length - kSignatureSize, 4);
                storePairing(s);
                result = 1;
            }
        }
    }
    free(copy);
    return result;
}

} // extern "C"
