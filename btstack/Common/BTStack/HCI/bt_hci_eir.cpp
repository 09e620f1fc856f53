#include "bt_hci_eir.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_cmd_bytes.h"
#include "bt_hci_init.h"
#include "bt_hci_interface.h"

#include <string.h>

namespace
{
constexpr uint16_t kWriteEir = 0x0C52;
constexpr uint8_t kCompleteLocalName = 0x09;
} // namespace

extern "C" {

void BtH_WriteClassOfDevice(void)
{
    BtH_Tx_CmdBytes(0x0C24, BtHStartUp.classOfDevice, sizeof BtHStartUp.classOfDevice);
}

void BtH_SetLocalName(const char *name, uint32_t length)
{
    if (!AZURN_CHECK(name != nullptr, "name != NULL"))
        return;
    uint8_t p[BTH_LOCAL_NAME_LENGTH] = {};
    memcpy(p, name, length < sizeof p ? length : sizeof p);
    BtH_Tx_CmdBytes(0x0C13, p, sizeof p);
}

void BtH_BC_WriteExtendedInquiryResponse(uint8_t fec, const char *name, uint32_t length)
{
    if (!AZURN_CHECK(name != nullptr, "name != NULL"))
        return;
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "WriteExtendedInquiryResponse");
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "BT-Name: %s", name);
    uint8_t p[1 + BTH_PL_EXTENDED_INQUIRY_DATA] = {fec};
    // Length and type bytes before the name, inside the 240 data bytes.
    const uint32_t room = BTH_PL_EXTENDED_INQUIRY_DATA - 2;
    const uint32_t n = length < room ? length : room;
    p[1] = static_cast<uint8_t>(n + 1);
    p[2] = kCompleteLocalName;
    memcpy(p + 3, name, n);
    BtH_Tx_CheckAndDrop(&BtHHost, kWriteEir);
    BtH_Tx_CmdBytes(kWriteEir, p, sizeof p);
}

void BtH_WriteExtendedInquiryResponse(void)
{
    if ((BtHHost.localFeatures[6] & 0x01) == 0)
        return;
    const char *name = BtK_CM_BBGetFriendlyName();
    BtH_BC_WriteExtendedInquiryResponse(0, name, static_cast<uint32_t>(strlen(name)));
}
}
