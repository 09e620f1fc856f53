// The dynamic record store: records appended at the end and compacted on deletion, the hidden
// record handle, the GATT slots, the Device ID values and the UUID counters of the EIR.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_eir.h"
#include "bt_sdp_db.h"
#include "bt_sdp_encode.h"
#include "bt_sdp_lower.h"
#include "bt_sdp_parser.h"
#include "bt_sdp_store.h"
#include "bt_sdp_visibility.h"

#include <string.h>

namespace
{

// Builds SDP records for RFCOMM services, the Device ID and GATT services, and keeps them packed
// in a byte array with a matching directory. An add call checks the space, claims its handle,
// fills a Draft and passes it to append, after which count_added updates the UUID counters.
// delete_entry lowers the counters, closes the gap in both arrays and adjusts the offsets and
// links behind it. RFCOMM and Device ID records share one handle, so only one of them can exist at
// a time. Directory offsets and store views go stale after an add or a delete.
constexpr uint32_t kRfcommSpare = 74, kDidSpare = 88, kGattSize = 62;
// At 125 used words 25 of the 150 remain. The largest entry built here, a Device ID record with
// twelve attributes, needs 8 + 12 = 20.
constexpr uint16_t kInfoSpaceLimit = 125;

// Claimed before a record is built at the hidden handle, dropped again on each failure path, and
// otherwise released by delete_entry through release_handle.
uint8_t hidden_handle_taken;
// Slot n stands for record handle BTS_GATT_RECORD_HANDLE + n, so slot 3 is 0xDA7A0003.
uint8_t gatt_slots[BTS_GATT_SLOTS];
// Class UUIDs in the dynamic records by size. The EIR is rewritten from here only when one of
// these leaves or reaches zero.
uint8_t uuid16_count, uuid32_count, uuid128_count;

struct DeviceId {
    uint8_t enabled = 0;
    uint16_t vendor = 0xFFFF, product = 0xFFFF, version = 0xFFFF, source = 0xFFFF;
} did;

// A record being built: its pairs and their offsets.
struct Draft {
    uint8_t bytes[BTS_SERVICE_RECORD_MAX];
    BtS_Writer w;
    uint16_t offsets[BTS_MAX_RECORD_ATTRIBUTES];
    uint16_t count = 0;

    // The handle attribute goes in first, as the store layout demands. The writer is given a
    // pointer to this object's own bytes, so drafts are passed by reference.
    explicit Draft(uint32_t handle)
    {
        BtS_WriterInit(&w, bytes, sizeof bytes);
        attribute(0x0000);
        BtS_PutUint(&w, 4, handle);
    }
    // Call this before writing the attribute's value: the offset noted is where the pair begins,
    // counted from the start of the record. The handle pair takes 3 + 5 bytes, so the second
    // attribute gets offset 8. One attribute too many raises the writer's overflow flag, which
    // makes append refuse the whole draft.
    void attribute(uint16_t id)
    {
        if (count == BTS_MAX_RECORD_ATTRIBUTES) {
            w.overflow = 1;
            return;
        }
        offsets[count++] = static_cast<uint16_t>(w.length);
        BtS_PutAttributeId(&w, id);
    }
};

// The used lengths are copied into the view, so take a new one after the store has changed.
BtS_StoreView view()
{
    return BtS_DynamicStore();
}

// An early estimate that leaves at least one byte unused: with size 62, a store holding 961 bytes
// passes (1023) and one holding 962 does not. append makes the exact check on the finished draft.
bool space_for(uint32_t size)
{
    if (BtsDynamicServiceRecordMax + size >= BTS_SERVICE_RECORD_MAX) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP: no more space in service array");
        return false;
    }
    if (BtsDynamicServiceRecordInfoMax > kInfoSpaceLimit) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP: no more space in service info array");
        return false;
    }
    return true;
}

uint16_t last_entry()
{
    const BtS_StoreView s = view();
    uint16_t last = MAX_UINT16, e = 0;
    for (BtS_Record r; BtS_NextRecord(&s, &e, &r) != 0;)
        last = r.entry;
    return last;
}

