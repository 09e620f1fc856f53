// LE GAP scanning: HCI LE Advertising Report events parsed into the found-device list, and the
// found devices delivered to the scan callback (or to the IRK-seeking hook).
#include "BLE_GAP.h"
#include "BLE_GAP_Context.h"
#include "BLE_User.h"

#include "azurn_locked.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "bt_hci_inquiry.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Turns one LE Advertising Report event into changes of the found-device list and calls of the
// scan callback. The event is copied to the stack and split into per-device reports. Under the
// context's lock, each report is then matched to a record or given a new one, and its AD
// structures are walked through a table of handlers that write into that record. UUIDs are
// gathered aside and merged last. Delivery is a second pass that takes the lock again for each
// report and releases it before calling out. The list, its count, the scan state and the callback
// are shared through the GAP context.
BLE_GAP_CONTEXT &report_gap = BleGapContext;

constexpr uint8_t kMaxReports = 25;
constexpr uint8_t kMaxRecords = 255;
constexpr uint8_t kMaxAdData = 31;
constexpr uint32_t kEventMax = 2 + 255; // event code, length, parameters
constexpr uint32_t kFirstField = 4;     // after code, length, sub-event, count
constexpr uint8_t kDiscoverable = 0x03;
constexpr uint8_t kNoBrEdr = 0x04;
constexpr uint8_t kFieldMax = 63;

// The event's bytes, copied once; every read is bounded by its length.
struct Event {
    // Bytes past length are left uninitialized, so has() must be asked before a read.
    uint8_t bytes[kEventMax];
    uint32_t length = 0;
    // Compares by subtraction so that at + n cannot wrap. With length 10, has(8, 2) is true,
    // has(9, 2) is false because one byte is left, and has(11, 0) is false because the start is
    // already outside.
    bool has(uint32_t at, uint32_t n) const { return at <= length && n <= length - at; }
};

// One device's share of the event. The defaults describe a report that came to nothing: record
// stays -1 when the report is cut off or gets no record, and delivery skips it.
struct Report {
    uint8_t type = 0;
    BLE_GAP_ADDRESS address{};
    uint8_t dataLength = 0;
    // An offset into Event::bytes, not a pointer. It depends on the data lengths of all reports
    // before this one.
    uint32_t dataAt = 0;
    // 0xFFFF means that the address belongs to no known user.
    uint16_t user = 0xFFFF;
    bool complete = false; // its fixed fields lie in the event
    int32_t record = -1;
    // Set for a new record or freshly parsed data. It forces delivery even when the RSSI has not
    // changed.
    bool updated = false;
};

// What one report's AD structures give, before it is merged into its record.
struct Ad {
    // Refers into the found-device array, so it holds only while the lock is held and the array is
    // not reallocated.
    BLE_GAP_FOUND_DEVICE &d;
    const char *address;
    // Collected here and not in the record, because the merge must first drop the older UUIDs that
    // this report replaces.
    BLP_ATT_UUID uuids[BLE_GAP_FOUND_UUIDS];
    uint8_t uuidCount = 0;
    bool sawFlags = false;
};

void flags(Ad &ad, uint8_t, const uint8_t *v, uint8_t n)
{
    if (n != 1) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN,
                "Advertising packet FLAGS field has invalid size, should be 1 -- %s", ad.address);
        return;
    }
    ad.d.flags = v[0];
    ad.sawFlags = true;
}

void uuids(Ad &ad, uint8_t type, const uint8_t *v, uint8_t n)
{
    // Types 0x02 and 0x03 carry 16-bit UUIDs, 0x04 and 0x05 32-bit ones, and the remaining two in
    // the table, 0x06 and 0x07, 128-bit ones.
    const uint8_t size = type <= 0x03 ? 2 : type <= 0x05 ? 4 : 16;
    // A partial UUID rejects the whole field. An empty field passes and adds nothing.
    if (n % size != 0) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN,
                "Advertising packet field %s has invalid data size (%d) -- %s",
                size == 2   ? "BTH_EIR_UUID16"
                : size == 4 ? "BTH_EIR_UUID32"
                            : "BTH_EIR_UUID128",
                n, ad.address);
        return;
    }
    for (uint8_t at = 0; at < n; at = static_cast<uint8_t>(at + size)) {
        if (ad.uuidCount == BLE_GAP_FOUND_UUIDS) {
            OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN, "Advertising packet has too many UUIDs -- %s",
                    ad.address);
            continue;
        }
        BLP_ATT_UUID &u = ad.uuids[ad.uuidCount++];
        const uint8_t *p = v + at;
        // UUID bytes arrive least significant first: 0F 18 gives 0x180F. In the 32-bit case the
        // top byte is widened to unsigned before its shift, so it never lands in the sign bit of
        // an int.
        if (size == 2)
            BLP_ATT_CreateUUID16(&u, static_cast<uint16_t>(p[0] | p[1] << 8));
        else if (size == 4)
            BLP_ATT_CreateUUID32(&u, static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) |
                                         static_cast<uint32_t>(p[3]) << 24);
        else
            BLP_ATT_CreateUUID128_FromU8(&u, p, 0);
    }
}

