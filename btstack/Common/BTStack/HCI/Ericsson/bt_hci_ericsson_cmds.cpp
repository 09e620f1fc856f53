// The two vendor commands of the Ericsson driver and its (empty) command-complete hook.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_cmd.h"
#include "bt_hci_ericsson.h"
#include "bt_hci_vendors.h"

namespace
{

constexpr uint16_t kSetScoDataPath = 0xFC1D;
constexpr uint16_t kSetFeatureBit = 0xFC47;

} // namespace

extern "C" {

// Nothing needs doing here, so all four arguments are unnamed and the body is empty.
void BtHEricssonSpecificCmdComplete(uint16_t, uint8_t, const uint8_t *, uint32_t) {}

void BtH_Ericsson_Set_Sco_Data_Path(uint32_t path)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "BtH_Ericsson_Set_Sco_Data_Path %d", static_cast<int>(path));
    // Only the low byte travels: a path of 0x101 is logged as 257 but sent as 0x01.
    const uint8_t param = static_cast<uint8_t>(path);
    AZURN_CHECK(BtH_Tx_CmdParams(kSetScoDataPath, &param, 1) != BTH_TX_DROPPED, "0");
}

void BtH_Ericsson_Set_FeatureBit(uint8_t byte, uint8_t bit, uint8_t set)
{
    const uint8_t params[3] = {byte, bit, set};
    // The range test runs first, so an index of 8 or more sends nothing and cannot reach the array
    // below. A dropped command also leaves the host's copy unchanged.
    if (byte >= 8 || bit >= 8 || BtH_Tx_CmdParams(kSetFeatureBit, params, 3) == BTH_TX_DROPPED) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR,
                     "BtH_Ericsson_Set_FeatureBit: no buffer, or invalid parameters");
        AZURN_CHECK(false, "0");
        return;
    }
    // Bit 7 gives mask 0x80. The copy changes once the command is accepted, without waiting for
    // the controller's answer.
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    if (set != 0)
        BtHHost.localFeatures[byte] |= mask;
    else
        BtHHost.localFeatures[byte] &= static_cast<uint8_t>(~mask);
}
}
