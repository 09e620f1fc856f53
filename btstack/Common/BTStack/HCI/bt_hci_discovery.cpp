/*
 * Keeps the devices found by an inquiry in BLTDiscoveryTab, one entry for an address. Both
 * callbacks feed add_or_update, which applies the class filter, then improves the name of a known
 * address or appends a new entry. The plain callback brings no name, so its entries stay at
 * nameType 0 until an extended result supplies one.
 */
#include "bt_hci_discovery.h"

#include "azurn_assert.h"
#include "azurn_msgs.h"
#include "bt_hci_interface.h"
#include "bt_hci_inquiry.h"

#include <string.h>

namespace
{

constexpr uint8_t kCompleteName = 0x09;
constexpr uint8_t kShortenedName = 0x08;

uint16_t type_of(const BtH_EirName &name)
{
    if (name.length == 0)
        return 0;
    return name.complete != 0 ? kCompleteName : kShortenedName;
}

void take_name(BLT_DISCOVERY_ENTRY &e, const BtH_EirName &name)
{
    // Leaves room for the terminator: a 100-byte name stores 63 bytes and a zero at index 63.
    const size_t n =
        name.length < BLT_DISCOVERY_NAME_SIZE - 1 ? name.length : BLT_DISCOVERY_NAME_SIZE - 1;
    memcpy(e.name, name.name, n);
    e.name[n] = '\0';
    e.nameType = type_of(name);
}

void add_or_update(const uint8_t *address, uint32_t classOfDevice, const BtH_EirName *name)
{
    BLT_DISCOVERY_TAB &t = BLTDiscoveryTab;
    // The filter also refuses once the table is full.
    if (address == nullptr || BtH_Inquiry_verifyCODFilter(t.count, BLT_DISCOVERY_ENTRIES,
                                                          t.codFilter, classOfDevice) == 0)
        return;
    for (uint32_t i = 0; i < t.count; ++i) {
        BLT_DISCOVERY_ENTRY &e = t.entries[i];
        if (memcmp(e.address, address, sizeof e.address) != 0)
            continue;
        // A known address takes a first non-empty name or a longer one, so a shortened name cannot
        // displace a longer stored one. Its class of device stays as first seen.
        if (name != nullptr &&
            ((e.nameType == 0 && type_of(*name) != 0) || name->length > strlen(e.name)))
            take_name(e, *name);
        return;
    }
    BLT_DISCOVERY_ENTRY &e = t.entries[t.count];
    memset(&e, 0, sizeof e);
    memcpy(e.address, address, sizeof e.address);
    e.classOfDevice = classOfDevice;
    if (name != nullptr)
        take_name(e, *name);
    t.count++;
}

} // namespace

extern "C" {

BLT_DISCOVERY_TAB BLTDiscoveryTab;

void BtH_InquiryDefault_Cb(uint32_t end, const uint8_t *address, uint32_t classOfDevice)
{
    // The end of the inquiry carries no device, so it is announced without touching the table.
    if (end != 0)
        BtH_Notify(MBT_INQ_OK, nullptr, 0xFFFF);
    else
        add_or_update(address, classOfDevice, nullptr);
}

void BtH_ExtendedInquiryDefault_Cb(uint32_t status, const uint8_t *address, uint32_t classOfDevice,
                                   const BtH_EirName *name)
{
    if (status != 0)
        return;
    if (!AZURN_CHECK(name != nullptr, "deviceName!=NULL"))
        return;
    add_or_update(address, classOfDevice, name);
}
}
