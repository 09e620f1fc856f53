/*
 * Holds the constant table of search steps that discovery walks by index. Each row pairs a 16-bit
 * or 128-bit UUID and an attribute with the task and method that a hit stands for, which
 * BLT_PUM_User_SetTasks later reads back through the step number stored with each result.
 */
#include "blt_usermngt_servicediscovery.h"

namespace
{

constexpr uint16_t kNone = 0xFFFF;

// Nine words each: 0x1C, then the UUID in eight 16-bit words, most significant first.
const uint16_t kAppleMac[BTS_UUID128_WORDS] = {0x1C,   0xF072, 0x2E20, 0x0F8B, 0x4E90,
                                               0x8CC2, 0x1B46, 0xF5F2, 0xEFE2};
const uint16_t kSyncMl[BTS_UUID128_WORDS] = {0x1C,   0x0000, 0x0002, 0x0000, 0x1000,
                                             0x8000, 0x0002, 0xEE00, 0x0002};
const uint16_t kNokiaSync[BTS_UUID128_WORDS] = {0x1C,   0x0000, 0x5001, 0x0000, 0x1000,
                                                0x8000, 0x0002, 0xEE00, 0x0001};

constexpr BtS_UUID_DESC u16(uint16_t uuid)
{
    return {BTS_UUID16, {uuid}};
}

// Only the pointer is stored, so the record must outlive the table.
constexpr BtS_UUID_DESC u128(const uint16_t *record)
{
    return {BTS_UUID128, {.puuid128 = record}};
}

} // namespace

// Row order matters: BLT_PUM_User_SetTasks expects the HFP descriptor at index 9 and its features
// at 10, next to each other. HSP follows at 11, so results in table order let HFP decide task 1
// first.
extern "C" const BLT_PUM_SDP_STEP cBLTPUMProfileList[BLT_PROFILELIST_SIZE] = {
    {"PNPINFO: Specification ID", u16(0x1200), 0x0200, 20, 0, 0x1200},
    {"PNPINFO: Vendor ID", u16(0x1200), 0x0201, 20, 0, 0x1200},
    {"PNPINFO: Product ID", u16(0x1200), 0x0202, 20, 0, 0x1200},
    {"PNPINFO: Version", u16(0x1200), 0x0203, 20, 0, 0x1200},
    {"PNPINFO: Primary Record", u16(0x1200), 0x0204, 20, 0, 0x1200},
    {"PNPINFO: Vendor ID Source", u16(0x1200), 0x0205, 20, 0, 0x1200},
    {"APPLE: Macintosh UUID", u128(kAppleMac), kNone, 20, 0, 0},
    {"SSP: Serial Port Profile", u16(0x1101), kNone, 12, 0, 0x1101},
    {"AVRCP: Remote Control Target (BluetoothProfileDiscriptorList)", u16(0x110C), 0x0009, 22, 16,
     0x110E},
    {"HFP : Audio Gateway Profile Descriptor List", u16(0x111F), 0x0009, 1, 4, 0x111E},
    {"HFP : Audio Gateway Supported Features", u16(0x111F), 0x0311, 1, 4, 0x111E},
    {"HSP : Audio Gateway", u16(0x1112), kNone, 1, 2, 0x1108},
    {"HFP : Audio Gateway", u16(0x111E), 0x0009, 8, 17, 0x111E},
    {"DUN : Profile Descriptor List", u16(0x1103), 0x0009, 9, 18, 0x1103},
    {"OPP : Supported Formats List", u16(0x1105), 0x0303, 19, 0, 0x1105},
    {"SYNCML: SyncML Client", u128(kSyncMl), 0x0000, 2, 22, 0},
    {"PBAP: Phonebook Server Equipement", u16(0x112F), 0x0009, 2, 12, 0x1130},
    {"PBAP: Phonebook Server Equipement", u16(0x112F), 0x0314, 2, 12, 0x1130},
    {"SYNCH: IrMC Synchronization", u16(0x1104), 0x0009, 2, 8, 0x1104},
    {"FBUS: Nokia Sync", u128(kNokiaSync), 0x0000, 2, 11, 0},
    {"ATT: ATT Profile Descriptor List", u16(0x1801), 0x0004, 26, 0, 0x1801},
};
