// Hidden services and the fixed service tables.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_eir.h"
#include "bt_sdp_db.h"
#include "bt_sdp_lower.h"
#include "bt_sdp_parser.h"
#include "bt_sdp_visibility.h"

#include <string.h>

namespace
{

constexpr uint32_t kIap = 0xF007BA11, kMapMns = 0xDEADBEEF, kMapMas = 0xDEADFEFE;

// Slots of uuids left out of an initialiser are 0, which the update loop skips.
struct Profiles {
    uint32_t handle;
    uint16_t uuids[3];
};

// The three handles named above are missing here because BtS_Update_SupportedProfilesClasses deals
// with them before it searches this table.
const Profiles kProfiles[] = {
    {0x55555555, {0x110B}},
    {0x55555556, {0x110A}},
    {0x55556666, {0x110F}},
    {0x55556667, {0x110C}},
    {0x55556668, {0x110C}},
    {0x12121212, {0x112D}},
    {0x0FF1C1A1, {0x1104}},
    {0x0B501E7E, {0x110D}},
    {0x0B5E55ED, {0x110E}},
    {0x11112222, {0x111E}},
    {0x11223344, {0x1107}},
    {0x11111113, {0x1200}},
    {0x13241324, {0x1115}},
    {0x13241325, {0x1116}},
    {0x13241326, {0x1117}},
    {0x12212212, {0x1103}},
    {305419896, {0x1108, 0x1131, 0x1112}},
    {0x43211111, {0x111A, 0x111B}},
    {0xBA5EBA11, {0x1000}},
    {0xBEEF1111, {0x1105}},
    {0xD15C105E, {0x1101}},
    {0xFAFAFAFA, {0x1130, 0x112E, 0x112F}},
    {0x88888888, {0x111F}},
    {0xA5A51111, {0x1106}},
};

// Channel n (1..17) and its service handle.
const uint32_t kChannels[18] = {0,          0xDECEA5ED, 305419896,  0xBEEF1111, 0x0FF1C1A1,
                                0x11112222, 0x12121212, 0x12212212, 0xD15C105E, 0x66666666,
                                0x77777777, 0xA5A51111, 0x99999999, 0x88888888, 0x43211111,
                                0xDEADBEEF, 0xACC01ADE, 0xF007BA11};
// 22 is the answer for a handle without a channel. Channel 21 lies outside kChannels and is looked
// up in the records instead.
constexpr uint8_t kNoChannel = 22, kHiddenChannel = 21, kMapMasChannel = 16;

// Changed only by an update for kIap, which has no entry in the UUID profile list and is shown or
// hidden through this flag.
uint8_t iap_visible = 1;

// Each word of a key holds one byte, so it is at most 0xFF and can never equal the 0xFFFF that
// marks a free slot.
void key_of(uint32_t handle, uint16_t key[4])
{
    for (uint32_t i = 0; i < 4; ++i)
        key[i] = static_cast<uint16_t>((handle >> (24 - 8 * i)) & 0xFF);
}

void update_profile(uint16_t uuid, uint32_t enable, uint32_t rewrite)
{
    BtH_UpdateExtendedEquiryProfiles(uuid, enable, rewrite);
}

// A MAP role's 0x1134 stays while the other role's class UUID is listed.
void update_map(uint16_t own, uint16_t other, uint32_t enable, uint32_t rewrite)
{
    // Example: hiding 0x1133 while 0x1132 is listed passes on only 0x1133; with 0x1132 absent,
    // 0x1134 goes along with it.
    if (BtH_FindExtendedEquiryProfile(other) == 0xFFFF)
        update_profile(0x1134, enable, rewrite);
    update_profile(own, enable, rewrite);
}

} // namespace