// Appends a finished draft; false (store unchanged) when it does not fit after all.
bool append(const Draft &d, uint32_t handle)
{
    // All limits are tested before the first write, so a refused draft leaves no half-added record
    // behind.
    const bool fits = d.w.overflow == 0 &&
                      BtsDynamicServiceRecordMax + d.w.length <= BTS_SERVICE_RECORD_MAX &&
                      BtsDynamicServiceRecordInfoMax + BTS_DIRECTORY_ENTRY_WORDS + d.count <=
                          BTS_SERVICE_RECORD_INFO_MAX;
    if (!AZURN_CHECK(fits, "BtsDynamicServiceRecordMax <= BTS_SERVICE_RECORD_MAX"))
        return false;
    // The old tail has to be found before the new entry joins the chain, since its link is the one
    // that must point to the new entry.
    const uint16_t previous = last_entry();
    memcpy(BtsDynamicServiceRecord + BtsDynamicServiceRecordMax, d.bytes, d.w.length);
    BtS_AppendDirectoryEntry(BtsDynamicServiceRecordInfo, &BtsDynamicServiceRecordInfoMax, previous,
                             handle, BtsDynamicServiceRecordMax, static_cast<uint16_t>(d.w.length),
                             d.offsets, d.count);
    // Advanced last, because until here it is the byte offset of the new record, used by both the
    // copy and the directory entry.
    BtsDynamicServiceRecordMax = static_cast<uint16_t>(BtsDynamicServiceRecordMax + d.w.length);
    return true;
}

void log_counters()
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "UUID list: 16 bit %d , 32 bit %d, 128 bit %d", uuid16_count,
            uuid32_count, uuid128_count);
}

// The class UUIDs of a record by size (16-bit ones only when the EIR list lacks them), and how
// many 16-bit ones equal match (when given).
struct ClassCount {
    uint8_t n16 = 0, n32 = 0, n128 = 0, matching = 0;
};

// The default match, 0x10000, lies above any 16-bit UUID and so matches nothing. The n16 result
// depends on what the EIR list holds at the time of the call, whereas matching ignores that list.
// A record without a class list that is a sequence yields zeros.
ClassCount count_classes(const BtS_Record &r, uint32_t match = 0x10000)
{
    ClassCount c;
    BtS_Element list, u;
    if (BtS_FindAttribute(&r, 0x0001, &list) == 0 || list.type != BTS_DET_DES)
        return c;
    const uint8_t *end = list.content + list.contentLength;
    for (const uint8_t *p = BtS_PNextUUID(list.content, end); p != nullptr;
         p = BtS_PNextUUID(p + BtS_PGetSize(p, end), end)) {
        BtS_ReadElement(p, end, &u);
        const uint32_t value = BtS_ElementValue(&u);
        if (u.contentLength == 2) {
            if (value == match)
                ++c.matching;
            if (BtH_FindExtendedEquiryProfile(static_cast<uint16_t>(value)) == 0xFFFF)
                ++c.n16;
        } else if (u.contentLength == 4) {
            ++c.n32;
        } else {
            ++c.n128;
        }
    }
    return c;
}

// Needs the record to be in the store already, since it is looked up by handle.
void count_added(uint32_t handle)
{
    BtS_StoreView s = view();
    BtS_Record r;
    if (BtS_GetRecord(&s, BtS_GetInfoOffset(&s, handle), &r) == 0)
        return;
    const ClassCount c = count_classes(r);
    // Judged against the old counters: a size that was absent until now needs a new EIR, a further
    // UUID of a known size does not. The counters are raised before writeEir so that the size
    // queries already give the new answer during the write.
    const bool rewrite = (uuid16_count == 0 && c.n16 != 0) || (uuid32_count == 0 && c.n32 != 0) ||
                         (uuid128_count == 0 && c.n128 != 0);
    uuid16_count = static_cast<uint8_t>(uuid16_count + c.n16);
    uuid32_count = static_cast<uint8_t>(uuid32_count + c.n32);
    uuid128_count = static_cast<uint8_t>(uuid128_count + c.n128);
    if (rewrite)
        BtS_GetLower()->writeEir();
    log_counters();
}

