// What is known of a user, read from its RAM user or, when it is not in RAM, from its stored
// record, which is opened and closed again.
#include "blm_user.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_did.h"
#include "blt_pum.h"
#include "bt_hci_security.h"
#include "ketl/ketl_utf8.h"

#include <string.h>

namespace
{

// Getters hand a small lambda to read_user, which runs it on the live RAM user or on a temporary
// BltUser filled from the store, so one piece of logic serves both sources. The setters use
// write_user with two lambdas, because a RAM user and a stored record are different types. Without
// either source a getter returns its own neutral answer, which callers must tell from real data.
// The telephony, audio and Apple questions are built on other getters and depend on the neutral
// answers of those.
constexpr uint8_t kStreamingClass = 5;
constexpr uint8_t kBnepClass = 10;
constexpr uint16_t kAppleVendor = 0x05AC;
// Bit 21 of the whole class of device; in the service classes of kind 0, shifted down by 16, the
// same bit is bit 5.
constexpr uint32_t kAudioServiceBit = 1u << 21;
// One byte of the PIN field is kept for the terminator, so this is the longest PIN it can hold.
constexpr size_t kPinCharacters = BLT_USER_PIN_SIZE - 1;

// The user as its stored record holds it; false without one.
bool stored_user(uint16_t userHandle, BltUser &u)
{
    // The index is range-checked before the store is asked: 0xFFFE (connected, not stored) and
    // 0xFFFF (none) both lie above the limit and end here.
    const uint16_t index = BLM_USER_GetFlashIndex(userHandle);
    BLM_USER_FLASH_RECORD r;
    if (index >= BLT_PUM_MAXPAIREDDEVICES || user_get(index, &r) == 0)
        return false;
    // Reset first, so that a field the record does not supply has its initial value and not
    // leftover stack content.
    u = BltUser{};
    BLT_PUM_User_ReadRecord(&u, &r);
    return true;
}

// get(user) on the RAM user, else on the stored one, else none.
template <typename R, typename Get> R read_user(uint16_t userHandle, R none, Get get)
{
    // The RAM user comes first because setters change only it while it exists, so the stored
    // record may be behind. The result is converted to R, the type of the neutral answer.
    if (const BltUser *u = BLM_USER_GetRamUser(userHandle))
        return static_cast<R>(get(*u));
    // This copy ends with the call, so get must return a value or a pointer to something
    // longer-lived, not a pointer into its user.
    BltUser stored;
    return stored_user(userHandle, stored) ? static_cast<R>(get(stored)) : none;
}

bool check_set(uint32_t set)
{
    // Callers index a command array with set, so a set that fails here must not reach the user.
    return AZURN_CHECK(set < BLT_CMD_MAXNB, "set < BLT_CMD_MAXNB");
}

// The phone book part is kept as raw bytes: the method in bytes 0 to 3, the current method in byte
// 4, the command sets from byte 6, two bytes each. Set 2 is therefore read from bytes 10 and 11.
// The copy avoids a 16-bit read through an address that may not be aligned. The caller has checked
// set.
uint16_t pb_command_set(const BltUser &u, uint32_t set)
{
    uint16_t value;
    memcpy(&value, u.pbServer + 6 + 2 * set, sizeof value);
    return value;
}

// The known device of an identified user, else null.
const BLM_DID_DEVICE_T *identified_device(const BltUser &u)
{
    // didModel is looked up only for an identified user; callers must also expect null for a model
    // without a device entry.
    return u.identified != 0 ? BLM_DID_ModelToDevice(u.didModel) : nullptr;
}

// The services-found bit of a service in the phone record's command set 1, 0 for others.
uint16_t service_bit(uint32_t service)
{
    // The bits do not follow the order of the service numbers: service 6 is bit 7 (0x80) but
    // service 9 is bit 6 (0x40). A result of 0 tells the caller that the service is not covered.
    switch (service) {
    case 6:
        return 1u << 7;
    case 9:
        return 1u << 6;
    case 12:
        return 1u << 8;
    case 19:
        return 1u << 9;
    case 23:
        return 1u << 10;
    default:
        return 0;
    }
}

// Writes the RAM user, else changes the stored record and replaces it.
template <typename Ram, typename Record> void write_user(uint16_t userHandle, Ram ram, Record rec)
{
    // With a RAM user the change stops there; the stored record is not touched by this call.
    if (BltUser *u = BLM_USER_GetRamUser(userHandle)) {
        ram(*u);
        return;
    }
    // The whole record is read, changed by rec and written back, so its other fields keep their
    // stored values. A user without a readable record is left alone without a log entry.
    const uint16_t index = BLM_USER_GetFlashIndex(userHandle);
    BLM_USER_FLASH_RECORD r;
    if (index >= BLT_PUM_MAXPAIREDDEVICES || user_get(index, &r) == 0)
        return;
    rec(r);
    if (user_replace(&r) == 0)
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "Replacing user %d failed", userHandle);
}

} // namespace

