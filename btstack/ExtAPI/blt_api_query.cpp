/*
 * Turns the stack's asynchronous queries into blocking calls. A caller takes queryLock, fills
 * BLTAPIInquiryData and posts a message through run; BLT_API_QueryStep starts the request on the
 * stack task, and the result callback, or the step itself where there is none, stores what it got
 * and sets a bit of queryEvent. The caller then copies the result out before unlocking. Since
 * there is one record and one event, queries run one at a time, and BLT_API_Query_Init has to come
 * before the first.
 */
#include "blt_api_query.h"
#include "blt_api_conn_int.h"

#include "azurn_assert.h"
#include "azurn_msgs.h"
#include "azurn_result.h"
#include "blt_pum_discovered_user.h"
#include "blt_pum_user.h"
#include "bt_hci_eir.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_link_cmds.h"
#include "bt_hci_link_settings.h"
#include "ketl/ketl_utf8.h"
#include "ozl/sup_flag.h"
#include "ozl/sup_mutex.h"

#include <string.h>

namespace
{

constexpr uint32_t kSspHostSupportBit = 51;
constexpr uint32_t kClearOnReturn = 2;

// What the running query gave the stack task and what its callback wrote back.
struct QueryRecord {
    // The caller's array, 6 bytes for each of maximum devices.
    uint8_t *addresses;
    // Class of device for each address at the same index; null when the caller does not want it.
    uint32_t *words;
    // Both the count so far and the index of the next free slot.
    int32_t found;
    int32_t maximum;
    char *name;
    uint32_t size;
    uint32_t clock;
    uint16_t accuracy;
    uint16_t offset;
    // Points into the caller's memory, which the stack task can read because the caller stays
    // blocked in run.
    const uint8_t *address;
    uint32_t classOfDevice;
    const char *userName;
};

// Held from the reset of the record until its results are copied out.
sup_mutex queryLock;
sup_flag queryEvent;
QueryRecord BLTAPIInquiryData;

// The caller holds queryLock and has filled the record, as the stack task may read it as soon as
// the message is posted. bits names each outcome that ends the wait, failure included, so the
// caller tests the returned bits for success.
uint32_t run(uint32_t msgId, uint32_t param, uint32_t bits)
{
    BLT_API_Post(msgId, param);
    return sup_flag_wait(&queryEvent, bits, kClearOnReturn);
}

void inquiry_result(uint32_t end, const uint8_t *address, uint32_t classOfDevice)
{
    QueryRecord &q = BLTAPIInquiryData;
    if (end != 0) {
        sup_flag_set(&queryEvent, BLT_API_EVT_INQUIRY_DONE);
        return;
    }
    // A full array does not stop the inquiry: further devices are ignored until the end is
    // reported.
    if (address == nullptr || q.found >= q.maximum)
        return;
    // A device can answer more than once during an inquiry, so known addresses are skipped.
    for (int32_t i = 0; i < q.found; ++i)
        if (memcmp(q.addresses + 6 * i, address, 6) == 0)
            return;
    // The third distinct device, with found at 2, goes to byte offset 12.
    memcpy(q.addresses + 6 * q.found, address, 6);
    if (q.words != nullptr)
        q.words[q.found] = classOfDevice;
    ++q.found;
}

void name_result(uint32_t success, const uint8_t *, const uint8_t *name)
{
    QueryRecord &q = BLTAPIInquiryData;
    // The size is checked for 0 because size - 1 would wrap to a huge limit below.
    if (success == 0 || name == nullptr || q.name == nullptr || q.size == 0) {
        sup_flag_set(&queryEvent, BLT_API_EVT_NAME_FAILED);
        return;
    }
    // Leaves a byte for the terminator: a size of 32 copies at most 31 bytes.
    const size_t n = strnlen(reinterpret_cast<const char *>(name), q.size - 1);
    memcpy(q.name, name, n);
    q.name[n] = '\0';
    // The cut can fall inside a character: "abcé" is 5 bytes in UTF-8, and a size of 5 keeps 4,
    // ending in half of the é.
    KETL_CHARSET_Utf8RemoveBadTrailingChar(reinterpret_cast<uint8_t *>(q.name));
    sup_flag_set(&queryEvent, BLT_API_EVT_NAME_OK);
}

void clock_result(uint32_t success, uint16_t, uint32_t clock, uint16_t accuracy)
{
    // Stored before the bit is set, since the waiting thread reads them as soon as it wakes.
    BLTAPIInquiryData.clock = clock;
    BLTAPIInquiryData.accuracy = accuracy;
    sup_flag_set(&queryEvent, success != 0 ? BLT_API_EVT_CLOCK_OK : BLT_API_EVT_CLOCK_FAILED);
}

void offset_result(uint32_t success, uint16_t, uint16_t offset)
{
    BLTAPIInquiryData.offset = offset;
    sup_flag_set(&queryEvent, success != 0 ? BLT_API_EVT_OFFSET_OK : BLT_API_EVT_OFFSET_FAILED);
}

} // namespace