// Reads the channel out of the protocol descriptor list, attribute 0x0004; a record lacking that
// list has none.
uint8_t record_channel(const BtS_Record &r)
{
    BtS_Element list;
    if (BtS_FindAttribute(&r, 0x0004, &list) == 0 || list.type != BTS_DET_DES)
        return BTS_NO_RFCOMM_CHANNEL;
    return BtS_API_GetRFCOMMChannelNumber(list.content, list.contentLength);
}

// Directory entry of the dynamic record carrying channel, 0xFFFF when none.
uint16_t entry_of_channel(uint8_t channel)
{
    const BtS_StoreView s = view();
    if (s.infoUsed == 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP: no record in service info array");
        return MAX_UINT16;
    }
    uint16_t e = 0;
    for (BtS_Record r; BtS_NextRecord(&s, &e, &r) != 0;)
        if (record_channel(r) == channel)
            return r.entry;
    return MAX_UINT16;
}

// Only the hidden handle has its flag here. GATT slots are released by BtS_API_RemoveGATTService,
// so deleting a GATT record passes through the log branch.
void release_handle(uint32_t handle)
{
    if (handle == BTS_HIDDEN_RECORD_HANDLE)
        hidden_handle_taken = 0;
    else
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP invalid record handle");
}

// Removes the record of a directory entry and compacts both arrays.
void delete_entry(uint16_t entry)
{
    BtS_StoreView s = view();
    BtS_Record r;
    if (BtS_GetRecord(&s, entry, &r) == 0)
        return;
    // Must run while the record is still in place. The EIR needs rewriting when this record holds
    // all that is left of some size, that is when the counter equals its own share.
    const ClassCount c = count_classes(r);
    const bool rewrite = (c.n16 != 0 && uuid16_count == c.n16) ||
                         (c.n32 != 0 && uuid32_count == c.n32) ||
                         (c.n128 != 0 && uuid128_count == c.n128);
    uuid16_count = static_cast<uint8_t>(uuid16_count - c.n16);
    uuid32_count = static_cast<uint8_t>(uuid32_count - c.n32);
    uuid128_count = static_cast<uint8_t>(uuid128_count - c.n128);

    // Copied out now, because the moves below overwrite the entry and the bytes that the record
    // was read from.
    const uint32_t handle = r.handle;
    const uint16_t offset = BtsDynamicServiceRecordInfo[entry + 4], size = r.size;
    const auto words = static_cast<uint16_t>(BTS_DIRECTORY_ENTRY_WORDS + r.count);
    // The predecessor's link skips the record; later entries move down by its size.
    for (uint16_t e = 0; e != MAX_UINT16 && e < entry; e = BtsDynamicServiceRecordInfo[e + 6])
        if (BtsDynamicServiceRecordInfo[e + 6] == entry)
            BtsDynamicServiceRecordInfo[e + 6] = r.next == MAX_UINT16 ? MAX_UINT16 : entry;
    for (uint16_t e = r.next; e != MAX_UINT16 && e < BtsDynamicServiceRecordInfoMax;) {
        // Taken before the link is lowered: the entries have not moved yet, so the walk still
        // needs the old offset.
        const uint16_t next = BtsDynamicServiceRecordInfo[e + 6];
        BtsDynamicServiceRecordInfo[e + 4] =
            static_cast<uint16_t>(BtsDynamicServiceRecordInfo[e + 4] - size);
        if (next != MAX_UINT16)
            BtsDynamicServiceRecordInfo[e + 6] = static_cast<uint16_t>(next - words);
        e = next;
    }
    // Source and destination can overlap, hence memmove. Links and offsets are adjusted by now,
    // and both used lengths must keep their old values until the two moves are done, as they give
    // the size of the tail.
    memmove(BtsDynamicServiceRecordInfo + entry, BtsDynamicServiceRecordInfo + entry + words,
            (BtsDynamicServiceRecordInfoMax - entry - words) * sizeof(uint16_t));
    memmove(BtsDynamicServiceRecord + offset, BtsDynamicServiceRecord + offset + size,
            BtsDynamicServiceRecordMax - offset - size);
    BtsDynamicServiceRecordInfoMax = static_cast<uint16_t>(BtsDynamicServiceRecordInfoMax - words);
    BtsDynamicServiceRecordMax = static_cast<uint16_t>(BtsDynamicServiceRecordMax - size);
    AZURN_CHECK(BtsDynamicServiceRecordMax <= BTS_SERVICE_RECORD_MAX,
                "BtsDynamicServiceRecordMax <= BTS_SERVICE_RECORD_MAX");
    AZURN_CHECK(BtsDynamicServiceRecordInfoMax <= BTS_SERVICE_RECORD_INFO_MAX,
                "BtsDynamicServiceRecordInfoMax <= BTS_SERVICE_RECORD_INFO_MAX");
    release_handle(handle);
    if (rewrite)
        BtS_GetLower()->writeEir();
    log_counters();
}