extern "C" {

// On 0 the caller's buffer is left as it was, so the return value must be tested before the
// address is used.
uint32_t BLM_USER_GetBDAddr(uint16_t userHandle, uint8_t *bdAddr)
{
    if (!AZURN_CHECK(bdAddr != nullptr, "bdAddr != NULL"))
        return 0;
    return read_user<uint32_t>(userHandle, 0, [bdAddr](const BltUser &u) {
        memcpy(bdAddr, u.bdAddr, sizeof u.bdAddr);
        return 1;
    });
}

// The key field's own size decides how much is copied; the caller's buffer must have room for all
// of it, and it is untouched on 0.
uint32_t BLM_USER_GetLinkKey(uint16_t userHandle, uint8_t *linkKey)
{
    if (!AZURN_CHECK(linkKey != nullptr, "linkKey != NULL"))
        return 0;
    return read_user<uint32_t>(userHandle, 0, [linkKey](const BltUser &u) {
        memcpy(linkKey, u.linkKey, sizeof u.linkKey);
        return 1;
    });
}

uint16_t BLM_USER_GetDeviceName(uint16_t userHandle, char *buffer, uint32_t size)
{
    if (!AZURN_CHECK(buffer != nullptr && size > 0, "buffer != NULL"))
        return 0;
    // Emptied before the user is looked up, so an unknown user or one without a name still leaves
    // a valid string. This needs the size of at least 1 checked above.
    buffer[0] = '\0';
    return read_user<uint16_t>(userHandle, 0, [buffer, size](const BltUser &u) {
        if (u.nameState == 0)
            return uint16_t{0};
        // The copy is bounded by the buffer and by the name field, each less one byte for the
        // terminator: a size of 10 copies at most 9 bytes, a size of 1 copies none.
        const size_t n = strnlen(u.name, size - 1 < sizeof u.name ? size - 1 : sizeof u.name - 1);
        memcpy(buffer, u.name, n);
        buffer[n] = '\0';
        // The cut above counts bytes and can fall inside a multi-byte UTF-8 character, so the end
        // of the copy is cleaned up.
        KETL_CHARSET_Utf8RemoveBadTrailingChar(reinterpret_cast<uint8_t *>(buffer));
        return u.nameState;
    });
}

uint32_t BLM_USER_GetClassOfDevice(uint16_t userHandle, uint32_t kind)
{
    if (kind > 4) {
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "BLT_PUM_GetUserClassOfDevice: wrong type");
        return 0xFFFFFFFFu;
    }
    return read_user<uint32_t>(userHandle, 0xFFFFFFFFu, [kind](const BltUser &u) {
        const uint32_t c = u.classOfDevice;
        // An unknown class is passed on before it is split; otherwise kind 1 would turn 0xFFFFFFFF
        // into a plausible major class of 31.
        if (c == 0xFFFFFFFFu)
            return c;
        // With 0x5A020C the service classes are 0x5A, the major class is 2 and the minor class 3
        // (0x0C shifted right by 2), so kind 3 gives 2 * 256 + 3 = 515.
        const uint32_t major = c >> 8 & 0x1F, minor = c >> 2 & 0x3F;
        switch (kind) {
        case 0:
            return c >> 16 & 0xFF;
        case 1:
            return major;
        case 2:
            return minor;
        case 3:
            return major * 256 + minor;
        default:
            return c;
        }
    });
}

