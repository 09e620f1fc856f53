// LE GAP: the static random address of a device whose controller gives no usable public
// address.
#include "BLE_GAP_Context.h"

#include "azurn_log.h"
#include "blm_settings.h"

#include <string.h>
#include <sys/random.h>

namespace
{

// Supplies a static random address, trying the cheapest source first. The public address with its
// top two bits set is used when that gives a valid result. Otherwise the address cached in the
// context is used, filled once from the stored settings or, failing that, from system randomness
// and then saved. One validity test governs all three sources.
BLE_GAP_CONTEXT &address_gap = BleGapContext;

// Bytes 1 to 6 of the common settings' data; byte 0 is the settings byte.
constexpr uint32_t kStoredAt = 1;
// The two top bits of the most significant byte; addresses are held least significant byte first,
// so that is index 5.
constexpr uint8_t kStaticTop = 0xC0;

// Top bits 11 and a random part (the other 46 bits) neither all zeros nor all ones.
bool valid_static(const uint8_t *a)
{
    if ((a[5] & kStaticTop) != kStaticTop)
        return false;
    // The top byte gives only its low six bits to the test. An all-zero public address becomes
    // C0:00:00:00:00:00 and is refused here.
    bool zeros = (a[5] & 0x3F) == 0, ones = (a[5] & 0x3F) == 0x3F;
    for (int i = 0; i < 5; ++i) {
        zeros = zeros && a[i] == 0x00;
        ones = ones && a[i] == 0xFF;
    }
    return !zeros && !ones;
}

bool stored(uint8_t *out)
{
    const uint8_t *data = EXTI_SETTINGS_LoadSettings(MEMSTGS_COMMON_USER);
    // The sentinel is tested first, because the validity test reads through the pointer.
    if (data == EXTI_SETTINGS_NONE || !valid_static(data + kStoredAt))
        return false;
    memcpy(out, data + kStoredAt, 6);
    return true;
}

bool made(uint8_t *out)
{
    // Draws again in the rare case that the random part is all zeros or all ones.
    do {
        // An error and a short read are both treated as failure.
        if (getrandom(out, 6, 0) != 6) {
            OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR, "No system randomness for a static random address");
            return false;
        }
        out[5] |= kStaticTop;
    } while (!valid_static(out));
    return true;
}

void keep(const uint8_t *a)
{
    uint8_t *data = EXTI_SETTINGS_LoadSettings(MEMSTGS_COMMON_USER);
    memcpy(data + kStoredAt, a, 6);
    if (EXTI_SETTINGS_SaveSettings(MEMSTGS_COMMON_USER) != MEMSTGS_STORED)
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR,
                "Static random address not stored: the next start makes another");
}

} // namespace

void bleGapStaticAddress(uint8_t out[6])
{
    memcpy(out, address_gap.publicAddress, 6);
    // A public address starting with 12 becomes one starting with D2 (0x12 | 0xC0), the same at
    // every start and with nothing to store.
    out[5] |= kStaticTop;
    if (valid_static(out))
        return;
    if (address_gap.staticAddressKnown == 0) {
        if (!stored(address_gap.staticAddress)) {
            // On failure the known flag stays 0, so the next call tries again.
            if (!made(address_gap.staticAddress))
                return;
            // A failed save is only logged; the address still serves for this run.
            keep(address_gap.staticAddress);
            const uint8_t *a = address_gap.staticAddress;
            OZL_LOG(BT_BLE_GAP, SUP_LOG_INFO,
                    "No static random address in the public address: %02X:%02X:%02X:%02X:%02X:%02X "
                    "made",
                    a[5], a[4], a[3], a[2], a[1], a[0]);
        }
        address_gap.staticAddressKnown = 1;
    }
    memcpy(out, address_gap.staticAddress, 6);
}