// Lookups go by handle, so a second record under the same one could not be reached.
bool handle_exists(uint32_t handle)
{
    const BtS_StoreView s = view();
    if (BtS_GetInfoOffset(&s, handle) == MAX_UINT16)
        return false;
    OZL_LOG(rt_post, SUP_LOG_INFO, "SDP: record handle exists");
    return true;
}

// The lower half of type selects the size. For 128 bits, word 0 of record128 is skipped and the
// eight words after it are written high byte first: 0x1234 becomes 0x12, 0x34.
void put_uuid(BtS_Writer *w, uint32_t type, uint32_t value, const uint16_t *record128)
{
    if ((type & 0xFFFF) == BTS_UUID128 && record128 != nullptr) {
        uint8_t bytes[16];
        for (uint32_t i = 0; i < 8; ++i) {
            bytes[2 * i] = static_cast<uint8_t>(record128[1 + i] >> 8);
            bytes[2 * i + 1] = static_cast<uint8_t>(record128[1 + i]);
        }
        BtS_PutUuid128(w, bytes);
    } else if ((type & 0xFFFF) == BTS_UUID32) {
        BtS_PutUuid32(w, value);
    } else {
        BtS_PutUuid16(w, static_cast<uint16_t>(value));
    }
}

// The RFCOMM service record at the hidden handle.
uint32_t add_rfcomm(const char *name, uint32_t type, uint32_t value, const uint16_t *record128,
                    uint8_t channel)
{
    // The bound keeps the scan of a long name finite; a name that reaches it gives 1024 + 74 and
    // is turned down by the space check.
    const size_t length = name != nullptr ? strnlen(name, BTS_SERVICE_RECORD_MAX) : 0;
    if (!space_for(static_cast<uint32_t>(length) + kRfcommSpare)) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP: no more space");
        return 0;
    }
    if (BtsDynamicServiceRecordInfoMax != 0 && entry_of_channel(channel) != MAX_UINT16) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP: SCN exists");
        return 0;
    }
    if (handle_exists(BTS_HIDDEN_RECORD_HANDLE))
        return 0;
    Draft d(BTS_HIDDEN_RECORD_HANDLE);
    d.attribute(0x0001);
    BtS_OpenSequence(&d.w);
    put_uuid(&d.w, type, value, record128);
    BtS_CloseSequence(&d.w);
    // The protocol stack, lowest layer first: L2CAP (0x0100), then RFCOMM (0x0003) with the server
    // channel as its parameter. record_channel reads the channel back from here.
    d.attribute(0x0004);
    BtS_OpenSequence(&d.w);
    BtS_OpenSequence(&d.w);
    BtS_PutUuid16(&d.w, 0x0100);
    BtS_CloseSequence(&d.w);
    BtS_OpenSequence(&d.w);
    BtS_PutUuid16(&d.w, 0x0003);
    BtS_PutUint(&d.w, 1, channel);
    BtS_CloseSequence(&d.w);
    BtS_CloseSequence(&d.w);
    d.attribute(0x0100);
    BtS_PutText(&d.w, BTS_DET_STR, reinterpret_cast<const uint8_t *>(name != nullptr ? name : ""),
                static_cast<uint32_t>(length));
    d.attribute(0x0006);
    BtS_PutLanguageBase(&d.w);
    d.attribute(0x0005);
    BtS_PutBrowseGroup(&d.w);
    if (!append(d, BTS_HIDDEN_RECORD_HANDLE))
        return 0;
    count_added(BTS_HIDDEN_RECORD_HANDLE);
    return 1;
}

