/*
 * Starts and ends Bluetooth inquiries, decodes their results and decides which ones are dropped. A
 * request stores its callback and marks the shared busy byte before the command goes out; decoded
 * results can then be checked against the filter table and handed to the stored callback.
 * Callbacks and filters are copied under BtH_Lock and called after it is released, with the result
 * callbacks run under the K7 mutex instead. A small ring of scan data keeps page scan mode and
 * clock offset by address. BtH_InitInquiryState puts all of this state back to its defaults.
 */
#include "bt_hci_inquiry.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_bytes.h"
#include "bt_hci_cmd.h"
#include "bt_hci_core.h"
#include "bt_hci_host.h"
#include "bt_hci_interface.h"
#include "bt_hci_le_events.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_user_policy.h"
#include "ozl/supervis.h"

#include <string.h>

namespace
{

// Top byte of the 24-bit inquiry access code; callers choose only the lower 16 bits.
constexpr uint8_t kLapTop = 0x9E;

uint8_t busy_state;
BtH_InquiryCb inquiry_cb = BtH_InquiryDefault_Cb;
BtH_ExtInquiryCb ext_inquiry_cb = BtH_ExtendedInquiryDefault_Cb;
BtH_ScanInfo scan_info[BTH_SCAN_INFO_MAX];
uint32_t next_scan_slot;
BtH_InquiryFilter filters[BTH_INQUIRY_FILTERS];
// Slot held by the built-in paired-device filter, -1 while it holds none.
int32_t paired_filter_slot = -1;

// A slot has no separate in-use flag: it is taken as long as one predicate is set, so a filter
// needs at least one to keep its slot.
bool free_filter(const BtH_InquiryFilter &f)
{
    return f.inquiry == nullptr && f.extended == nullptr && f.le == nullptr;
}

BtH_ScanInfo *find_scan_info(const uint8_t *address)
{
    for (BtH_ScanInfo &s : scan_info)
        if (memcmp(s.address, address, sizeof s.address) == 0)
            return &s;
    return nullptr;
}

// Without a registered user policy, or for an address with no user, the device counts as not
// bonded and its results are kept.
bool bonded(const uint8_t *address)
{
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    if (users == nullptr)
        return false;
    const uint16_t user = users->userFromAddress(address);
    return user != BTH_NO_USER && users->isBonded(user) != 0;
}

int32_t paired_inquiry(const BtH_InquiryResult *result)
{
    return bonded(result->address) ? 1 : 0;
}

int32_t paired_extended(const BtH_InquiryResult *result, const BLM_BUF *)
{
    return bonded(result->address) ? 1 : 0;
}

// Unlike the two predicates above, this one needs no bond: an LE address that maps to a user is
// enough to drop the report.
int32_t paired_le(const void *report)
{
    const auto *a = static_cast<const BLE_GAP_ADDRESS *>(report);
    const BTH_LE_EVENTS *le = BtH_LEEvents();
    return le != nullptr && le->userFromAddress(*a) != BTH_NO_USER ? 1 : 0;
}

// The filters copied under BtH_Lock, so that a predicate runs outside it.
void copy_filters(BtH_InquiryFilter (&out)[BTH_INQUIRY_FILTERS])
{
    BtH_Lock();
    // out is a reference to the whole array, so sizeof gives the size of all slots and not that of
    // a pointer.
    memcpy(out, filters, sizeof out);
    BtH_Unlock();
}

} // namespace