extern "C" {

// The first BtsForbiddenServicesCount slots are in use, without gaps; the rest hold 0xFFFF, 0, 0,
// 0.
uint16_t BtsForbiddenServices[BTS_FORBIDDEN_SERVICES_NB][4];
uint16_t BtsForbiddenServicesCount;

const uint16_t BtS_UUID_IAP[BTS_UUID128_WORDS] = {0x1C,   0x0000, 0x0000, 0xDECA, 0xFADE,
                                                  0xDECA, 0xDEAF, 0xDECA, 0xCAFE};
const uint16_t BtS_UUID_IAP_local[BTS_UUID128_WORDS] = {0x1C,   0x0000, 0x0000, 0xDECA, 0xFADE,
                                                        0xDECA, 0xDEAF, 0xDECA, 0xCAFF};
const uint16_t BtS_UUID_Carplay[BTS_UUID128_WORDS] = {0x1C,   0x2D8D, 0x2466, 0xE14D, 0x451C,
                                                      0x88BC, 0x7301, 0xABEA, 0x291A};
const uint16_t BtS_UUID_Carplay_local[BTS_UUID128_WORDS] = {0x1C,   0xEC88, 0x4348, 0xCD41, 0x40A2,
                                                            0x9727, 0x575D, 0x50BF, 0x1FD3};
const BtS_UUID_DESC BtS_UUID_variant_IAP = {BTS_UUID128, {.puuid128 = BtS_UUID_IAP}};
const BtS_UUID_DESC BtS_UUID_variant_IAP_local = {BTS_UUID128, {.puuid128 = BtS_UUID_IAP_local}};
const BtS_UUID_DESC BtS_UUID_variant_Carplay = {BTS_UUID128, {.puuid128 = BtS_UUID_Carplay}};
const BtS_UUID_DESC BtS_UUID_variant_Carplay_local = {BTS_UUID128,
                                                      {.puuid128 = BtS_UUID_Carplay_local}};

// Has to run before the first lookup: static storage starts as zeros, and a slot of four zeros
// would match handle 0.
void BtS_ClearForbiddenServices(void)
{
    for (auto &entry : BtsForbiddenServices) {
        entry[0] = 0xFFFF;
        entry[1] = entry[2] = entry[3] = 0;
    }
    BtsForbiddenServicesCount = 0;
}

uint16_t BtS_API_Find_ForbiddenServices(const uint16_t *key)
{
    // Scanning all slots and not just the used ones is harmless, as a free slot matches no key
    // built by key_of.
    for (uint16_t i = 0; i < BTS_FORBIDDEN_SERVICES_NB; ++i)
        if (memcmp(BtsForbiddenServices[i], key, sizeof BtsForbiddenServices[i]) == 0)
            return i;
    return 0xFFFF;
}

uint32_t BtS_API_IsForbiddenService(uint32_t handle)
{
    uint16_t key[4];
    key_of(handle, key);
    return BtS_API_Find_ForbiddenServices(key) != 0xFFFF ? 1 : 0;
}

uint16_t BtS_Set_ForbiddenServices(uint16_t upper, uint16_t lower, uint32_t add,
                                   uint32_t rewriteEir)
{
    // An upper half of 0xFFFF is the clear command, so handles from 0xFFFF0000 up cannot be hidden
    // one by one.
    if (upper == 0xFFFF) {
        BtS_ClearForbiddenServices();
        return 0xFFFF;
    }
    const uint32_t handle = static_cast<uint32_t>(upper) << 16 | lower;
    uint16_t key[4];
    key_of(handle, key);
    const uint16_t at = BtS_API_Find_ForbiddenServices(key);
    // Adding a handle already listed, or removing one that is not, leaves the list alone but still
    // runs the profile update below.
    if (add != 0 && at == 0xFFFF) {
        // A full list returns before the profile update, so a service that could not be hidden
        // keeps its UUIDs as they were.
        if (BtsForbiddenServicesCount >= BTS_FORBIDDEN_SERVICES_NB) {
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "BTS_FORBIDDEN_SERVICES_NB too small");
            AZURN_CHECK(false, "BtsForbiddenServicesCount < BTS_FORBIDDEN_SERVICES_NB");
            return 0xFFFF;
        }
        memcpy(BtsForbiddenServices[BtsForbiddenServicesCount++], key, sizeof key);
    } else if (add == 0 && at != 0xFFFF) {
        // The last entry fills the gap, which keeps the used slots together but not in order:
        // removing slot 1 of 4 moves slot 3 there and leaves a count of 3.
        const uint16_t last = static_cast<uint16_t>(BtsForbiddenServicesCount - 1);
        if (at != last)
            memcpy(BtsForbiddenServices[at], BtsForbiddenServices[last], sizeof key);
        BtsForbiddenServices[last][0] = 0xFFFF;
        BtsForbiddenServices[last][1] = BtsForbiddenServices[last][2] =
            BtsForbiddenServices[last][3] = 0;
        BtsForbiddenServicesCount = last;
    }
    // Hiding is the reverse of enabling, so add 1 becomes enable 0.
    BtS_Update_SupportedProfilesClasses(handle, add != 0 ? 0 : 1, rewriteEir);
    return BtsForbiddenServicesCount;
}

