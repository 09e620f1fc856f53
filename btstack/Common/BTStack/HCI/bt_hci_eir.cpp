/*
 * Builds what this device tells inquirers and decodes what peers answer. The class of device and
 * the profile list are global state: the update functions change them, and the write functions
 * turn them into HCI commands. An extended response is assembled by build_eir from the friendly
 * name, a power level and the profile list, then sent as one fixed-size block. In the other
 * direction BtH_GetExtendedInquiryRespData walks a peer's fields and hands each to eir_field,
 * which extracts the name and flags and logs most other types.
 */
#include "bt_hci_eir.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_cmd.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_opcodes.h"
#include "btk_buf.h"

#include <string.h>

namespace
{

// Has the same value as the "not found" result of BtH_FindExtendedEquiryProfile, yet the two do
// not clash: one is a slot's content, the other an index, and indexes end at 30.
constexpr uint16_t kFreeSlot = 0xFFFF;
constexpr uint32_t kEirRoom = BTH_EIR_DATA_MAX - 1;

// The profiles the stack ships with, in slot order.
#define BTH_SHIPPED_PROFILES                                                                       \
    0x1000, 0x1101, 0x1103, 0x1104, 0x1105, 0x1106, 0x1107, 0x1108, 0x110A, 0x110B, 0x110C,        \
        0x110D, 0x110E, 0x110F, 0x1112, 0x1115, 0x1116, 0x1117, 0x111A, 0x111B, 0x111E, 0x111F,    \
        0x112D, 0x1200, 0x112E, 0x112F, 0x1130, 0x1131, 0x1132, 0x1133, 0x1134

constexpr uint16_t kShippedProfiles[BTH_EIR_PROFILES] = {BTH_SHIPPED_PROFILES};

// For 0x5A020C, part 0 gives 0x5A, part 1 gives 2, part 2 gives 3 and part 3 gives 0x203. The two
// lowest bits appear only in part 4.
uint32_t cod_part(uint32_t cod, uint32_t part)
{
    switch (part) {
    case 0:
        return cod >> 16 & 0xFF;
    case 1:
        return cod >> 8 & 0x1F;
    case 2:
        return cod >> 2 & 0x3F;
    case 3:
        return (cod & 0x1F00) | (cod >> 2 & 0x3F);
    case 4:
        return cod;
    default:
        return 0xFFFFFFFFu;
    }
}

// The response's fields into data (240 bytes, zeroed); the bytes used.
uint32_t build_eir(uint8_t *data, const uint8_t *name, uint32_t length)
{
    uint32_t at = 0;
    // The length byte counts the type byte too. A 25-byte name is cut to 20, so its field starts
    // with length 21 and type 0x08 (shortened); a 20-byte name still goes out as complete.
    const uint32_t shown = length > BTH_EIR_NAME_MAX ? BTH_EIR_NAME_MAX : length;
    data[at++] = static_cast<uint8_t>(shown + 1);
    data[at++] = length > BTH_EIR_NAME_MAX ? 0x08 : 0x09;
    memcpy(data + at, name, shown);
    at += shown;
    // Length 2, type 0x0A and the level, which eir_field would log as +2 dBm.
    const uint8_t tx_power[3] = {0x02, 0x0A, 0x02};
    memcpy(data + at, tx_power, sizeof tx_power);
    at += sizeof tx_power;
    // Until the host is ready the response ends here, with the name and power fields but no
    // service lists.
    if (BtHHost.mainState != BTH_MAINST_READY)
        return at;
    const uint32_t header = at;
    // Placeholder covering just the type byte; the real length is written through header once the
    // loop knows how many UUIDs went in.
    data[at++] = 1;
    // Despite its name, a nonzero result means that some UUIDs are missing from the list, hence
    // type 0x02 (incomplete) rather than 0x03 (complete).
    data[at++] = BtS_UUID16SizeExists() != 0 ? 0x02 : 0x03;
    uint32_t uuid_bytes = 0;
    for (uint16_t uuid : cBtHExtendedEquirySupportedProfiles) {
        if (uuid == kFreeSlot)
            continue;
        // With the present limits this does not stop the loop: the largest response is 22 bytes of
        // name, 3 of power, 2 of list header, 62 for 31 UUIDs and 4 for the larger lists, 93 in
        // total. Raising BTH_EIR_NAME_MAX or BTH_EIR_PROFILES brings the bound into play.
        if (shown + 2 + uuid_bytes + 2 > kEirRoom)
            break;
        data[at++] = static_cast<uint8_t>(uuid);
        data[at++] = static_cast<uint8_t>(uuid >> 8);
        uuid_bytes += 2;
    }
    data[header] = static_cast<uint8_t>(1 + uuid_bytes);
    // Two empty lists, for 32-bit and 128-bit UUIDs. Each has length 1, its type byte alone, and
    // the type tells whether such services exist but are not listed.
    const uint8_t larger[4] = {
        0x01, static_cast<uint8_t>(BtS_UUID32SizeExists() != 0 ? 0x04 : 0x05), 0x01,
        static_cast<uint8_t>(BtS_UUID128SizeExists() != 0 ? 0x06 : 0x07)};
    if (at + sizeof larger <= BTH_EIR_DATA_MAX) {
        memcpy(data + at, larger, sizeof larger);
        at += sizeof larger;
    }
    return at;
}

void uuid16_field(const uint8_t *d, uint32_t size)
{
    // An odd size is reported but not refused: with 5 bytes the loop logs two UUIDs and ignores
    // the last byte.
    if (size % 2 != 0)
        OZL_LOG(BT_HCI, SUP_LOG_WARN,
                "Extended inquiry response, field BTH_EIR_UUID16 has invalid data size");
    for (uint32_t i = 0; i + 1 < size; i += 2)
        OZL_LOG(BT_HCI, SUP_LOG_INFO, " - UUID %04X", d[i] | d[i + 1] << 8);
}

void name_field(uint8_t type, const uint8_t *d, uint32_t size, BtH_EirName *name)
{
    if (size == 0) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN,
                "Extended inquiry response, FRIENDLY NAME field does not contain any data");
        return;
    }
    if (name == nullptr)
        return;
    // At most 239 bytes are copied, so the terminator fits in the 242-byte array and the count
    // fits in the 8-bit length.
    const uint32_t n = size > kEirRoom ? kEirRoom : size;
    memcpy(name->name, d, n);
    name->name[n] = 0;
    name->length = static_cast<uint8_t>(n);
    name->complete = type == 0x09 ? 1 : 0;
    OZL_LOG(BT_HCI, SUP_LOG_INFO, " - friendly name (%s): %s",
            name->complete ? "complete" : "shortened", reinterpret_cast<const char *>(name->name));
}

