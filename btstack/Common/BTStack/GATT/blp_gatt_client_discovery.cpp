// The client's discovery procedures: services, included services, characteristics and
// descriptors, each response parsed into a batch reported to the callback, the search going on
// after the last handle received while the callback asks for more.
#include "blp_gatt_client_state.h"

#include "azurn_locked.h"
#include "azurn_log.h"

#include <cstring>

namespace
{

// The three declaration types sent as the searched UUID by the service and include procedures.
constexpr uint16_t kPrimary = 0x2800;
constexpr uint16_t kSecondary = 0x2801;
constexpr uint16_t kInclude = 0x2802;
// Stored in heldBack.valueHandle, it means that no characteristic is waiting for its end handle.
// start sets it, and so does whoever takes the held characteristic out.
constexpr uint16_t kNoHandle = 0xFFFF;

// Handles and 16-bit UUIDs arrive low byte first, so the bytes 03 28 give 0x2803.
uint16_t discovery_u16_at(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Callers subtract the fixed fields from the element length they have already checked, so length
// is 2 or 16 here. Anything but 2 is taken as 16 bytes, which must be present at p.
BLP_ATT_UUID uuid_at(const uint8_t *p, uint32_t length)
{
    BLP_ATT_UUID uuid{};
    if (length == 2)
        BLP_ATT_CreateUUID16(&uuid, discovery_u16_at(p));
    else
        BLP_ATT_CreateUUID128_FromU8(&uuid, p, 0);
    return uuid;
}

const char *text(const BLP_ATT_UUID &uuid)
{
    return BLP_ATT_UUID_GetDebugString(&uuid);
}

// What parsing one response found: bad elements, whether the last one was bad, and the handle
// the batch ends on.
struct Batch {
    uint32_t bad = 0;
    // Set afresh for each element judged, so a good element after a bad one clears it. Only a bad
    // element with no good one after it makes report abort.
    bool lastBad = false;
    // What it holds depends on the procedure: the end handle of the last good service, the handle
    // of the last good include declaration, the value handle of the last characteristic, or the
    // handle of the last descriptor stored.
    uint16_t last = 0;
};

// The request sent again from next.
void send_next(BLP_GATT_CLIENT_CONNECTION &c, uint32_t request, uint16_t next)
{
    c.request = request;
    c.startHandle = next;
    blpGattClientSendPending(c);
}

// A batch reported; the search goes on from next when it is not over.
void report(BLP_GATT_CLIENT_CONNECTION &c, const Batch &b, uint32_t request, uint32_t next)
{
    if (b.lastBad) {
        blpGattClientEnd(c, BLP_GATT_ABORTED_BEFORE_END);
        return;
    }
    if (b.last >= c.endHandle) {
        blpGattClientEnd(c, b.bad != 0 ? BLP_GATT_FINISHED_WITH_ERRORS : BLP_GATT_FINISHED_OK);
        return;
    }
    // The search must move forward, or a peer answering with handles already passed would keep it
    // running for ever. With startHandle 0x0010 and a last service ending at 0x0005, next is
    // 0x0006 and the search stops here.
    if (next <= c.startHandle) {
        blpGattClientStalled(c);
        return;
    }
    // The value that comes back from reporting the batch decides whether another request goes out.
    // The cast below loses nothing, since last is below endHandle at this point and next is
    // therefore at most 0xFFFF.
    const uint32_t answer =
        blpGattClientEnd(c, b.bad != 0 ? BLP_GATT_ONGOING_WITH_ERRORS : BLP_GATT_ONGOING_OK);
    if (blpGattClientMayContinue(c, answer))
        send_next(c, request, static_cast<uint16_t>(next));
}

// Procedures 3 and 5.
void group_response(BLP_GATT_CLIENT_CONNECTION &c, uint8_t element, uint16_t length,
                    const uint8_t *list)
{
    const bool primary = c.procedure == BLP_GATT_PROC_ALL_PRIMARY_SERVICES;
    const char *kind = primary ? "primary" : "secondary";
    // This test must come before the loop: an element length of 0 would never advance it, and one
    // below 4 would make the UUID length wrap.
    if (element != 6 && element != 20) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - DISCOVER_ALL_%s_SERVICES - bad length value (%d)",
                c.userHandle, primary ? "PRIMARY" : "SECONDARY", element);
        blpGattClientEnd(c, BLP_GATT_NO_ATT_STATUS);
        return;
    }
    Batch b;
    // If no good service is found, the batch counts as ending on the first handle asked for, so
    // next is still one further on.
    b.last = c.startHandle;
    uint8_t &count = c.result.data.services.count;
    count = 0;
    // A tail shorter than one element is ignored: 14 bytes of 6-byte elements give two services.
    for (uint32_t at = 0; at + element <= length; at += element) {
        const uint8_t *e = list + at;
        BLP_GATT_CLIENT_SERVICE s{uuid_at(e + 4, element - 4u), discovery_u16_at(e),
                                  discovery_u16_at(e + 2)};
        b.lastBad = s.endHandle < s.startHandle;
        if (b.lastBad) {
            ++b.bad;
            OZL_LOG(BT_GATT, SUP_LOG_WARN,
                    "-          Found %s service with bad handle range [0x%04X-0%04X]", kind,
                    s.startHandle, s.endHandle);
            continue;
        }
        OZL_LOG(BT_GATT, SUP_LOG_INFO,
                "-          Found %s %s service %s%s with handle range [0x%04X-0%04X]", kind,
                element == 6 ? "16-bit" : "128-bit", text(s.uuid), element == 6 ? "" : " ",
                s.startHandle, s.endHandle);
        // Bad services leave no gap, because count moves only when an item is stored.
        c.result.data.services.items[count++] = s;
        b.last = s.endHandle;
    }
    report(c, b, BLP_GATT_REQ_READ_BY_GROUP_TYPE, b.last + 1u);
}