// Takes over a channel that is already reserved: on failure it is freed here, so callers must not
// free it again. On success it stays reserved until BtS_API_DeleteSCN.
uint32_t add_hidden_channel_record(const char *name, uint32_t type, uint32_t value,
                                   const uint16_t *record128, uint8_t channel)
{
    const BtS_Lower *lower = BtS_GetLower();
    if (hidden_handle_taken != 0) {
        lower->freeHiddenScn(channel);
        return 0;
    }
    // Set before the build and undone if that fails, so flag and store agree once the call
    // returns.
    hidden_handle_taken = 1;
    if (add_rfcomm(name, type, value, record128, channel) == 0) {
        lower->freeHiddenScn(channel);
        hidden_handle_taken = 0;
        return 0;
    }
    OZL_LOG(rt_post, SUP_LOG_INFO, "SDP Service added using SCN %d", channel);
    return 1;
}

void put_text_attribute(Draft &d, uint16_t id, uint8_t type, const char *text, size_t length)
{
    d.attribute(id);
    BtS_PutText(&d.w, type, reinterpret_cast<const uint8_t *>(text), static_cast<uint32_t>(length));
}

} // namespace

extern "C" {

uint8_t BtsDynamicServiceRecord[BTS_SERVICE_RECORD_MAX];
// Bytes in use, not the capacity; the next record is placed at this offset.
uint16_t BtsDynamicServiceRecordMax;
uint16_t BtsDynamicServiceRecordInfo[BTS_SERVICE_RECORD_INFO_MAX];
// Directory words in use, likewise not a capacity. Zero means there are no dynamic records.
uint16_t BtsDynamicServiceRecordInfoMax;

BtS_StoreView BtS_DynamicStore(void)
{
    return {BtsDynamicServiceRecord, BtsDynamicServiceRecordMax, BtsDynamicServiceRecordInfo,
            BtsDynamicServiceRecordInfoMax};
}

// For a channel the caller has chosen. Returns 1, or 0 when the channel cannot be reserved or the
// record cannot be added; puuid128 is read only if the type says 128-bit.
uint32_t BtS_API_AddServiceSCN(const char *name, BtS_UUID_DESC uuid, uint8_t channel)
{
    if (BtS_GetLower()->reserveHiddenScn(channel) == 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP Unable to allocated hidden service channel number");
        return 0;
    }
    const uint16_t *record128 = (uuid.type & 0xFFFF) == BTS_UUID128 ? uuid.puuid128 : nullptr;
    return add_hidden_channel_record(name, uuid.type, record128 == nullptr ? uuid.data : 0,
                                     record128, channel);
}

// Lets the lower layer pick the channel, with 0xFFFF meaning none was available. The caller's
// channel variable is written only on success, and may be null.
uint32_t BtS_API_AddServiceRFCOMM(const char *name, uint32_t uuidType, uint32_t uuidValue,
                                  uint8_t *channel)
{
    const uint16_t allocated = BtS_GetLower()->allocHiddenScn();
    if (allocated == 0xFFFF) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP Unable to allocated hidden service channel number");
        return 0;
    }
    const auto ch = static_cast<uint8_t>(allocated);
    if (add_hidden_channel_record(name, uuidType, uuidValue, nullptr, ch) == 0)
        return 0;
    if (channel != nullptr)
        *channel = ch;
    return 1;
}

// The record goes first and the channel is freed after it, so no record advertises a channel that
// is already back in the pool. A channel without a dynamic record is left alone.
void BtS_API_DeleteSCN(uint8_t channel)
{
    const uint16_t entry = entry_of_channel(channel);
    if (entry == MAX_UINT16) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP: unable to find record handle");
        return;
    }
    delete_entry(entry);
    BtS_GetLower()->freeHiddenScn(channel);
}

uint32_t BtS_API_SCNExists(uint8_t channel)
{
    return entry_of_channel(channel) != MAX_UINT16 ? 1 : 0;
}