void BtS_Update_SupportedProfilesClasses(uint32_t handle, uint32_t enable, uint32_t rewriteEir)
{
    if (handle == kIap) {
        // The flag changes before the EIR is written, so code that asks for it during the write
        // gets the new value.
        iap_visible = enable != 0 ? 1 : 0;
        if (rewriteEir != 0)
            BtS_GetLower()->writeEir();
        return;
    }
    if (handle == kMapMns) {
        update_map(0x1133, 0x1132, enable, rewriteEir);
        return;
    }
    if (handle == kMapMas) {
        update_map(0x1132, 0x1133, enable, rewriteEir);
        return;
    }
    // A handle found nowhere in the table changes nothing.
    for (const Profiles &p : kProfiles) {
        if (p.handle != handle)
            continue;
        for (uint16_t uuid : p.uuids)
            if (uuid != 0)
                update_profile(uuid, enable, rewriteEir);
        return;
    }
}

uint8_t BtS_API_Is_IAP_Visible(void)
{
    return iap_visible;
}

// Channel 21 takes its handle from the record that uses it, or 0xD15C105E if there is none.
// Channel 0 and those from 18 up, apart from 21, give MAX_UINT32.
uint32_t BtS_API_GetServiceRechandleFromLocalSCN(uint8_t channel)
{
    if (channel == kHiddenChannel) {
        const uint32_t handle = BtS_GetRecordHandleFromRFCOMMChannel(kHiddenChannel);
        return handle != MAX_UINT32 ? handle : 0xD15C105E;
    }
    return channel >= 1 && channel < 18 ? kChannels[channel] : MAX_UINT32;
}

uint8_t BtS_API_GetServiceLocalSCNFromRechandle(uint32_t handle)
{
    if (handle == BTS_HIDDEN_RECORD_HANDLE) {
        const uint8_t channel = BtS_GetRFCOMMChannelUsingRecordHandle(handle);
        return channel != BTS_NO_RFCOMM_CHANNEL ? channel : kNoChannel;
    }
    // Slot 16 of kChannels holds 0xACC01ADE, yet channel 16 is given for kMapMas alone; the scan
    // below passes over that slot.
    if (handle == kMapMas)
        return kMapMasChannel;
    for (uint8_t channel = 1; channel < 18; ++channel)
        if (kChannels[channel] == handle && channel != kMapMasChannel)
            return channel;
    return kNoChannel;
}

const BtS_UUID_DESC *BtS_API_getUUID(uint32_t index)
{
    static const BtS_UUID_DESC *const kVariants[4] = {
        &BtS_UUID_variant_IAP, &BtS_UUID_variant_IAP_local, &BtS_UUID_variant_Carplay,
        &BtS_UUID_variant_Carplay_local};
    return index < 4 ? kVariants[index] : nullptr;
}

uint32_t BtS_API_Get_UUID_LittleEndian(uint8_t *destination, uint32_t index)
{
    const BtS_UUID_DESC *v = BtS_API_getUUID(index);
    if (v == nullptr || destination == nullptr || (v->type & 0xFFFF) != BTS_UUID128)
        return 0;
    // Reverses all 16 bytes: groups run from word 8 down to word 1, low byte first, and word 0 is
    // the type code. Index 0 ends in 0xDECA, 0xCAFE, so the output begins FE CA CA DE.
    for (uint32_t i = 0; i < 8; ++i) {
        const uint16_t group = v->puuid128[8 - i];
        destination[2 * i] = static_cast<uint8_t>(group);
        destination[2 * i + 1] = static_cast<uint8_t>(group >> 8);
    }
    return 16;
}
}
