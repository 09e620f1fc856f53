// Inquiry started by an application, the names of the devices found fetched one after the
// other, then the discovery table handed to the applications.
#include "blt_pum_inquiry.h"

#include "blt_pum.h"

#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blt_pum_user.h"
#include "bt_hci_inquiry.h"

#include <string.h>

namespace
{

constexpr uint8_t kDefaultLength = 10; // 12.8 s
// The low 16 bits of the general inquiry access code 0x9E8B33.
constexpr uint16_t kGeneralLapLow = 0x8B33;

BLT_DISCOVERY_TAB &inquiry_tab = BLTDiscoveryTab;

uint16_t entries()
{
    return inquiry_tab.count < BLT_DISCOVERY_ENTRIES ? inquiry_tab.count : BLT_DISCOVERY_ENTRIES;
}

// Requests the name of the first entry from index on that has none: false when there is none.
bool request_name_from(uint16_t index)
{
    for (uint16_t i = index; i < entries(); ++i) {
        BLT_DISCOVERY_ENTRY &e = inquiry_tab.entries[i];
        if (e.nameType != 0)
            continue;
        e.name[0] = '\0';
        BtH_Request_RemName(BLT_PUM_InquiryNameCb, e.address, reinterpret_cast<uint8_t *>(e.name),
                            BLT_DISCOVERY_NAME_SIZE, 1);
        return true;
    }
    return false;
}

void ready()
{
    BLT_PUM_Notify(MBLTK_EVT_BTSERVICE_INQUIRY_READY,
                   reinterpret_cast<BLT_PUM_PARAM>(&inquiry_tab));
}

} // namespace

extern "C" {

void BLT_PUM_Inquiry_Start(uint32_t param)
{
    inquiry_tab.count = 0;
    inquiry_tab.codFilter = param >> 8;
    const uint8_t length =
        static_cast<uint8_t>(param) != 0 ? static_cast<uint8_t>(param) : kDefaultLength;
    BtH_InquiryReq(BtH_InquiryDefault_Cb, length, kGeneralLapLow);
}

void BLT_PUM_Inquiry_Complete(void)
{
    for (uint16_t i = 0; i < entries(); ++i) {
        const uint8_t *a = inquiry_tab.entries[i].address;
        OZL_LOG(BT_USERMNGT, SUP_LOG_DEBUG, "User %d Addr %04X %04X %04X", i, a[5] << 8 | a[4],
                a[3] << 8 | a[2], a[1] << 8 | a[0]);
    }
    if (inquiry_tab.count != 0 && !BLT_PUM_IsZeroAddress(inquiry_tab.entries[0].address) &&
        request_name_from(0))
        return;
    ready();
}

void BLT_PUM_InquiryNameCb(uint32_t, const uint8_t *address, const uint8_t *)
{
    if (inquiry_tab.count == 0 || address == nullptr)
        return;
    uint16_t found = BLT_DISCOVERY_ENTRIES;
    for (uint16_t i = 0; i < entries() && found == BLT_DISCOVERY_ENTRIES; ++i)
        if (memcmp(inquiry_tab.entries[i].address, address,
                   sizeof inquiry_tab.entries[i].address) == 0)
            found = i;
    if (found == BLT_DISCOVERY_ENTRIES)
        return;
    BLT_DISCOVERY_ENTRY &e = inquiry_tab.entries[found];
    // The name request wrote into the entry's name field.
    e.name[BLT_DISCOVERY_NAME_SIZE - 1] = '\0';
    if (e.name[0] != '\0')
        e.nameType = 1;
    if (request_name_from(static_cast<uint16_t>(found + 1)))
        return;
    for (uint16_t i = 0; i < entries(); ++i) {
        const BLT_DISCOVERY_ENTRY &d = inquiry_tab.entries[i];
        const uint8_t *a = d.address;
        OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "%3d  %02x:%02x:%02x:%02x:%02x:%02x   %s\n", i, a[5],
                a[4], a[3], a[2], a[1], a[0], d.name);
    }
    ready();
}
}