// Procedure 6: includes whose 128-bit service UUID is read before the batch is reported.
void include_response(BLP_GATT_CLIENT_CONNECTION &c, uint8_t element, uint16_t length,
                      const uint8_t *list)
{
    if (element != 8 && element != 6) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - FIND_INCLUDED SERVICE - bad length value (%d)",
                c.userHandle, element);
        blpGattClientEnd(c, BLP_GATT_NO_ATT_STATUS);
        return;
    }
    Batch b;
    b.last = c.startHandle;
    uint8_t &count = c.result.data.services.count;
    count = 0;
    bool toRead = false;
    for (uint32_t at = 0; at + element <= length; at += element) {
        const uint8_t *e = list + at;
        BLP_GATT_CLIENT_SERVICE s{{}, discovery_u16_at(e + 2), discovery_u16_at(e + 4)};
        b.lastBad = s.endHandle < s.startHandle;
        if (b.lastBad) {
            ++b.bad;
            OZL_LOG(BT_GATT, SUP_LOG_WARN,
                    "-          Found included service with bad handle range [0x%04X-0%04X]",
                    s.startHandle, s.endHandle);
            continue;
        }
        if (element == 8) {
            s.uuid = uuid_at(e + 6, 2);
            OZL_LOG(BT_GATT, SUP_LOG_INFO,
                    "-          Found included service %s with handle range [0x%04X-0%04X]",
                    text(s.uuid), s.startHandle, s.endHandle);
        } else {
            // The type is set while the value is still unknown; blpGattClientIncludeRead finds the
            // items left to read by this type.
            s.uuid.type = BLP_ATT_UUID_128;
            // Only the first such item sets the index and handle to read. The later ones are
            // reached in order as each value arrives.
            if (!toRead) {
                c.includeIndex = count;
                c.readHandle = s.startHandle;
            }
            toRead = true;
        }
        c.result.data.services.items[count++] = s;
        // The search moves by the include declaration, not by the range of the included service,
        // which may lie anywhere in the handle table. An include at 0x0012 that points to
        // 0x0040-0x0048 makes the search go on from 0x0013.
        b.last = discovery_u16_at(e);
    }
    const uint16_t start = c.startHandle;
    const uint32_t next = b.last + 1u;
    // These are the tests report makes before it calls a batch ongoing, made here because the
    // reads come before the report.
    const bool goesOn = !b.lastBad && b.last < c.endHandle && next > start;
    if (toRead && goesOn) {
        // The start is moved past this batch now and the status is put aside in the result,
        // because the batch's local state is gone when the reads finish. blpGattClientIncludeRead
        // reports with that status and resumes from this start.
        c.startHandle = static_cast<uint16_t>(next);
        c.result.status = b.bad != 0 ? BLP_GATT_ONGOING_WITH_ERRORS : BLP_GATT_ONGOING_OK;
        c.request = BLP_GATT_REQ_READ;
        blpGattClientSendPending(c);
        return;
    }
    report(c, b, BLP_GATT_REQ_READ_BY_TYPE, next);
}