extern "C" {

void BtH_InitInquiryState(void)
{
    BtH_Lock();
    busy_state = BTH_BUSY_IDLE;
    inquiry_cb = BtH_InquiryDefault_Cb;
    ext_inquiry_cb = BtH_ExtendedInquiryDefault_Cb;
    memset(scan_info, 0, sizeof scan_info);
    next_scan_slot = 0;
    memset(filters, 0, sizeof filters);
    // The memset above also removed the paired-device filter. With a stale slot number here, a
    // later request to switch that filter on would be ignored.
    paired_filter_slot = -1;
    BtH_Unlock();
}

uint8_t BtH_GetBusyState(void)
{
    BtH_Lock();
    const uint8_t state = busy_state;
    BtH_Unlock();
    return state;
}

void BtH_SetBusyState(uint8_t state)
{
    BtH_Lock();
    busy_state = state;
    BtH_Unlock();
}

void BtH_ClearBusyState(void)
{
    BtH_SetBusyState(BTH_BUSY_IDLE);
}

// State and callback are set before the command is sent, so that an early answer already finds
// them. A null callback selects the default one.
void BtH_InquiryReq(BtH_InquiryCb cb, uint8_t length, uint16_t lapLow)
{
    BtH_Lock();
    busy_state = BTH_BUSY_INQUIRY;
    inquiry_cb = cb != nullptr ? cb : BtH_InquiryDefault_Cb;
    BtH_Unlock();
    // The access code goes out low byte first: lapLow 0x8B33 gives 33 8B 9E, which is 0x9E8B33.
    // The closing 0 sets no limit on the number of responses.
    const uint8_t params[5] = {static_cast<uint8_t>(lapLow), static_cast<uint8_t>(lapLow >> 8),
                               kLapTop, length, 0};
    BtH_Tx_CmdParams(BTH_OC_INQUIRY, params, sizeof params);
}

int32_t BtH_IsInquiryOngoing(void)
{
    return BtH_GetBusyState() == BTH_BUSY_INQUIRY ? 1 : 0;
}

// Only asks for the cancel: the busy state stays at inquiry until something else clears it, such
// as BtH_InquiryEnded.
void BtH_InquiryCancel(BtH_StatusCb cb)
{
    BtH_Lock();
    BtHHost.inquiryCancelCb = cb;
    BtH_Unlock();
    BtH_Tx_Cmd(&BtHHost, BTH_OC_INQUIRY_CANCEL, nullptr);
}

void BtH_BC_ReadInquiryMode(void)
{
    BtH_Tx_Cmd(&BtHHost, BTH_OC_READ_INQUIRY_MODE, nullptr);
}

void BtH_BC_WriteInquiryMode(uint8_t mode)
{
    BtH_Tx_CmdParams(BTH_OC_WRITE_INQUIRY_MODE, &mode, 1);
}

void BtH_WriteInquiryScanType(uint8_t type)
{
    AZURN_CHECK(type == BTH_STANDARD_SCAN || type == BTH_INTERLACED_SCAN,
                "(type == BTH_STANDARD_SCAN) || (type == BTH_INTERLACED_SCAN)");
    BtH_Tx_CmdParams(BTH_OC_WRITE_INQUIRY_SCAN_TYPE, &type, 1);
}

void BtH_Set_BtHExtendedInquiryCb(BtH_ExtInquiryCb cb)
{
    BtH_Lock();
    ext_inquiry_cb = cb != nullptr ? cb : BtH_ExtendedInquiryDefault_Cb;
    BtH_Unlock();
}

void BtH_InquiryEnded(void)
{
    // Cleared before the callbacks run, so a callback that starts a new inquiry does not have its
    // busy state wiped afterwards.
    BtH_ClearBusyState();
    BtH_Lock();
    const BtH_InquiryCb cb = inquiry_cb;
    const BtH_ExtInquiryCb ext = ext_inquiry_cb;
    BtH_Unlock();
    // Both callbacks get the end report whichever kind of result was delivered, with a null
    // address and class 0, so they must test the first argument before using the address.
    sup_k7mutex_lock();
    if (cb != nullptr)
        cb(1, nullptr, 0);
    if (ext != nullptr)
        ext(1, nullptr, 0, nullptr);
    sup_k7mutex_unlock();
}

// The event holds one array per field, not one record per response, so each field sits at its
// array's start plus index times its size. With RSSI, n = 2 and index = 1, the offsets after the
// header are address 6, repetition mode 13, class 16 + 3 = 19, clock offset 16 + 6 + 2 = 24 and
// RSSI 16 + 10 + 1 = 27, the last of 28 bytes.
void BtH_ParseInquiryResult(const uint8_t *event, uint32_t n, uint32_t index, int32_t withRssi,
                            BtH_InquiryResult *out)
{
    // Skips the event code, the length and the response count.
    const uint8_t *arrays = event + 3;
    memcpy(out->address, arrays + 6 * index, sizeof out->address);
    out->pageScanRepMode = arrays[6 * n + index];
    // Page scan mode (reserved): two bytes per response in the standard layout, one with RSSI.
    const uint32_t cod_at = withRssi != 0 ? 8 * n : 9 * n;
    const uint8_t *cod = arrays + cod_at + 3 * index;
    out->classOfDevice = static_cast<uint32_t>(cod[0] | cod[1] << 8 | cod[2] << 16);
    const uint8_t *offset = arrays + cod_at + 3 * n + 2 * index;
    out->clockOffset = BtH_U16(offset);
    // The byte is signed (dBm), hence the cast; 0 stands in when the event carries no RSSI.
    out->rssi = withRssi != 0 ? static_cast<int8_t>(arrays[cod_at + 5 * n + index]) : 0;
}

const BtH_ScanInfo *BtH_Find_In_Scan_Info(const uint8_t *address)
{
    if (address == nullptr)
        return nullptr;
    return find_scan_info(address);
}

void BtH_Add_In_Scan_Info(const uint8_t *address, uint8_t pageScanRepMode, uint16_t clockOffset)
{
    if (!AZURN_CHECK(address != nullptr, "bdAddr != NULL") ||
        !AZURN_CHECK(next_scan_slot < BTH_SCAN_INFO_MAX, "BtHScanInfoIdx < BTH_MAX_SCAN_INFO"))
        return;
    // A known address is refreshed in place and uses up no slot, so an address does not appear
    // twice.
    BtH_ScanInfo *s = find_scan_info(address);
    if (s == nullptr) {
        // The oldest entry makes room.
        s = &scan_info[next_scan_slot];
        // Wraps from slot 24 to 0, which keeps the index inside the table and makes replacement
        // follow insertion order, not last use.
        next_scan_slot = (next_scan_slot + 1) % BTH_SCAN_INFO_MAX;
        memcpy(s->address, address, sizeof s->address);
    }
    s->pageScanRepMode = pageScanRepMode;
    s->clockOffset = clockOffset;
}

// Returns 1 when the device fits the filter and fewer than limit were found. Filter 0x200404 asks
// for service bit 0x200000, major 0x0400 and minor 0x04: device 0x240404 passes, as extra service
// bits do no harm, while 0x240418 fails on its minor 0x18. A part left at zero in the filter
// matches everything.
uint32_t BtH_Inquiry_verifyCODFilter(uint32_t found, uint32_t limit, uint32_t filterClass,
                                     uint32_t deviceClass)
{
    if (found >= limit)
        return 0;
    const uint32_t services = filterClass & 0xFFE000;
    if ((deviceClass & services) != services)
        return 0;
    const uint32_t major = filterClass & 0x1F00;
    if (major != 0 && (deviceClass & 0x1F00) != major)
        return 0;
    const uint32_t minor = filterClass & 0xFC;
    if (minor == 0)
        return 1;
    return (deviceClass & 0xFC) == minor ? 1 : 0;
}

// The returned slot number is the handle for BtH_UnregisterInquiryFilter; -1 means a null filter
// or a full table.
int32_t BtH_RegisterInquiryFilter(const BtH_InquiryFilter *filter)
{
    if (!AZURN_CHECK(filter != nullptr, "filter != NULL"))
        return -1;
    BtH_Lock();
    for (int32_t i = 0; i < static_cast<int32_t>(BTH_INQUIRY_FILTERS); ++i) {
        if (free_filter(filters[i])) {
            filters[i] = *filter;
            BtH_Unlock();
            return i;
        }
    }
    BtH_Unlock();
    OZL_LOG(BT_HCI, SUP_LOG_WARN, "failed to register inquiry filter");
    return -1;
}

// A check that copied the table just before may still call the removed predicates once, so they
// must cope with a late call.
void BtH_UnregisterInquiryFilter(int32_t slot)
{
    if (slot < 0 || slot >= static_cast<int32_t>(BTH_INQUIRY_FILTERS))
        return;
    BtH_Lock();
    memset(&filters[slot], 0, sizeof filters[slot]);
    BtH_Unlock();
}

// Zero keeps a result and non-zero drops it, hence 0 for accept and 1 for reject.
int32_t BtH_AlwaysAcceptInquiryFilter(const BtH_InquiryResult *)
{
    return 0;
}

int32_t BtH_AlwaysRejectInquiryFilter(const BtH_InquiryResult *)
{
    return 1;
}

void BtH_Set_BthFilterNotCarplayDevicesFromInquiry(uint32_t)
{
    OZL_LOG(BT_HCI, SUP_LOG_ERR, "%s: Carplay not supported", __func__);
}

void BtH_Set_BtHFilterPairedDeviceFromInquiry(uint32_t on)
{
    BtH_Lock();
    const int32_t slot = paired_filter_slot;
    BtH_Unlock();
    if (on != 0 && slot < 0) {
        const BtH_InquiryFilter paired = {paired_inquiry, paired_extended, paired_le};
        // Called with the lock released, since registering takes it itself. If the table is full,
        // -1 is stored and the next request to switch on tries again.
        const int32_t taken = BtH_RegisterInquiryFilter(&paired);
        BtH_Lock();
        paired_filter_slot = taken;
        BtH_Unlock();
    } else if (on == 0 && slot >= 0) {
        BtH_UnregisterInquiryFilter(slot);
        BtH_Lock();
        paired_filter_slot = -1;
        BtH_Unlock();
    }
}

// One predicate that returns non-zero is enough to drop the report; the remaining slots are then
// not asked.
int32_t BtH_IsGAPScanningResultFiltered(const void *report)
{
    BtH_InquiryFilter copy[BTH_INQUIRY_FILTERS];
    copy_filters(copy);
    for (const BtH_InquiryFilter &f : copy)
        if (f.le != nullptr && f.le(report) != 0)
            return 1;
    return 0;
}

int32_t BtH_InquiryResultFiltered(const BtH_InquiryResult *result)
{
    BtH_InquiryFilter copy[BTH_INQUIRY_FILTERS];
    copy_filters(copy);
    for (const BtH_InquiryFilter &f : copy)
        if (f.inquiry != nullptr && f.inquiry(result) != 0)
            return 1;
    return 0;
}

int32_t BtH_ExtInquiryResultFiltered(const BtH_InquiryResult *result, const BLM_BUF *event)
{
    BtH_InquiryFilter copy[BTH_INQUIRY_FILTERS];
    copy_filters(copy);
    for (const BtH_InquiryFilter &f : copy)
        if (f.extended != nullptr && f.extended(result, event) != 0)
            return 1;
    return 0;
}

void BtH_ReportInquiryResult(const BtH_InquiryResult *result)
{
    // The callback is read afresh for each result, so a change made during an inquiry applies from
    // the next result on.
    BtH_Lock();
    const BtH_InquiryCb cb = inquiry_cb;
    BtH_Unlock();
    sup_k7mutex_lock();
    if (cb != nullptr)
        cb(0, result->address, result->classOfDevice);
    sup_k7mutex_unlock();
}

void BtH_ReportExtInquiryResult(const BtH_InquiryResult *result, const BtH_EirName *name)
{
    BtH_Lock();
    const BtH_ExtInquiryCb cb = ext_inquiry_cb;
    BtH_Unlock();
    sup_k7mutex_lock();
    if (cb != nullptr)
        cb(0, result->address, result->classOfDevice, name);
    sup_k7mutex_unlock();
}
}