// Serves both the shortened name (0x08) and the complete one (0x09). The text is built in a zeroed
// buffer, so a shorter new name leaves no tail of the old one behind, and at most 63 bytes are
// taken.
void name(Ad &ad, uint8_t type, const uint8_t *v, uint8_t n)
{
    char text[sizeof ad.d.name] = {};
    memcpy(text, v, n < kFieldMax ? n : kFieldMax);
    if (strcmp(text, ad.d.name) != 0)
        memcpy(ad.d.name, text, sizeof text);
    ad.d.completeName = type == 0x09 ? 1 : 0;
}

void tx_power(Ad &ad, uint8_t, const uint8_t *v, uint8_t n)
{
    if (n != 1) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN,
                "Advertising packet TX POWER field has invalid size, should be 1 -- %s",
                ad.address);
        return;
    }
    ad.d.txPower = static_cast<int8_t>(v[0]);
}

void appearance(Ad &ad, uint8_t, const uint8_t *v, uint8_t n)
{
    if (n != 2) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN,
                "Advertising packet APPEARANCE field has invalid size, should be 2 -- %s",
                ad.address);
        return;
    }
    ad.d.appearance = static_cast<uint16_t>(v[0] | v[1] << 8);
}

void manufacturer(Ad &ad, uint8_t, const uint8_t *v, uint8_t n)
{
    if (n == 0) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN,
                "Advertising packet MANUFACTURER SPECIFIC field contains no data -- %s",
                ad.address);
        return;
    }
    // Zeroed first, so the comparison and the copy cover the full array and old trailing bytes are
    // cleared.
    uint8_t data[sizeof ad.d.manufacturerData] = {};
    memcpy(data, v, n < kFieldMax ? n : kFieldMax);
    if (memcmp(data, ad.d.manufacturerData, sizeof data) != 0)
        memcpy(ad.d.manufacturerData, data, sizeof data);
}

// A handler receives the type as well, since one handler may serve several. Its length counts the
// value only, without the type byte.
struct AdEntry {
    uint8_t type;
    void (*handle)(Ad &, uint8_t, const uint8_t *, uint8_t);
};

const AdEntry kAdTypes[] = {
    {0x01, flags}, {0x02, uuids},    {0x03, uuids},      {0x04, uuids},
    {0x05, uuids}, {0x06, uuids},    {0x07, uuids},      {0x08, name},
    {0x09, name},  {0x0A, tx_power}, {0x19, appearance}, {0xFF, manufacturer},
};

// The AD structures of data, bounded by the report's own length and by the event.
void walk(Ad &ad, const uint8_t *data, uint8_t length)
{
    // Each structure is a length byte, a type byte and the value, with the length counting type
    // and value. For 02 01 06 03 03 0F 18 the first step passes one flags byte (06), moves to
    // offset 3, passes two UUID bytes and ends at 7. A zero length ends the data early.
    for (uint32_t at = 0; at < length;) {
        const uint8_t field = data[at];
        if (field == 0)
            return;
        // Also guarantees that the type byte exists, since field is at least 1 here. Structures
        // handled before a bad one keep their effect.
        if (at + 1 + field > length) {
            OZL_LOG(BT_BLE_GAP, SUP_LOG_WARN,
                    "Advertising packet has invalid field length (%d) -- %s", field, ad.address);
            return;
        }
        const uint8_t type = data[at + 1];
        // Types not in the table are skipped without a log.
        for (const AdEntry &e : kAdTypes)
            if (e.type == type) {
                e.handle(ad, type, data + at + 2, static_cast<uint8_t>(field - 1));
                break;
            }
        at += 1u + field;
    }
}