// A characteristic whose end handle is known: reported, left out as bad, or dropped for a
// UUID other than the one searched.
void judge(BLP_GATT_CLIENT_CONNECTION &c, const BLP_GATT_CLIENT_CHARACTERISTIC &ch, Batch &b)
{
    // An end below the declaration arises when the declaration that follows is not higher: two
    // declarations both at 0x0010 give the first an end of 0x000F.
    b.lastBad = ch.endHandle < ch.declarationHandle;
    if (b.lastBad) {
        ++b.bad;
        OZL_LOG(BT_GATT, SUP_LOG_WARN,
                "-          Found characteristic with bad handle range [0x%04X-0%04X]",
                ch.declarationHandle, ch.endHandle);
        return;
    }
    if (c.procedure == BLP_GATT_PROC_CHARACTERISTICS_BY_UUID &&
        BLP_ATT_UUID_Equal(&ch.uuid, &c.uuid) == 0)
        return;
    const uint8_t p = ch.properties;
    OZL_LOG(BT_GATT, SUP_LOG_INFO,
            "-          Found characteristic %s with handle range [0x%04X-0%04X] ; value handle "
            "0x%04X; properties "
            "%s%s%s%s%s%s%s%s",
            text(ch.uuid), ch.declarationHandle, ch.endHandle, ch.valueHandle, p & 0x01 ? "B " : "",
            p & 0x02 ? "R " : "", p & 0x04 ? "Wwr " : "", p & 0x08 ? "W " : "",
            p & 0x10 ? "N " : "", p & 0x20 ? "I " : "", p & 0x40 ? "Asw " : "",
            p & 0x80 ? "Ext " : "");
    uint8_t &count = c.result.data.characteristics.count;
    c.result.data.characteristics.items[count++] = ch;
}

// The last handle of a characteristic is the one before the next declaration. Zero stays zero, as
// wrapping to 0xFFFF would turn a malformed response into a huge range that looks valid.
uint16_t before(uint16_t declaration)
{
    return declaration == 0 ? 0 : static_cast<uint16_t>(declaration - 1);
}