// 0 means a known user without PIN, 0xFFFF an unknown user. The count is bounded by the field, so
// it ends even if no terminator is found.
uint16_t BLM_USER_GetPinCodeSize(uint16_t userHandle)
{
    return read_user<uint16_t>(
        userHandle, 0xFFFF, [](const BltUser &u) { return strnlen(u.pinCode, sizeof u.pinCode); });
}

uint32_t BLM_USER_AreServicesDiscovered(uint16_t userHandle)
{
    return read_user<uint32_t>(userHandle, 0,
                               [](const BltUser &u) { return u.servicesDiscovered; });
}

uint32_t BLM_USER_GetPhoneClass(uint16_t userHandle)
{
    return read_user<uint32_t>(userHandle, 0, [](const BltUser &u) { return u.phone.devClass; });
}

// The neutral answer 255 is not among the methods BLM_USER_IsTelephonyBit accepts, so an unknown
// user has no telephony.
uint32_t BLM_USER_GetPhoneMethod(uint16_t userHandle)
{
    return read_user<uint32_t>(userHandle, 255, [](const BltUser &u) { return u.phone.method; });
}

// A bad set and an unknown user both give 0xFFFF, which has each command bit on; compare with it
// before testing single bits.
uint16_t BLM_USER_GetPhoneSupportedCommands(uint16_t userHandle, uint32_t set)
{
    if (!check_set(set))
        return 0xFFFF;
    return read_user<uint16_t>(userHandle, 0xFFFF,
                               [set](const BltUser &u) { return u.phone.commands[set]; });
}

uint32_t BLM_USER_GetPBServerMethod(uint16_t userHandle)
{
    return read_user<uint32_t>(userHandle, 0, [](const BltUser &u) {
        uint32_t method;
        memcpy(&method, u.pbServer, sizeof method);
        return method;
    });
}

uint32_t BLM_USER_GetPBServerCurrentMethod(uint16_t userHandle)
{
    return read_user<uint32_t>(userHandle, 0, [](const BltUser &u) { return u.pbServer[4]; });
}

uint16_t BLM_USER_GetPBServerSupportedCommands(uint16_t userHandle, uint32_t set)
{
    if (!check_set(set))
        return 0xFFFF;
    return read_user<uint16_t>(userHandle, 0xFFFF,
                               [set](const BltUser &u) { return pb_command_set(u, set); });
}

// The first streaming byte holds a class, and only the value 5 counts as streaming; the reset in
// stored_user matters for this test when a record has no such data.
uint32_t BLM_USER_SupportsStreaming(uint16_t userHandle)
{
    return read_user<uint32_t>(userHandle, 0,
                               [](const BltUser &u) { return u.streaming[0] == kStreamingClass; });
}

uint32_t BLM_USER_GetStreamingMethod(uint16_t userHandle)
{
    return read_user<uint32_t>(userHandle, 0,
                               [](const BltUser &u) { return BLT_PUM_StreamingMethod(&u); });
}

uint32_t BLM_USER_SupportsBNEP(uint16_t userHandle)
{
    return read_user<uint32_t>(userHandle, 0,
                               [](const BltUser &u) { return u.bnep.devClass == kBnepClass; });
}

uint32_t BLM_USER_GetBNEPMethod(uint16_t userHandle)
{
    return read_user<uint32_t>(userHandle, 0, [](const BltUser &u) { return u.bnep.method; });
}

uint32_t BLM_USER_IsServiceSupported(uint16_t userHandle, uint32_t service)
{
    // Services without a bit are answered before the user is looked up, which spares opening the
    // stored record. For service 12 the test below is on 0x100 of command set 1.
    const uint16_t bit = service_bit(service);
    if (bit == 0)
        return 0;
    return read_user<uint32_t>(
        userHandle, 0, [bit](const BltUser &u) { return (u.phone.commands[1] & bit) != 0; });
}

uint32_t BLM_USER_IsMapSupported(uint16_t userHandle)
{
    return read_user<uint32_t>(userHandle, 0, [](const BltUser &u) { return u.mapSupported; });
}

uint32_t BLM_USER_IsIAPSupported(uint16_t userHandle)
{
    return read_user<uint32_t>(userHandle, 0, [](const BltUser &u) { return u.iapSupported; });
}