void eir_field(uint8_t type, const uint8_t *d, uint32_t size, BtH_EirName *name, uint8_t *flags)
{
    switch (type) {
    case 0x01:
        if (flags != nullptr && size >= 1)
            *flags = d[0];
        break;
    case 0x02:
    case 0x03:
        uuid16_field(d, size);
        break;
    case 0x04:
    case 0x05:
        OZL_LOG(BT_HCI, SUP_LOG_INFO, " - 32-bits UUIDs list, not handled");
        break;
    case 0x06:
    case 0x07:
        OZL_LOG(BT_HCI, SUP_LOG_INFO, " - 128-bits UUIDs list, not handled");
        break;
    case 0x08:
    case 0x09:
        name_field(type, d, size, name);
        break;
    case 0x0A:
        if (size == 1)
            OZL_LOG(BT_HCI, SUP_LOG_INFO, " - TX RSSI: %+d dBm", static_cast<int8_t>(d[0]));
        else
            OZL_LOG(BT_HCI, SUP_LOG_WARN,
                    "Extended inquiry response, TX POWER field has invalid size, should be 1");
        break;
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
        OZL_LOG(BT_HCI, SUP_LOG_INFO, " - OOB specific data (0x%02X), not handled", type);
        break;
    case 0xFF:
        OZL_LOG(BT_HCI, SUP_LOG_INFO, " - manufacturer specific data, not handled");
        break;
    default:
        break;
    }
}

} // namespace