// Procedures 7 and 8: the last characteristic of a response waits for the next one.
void characteristic_response(BLP_GATT_CLIENT_CONNECTION &c, uint8_t element, uint16_t length,
                             const uint8_t *list)
{
    if (element != 7 && element != 21) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - %s - bad length value (%d)", c.userHandle,
                c.procedure == BLP_GATT_PROC_ALL_CHARACTERISTICS
                    ? "DISCOVER_ALL_CHARACTERISTIC_OF_A_SERVICE"
                    : "DISCOVER_CHARACTERISTIC_BY_UUID",
                element);
        blpGattClientEnd(c, BLP_GATT_NO_ATT_STATUS);
        return;
    }
    Batch b;
    c.result.data.characteristics.count = 0;
    const uint32_t n = length / element;
    // At least one whole element is needed from here on: the held characteristic takes its end
    // from the first one, and b.last gets its value only in the loop.
    if (n == 0) {
        blpGattClientEnd(c, BLP_GATT_INVALID_PACKET);
        return;
    }
    // The one held from the previous response is judged first, which keeps the result in handle
    // order. The marker is cleared before the loop, which may hold back another.
    if (c.heldBack.valueHandle != kNoHandle) {
        BLP_GATT_CLIENT_CHARACTERISTIC held = c.heldBack;
        held.endHandle = before(discovery_u16_at(list));
        c.heldBack.valueHandle = kNoHandle;
        judge(c, held, b);
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *e = list + i * element;
        // The declaration handle is at offset 0, the properties byte at 2, the value handle at 3
        // and the UUID at 5.
        BLP_GATT_CLIENT_CHARACTERISTIC ch{uuid_at(e + 5, element - 5u), discovery_u16_at(e + 3),
                                          discovery_u16_at(e), 0, e[2]};
        b.last = ch.valueHandle;
        // A value on the last handle of the range leaves no room for anything after it, so the end
        // is known without a further response.
        if (ch.valueHandle == c.endHandle)
            ch.endHandle = c.endHandle;
        else if (i + 1 < n)
            ch.endHandle = before(discovery_u16_at(e + element));
        else {
            // It is not in this batch, yet b.last already covers it, so the next request starts
            // after its declaration. When a response brings a single characteristic and none was
            // held before, procedure 7 reports an ongoing batch with a count of 0.
            c.heldBack = ch;
            continue;
        }
        judge(c, ch, b);
    }
    const bool empty = c.result.data.characteristics.count == 0;
    // A batch without a match is not reported when searching by UUID; the search just goes on. A
    // bad last element or the end of the range still goes to report, which must end the procedure.
    if (c.procedure == BLP_GATT_PROC_CHARACTERISTICS_BY_UUID && empty && !b.lastBad &&
        b.last < c.endHandle) {
        blpGattClientSearchFrom(c, BLP_GATT_REQ_READ_BY_TYPE, b.last);
        return;
    }
    // The next start is the value handle itself, without the + 1 used elsewhere. It already lies
    // past the declaration just seen, so that declaration is not returned again.
    report(c, b, BLP_GATT_REQ_READ_BY_TYPE, b.last);
}

// Procedure 9.
void descriptor_response(BLP_GATT_CLIENT_CONNECTION &c, uint8_t format, uint16_t length,
                         const uint8_t *list)
{
    // An entry is a handle and a UUID, 2 + 2 or 2 + 16 bytes. The caller lets only formats 1 and 2
    // through, so anything but 1 means 18 here.
    const uint32_t entry = format == 1 ? 4 : 18;
    const uint32_t n = length / entry;
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Rx FIND_INFORMATION_RESPONSE - %d x %s", c.userHandle, n,
            format == 1 ? "16-bit Bluetooth UUIDs" : "128-bit UUIDs");
    Batch b;
    b.last = c.startHandle;
    uint8_t &count = c.result.data.descriptors.count;
    count = 0;
    // The loop stops when the result is full. Entries that did not fit are not lost: b.last stays
    // on the last one stored, and the next request asks for those after it.
    for (uint32_t i = 0; i < n && count < sizeof c.result.data.descriptors.items /
                                              sizeof(BLP_GATT_CLIENT_DESCRIPTOR);
         ++i) {
        const uint8_t *e = list + i * entry;
        BLP_GATT_CLIENT_DESCRIPTOR d{uuid_at(e + 2, entry - 2), discovery_u16_at(e)};
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "-          Found descriptor %s at handle [0x%04X]",
                text(d.uuid), d.handle);
        c.result.data.descriptors.items[count++] = d;
        b.last = d.handle;
    }
    report(c, b, BLP_GATT_REQ_FIND_INFORMATION, b.last + 1u);
}

