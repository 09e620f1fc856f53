/*
 * Holds the wanted scan mode with a count of nested suspensions: the first deactivation switches
 * scanning off, and the last reactivation writes the latest mode asked for. The other functions
 * build the commands for inquiry access codes, page timeout, event filters and test mode. The
 * mode, the counter and the page guard are shared under BtH_Lock, and commands are sent after its
 * release. BtH_InitScanState resets these three and sends nothing.
 */
#include "bt_hci_scan.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_cmd.h"
#include "bt_hci_core.h"
#include "bt_hci_eir.h"
#include "bt_hci_opcodes.h"

#include <string.h>

namespace
{

// The general and limited inquiry codes, 0x9E8B33 and 0x9E8B00, share this top byte, so callers
// pass just the low 16 bits.
constexpr uint8_t kLapTop = 0x9E;

uint16_t disc_mode;
// Zero means that disc_mode is in force; otherwise it is only remembered.
uint16_t deactivations;
uint64_t page_guard_ms = BTH_PAGE_GUARD_DEFAULT_MS;

} // namespace

extern "C" {

void BtH_InitScanState(void)
{
    BtH_Lock();
    disc_mode = 0;
    deactivations = 0;
    page_guard_ms = BTH_PAGE_GUARD_DEFAULT_MS;
    BtH_Unlock();
}

// Leaves disc_mode alone, so BtH_GetDiscMode does not report a value written directly through
// here.
void BtH_WriteScanEnable(uint8_t value)
{
    BtH_Tx_CmdParams(BTH_OC_WRITE_SCAN_ENABLE, &value, 1);
}

void BtH_SetDiscMode(uint16_t mode)
{
    BtH_Lock();
    disc_mode = mode;
    const bool suspended = deactivations != 0;
    BtH_Unlock();
    if (suspended)
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s - new mode will be used on Reactivation", __func__);
    else
        BtH_WriteScanEnable(static_cast<uint8_t>(mode));
}

void BtH_GetDiscMode(uint16_t *out)
{
    if (!AZURN_CHECK(out != nullptr, "mode != NULL"))
        return;
    BtH_Lock();
    *out = disc_mode;
    BtH_Unlock();
}

void BtH_DeactivateDiscMode(void)
{
    BtH_Lock();
    // Only the first one writes. After two deactivations a single reactivation leaves the count at
    // 1 and scanning off.
    const bool first = deactivations == 0;
    const int count = ++deactivations;
    BtH_Unlock();
    if (first)
        BtH_WriteScanEnable(0);
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s - called %d times", __func__, count);
}

void BtH_ReactivateDiscMode(void)
{
    BtH_Lock();
    // Without this test the unsigned counter would wrap to 65535 and scanning would stay
    // suspended.
    if (deactivations == 0) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "BtH_ReactivateDiscMode - no deactivation ongoing");
        return;
    }
    const int left = --deactivations;
    const uint16_t mode = disc_mode;
    BtH_Unlock();
    if (left == 0) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s - back to previous mode ", __func__);
        BtH_WriteScanEnable(static_cast<uint8_t>(mode));
    } else {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s - still %d deactivation ongoing", __func__, left);
    }
}

void BtH_SetDiscoverability(uint32_t limited)
{
    // The general code comes first, so a count of 1 sends it alone.
    static const uint16_t kCodes[2] = {BTH_GIAC_LAP, BTH_LIAC_LAP};
    if (limited != 0)
        BtHLocalCoD |= BTH_COD_LIMITED_DISCOVERABLE;
    else
        BtHLocalCoD &= ~BTH_COD_LIMITED_DISCOVERABLE;
    BtH_Write_Current_IAC_LAP(limited != 0 ? 2 : 1, kCodes);
    BtH_WriteClassOfDevice();
}

void BtH_Write_Current_IAC_LAP(uint8_t count, const uint16_t *laps)
{
    // The buffer below holds a count and two codes of 3 bytes, 7 in all.
    if (count > 2) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "Only the first 2 values will be used.");
        AZURN_CHECK(false, "nbIAC <= 2");
        count = 2;
    }
    uint8_t params[1 + 3 * 2];
    params[0] = count;
    for (uint8_t i = 0; i < count; ++i) {
        // Lowest byte first: 0x8B33 goes out as 33 8B 9E.
        params[1 + 3 * i] = static_cast<uint8_t>(laps[i]);
        params[2 + 3 * i] = static_cast<uint8_t>(laps[i] >> 8);
        params[3 + 3 * i] = kLapTop;
    }
    BtH_Tx_CmdParams(BTH_OC_WRITE_CURRENT_IAC_LAP, params, 1u + 3u * count);
}

void BtH_SetPageTO(uint16_t slots)
{
    const uint8_t params[2] = {static_cast<uint8_t>(slots), static_cast<uint8_t>(slots >> 8)};
    BtH_Lock();
    // A slot lasts 0.625 ms: 8192 slots give 5120 ms, plus 500 ms so that the controller's own
    // timeout comes first.
    page_guard_ms = static_cast<uint64_t>(slots) * 5 / 8 + 500;
    BtH_Unlock();
    BtH_Tx_CmdParams(BTH_OC_WRITE_PAGE_TIMEOUT, params, sizeof params);
}

uint64_t BtH_GetPageGuardMs(void)
{
    // The lock keeps the 64-bit value whole where a processor reads it in two steps.
    BtH_Lock();
    const uint64_t ms = page_guard_ms;
    BtH_Unlock();
    return ms;
}

void BtH_SetEventFilter(uint8_t filterType, uint8_t conditionType, const uint8_t *condition,
                        uint8_t conditionLen)
{
    uint8_t params[2 + 7] = {filterType};
    uint32_t length = 1;
    // Type 0 clears the filters and carries no condition, so a single byte is sent.
    if (filterType != 0) {
        if (!AZURN_CHECK(conditionLen <= 7, "conditionLen <= 7"))
            conditionLen = 7;
        params[length++] = conditionType;
        if (conditionLen > 0 && AZURN_CHECK(condition != nullptr, "condition != NULL")) {
            memcpy(params + length, condition, conditionLen);
            length += conditionLen;
        }
    }
    BtH_Tx_CmdParams(BTH_OC_SET_EVENT_FILTER, params, length);
}

void BtH_EnableDeviceUnderTestMode(void)
{
    // Accepts connections from all devices without asking the host. The filter goes out before
    // test mode, so a tester can connect.
    const uint8_t autoAccept = 2;
    BtH_SetEventFilter(2, 0, &autoAccept, 1);
    BtH_Tx_Cmd(&BtHHost, BTH_OC_ENABLE_DEVICE_UNDER_TEST_MODE, nullptr);
}
}