extern "C" {

void BLT_API_Query_Init(void)
{
    sup_mutex_init(&queryLock, 0);
    sup_flag_init(&queryEvent);
}

void BLT_API_QueryStep(uint32_t msgId, uint32_t param)
{
    QueryRecord &q = BLTAPIInquiryData;
    switch (msgId) {
    case MBAPI_CMD_INQUIRY:
        // Undoes the packing of BLT_API_BluetoothDiscoveryEx: a length of 8 with BLT_API_GIAC_LOW
        // arrives as 0x8B330008. Only the low 8 bits of the length are passed on.
        BtH_InquiryReq(inquiry_result, static_cast<uint8_t>(param & 0xFFFF),
                       static_cast<uint16_t>(param >> 16));
        break;
    case MBAPI_CMD_STARTUSER:
        BLM_API_StartDiscoveredUser(q.address, q.classOfDevice, q.userName);
        // This request has no result callback, so the step itself ends the caller's wait.
        sup_flag_set(&queryEvent, BLT_API_EVT_USER_STARTED);
        break;
    case MBAPI_CMD_REMNAMEREQ:
        BtH_Req_RemName(name_result, q.address);
        break;
    case MBAPI_CMD_SETLOCALNAME:
        BtH_SetLocalName(reinterpret_cast<const uint8_t *>(q.userName),
                         static_cast<uint32_t>(strlen(q.userName)));
        // Set once the call has returned, as no callback is passed for this request either.
        sup_flag_set(&queryEvent, BLT_API_EVT_LOCAL_NAME);
        break;
    case MBAPI_CMD_READCLOCK:
        BtH_Read_Clock(clock_result, q.address);
        break;
    case MBAPI_CMD_READCLOCKOFFSET:
        BtH_Read_Clock_Offset(offset_result, q.address);
        break;
    default:
        break;
    }
}

int32_t BLT_API_BluetoothDiscoveryEx(uint8_t *addresses, uint32_t *words, int32_t maximum,
                                     uint16_t inquiryLength, uint16_t accessCodeLow)
{
    if (!AZURN_CHECK(addresses != nullptr, "bdaddr != NULL"))
        return 0;
    sup_mutex_lock(&queryLock);
    BLTAPIInquiryData = {};
    BLTAPIInquiryData.addresses = addresses;
    BLTAPIInquiryData.words = words;
    BLTAPIInquiryData.maximum = maximum;
    run(MBAPI_CMD_INQUIRY, inquiryLength | static_cast<uint32_t>(accessCodeLow) << 16,
        BLT_API_EVT_INQUIRY_DONE);
    // Read before unlocking, because the next query clears the record.
    const int32_t found = BLTAPIInquiryData.found;
    sup_mutex_unlock(&queryLock);
    return found;
}

int32_t BLT_API_BluetoothDiscovery(uint8_t *addresses, uint32_t *words, int32_t maximum,
                                   uint16_t inquiryLength)
{
    return BLT_API_BluetoothDiscoveryEx(addresses, words, maximum, inquiryLength, BLT_API_GIAC_LOW);
}

// Returns after the stack task has made the start call, so address and name need to stay valid
// only during this call. Neither is checked for null here.
void BLT_API_StartNewUser(const uint8_t *address, uint32_t classOfDevice, const char *name)
{
    sup_mutex_lock(&queryLock);
    BLTAPIInquiryData = {};
    BLTAPIInquiryData.address = address;
    BLTAPIInquiryData.classOfDevice = classOfDevice;
    BLTAPIInquiryData.userName = name;
    run(MBAPI_CMD_STARTUSER, 0, BLT_API_EVT_USER_STARTED);
    sup_mutex_unlock(&queryLock);
}

uint32_t BLT_API_GetRemoteBluetoothName(const uint8_t *address, char *name, uint32_t size)
{
    if (!AZURN_CHECK(address != nullptr, "bdaddr != NULL") ||
        !AZURN_CHECK(name != nullptr, "name != NULL"))
        return 0;
    sup_mutex_lock(&queryLock);
    BLTAPIInquiryData = {};
    BLTAPIInquiryData.address = address;
    BLTAPIInquiryData.name = name;
    BLTAPIInquiryData.size = size;
    // Waits for either outcome, so a failed request also ends the wait.
    const uint32_t bits =
        run(MBAPI_CMD_REMNAMEREQ, 0, BLT_API_EVT_NAME_OK | BLT_API_EVT_NAME_FAILED);
    sup_mutex_unlock(&queryLock);
    return (bits & BLT_API_EVT_NAME_OK) != 0 ? 1 : 0;
}

void BLT_API_SetLocalBluetoothName(const char *name)
{
    if (!AZURN_CHECK(name != nullptr, "name != NULL"))
        return;
    sup_mutex_lock(&queryLock);
    BLTAPIInquiryData = {};
    BLTAPIInquiryData.userName = name;
    run(MBAPI_CMD_SETLOCALNAME, 0, BLT_API_EVT_LOCAL_NAME);
    sup_mutex_unlock(&queryLock);
}

int64_t BLT_API_ReadClock(const uint8_t *argument, uint16_t *accuracy)
{
    sup_mutex_lock(&queryLock);
    BLTAPIInquiryData = {};
    BLTAPIInquiryData.address = argument;
    const uint32_t bits =
        run(MBAPI_CMD_READCLOCK, 0, BLT_API_EVT_CLOCK_OK | BLT_API_EVT_CLOCK_FAILED);
    const uint32_t clock = BLTAPIInquiryData.clock;
    // Written on failure too; the return value tells whether it counts.
    if (accuracy != nullptr)
        *accuracy = BLTAPIInquiryData.accuracy;
    sup_mutex_unlock(&queryLock);
    // The 64-bit result keeps the whole 32-bit clock range apart from the error: 0xFFFFFFFF comes
    // back as 4294967295, not -1.
    return (bits & BLT_API_EVT_CLOCK_OK) != 0 ? static_cast<int64_t>(clock) : -1;
}

uint16_t BLT_API_ReadClockOffset(const uint8_t *address)
{
    if (!AZURN_CHECK(address != nullptr, "bdaddr != NULL"))
        return 0xFFFF;
    sup_mutex_lock(&queryLock);
    BLTAPIInquiryData = {};
    BLTAPIInquiryData.address = address;
    const uint32_t bits =
        run(MBAPI_CMD_READCLOCKOFFSET, 0, BLT_API_EVT_OFFSET_OK | BLT_API_EVT_OFFSET_FAILED);
    const uint16_t offset = BLTAPIInquiryData.offset;
    sup_mutex_unlock(&queryLock);
    // A failed request and a null address give the same 0xFFFF.
    return (bits & BLT_API_EVT_OFFSET_OK) != 0 ? offset : 0xFFFF;
}

// Calls the stack directly, without a post or queryLock.
void BLT_API_GetLocalBluetoothAddr(uint8_t *address)
{
    if (AZURN_CHECK(address != nullptr, "bdaddr != NULL"))
        BtH_GetLocalBluetoothAddr(address);
}

// Answered from the features the user manager holds for the address, with no request to the stack
// task. *supported is written only when 0 is returned.
uint32_t BLT_API_IsSSPSupported(const uint8_t *address, uint8_t *supported)
{
    if (address == nullptr || supported == nullptr)
        return 1;
    if (BLT_PUM_IsLMPFeaturesAvailableByBdAddr(address) == 0)
        return AZURN_RES_NO_RESOURCES;
    *supported = BLT_PUM_HasLMPFeatureByBdAddr(address, kSspHostSupportBit) != 0 ? 1 : 0;
    return 0;
}
}