// A discovery started: the range kept, or 113 for an empty one (after the busy test).
BLP_GATT_STATUS start(uint16_t userHandle, const char *fn, uint32_t procedure, uint32_t request,
                      uint16_t first, uint16_t last, bool empty, const BLP_ATT_UUID &uuid,
                      BLP_GATT_CLIENT_CALLBACK callback, uint32_t context)
{
    // The connection is looked up first, because the lock is a member of it. The lock then covers
    // the busy test, the setup and the launch, so two callers cannot both find the connection
    // idle.
    BLP_GATT_CLIENT_CONNECTION *c = blpGattClientFind(userHandle, fn);
    if (c == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    AzurnLocked lock(c->lock);
    if (const BLP_GATT_STATUS busy = blpGattClientBusy(*c, fn); busy != BLP_GATT_OK)
        return busy;
    // This return comes before the callback is stored, so the caller learns of an empty range from
    // the return value alone.
    if (empty)
        return BLP_GATT_NOT_NECESSARY;
    blpGattClientSetProcedure(*c, procedure, request, callback, context);
    c->startHandle = first;
    c->endHandle = last;
    c->uuid = uuid;
    // A characteristic left from an earlier search must not be completed with the first handle of
    // this one.
    c->heldBack.valueHandle = kNoHandle;
    return blpGattClientLaunch(*c);
}

BLP_ATT_UUID uuid16(uint16_t value)
{
    BLP_ATT_UUID uuid{};
    BLP_ATT_CreateUUID16(&uuid, value);
    return uuid;
}

BLP_GATT_STATUS start_in_service(uint16_t userHandle, const BLP_GATT_CLIENT_SERVICE *service,
                                 const char *fn, uint32_t procedure, const BLP_ATT_UUID &uuid,
                                 BLP_GATT_CLIENT_CALLBACK callback, uint32_t context)
{
    // The service has to be checked before the call below reads its handles. start looks the
    // connection up again for itself.
    if (blpGattClientFind(userHandle, fn) == nullptr || blpGattClientBadService(service, fn))
        return BLP_GATT_WRONG_PARAMETER;
    // A service of a single handle, such as 0x0010-0x0010, consists of its own declaration and has
    // nothing inside to search, so it counts as empty.
    return start(userHandle, fn, procedure, BLP_GATT_REQ_READ_BY_TYPE, service->startHandle,
                 service->endHandle, service->startHandle == service->endHandle, uuid, callback,
                 context);
}

// These lists name the procedures that may be waiting for each kind of response, and a 0 closes
// each one. A new procedure using one of these requests has to be added here and also given its
// branch in the response handler.
constexpr uint32_t kByGroup[] = {BLP_GATT_PROC_ALL_PRIMARY_SERVICES,
                                 BLP_GATT_PROC_ALL_SECONDARY_SERVICES, 0};
constexpr uint32_t kByTypeValue[] = {BLP_GATT_PROC_PRIMARY_SERVICE_BY_UUID, 0};
constexpr uint32_t kByType[] = {BLP_GATT_PROC_INCLUDED_SERVICES, BLP_GATT_PROC_ALL_CHARACTERISTICS,
                                BLP_GATT_PROC_CHARACTERISTICS_BY_UUID, BLP_GATT_PROC_READ_BY_UUID,
                                0};
constexpr uint32_t kFindInformation[] = {BLP_GATT_PROC_ALL_DESCRIPTORS,
                                         BLP_GATT_PROC_ENABLE_NOTIFICATIONS, 0};

} // namespace

// A range of one handle passes; whether that leaves anything to search is for the caller to
// decide.
bool blpGattClientBadService(const BLP_GATT_CLIENT_SERVICE *service, const char *fn)
{
    if (service == nullptr) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : NULL service", fn);
        return true;
    }
    if (service->startHandle > service->endHandle) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : service with bad handle range [0x%04X-0x%04X]", fn,
                service->startHandle, service->endHandle);
        return true;
    }
    return false;
}