uint32_t BLM_USER_IsAtSmsSupported(uint16_t userHandle)
{
    return read_user<uint32_t>(userHandle, 0, [](const BltUser &u) { return u.atSmsSupported; });
}

uint32_t BLM_USER_isIdentified(uint16_t userHandle)
{
    return read_user<uint32_t>(userHandle, 0, [](const BltUser &u) { return u.identified; });
}

// The text belongs to the device entry and not to the user, so it does not end with the temporary
// copy of a stored user. Null covers an unknown user, an unidentified one and a model without
// entry.
const char *BLM_USER_GetDIDModelName(uint16_t userHandle)
{
    return read_user<const char *>(userHandle, nullptr, [](const BltUser &u) {
        const BLM_DID_DEVICE_T *d = identified_device(u);
        return d != nullptr ? d->model : nullptr;
    });
}

uint16_t BLM_USER_GetDIDProductID(uint16_t userHandle)
{
    return read_user<uint16_t>(userHandle, 0xFFFF, [](const BltUser &u) {
        const BLM_DID_DEVICE_T *d = identified_device(u);
        return d != nullptr ? d->diProductId : uint16_t{0xFFFF};
    });
}

uint16_t BLM_USER_GetDIDVendorID(uint16_t userHandle)
{
    // An unidentified user gives the same 0xFFFF as an unknown one.
    return read_user<uint16_t>(userHandle, 0xFFFF, [](const BltUser &u) {
        const BLM_DID_DEVICE_T *d = identified_device(u);
        return d != nullptr ? d->diUsbVendor : uint16_t{0xFFFF};
    });
}

uint32_t BLM_USER_GetSecurityLevel(uint16_t userHandle)
{
    return read_user<uint32_t>(userHandle, BL_SECURITY_NONE, [](const BltUser &u) -> uint32_t {
        switch (u.linkKeyType) {
        case BL_COMBINATION_KEY: // a PIN of the full length counts as strong
            // A combination key is rated by its PIN: 16 characters give the high level, a PIN of 4
            // digits or an empty one the medium level.
            return strnlen(u.pinCode, sizeof u.pinCode) == kPinCharacters ? BL_SECURITY_HIGH
                                                                          : BL_SECURITY_MEDIUM;
        case BL_DEBUG_COMB_KEY:
            return BL_SECURITY_DEBUG_KEY;
        case BL_UNAUTH_COMB_KEY:
            return BL_SECURITY_MEDIUM;
        case BL_AUTH_COMB_KEY:
            return BL_SECURITY_HIGH;
        default:
            return BL_SECURITY_NONE;
        }
    });
}

uint32_t BLM_USER_IsTelephonyBit(uint16_t userHandle)
{
    // The answer comes from the phone method found for the user and not from its class of device,
    // unlike the audio question below.
    switch (BLM_USER_GetPhoneMethod(userHandle)) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 26:
    case 27:
        return 1;
    default:
        return 0;
    }
}

uint32_t BLM_USER_IsAudioBit(uint16_t userHandle)
{
    const uint32_t c = BLM_USER_GetClassOfDevice(userHandle, 4);
    // The unknown value 0xFFFFFFFF also has bit 21 set, so it must be ruled out before the bit is
    // tested.
    return c != 0xFFFFFFFFu && (c & kAudioServiceBit) != 0 ? 1 : 0;
}

uint32_t BLM_USER_isAppleDevice(uint16_t userHandle)
{
    // The 0xFFFF of an unknown or unidentified user differs from the vendor number, so such a user
    // gives 0.
    return BLM_USER_GetDIDVendorID(userHandle) == kAppleVendor ? 1 : 0;
}

void BLM_USER_SetMapSupported(uint16_t userHandle, uint8_t flag)
{
    // Both lambdas must set the same field; changing one alone would make the answer depend on
    // whether the user is in RAM.
    write_user(
        userHandle, [flag](BltUser &u) { u.mapSupported = flag; },
        [flag](BLM_USER_FLASH_RECORD &r) { r.mapSupported = flag; });
}

void BLM_USER_SetAtSmsSupported(uint16_t userHandle, uint32_t value)
{
    write_user(
        userHandle, [value](BltUser &u) { u.atSmsSupported = value; },
        [value](BLM_USER_FLASH_RECORD &r) { r.atSmsSupported = value; });
}
}
