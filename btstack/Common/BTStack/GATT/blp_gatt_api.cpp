// The GATT common API: status texts and translation, UUID wrappers, value and permission
// records, the preferred and per-user MTU.
#include "blp_gatt_api.h"

#include "azurn_log.h"
#include "blm_id_names.h"
#include "BLE_User.h"

namespace
{

// The list ends at the null name, not at id 0, because 0 is itself the OK status.
const BLM_VCOMMON_ID_NAME kStatuses[] = {
    {0, "OK"},
    {1, "OK Modified And Notify All"},
    {2, "OK Not Modified And Notify All"},
    {3, "OK And Notify User"},
    {16, "Wrong Parameter"},
    {17, "Memory Allocation Error"},
    {18, "Unexpected Registration"},
    {19, "Queue Is Full"},
    {20, "Value Length Too High"},
    {21, "Value Length Not Variable"},
    {32, "Insufficient Security Level"},
    {33, "Invalid Offset"},
    {34, "Invalid Handle"},
    {35, "Not Long Attribute"},
    {48, "Execute Write Cancel"},
    {49, "Execute Write Failed"},
    {64, "Not Found"},
    {65, "Already Exists"},
    {66, "Out Of Range"},
    {67, "Not Available"},
    {80, "Ongoing OK"},
    {81, "Finished OK"},
    {82, "Unexpected Response"},
    {83, "Aborted Before End"},
    {84, "Ongoing With Errors"},
    {85, "Finished With Errors"},
    {86, "Internal Error"},
    {96, "Continue Discovering"},
    {97, "Stop Discovering"},
    {112, "Request Sent OK"},
    {113, "Not Necessary"},
    {114, "Can't Send Packet"},
    {115, "Packet Signature Failed"},
    {116, "Not Supported"},
    {117, "Can't reach expected security"},
    {118, "Response Not Matching"},
    {119, "Wrong PDU Size"},
    {120, "Invalid Packet"},
    {121, "Forbidden Over This Bearer"},
    {122, "ATT timeout"},
    {128, "Invalid Format"},
    {129, "Invalid Exponent"},
    {130, "Incomplete"},
    {BLP_GATT_APPLICATION_ERROR, "Application Error"},
    {0, nullptr},
};

// GATT status of each ATT send result 0..9.
const BLP_GATT_STATUS kFromAtt[] = {112, 16, 17, 114, 115, 119, 120, 121, 113, 122};

// Bounds of an encryption key size in octets, both inclusive.
constexpr uint8_t kKeyMin = 7;
constexpr uint8_t kKeyMax = 16;
// The four access flags together: 1 + 2 + 4 + 8 = 15, so a larger value has a bit set that is no
// access flag.
constexpr uint8_t kFlagsMax = 15;

// The key size is checked even when the flags are 0, so a pair that grants nothing still needs a
// size in range: {0, 7} passes, {0, 0} does not, and neither does {16, 7}.
bool pair_ok(uint8_t flags, uint8_t keySize)
{
    return flags <= kFlagsMax && keySize >= kKeyMin && keySize <= kKeyMax;
}

// Turns the nonzero-for-success answer of the ATT UUID builders into a status, where success is 0.
BLP_GATT_STATUS made(uint32_t ok)
{
    return ok != 0 ? BLP_GATT_OK : BLP_GATT_WRONG_PARAMETER;
}

} // namespace