// Returns the record handle, or MAX_UINT32 on failure. The three texts are optional: null or empty
// leaves the attribute out.
uint32_t BtS_API_AddServiceDID(uint32_t vendorId, uint32_t productId, uint32_t version,
                               uint32_t vendorIdSource, const char *clientExecutableUrl,
                               const char *serviceDescription, const char *documentationUrl)
{
    // Each scan stops one character past its limit, enough to tell a text that is too long from
    // one that just fits: a description of 200 passes, while 201 or more reads as 201.
    const size_t exe = clientExecutableUrl != nullptr ? strnlen(clientExecutableUrl, 257) : 0;
    const size_t doc = documentationUrl != nullptr ? strnlen(documentationUrl, 257) : 0;
    const size_t desc = serviceDescription != nullptr ? strnlen(serviceDescription, 201) : 0;
    if (desc > 200) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "serviceDescriptionLen must be <= 200");
        return MAX_UINT32;
    }
    if (exe > 256 || doc > 256) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "URL Length must be <= 256");
        return MAX_UINT32;
    }
    if (hidden_handle_taken != 0) {
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Unable to allocate record Handle");
        return MAX_UINT32;
    }
    hidden_handle_taken = 1;
    // With all texts at their limits this asks for 88 + 256 + 200 + 256 = 800 bytes, which passes
    // while no more than 223 are in use.
    if (!space_for(static_cast<uint32_t>(kDidSpare + exe + desc + doc))) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP: no more space");
        hidden_handle_taken = 0;
        return MAX_UINT32;
    }
    if (handle_exists(BTS_HIDDEN_RECORD_HANDLE)) {
        hidden_handle_taken = 0;
        return MAX_UINT32;
    }
    Draft d(BTS_HIDDEN_RECORD_HANDLE);
    d.attribute(0x0001);
    BtS_OpenSequence(&d.w);
    BtS_PutUuid16(&d.w, 0x1200);
    BtS_CloseSequence(&d.w);
    const uint16_t values[5][2] = {{0x0200, 0x0103},
                                   {0x0201, static_cast<uint16_t>(vendorId)},
                                   {0x0202, static_cast<uint16_t>(productId)},
                                   {0x0203, static_cast<uint16_t>(version)},
                                   {0x0205, static_cast<uint16_t>(vendorIdSource)}};
    for (const auto &v : values) {
        // The boolean attribute 0x0204 does not fit the table of 16-bit values, so it is slipped
        // in ahead of 0x0205 to keep the identifiers ascending.
        if (v[0] == 0x0205) {
            d.attribute(0x0204);
            BtS_PutBool(&d.w, 1);
        }
        d.attribute(v[0]);
        BtS_PutUint(&d.w, 2, v[1]);
    }
    if (exe != 0)
        put_text_attribute(d, 0x000B, BTS_DET_URL, clientExecutableUrl, exe);
    if (desc != 0) {
        put_text_attribute(d, 0x0101, BTS_DET_STR, serviceDescription, desc);
        d.attribute(0x0006);
        BtS_PutLanguageBase(&d.w);
    }
    if (doc != 0)
        put_text_attribute(d, 0x000A, BTS_DET_URL, documentationUrl, doc);
    if (!append(d, BTS_HIDDEN_RECORD_HANDLE)) {
        hidden_handle_taken = 0;
        return MAX_UINT32;
    }
    count_added(BTS_HIDDEN_RECORD_HANDLE);
    OZL_LOG(rt_post, SUP_LOG_INFO, "SDP Service DID added");
    // Stored only once the record is in place, so a failed call leaves the values the getters
    // report unchanged.
    did = {1, static_cast<uint16_t>(vendorId), static_cast<uint16_t>(productId),
           static_cast<uint16_t>(version), static_cast<uint16_t>(vendorIdSource)};
    // The handle is passed as two halves, 0x1111 and 0x1113. It is not the handle of the record
    // just added, which is 0xCAB1E000.
    BtS_Set_ForbiddenServices(BTS_DID_RECORD_HANDLE >> 16, BTS_DID_RECORD_HANDLE & 0xFFFF, 1, 0);
    return BTS_HIDDEN_RECORD_HANDLE;
}

uint8_t BtS_API_DID_Enabled(void)
{
    return did.enabled;
}

uint16_t BtS_API_DID_GetVendorID(void)
{
    return did.vendor;
}

uint16_t BtS_API_DID_GetProductID(void)
{
    return did.product;
}

uint16_t BtS_API_DID_GetVersion(void)
{
    return did.version;
}

uint16_t BtS_API_DID_GetVendorIDSource(void)
{
    return did.source;
}