// The report's UUIDs into its record: a scan response replaces its own earlier ones, any other
// report the whole list.
void merge_uuids(BLE_GAP_FOUND_DEVICE &d, const Ad &ad, uint8_t type)
{
    if (type == BLE_GAP_SCAN_RESPONSE) {
        // Compacts in place: kept never passes i, so no entry is overwritten before it is read.
        // With sources advertisement, scan response, advertisement, two entries stay in order and
        // the new ones follow them.
        uint8_t kept = 0;
        for (uint8_t i = 0; i < d.uuidCount; ++i)
            if (d.uuidSources[i] != BLE_GAP_SCAN_RESPONSE) {
                d.uuids[kept] = d.uuids[i];
                d.uuidSources[kept++] = d.uuidSources[i];
            }
        d.uuidCount = kept;
    } else {
        d.uuidCount = 0;
    }
    for (uint8_t i = 0; i < ad.uuidCount && d.uuidCount < BLE_GAP_FOUND_UUIDS; ++i) {
        d.uuids[d.uuidCount] = ad.uuids[i];
        d.uuidSources[d.uuidCount++] = type;
    }
    // Unused slots are marked 0xFF, as in a new record.
    memset(d.uuidSources + d.uuidCount, 0xFF, BLE_GAP_FOUND_UUIDS - d.uuidCount);
}

int32_t find_record(const Report &r)
{
    // A known user also matches by handle, so a device that shows up under another address still
    // finds its record. Handle 0xFFFF is excluded, or all unknown devices would fall into one
    // record.
    for (uint8_t i = 0; i < report_gap.foundCount; ++i) {
        const BLE_GAP_FOUND_DEVICE &d = report_gap.foundDevices[i];
        if ((memcmp(d.address.addr, r.address.addr, sizeof r.address.addr) == 0 &&
             d.address.type == r.address.type) ||
            (r.user != 0xFFFF && d.userHandle == r.user))
            return i;
    }
    return -1;
}

// A new record for the report, or -1 when the list cannot grow.
int32_t new_record(const Report &r)
{
    // The cap keeps the count within the 8-bit index that find_record uses.
    if (report_gap.foundCount == kMaxRecords)
        return -1;
    // The result goes into a separate pointer, so a failed allocation leaves the old list intact.
    // Success may move the array, which invalidates earlier pointers into it.
    void *grown = realloc(report_gap.foundDevices,
                          (report_gap.foundCount + 1u) * sizeof(BLE_GAP_FOUND_DEVICE));
    if (grown == nullptr)
        return -1;
    report_gap.foundDevices = static_cast<BLE_GAP_FOUND_DEVICE *>(grown);
    BLE_GAP_FOUND_DEVICE &d = report_gap.foundDevices[report_gap.foundCount];
    // The added memory is uninitialized. Zeroed flags also mean that the device is not delivered
    // until a report brings discoverable flags.
    memset(&d, 0, sizeof d);
    d.address = r.address;
    d.userHandle = r.user;
    d.eventType = r.type;
    d.txPower = BLE_GAP_NO_TX_POWER;
    d.uuidCount = 0;
    memset(d.uuidSources, 0xFF, sizeof d.uuidSources);
    d.appField = 0xFFFF;
    return report_gap.foundCount++;
}

// Must run with the context's lock held, because it searches, grows and writes the shared list.
void update(Report &r, const Event &e)
{
    r.record = find_record(r);
    if (r.record < 0) {
        // A scan response only completes a device already listed; it never creates a record.
        if (r.type == BLE_GAP_SCAN_RESPONSE)
            return;
        // The filter applies only to known users without a record; devices already listed go on
        // being updated.
        if (BtH_IsGAPScanningResultFiltered(r.address.addr) != 0 && r.user != 0xFFFF)
            return;
        r.record = new_record(r);
        if (r.record < 0)
            return;
        r.updated = true;
    }
    // Fewer than 2 bytes cannot hold a length and a type. The record stays assigned, so the RSSI
    // can still be delivered.
    if (r.dataLength < 2 || r.dataLength > kMaxAdData)
        return;
    // Taken only after new_record, which may have moved the array.
    BLE_GAP_FOUND_DEVICE &d = report_gap.foundDevices[r.record];
    Ad ad{d, BLE_GAP_Addr2String(r.address), {}, 0, false};
    // Only what the event holds of the report's data is read.
    const uint32_t held = e.length - r.dataAt < r.dataLength ? e.length - r.dataAt : r.dataLength;
    walk(ad, e.bytes + r.dataAt, static_cast<uint8_t>(held));
    // A scan response without flags keeps the advertised ones. Any other report without them
    // clears the old value, and the device then fails the discoverable check at delivery.
    if (r.type != BLE_GAP_SCAN_RESPONSE && !ad.sawFlags)
        d.flags = 0;
    merge_uuids(d, ad, r.type);
    r.updated = true;
}

} // namespace