// Each value fills the item at includeIndex, then the next item without a UUID is read. Only after
// the last one is the whole batch reported, with the status include_response left in the result.
void blpGattClientIncludeRead(BLP_GATT_CLIENT_CONNECTION &c, uint16_t length, const uint8_t *value)
{
    // A 128-bit UUID is exactly 16 bytes; any other length ends the procedure without reporting
    // the batch as found.
    if (c.request != BLP_GATT_REQ_READ || length != 16) {
        blpGattClientEnd(c, BLP_GATT_INTERNAL_ERROR);
        return;
    }
    BLP_GATT_CLIENT_SERVICE *items = c.result.data.services.items;
    const uint8_t count = c.result.data.services.count;
    BLP_GATT_CLIENT_SERVICE &s = items[c.includeIndex];
    BLP_ATT_CreateUUID128_FromU8(&s.uuid, value, 0);
    OZL_LOG(BT_GATT, SUP_LOG_INFO,
            "-          Found included service %s with handle range [0x%04X-0%04X]", text(s.uuid),
            s.startHandle, s.endHandle);
    // Every 128-bit item after this one still waits for its value.
    for (uint8_t i = static_cast<uint8_t>(c.includeIndex + 1); i < count; ++i)
        if (items[i].uuid.type == BLP_ATT_UUID_128) {
            // The request is still BLP_GATT_REQ_READ, so changing the handle is enough to send the
            // next read.
            c.includeIndex = i;
            c.readHandle = items[i].startHandle;
            blpGattClientSendPending(c);
            return;
        }
    const uint32_t answer = blpGattClientEnd(c, c.result.status);
    // startHandle was already moved past this batch by include_response, so it is used as it is.
    if (blpGattClientMayContinue(c, answer))
        send_next(c, BLP_GATT_REQ_READ_BY_TYPE, c.startHandle);
}

// Closes a characteristic search when no further declaration will come. The count is reset first,
// so the final batch holds at most the one characteristic still held back.
void blpGattClientCharacteristicsEnd(BLP_GATT_CLIENT_CONNECTION &c)
{
    c.result.data.characteristics.count = 0;
    if (c.heldBack.valueHandle == kNoHandle) {
        blpGattClientEnd(c, BLP_GATT_FINISHED_OK);
        return;
    }
    BLP_GATT_CLIENT_CHARACTERISTIC held = c.heldBack;
    // With no declaration after it, the held characteristic runs to the end of the searched range.
    held.endHandle = c.endHandle;
    c.heldBack.valueHandle = kNoHandle;
    Batch b;
    judge(c, held, b);
    blpGattClientEnd(c, b.bad != 0 ? BLP_GATT_FINISHED_WITH_ERRORS : BLP_GATT_FINISHED_OK);
}