// Uses the lowest free slot and returns its record handle. MAX_UINT32 comes back when all slots
// are taken, the UUID type is neither 1 nor 3, or the record does not fit.
uint32_t BtS_API_AddServiceGATT(BtS_GattUuid uuid, uint16_t startHandle, uint16_t endHandle)
{
    uint32_t slot = 0;
    while (slot < BTS_GATT_SLOTS && gatt_slots[slot] != 0)
        ++slot;
    if (slot == BTS_GATT_SLOTS || (uuid.type != 1 && uuid.type != 3))
        return MAX_UINT32;
    const uint32_t handle = BTS_GATT_RECORD_HANDLE + slot;
    if (!space_for(kGattSize)) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP: no more space");
        return MAX_UINT32;
    }
    if (handle_exists(handle))
        return MAX_UINT32;
    // Claimed only after the checks that can refuse the request, so append is the one later
    // failure that has to give the slot back.
    gatt_slots[slot] = 1;
    Draft d(handle);
    d.attribute(0x0001);
    BtS_OpenSequence(&d.w);
    if (uuid.type == 1) {
        // Byte 12 is the low half: 0x0F there and 0x18 in byte 13 give 0x180F.
        BtS_PutUuid16(&d.w, static_cast<uint16_t>(uuid.bytes[12] | uuid.bytes[13] << 8));
    } else {
        uint8_t big[16];
        // SDP carries UUIDs most significant byte first, the reverse of the LE host's order.
        for (uint32_t i = 0; i < 16; ++i)
            big[i] = uuid.bytes[15 - i];
        BtS_PutUuid128(&d.w, big);
    }
    BtS_CloseSequence(&d.w);
    // L2CAP on PSM 0x001F, then ATT (0x0007) with the first and last attribute handle of the
    // service.
    d.attribute(0x0004);
    BtS_OpenSequence(&d.w);
    BtS_OpenSequence(&d.w);
    BtS_PutUuid16(&d.w, 0x0100);
    BtS_PutUint(&d.w, 2, 0x001F);
    BtS_CloseSequence(&d.w);
    BtS_OpenSequence(&d.w);
    BtS_PutUuid16(&d.w, 0x0007);
    BtS_PutUint(&d.w, 2, startHandle);
    BtS_PutUint(&d.w, 2, endHandle);
    BtS_CloseSequence(&d.w);
    BtS_CloseSequence(&d.w);
    d.attribute(0x0005);
    BtS_PutBrowseGroup(&d.w);
    if (!append(d, handle)) {
        gatt_slots[slot] = 0;
        return MAX_UINT32;
    }
    count_added(handle);
    OZL_LOG(rt_post, SUP_LOG_INFO,
            "SDP Service GATT : hnd 0x%04X-0x%04X added at record handle 0x%08X", startHandle,
            endHandle, handle);
    return handle;
}

void BtS_API_RemoveGATTService(uint32_t handle)
{
    if (!AZURN_CHECK(handle != MAX_UINT32, "recordHandle != MAX_UINT32"))
        return;
    const BtS_StoreView s = view();
    const uint16_t entry = BtS_GetInfoOffset(&s, handle);
    if (entry == MAX_UINT16) {
        OZL_LOG(rt_post, SUP_LOG_INFO,
                "SDP Service GATT : Delete record handle 0x%08X failed unable to find it", handle);
        return;
    }
    OZL_LOG(rt_post, SUP_LOG_INFO, "SDP Service GATT : Delete record handle 0x%08X OK", handle);
    delete_entry(entry);
    // Only handles 0xDA7A0000 to 0xDA7A0013 own a slot; without this range check another handle
    // would index outside gatt_slots.
    if (handle >= BTS_GATT_RECORD_HANDLE && handle < BTS_GATT_RECORD_HANDLE + BTS_GATT_SLOTS) {
        gatt_slots[handle - BTS_GATT_RECORD_HANDLE] = 0;
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP Service GATT : Free record handle 0x%08X OK", handle);
    } else {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP Service GATT : Free record handle 0x%08X invalid",
                handle);
    }
}

void BtS_API_RemoveAllGATTService(void)
{
    // Goes by handle rather than directory offset, since each removal shifts the entries behind it
    // while handles stay the same.
    for (uint32_t slot = 0; slot < BTS_GATT_SLOTS; ++slot)
        if (gatt_slots[slot] != 0)
            BtS_API_RemoveGATTService(BTS_GATT_RECORD_HANDLE + slot);
}