extern "C" void BLE_GAP_ScanningResult_ProcessReport(BLM_BUF *buf)
{
    if (buf == nullptr)
        return;
    BLE_GAP_SCAN_CALLBACK callback;
    uint32_t state;
    {
        // State and callback are read together, so the callback chosen fits the state tested
        // later.
        AzurnLocked lock(report_gap.lock);
        state = report_gap.scanState;
        callback = state == BLE_GAP_SCAN_ENABLED_IRK ? BleGapScanningHook : report_gap.scanCb;
    }
    if (callback == nullptr) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR,
                "Advertising report received, but no application callback defined");
        return;
    }
    Event e;
    const int32_t held = BLM_Buf_DataLen(buf);
    e.length = held <= 0                                 ? 0
               : static_cast<uint32_t>(held) < kEventMax ? static_cast<uint32_t>(held)
                                                         : kEventMax;
    if (e.length > 0)
        BLM_Buf_CopyToMemEx(buf, e.bytes, e.length, 0);
    const uint8_t n = e.has(3, 1) ? e.bytes[3] : 0;
    // The upper bound also protects the fixed reports array below.
    if (n < 1 || n > kMaxReports) {
        OZL_LOG(BT_BLE_GAP, SUP_LOG_ERR,
                "Advertising report contains invalid number of devices (%d)", n);
        return;
    }
    if (state != BLE_GAP_SCAN_ENABLED && state != BLE_GAP_SCAN_ENABLED_IRK)
        return;
    // The fields come as arrays: types, address types, addresses, data lengths, data, RSSIs.
    Report reports[kMaxReports];
    // With n = 2 the types start at 4, address types at 6, addresses at 8, lengths at 20 and data
    // at 22. Data lengths 5 and 0 then put the RSSIs at 27.
    const uint32_t types = kFirstField, addressTypes = types + n, addresses = addressTypes + n,
                   lengths = addresses + 6u * n;
    uint32_t dataAt = lengths + n;
    for (uint8_t i = 0; i < n; ++i) {
        Report &r = reports[i];
        // The length byte is the last fixed field of a report, so if it is present the type and
        // address before it are too.
        r.complete = e.has(lengths + i, 1);
        if (!r.complete)
            continue;
        r.type = e.bytes[types + i];
        memcpy(r.address.addr, e.bytes + addresses + 6u * i, 6);
        r.address.type = e.bytes[addressTypes + i];
        r.dataLength = e.bytes[lengths + i];
        r.dataAt = dataAt;
        dataAt += r.dataLength;
        r.user = BLE_User_GetUserHandleFromAddress(r.address);
    }
    const uint32_t rssis = dataAt;
    {
        AzurnLocked lock(report_gap.lock);
        for (Report &r : reports) {
            if (&r - reports >= n)
                break;
            // This check also ensures that dataAt is not past the event's end, which the
            // subtraction in update relies on.
            if (r.complete && e.has(r.dataAt, 3))
                update(r, e);
        }
    }
    // Runs after all merges, so an advertisement and its scan response in one event are both in
    // the record before the first callback.
    for (uint8_t i = 0; i < n; ++i) {
        Report &r = reports[i];
        if (r.record < 0 || !e.has(rssis + i, 1))
            continue;
        const int8_t rssi = static_cast<int8_t>(e.bytes[rssis + i]);
        BLE_GAP_FOUND_DEVICE *d;
        {
            AzurnLocked lock(report_gap.lock);
            // The lock was released since the merge, so the index is checked against the current
            // count.
            if (r.record >= report_gap.foundCount)
                continue;
            d = &report_gap.foundDevices[r.record];
            // Devices with neither discoverable bit are withheld. Flags 0x06 pass (0x06 & 0x03 is
            // 2), and their 0x04 bit sets bredrSupported to 0.
            if ((d->flags & kDiscoverable) == 0)
                continue;
            d->bredrSupported = (d->flags & kNoBrEdr) == 0 ? 1 : 0;
            // Repeats that bring neither new data nor another RSSI are not reported again.
            if (rssi == d->rssi && !r.updated)
                continue;
            d->rssi = rssi;
        }
        // Called without the lock held.
        callback(d);
    }
}