extern "C" {

BLP_GATT_STATUS BLP_GATT_API_Client_DiscoverAllPrimaryServices(uint16_t userHandle,
                                                               BLP_GATT_CLIENT_CALLBACK callback,
                                                               uint32_t context)
{
    // The search covers the whole handle space from 0x0001, as handle 0 is reserved in ATT, so the
    // range is never empty.
    return start(userHandle, __func__, BLP_GATT_PROC_ALL_PRIMARY_SERVICES,
                 BLP_GATT_REQ_READ_BY_GROUP_TYPE, 0x0001, 0xFFFF, false, uuid16(kPrimary), callback,
                 context);
}

BLP_GATT_STATUS BLP_GATT_API_Client_DiscoverPrimaryServiceByUUID(uint16_t userHandle,
                                                                 BLP_ATT_UUID uuid,
                                                                 BLP_GATT_CLIENT_CALLBACK callback,
                                                                 uint32_t context)
{
    // The UUID is kept with the connection because the response brings handles only; the handler
    // copies it into each service it finds.
    return start(userHandle, __func__, BLP_GATT_PROC_PRIMARY_SERVICE_BY_UUID,
                 BLP_GATT_REQ_FIND_BY_TYPE_VALUE, 0x0001, 0xFFFF, false, uuid, callback, context);
}

BLP_GATT_STATUS BLP_GATT_API_Client_DiscoverAllSecondaryServices(uint16_t userHandle,
                                                                 BLP_GATT_CLIENT_CALLBACK callback,
                                                                 uint32_t context)
{
    return start(userHandle, __func__, BLP_GATT_PROC_ALL_SECONDARY_SERVICES,
                 BLP_GATT_REQ_READ_BY_GROUP_TYPE, 0x0001, 0xFFFF, false, uuid16(kSecondary),
                 callback, context);
}

BLP_GATT_STATUS BLP_GATT_API_Client_FindIncludedServices(uint16_t userHandle,
                                                         const BLP_GATT_CLIENT_SERVICE *service,
                                                         BLP_GATT_CLIENT_CALLBACK callback,
                                                         uint32_t context)
{
    return start_in_service(userHandle, service, __func__, BLP_GATT_PROC_INCLUDED_SERVICES,
                            uuid16(kInclude), callback, context);
}

BLP_GATT_STATUS BLP_GATT_API_Client_DiscoverAllCharacteristicOfAService(
    uint16_t userHandle, const BLP_GATT_CLIENT_SERVICE *service, BLP_GATT_CLIENT_CALLBACK callback,
    uint32_t context)
{
    return start_in_service(userHandle, service, __func__, BLP_GATT_PROC_ALL_CHARACTERISTICS,
                            uuid16(0x2803), callback, context);
}

BLP_GATT_STATUS BLP_GATT_API_Client_DiscoverCharacteristicByUUID(
    uint16_t userHandle, const BLP_GATT_CLIENT_SERVICE *service, BLP_ATT_UUID uuid,
    BLP_GATT_CLIENT_CALLBACK callback, uint32_t context)
{
    // The UUID is a filter applied by judge after each response. Other characteristics still have
    // to be parsed, since their declarations mark where a matching one ends.
    return start_in_service(userHandle, service, __func__, BLP_GATT_PROC_CHARACTERISTICS_BY_UUID,
                            uuid, callback, context);
}

BLP_GATT_STATUS BLP_GATT_API_Client_DiscoverAllCharacteristicDescriptor(
    uint16_t userHandle, const BLP_GATT_CLIENT_CHARACTERISTIC *characteristic,
    BLP_GATT_CLIENT_CALLBACK callback, uint32_t context)
{
    const char *fn = __func__;
    // The connection is checked before the characteristic, the same order as in the searches
    // inside a service.
    if (blpGattClientFind(userHandle, fn) == nullptr)
        return BLP_GATT_WRONG_PARAMETER;
    if (characteristic == nullptr) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : NULL characteristic", fn);
        return BLP_GATT_WRONG_PARAMETER;
    }
    if (characteristic->declarationHandle > characteristic->endHandle) {
        OZL_LOG(BT_GATT, SUP_LOG_WARN, "%s : characteristic with bad handle range [0x%04X-0x%04X]",
                fn, characteristic->declarationHandle, characteristic->endHandle);
        return BLP_GATT_WRONG_PARAMETER;
    }
    // Descriptors lie after the value, so a value on the last handle leaves none. With value
    // 0x0003 and end 0x0005 the search covers 0x0004-0x0005. The 1 is added only when the range is
    // not empty, which keeps a value handle of 0xFFFF from wrapping to 0.
    const bool empty = characteristic->valueHandle >= characteristic->endHandle;
    return start(userHandle, fn, BLP_GATT_PROC_ALL_DESCRIPTORS, BLP_GATT_REQ_FIND_INFORMATION,
                 static_cast<uint16_t>(characteristic->valueHandle + (empty ? 0 : 1)),
                 characteristic->endHandle, empty, BLP_ATT_UUID{}, callback, context);
}

void BLP_GATT_Client_ReadByGroupTypeResponse(uint16_t connIdx, uint8_t elementLength,
                                             uint16_t length, BLM_BUF *buf)
{
    blpGattClientOnResponse(connIdx, __func__, BLP_GATT_REQ_READ_BY_GROUP_TYPE, kByGroup,
                            "READ_BY_GROUP_TYPE_RESPONSE", [&](BLP_GATT_CLIENT_CONNECTION &c) {
                                uint8_t list[BT_ATT_MTU_MAX];
                                // Arguments are evaluated before the call, so list is filled by
                                // the time it is parsed. The length passed on is the one the copy
                                // returns, not the one received.
                                group_response(c, elementLength,
                                               blpGattClientCopy(buf, length, list), list);
                            });
}