extern "C" {

const char *BLP_GATT_API_GetStatusString(BLP_GATT_STATUS status)
{
    const char *text = BLM_VCommon_ConvertIdToNameRet(kStatuses, status);
    // A code without a row gets a fixed text, so the result is not null and can go straight into a
    // log format.
    return text != nullptr ? text : "Unknown";
}

// ATT success does not become BLP_GATT_OK: ATT result 0 gives 112 (request sent), 3 gives 114 and
// 8 gives 113. Callers must therefore compare with BLP_GATT_REQUEST_SENT_OK.
BLP_GATT_STATUS BLP_GATT_API_TranslateAttStatus(BT_ATT_STATUS status)
{
    // The bound comes from the table itself, so a result of 10 or more gives 65535 instead of
    // reading past its end.
    return status < sizeof kFromAtt / sizeof kFromAtt[0] ? kFromAtt[status]
                                                         : BLP_GATT_NO_ATT_STATUS;
}

BLP_GATT_STATUS BLP_GATT_API_CreateUUID16(BLP_ATT_UUID *uuid, uint16_t value)
{
    return made(BLP_ATT_CreateUUID16(uuid, value));
}

BLP_GATT_STATUS BLP_GATT_API_CreateUUID128FromU8Array(BLP_ATT_UUID *uuid, const uint8_t *bytes)
{
    // bytes must point to 16 readable octets.
    return made(BLP_ATT_CreateUUID128_FromU8(uuid, bytes, 1));
}

BLP_GATT_STATUS BLP_GATT_API_CreateUUID128FromU16Array(BLP_ATT_UUID *uuid, const uint16_t *groups)
{
    // groups must point to eight 16-bit values.
    return made(BLP_ATT_CreateUUID128_FromU16(uuid, groups));
}

uint32_t BLP_GATT_API_EqualUUID(const BLP_ATT_UUID *a, const BLP_ATT_UUID *b)
{
    return BLP_ATT_UUID_Equal(a, b);
}

uint32_t BLP_GATT_API_EqualUUID16(uint16_t value, const BLP_ATT_UUID *uuid)
{
    return BLP_ATT_UUID_U16_Equal(value, uuid);
}

const char *BLP_GATT_API_GetUUIDString(const BLP_ATT_UUID *uuid)
{
    return BLP_ATT_UUID_GetDebugString(uuid);
}

BLP_GATT_STATUS BLP_GATT_API_CreateAttributeValue(BLP_GATT_ATTRIBUTE_VALUE *value,
                                                  BLP_GATT_READ_CB readCb,
                                                  BLP_GATT_WRITE_CB writeCb,
                                                  BLP_GATT_AUTHORIZE_CB authorizeCb,
                                                  uint8_t variable, uint16_t maxLength,
                                                  uint8_t *data, uint16_t length)
{
    // A length of 512 passes and 513 is refused. The checks come before the assignment, so a
    // refused call leaves the record as it was. The record keeps the data pointer itself, so the
    // buffer must live as long as the record is used.
    if (value == nullptr || data == nullptr || length == 0 || length > BLP_GATT_MAX_VALUE)
        return BLP_GATT_WRONG_PARAMETER;
    *value =
        BLP_GATT_ATTRIBUTE_VALUE{readCb, writeCb, authorizeCb, variable, maxLength, length, data};
    return BLP_GATT_OK;
}

BLP_GATT_STATUS BLP_GATT_API_CreateAttributePermissions(BLP_GATT_ATTRIBUTE_PERMISSIONS *permissions,
                                                        uint8_t readFlags, uint8_t readKeySize,
                                                        uint8_t writeFlags, uint8_t writeKeySize)
{
    // Both pairs are checked before anything is written, so one bad pair leaves the whole record
    // untouched.
    if (permissions == nullptr || !pair_ok(readFlags, readKeySize) ||
        !pair_ok(writeFlags, writeKeySize))
        return BLP_GATT_WRONG_PARAMETER;
    *permissions = BLP_GATT_ATTRIBUTE_PERMISSIONS{
        {readFlags, readKeySize}, {writeFlags, writeKeySize}, {0, kKeyMin}, {0, kKeyMin}};
    return BLP_GATT_OK;
}

BLP_GATT_STATUS BLP_GATT_API_SetPreferredMTU(uint16_t mtu)
{
    // A nonzero answer means ATT refused the value; the caller gets 16 and nothing is logged.
    if (Bt_ATT_SetDefaultMTU(mtu) != 0)
        return BLP_GATT_WRONG_PARAMETER;
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "Set preferred MTU to %d", mtu);
    return BLP_GATT_OK;
}

uint16_t BLP_GATT_API_GetPreferredMTU(void)
{
    return Bt_ATT_GetDefaultMTU();
}

uint16_t BLP_GATT_API_GetUserMTU(uint16_t userHandle)
{
    // The two transports are looked up differently: an LE user handle is first turned into a
    // connection index, while the BR/EDR lookup takes the user handle directly.
    if (BLE_User_IsBLE(userHandle) != 0)
        return Bt_ATT_GetMTU(BLE_User_GetConnIdxFromUserHandle(userHandle));
    return Bt_ATT_GetBREDRMTU(userHandle);
}

} // extern "C"
