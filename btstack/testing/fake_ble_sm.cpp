// Stands in for the Security Manager's keys, encryption, addresses and signing until they are
// built. The address BLE_SM_ComputeRPA makes is C0 00 00 then the three random bytes (top bits
// 01), so that a test finds them in LE Set Random Address; no address resolves.
#include "BLE_SM.h"
#include "fake_layers.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace
{
// Both start at 1, the answer for success. They are atomic so that a test can change them while
// another thread asks.
std::atomic<uint32_t> sign_answer{1}, check_answer{1};

} // namespace

// Two lower-case digits a byte with no separator: 0A FF gives "0aff", and n = 0 gives an empty
// string.
std::string azurn_testing::hex_text(const uint8_t *bytes, size_t n)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

using azurn_testing::hex_text;

// A sign value of 0 also stops BLE_SM_SignData from writing its signature bytes.
void azurn_testing::set_signing_answers(uint32_t sign, uint32_t check)
{
    sign_answer = sign;
    check_answer = check;
}

extern "C" {

// The image must have room for 12 bytes beyond length: a non-zero answer puts A0 to AB there. The
// call is recorded first, so the record shows the unsigned bytes only.
uint32_t BLE_SM_SignData(uint16_t user, uint8_t *image, uint16_t length)
{
    azurn_testing::record_layer_call("BLE_SM_SignData " + std::to_string(user) + " " + hex_text(image, length));
    if (sign_answer != 0)
        for (uint8_t i = 0; i < 12; ++i)
            image[length + i] = static_cast<uint8_t>(0xA0 + i);
    return sign_answer;
}

// Nothing is computed over the bytes: the scripted answer is returned whatever signature they
// hold.
uint32_t BLE_SM_CheckSignature(uint16_t user, BLM_BUF *pdu)
{
    const azurn_testing::Bytes bytes = azurn_testing::chain_bytes(pdu);
    azurn_testing::record_layer_call("BLE_SM_CheckSignature " + std::to_string(user) + " " +
                                     hex_text(bytes.data(), bytes.size()));
    return check_answer;
}

// Forces the top two bits of prand[0] to 01 in the caller's own buffer, so 0xFF becomes 0x7F. The
// address is held lowest byte first: prand 7F 11 22 is stored as 00 00 C0 22 11 7F, with type 1.
void BLE_SM_ComputeRPA(BLE_GAP_ADDRESS *out, uint8_t *prand)
{
    prand[0] = static_cast<uint8_t>((prand[0] & 0x3F) | 0x40);
    azurn_testing::record_layer_call("BLE_SM_ComputeRPA " + hex_text(prand, 3));
    *out = BLE_GAP_ADDRESS{{0x00, 0x00, 0xC0, prand[2], prand[1], prand[0]}, 1};
}

uint32_t BLE_SM_ResolveRPA(const uint8_t *, BLE_GAP_ADDRESS)
{
    return 0;
}

// Reads ten bytes at offset 5, so the event needs at least 15 contiguous bytes. Counted from the
// event code of an LE Long Term Key Request, these are the 8-byte random number and the 2-byte
// EDIV.
void BLE_SM_ProcessLtkRequest(uint16_t index, BLM_BUF *event)
{
    azurn_testing::record_layer_call("BLE_SM_ProcessLtkRequest " + std::to_string(index) + " " +
                                     hex_text(event->b_datap + 5, 10));
}

void BLE_SM_ProcessEncryptionChange(uint16_t index, uint32_t enabled, uint32_t status)
{
    azurn_testing::record_layer_call("BLE_SM_ProcessEncryptionChange " + std::to_string(index) + " " +
                                     std::to_string(enabled) + " " + std::to_string(status));
}

void BLE_SM_ProcessEncryptionKeyRefresh(uint16_t index)
{
    azurn_testing::record_layer_call("BLE_SM_ProcessEncryptionKeyRefresh " + std::to_string(index));
}
}