void BLP_GATT_Client_FindByTypeValueResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf)
{
    BLP_GATT_CLIENT_CONNECTION *c = blpGattClientEnter(connIdx, __func__);
    if (c == nullptr)
        return;
    // Taken before blpGattClientExpects runs, so the branch below judges by the state in which the
    // response arrived.
    const bool aborted = c->state == BLP_GATT_CLIENT_ABORT;
    if (blpGattClientExpects(*c, BLP_GATT_REQ_FIND_BY_TYPE_VALUE, kByTypeValue,
                             "FIND_BY_TYPE_VALUE_RESPONSE", false)) {
        uint8_t list[BT_ATT_MTU_MAX];
        const uint16_t n = blpGattClientCopy(buf, length, list);
        Batch b;
        b.last = c->startHandle;
        uint8_t &count = c->result.data.services.count;
        count = 0;
        // Each entry is just a start and an end handle, 4 bytes in all; a shorter tail is ignored.
        for (uint32_t at = 0; at + 4 <= n; at += 4) {
            BLP_GATT_CLIENT_SERVICE s{c->uuid, discovery_u16_at(list + at),
                                      discovery_u16_at(list + at + 2)};
            b.lastBad = s.endHandle < s.startHandle;
            if (b.lastBad) {
                ++b.bad;
                OZL_LOG(BT_GATT, SUP_LOG_WARN,
                        "-          Found service %s with bad handle range [0x%04X-0x%04X]",
                        text(s.uuid), s.startHandle, s.endHandle);
                continue;
            }
            OZL_LOG(BT_GATT, SUP_LOG_INFO,
                    "-          Found service %s with handle range [0x%04X-0x%04X]", text(s.uuid),
                    s.startHandle, s.endHandle);
            c->result.data.services.items[count++] = s;
            b.last = s.endHandle;
        }
        report(*c, b, BLP_GATT_REQ_FIND_BY_TYPE_VALUE, b.last + 1u);
    } else if (!aborted && c->callback != nullptr) {
        // The application hears of it with the result as it stands.
        c->result.status = BLP_GATT_UNEXPECTED_RESPONSE;
        c->callback(c->userHandle, &c->result);
    }
    // Every path after a successful blpGattClientEnter has to come through here, so a new early
    // return above would need its own call.
    blpGattClientLeave(*c);
}

void BLP_GATT_Client_ReadByTypeResponse(uint16_t connIdx, uint8_t elementLength, uint16_t length,
                                        BLM_BUF *buf)
{
    blpGattClientOnResponse(connIdx, __func__, BLP_GATT_REQ_READ_BY_TYPE, kByType,
                            "READ_BY_TYPE_RESPONSE", [&](BLP_GATT_CLIENT_CONNECTION &c) {
                                uint8_t list[BT_ATT_MTU_MAX];
                                const uint16_t n = blpGattClientCopy(buf, length, list);
                                // Three kinds of procedure share this response, each with its own
                                // element layout. The last branch takes whatever else kByType
                                // lists, which is the two characteristic searches.
                                if (c.procedure == BLP_GATT_PROC_INCLUDED_SERVICES)
                                    include_response(c, elementLength, n, list);
                                else if (c.procedure == BLP_GATT_PROC_READ_BY_UUID)
                                    blpGattClientReadByUuid(c, elementLength, n, list);
                                else
                                    characteristic_response(c, elementLength, n, list);
                            });
}

void BLP_GATT_Client_FindInformationResponse(uint16_t connIdx, uint8_t format, uint16_t length,
                                             BLM_BUF *buf)
{
    BLP_GATT_CLIENT_CONNECTION *c = blpGattClientEnter(connIdx, __func__);
    if (c == nullptr)
        return;
    if (blpGattClientExpects(*c, BLP_GATT_REQ_FIND_INFORMATION, kFindInformation,
                             "FIND_INFORMATION_RESPONSE", false)) {
        uint8_t list[BT_ATT_MTU_MAX];
        const uint16_t n = blpGattClientCopy(buf, length, list);
        // The format has to be checked here, because descriptor_response reads every format other
        // than 1 as 18-byte entries.
        if (format != 1 && format != 2)
            blpGattClientEnd(*c, BLP_GATT_INVALID_PACKET);
        else if (c->procedure == BLP_GATT_PROC_ALL_DESCRIPTORS)
            descriptor_response(*c, format, n, list);
        else
            blpGattClientConfigurationSearch(*c, format, n, list);
    }
    blpGattClientLeave(*c);
}

} // extern "C"