extern "C" {

uint32_t BtHLocalCoD;
uint16_t cBtHExtendedEquirySupportedProfiles[BTH_EIR_PROFILES] = {BTH_SHIPPED_PROFILES};

void BtH_InitExtendedEquiryProfiles(void)
{
    memcpy(cBtHExtendedEquirySupportedProfiles, kShippedProfiles, sizeof kShippedProfiles);
}

void BtH_UpdateClassOfDeviceByAN(uint8_t service, uint8_t minor, uint8_t major)
{
    // Clears bits 2 to 23 and keeps the two lowest bits. With those at zero, service 0x5A, minor 3
    // and major 2 give 0x5A020C. Wider minor or major values are masked so they cannot spill into
    // the neighbouring field.
    uint32_t cod = BtHLocalCoD & ~0x00FFFFFCu;
    cod |= static_cast<uint32_t>(minor & 0x3F) << 2;
    cod |= static_cast<uint32_t>(major & 0x1F) << 8;
    cod |= static_cast<uint32_t>(service) << 16;
    BtHLocalCoD = cod;
    BtH_WriteClassOfDevice();
}

void BtH_WriteClassOfDevice(void)
{
    // The command carries the 24-bit class with its lowest byte first.
    const uint8_t params[3] = {static_cast<uint8_t>(BtHLocalCoD),
                               static_cast<uint8_t>(BtHLocalCoD >> 8),
                               static_cast<uint8_t>(BtHLocalCoD >> 16)};
    BtH_Tx_CmdParams(BTH_OC_WRITE_CLASS_OF_DEVICE, params, sizeof params);
}

uint32_t BtH_GetLocalCoD(uint32_t part)
{
    return cod_part(BtHLocalCoD, part);
}

uint32_t BtH_GetCoD(const uint8_t *address, uint32_t part)
{
    // The class is copied while the lock keeps the link record in place. After the unlock c is
    // compared with null but no longer dereferenced, because the link may be gone by then.
    BtH_Lock();
    const BtHConnRec *c = address != nullptr ? BtH_Find_Link(address, BTH_LINK_ACL) : nullptr;
    const uint32_t cod = c != nullptr ? c->classOfDevice : 0;
    BtH_Unlock();
    // The mask keeps part 4 within 24 bits, so a real class cannot be mistaken for the 0xFFFFFFFF
    // that reports an unknown address or part.
    return c != nullptr ? cod_part(cod & 0xFFFFFF, part) : 0xFFFFFFFFu;
}

void BtH_SetLocalName(const uint8_t *name, uint32_t length)
{
    if (!AZURN_CHECK(name != nullptr, "name != NULL"))
        return;
    // The command has a fixed 248-byte name field. A shorter name is padded with zeros; a name of
    // 248 bytes or more fills the field and goes out without a terminator.
    uint8_t params[BTH_LOCAL_NAME_LENGTH] = {};
    memcpy(params, name, length < BTH_LOCAL_NAME_LENGTH ? length : BTH_LOCAL_NAME_LENGTH);
    BtH_Tx_CmdParams(BTH_OC_WRITE_LOCAL_NAME, params, sizeof params);
}

void BtH_BC_WriteExtendedInquiryResponse(uint8_t fecRequired, const uint8_t *name, uint32_t length)
{
    if (!AZURN_CHECK(name != nullptr, "name != NULL"))
        return;
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "WriteExtendedInquiryResponse");
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "BT-Name: %.*s", static_cast<int>(length),
            reinterpret_cast<const char *>(name));
    // Byte 0 is the FEC flag and the rest starts as zeros. The whole array is sent whatever
    // build_eir used, and the zero after the last field ends the list for the receiver.
    uint8_t params[1 + BTH_EIR_DATA_MAX] = {fecRequired};
    const uint32_t used = build_eir(params + 1, name, length);
    AZURN_CHECK(used <= kEirRoom, "ptr_data-buf->b_datap < BTH_PL_EXTENDED_INQUIRY_DATA");
    // Only the newest response is worth sending.
    BtH_Tx_CheckAndDrop(&BtHHost, BTH_OC_WRITE_EXTENDED_INQUIRY_RESPONSE);
    BtH_Tx_CmdParams(BTH_OC_WRITE_EXTENDED_INQUIRY_RESPONSE, params, sizeof params);
}

void BtH_WriteExtendedInquiryResponse(void)
{
    // This feature bit tells whether the controller supports extended inquiry responses; without
    // it the command is not sent.
    if ((BtHHost.localFeatures[6] & 0x01) == 0)
        return;
    const char *name = BtK_CM_BBGetFriendlyName();
    BtH_BC_WriteExtendedInquiryResponse(0, reinterpret_cast<const uint8_t *>(name),
                                        static_cast<uint32_t>(strlen(name)));
}