// Removes the record alone. BtS_API_DeleteSCN also frees the RFCOMM channel, and
// BtS_API_RemoveGATTService also frees the slot.
void BtS_API_DeleteRecordHandle(uint32_t handle)
{
    if (!AZURN_CHECK(handle != MAX_UINT32, "recordHandle != MAX_UINT32"))
        return;
    const BtS_StoreView s = view();
    const uint16_t entry = BtS_GetInfoOffset(&s, handle);
    if (entry == MAX_UINT16) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP: unable to find record handle");
        return;
    }
    OZL_LOG(rt_post, SUP_LOG_INFO, "Delete record handle 0x%x", handle);
    delete_entry(entry);
}

// 16-bit classes that the EIR list held when they were counted are left out, so 0 does not mean
// that no dynamic record has one.
uint32_t BtS_UUID16SizeExists(void)
{
    return uuid16_count != 0 ? 1 : 0;
}

uint32_t BtS_UUID32SizeExists(void)
{
    return uuid32_count != 0 ? 1 : 0;
}

uint32_t BtS_UUID128SizeExists(void)
{
    return uuid128_count != 0 ? 1 : 0;
}

// Counts occurrences, not records, and looks at 16-bit class UUIDs only.
static uint8_t matching_classes(uint16_t uuid)
{
    const BtS_StoreView s = view();
    uint8_t n = 0;
    uint16_t e = 0;
    for (BtS_Record r; BtS_NextRecord(&s, &e, &r) != 0;)
        n = static_cast<uint8_t>(n + count_classes(r, uuid).matching);
    return n;
}

// Raises the counter by one for each time the dynamic records list uuid: two records with it add
// 2. The EIR is not rewritten here.
void BtS_IncreaseUUIDList(uint16_t uuid)
{
    if (BtsDynamicServiceRecordInfoMax == 0)
        return;
    uuid16_count = static_cast<uint8_t>(uuid16_count + matching_classes(uuid));
    log_counters();
}

// The counterpart of BtS_IncreaseUUIDList, subtracting the same number as long as the records have
// not changed in between.
void BtS_DescreaseUUIDList(uint16_t uuid)
{
    if (BtsDynamicServiceRecordInfoMax == 0)
        return;
    uuid16_count = static_cast<uint8_t>(uuid16_count - matching_classes(uuid));
    log_counters();
}

// Searches the dynamic store only and returns MAX_UINT32 when no record carries the channel.
uint32_t BtS_GetRecordHandleFromRFCOMMChannel(uint8_t channel)
{
    const BtS_StoreView s = view();
    BtS_Record r;
    const uint16_t entry = entry_of_channel(channel);
    return entry != MAX_UINT16 && BtS_GetRecord(&s, entry, &r) != 0 ? r.handle : MAX_UINT32;
}

uint8_t BtS_GetRFCOMMChannelUsingRecordHandle(uint32_t handle)
{
    const BtS_StoreView s = view();
    BtS_Record r;
    const uint16_t entry = BtS_GetInfoOffset(&s, handle);
    if (entry == MAX_UINT16 || BtS_GetRecord(&s, entry, &r) == 0)
        return BTS_NO_RFCOMM_CHANNEL;
    return record_channel(r);
}

// The index runs on across both stores and advances only for visible records that have a class
// list, so it is not a position in a store. The callback must not add or delete records, because
// the walk continues with a view and an offset taken beforehand.
void BtS_API_GetLocalUUID(BtS_UUID_CB callback, uint32_t context)
{
    uint32_t index = 0;
    const BtS_StoreView stores[2] = {BtS_StaticStore(), view()};
    for (const BtS_StoreView &s : stores) {
        uint16_t e = 0;
        for (BtS_Record r; BtS_NextRecord(&s, &e, &r) != 0;) {
            BtS_Element list;
            if (BtS_API_IsForbiddenService(r.handle) == 0 &&
                BtS_FindAttribute(&r, 0x0001, &list) != 0)
                BtS_API_ParseServiceClassID(index++, list.content, list.contentLength, callback,
                                            context);
        }
    }
}
}