void BtH_BC_ReadExtendedEquiryResponse(void)
{
    BtH_Tx_Cmd(&BtHHost, BTH_OC_READ_EXTENDED_INQUIRY_RESPONSE, nullptr);
}

uint16_t BtH_FindExtendedEquiryProfile(uint16_t uuid)
{
    // Returns the first match, so passing kFreeSlot finds the lowest free slot.
    for (uint16_t i = 0; i < BTH_EIR_PROFILES; ++i)
        if (cBtHExtendedEquirySupportedProfiles[i] == uuid)
            return i;
    return 0xFFFF;
}

void BtH_UpdateExtendedEquiryProfiles(uint16_t uuid, uint32_t add, uint32_t rewrite)
{
    const uint16_t slot = BtH_FindExtendedEquiryProfile(uuid);
    if (add == 0) {
        if (slot == 0xFFFF) {
            OZL_LOG(BT_HCI, SUP_LOG_INFO, "EIR: Profile 0x%4x ALREADY OUT of list", uuid);
        } else {
            cBtHExtendedEquirySupportedProfiles[slot] = kFreeSlot;
            OZL_LOG(BT_HCI, SUP_LOG_INFO, "EIR: Profile 0x%4x REMOVED from list", uuid);
            // The SDP counter follows what is missing from the list, so it goes up on a removal
            // and down on an addition. It moves only when the list really changed, which keeps
            // repeated requests from skewing it.
            BtS_IncreaseUUIDList(uuid);
        }
    } else if (slot != 0xFFFF) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "EIR: Profile 0x%4x ALREADY IN list", uuid);
    } else {
        // The shipped profiles fill all 31 slots, so a new UUID fits only after another has been
        // removed, and it takes over that slot's place in the response.
        const uint16_t free_slot = BtH_FindExtendedEquiryProfile(kFreeSlot);
        if (free_slot == 0xFFFF) {
            OZL_LOG(BT_HCI, SUP_LOG_ERR,
                    "EIR: LIST FULL - check that all profiles in BtK are declared in "
                    "cBtHExtendedEquirySupportedProfiles");
        } else {
            cBtHExtendedEquirySupportedProfiles[free_slot] = uuid;
            OZL_LOG(BT_HCI, SUP_LOG_INFO, "EIR: Profile 0x%4x ADDED to list", uuid);
            BtS_DescreaseUUIDList(uuid);
        }
    }
    // Runs even when the list did not change. A caller with several updates can pass 0 until the
    // last one and so send a single command.
    if (rewrite != 0)
        BtH_WriteExtendedInquiryResponse();
}

void BtH_GetExtendedInquiryRespData(const uint8_t *data, uint32_t length, BtH_EirName *name,
                                    uint8_t *flags)
{
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "%s", __func__);
    // Both outputs are cleared before the length check, so a rejected response leaves an empty
    // name and zero flags instead of stale values.
    if (name != nullptr)
        memset(name, 0, sizeof *name);
    if (flags != nullptr)
        *flags = 0;
    if (data == nullptr || length < 2 || length > BTH_EIR_DATA_MAX) {
        OZL_LOG(BT_HCI, SUP_LOG_ERR,
                "Extended inquiry packet response has a size > 240 bytes or < 2 bytes, invalid.");
        return;
    }
    // Each field: its length (type and data), its type, its data; a zero length ends the list.
    for (uint32_t at = 0; at + 2 < length;) {
        const uint32_t field = data[at];
        if (field == 0)
            break;
        // A field may end exactly at the end of the data. With length 10 and at 5, a field of 4
        // fits, while 5 would need 11 bytes and stops the walk. Fields decoded earlier keep their
        // results.
        if (at + 1 + field > length) {
            OZL_LOG(BT_HCI, SUP_LOG_WARN, "Extended inquiry response, invalid field length");
            break;
        }
        // The field length includes the type byte, so the data is one shorter and may be empty;
        // the handlers have to cope with size 0.
        eir_field(data[at + 1], data + at + 2, field - 1, name, flags);
        at += 1 + field;
    }
}
}
