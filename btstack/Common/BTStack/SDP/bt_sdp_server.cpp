// The SDP server: validates each request's layout, searches the stores (hidden records left
// out) and answers in segments no larger than the peer's MTU, continuation states checked
// against what this connection kept.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_sdp_conn.h"
#include "bt_sdp_db.h"
#include "bt_sdp_lower.h"
#include "bt_sdp_server.h"
#include "bt_sdp_trace.h"
#include "bt_sdp_visibility.h"

#include <string.h>

namespace
{

// The error codes of the SDP error response. check_layout returns one of them, or 0 when the
// request is well formed.
constexpr uint16_t kInvalidHandle = 0x0002, kInvalidSyntax = 0x0003, kInvalidPduSize = 0x0004,
                   kInvalidContinuation = 0x0005;
// A handle takes 4 bytes in the connection's buffer, so a search fills up to 668 bytes and a
// search with attributes up to 220. The second limit also lets a record's number fit one byte of
// the state.
constexpr uint32_t kAnswerHandlesMax = 167, kSearchAttrHandlesMax = 55;
// The top byte of an attribute state counts the bytes already sent of one pair; 0xFF there means
// instead that no pair is half sent.
constexpr uint32_t kFinished = 0xFF000000u;
constexpr uint32_t kBadRequest = 0xFFFF;
// One below 0xFF, so that a real count is not mistaken for the finished mark.
constexpr uint8_t kMaxSent = 0xFE;

// The frame every answer is built in: L2CAP's room, the PDU header, the data, the state.
uint8_t answer_frame[BTS_WRITE_HEADROOM + 5 + BTS_MAX_PARAM_B + 1 + BTS_MAX_CST_B];
// The 5 bytes in front of answer are the PDU header's, which lets BtS_SendRspPDU complete the
// frame without moving the data. All connections share the frame, so one answer must be built and
// sent before the next is begun.
uint8_t *const answer = answer_frame + BTS_WRITE_HEADROOM + 5;
constexpr uint32_t kAnswerRoom = BTS_MAX_PARAM_B;

uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void server_put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Whole size of the sequence at p within end; 0xFFFF when it is not one, 0xFFFE when it does
// not fit.
uint32_t sequence_length(const uint8_t *p, const uint8_t *end)
{
    // The two failures are kept apart because check_layout maps 0xFFFF to a syntax error and
    // 0xFFFE to a size error.
    if (p >= end || BTS_GETDET(p[0]) != BTS_DET_DES)
        return 0xFFFF;
    BtS_Element e;
    return BtS_ReadElement(p, end, &e) != 0 ? e.headerLength + e.contentLength : 0xFFFE;
}

// Every element of the content is of one type and valid; their count.
bool elements_of(const BtS_Element &seq, uint8_t type, uint32_t *count)
{
    const uint8_t *p = seq.content, *end = seq.content + seq.contentLength;
    BtS_Element e;
    *count = 0;
    while (p < end) {
        if (BtS_ReadElement(p, end, &e) == 0 || e.type != type)
            return false;
        // Attribute IDs come as a 16-bit ID or a 32-bit range; other integer widths make the list
        // invalid.
        if (type == BTS_DET_UINT && e.header != BTS_HDR_UINT16 && e.header != BTS_HDR_UINT32)
            return false;
        p += e.headerLength + e.contentLength;
        ++*count;
    }
    return true;
}

bool record_has_uuid(const BtS_Record &r, const BtS_Element &uuid)
{
    const uint8_t *end = r.data + r.size;
    BtS_Element e;
    // Every UUID of the record is compared, in whichever attribute it stands, until one matches.
    for (const uint8_t *p = BtS_PNextUUID(r.data, end); p != nullptr; p = BtS_PNextUUID(p, end)) {
        BtS_ReadElement(p, end, &e);
        if (BtS_PCmpUUID(&e, &uuid) != 0)
            return true;
        p += e.headerLength + e.contentLength;
    }
    return false;
}

bool record_matches(const BtS_Record &r, const BtS_Element &pattern)
{
    const uint8_t *p = pattern.content, *end = pattern.content + pattern.contentLength;
    BtS_Element uuid;
    // All UUIDs of the pattern must occur in the record, in any order. For requests, elements_of
    // has already read the same elements, so the loop ends at the end of the pattern and not at a
    // faulty element.
    while (BtS_ReadElement(p, end, &uuid) != 0) {
        if (!record_has_uuid(r, uuid))
            return false;
        p += uuid.headerLength + uuid.contentLength;
    }
    return true;
}

// The visible record of a handle, built-in records first.
bool find_record(uint32_t handle, BtS_Record *r)
{
    // A hidden record is treated like one that does not exist, so the client sees no difference.
    if (BtS_API_IsForbiddenService(handle) != 0)
        return false;
    const BtS_StoreView stores[2] = {BtS_StaticStore(), BtS_DynamicStore()};
    for (const BtS_StoreView &s : stores) {
        const uint16_t entry = BtS_GetInfoOffset(&s, handle);
        // The first store that knows the handle decides, even if its record then cannot be read.
        if (entry != MAX_UINT16)
            return BtS_GetRecord(&s, entry, r) != 0;
    }
    return false;
}

struct Answer {
    uint8_t *out;     // null: only size the record's list
    uint32_t at;      // where this record's bytes start in out
    uint32_t maximum; // bytes out may hold
    // Bytes written for this record by this call, the 3-byte list header included.
    uint32_t placed;
    // Set when room ran out, so that the rest must go into a further segment.
    uint8_t full;
};

// The attribute list of one record for the attribute-ID list, resumed at *state: bytes placed
// (or, when only sizing, the list's whole size), kBadRequest for a malformed list or state.
uint32_t attribute_search(const BtS_Record &r, const BtS_Element &ids, uint32_t *state, Answer &a)
{
    // From the top byte down, the state holds the bytes sent of the current pair, the attribute's
    // index, the offset in the ID list, and a byte this function only preserves. 0x0C020301 means
    // 12 bytes of attribute 2 are sent, for the ID at offset 3.
    const uint8_t sent = static_cast<uint8_t>(*state >> 24);
    // A finished mark also starts afresh: it stands for a record whose list has not been begun.
    const bool fresh = *state == 0 || sent == 0xFF;
    uint32_t listOffset = fresh ? 0 : (*state >> 8) & 0xFF,
             attrIndex = fresh ? 0 : (*state >> 16) & 0xFF;
    uint32_t skip = fresh ? 0 : sent;
    if (!fresh && listOffset >= ids.contentLength)
        return kBadRequest;
    const uint32_t header = fresh ? 3 : 0;
    // A new list needs room for its 3-byte header. Without it nothing is written and the state
    // stays as it was, so the caller can postpone the whole record.
    if (a.out != nullptr && fresh && a.maximum - a.at < 3) {
        a.full = 1;
        return 0;
    }
    a.placed = header;
    // The header declares the size of the whole list, even when only a part fits this segment.
    // That is why the loops keep adding up pairs after the cut, while cut stops the copying.
    uint32_t total = 0;
    bool cut = false, first = true;
    const uint8_t *end = ids.content + ids.contentLength;
    BtS_Element id;
    for (const uint8_t *p = ids.content + listOffset; p < end;
         p += id.headerLength + id.contentLength) {
        if (BtS_ReadElement(p, end, &id) == 0)
            return kBadRequest;
        const uint32_t value = BtS_ElementValue(&id);
        // A single ID gives lo = hi. A range such as 0x0000FFFF gives lo = 0 and hi = 0xFFFF,
        // which selects every attribute.
        const uint32_t lo = id.header == BTS_HDR_UINT16 ? value : value >> 16, hi = value & 0xFFFF;
        const bool single = id.header == BTS_HDR_UINT16;
        // The resume index applies to the ID element where the last segment stopped; later
        // elements start at the record's first attribute.
        for (uint32_t k = first ? attrIndex : 0; k < r.count; ++k) {
            uint16_t attr, pairLength;
            const uint8_t *pair;
            BtS_Element v;
            if (BtS_GetAttribute(&r, static_cast<uint16_t>(k), &attr, &pair, &pairLength, &v) ==
                    0 ||
                attr < lo || attr > hi)
                continue;
            total += pairLength;
            // Only the first pair after a resume has bytes already sent; the following ones are
            // copied from their start.
            const uint32_t from = first ? skip : 0;
            first = false;
            if (a.out != nullptr && !cut) {
                // The record may have changed between segments; a pair now shorter than the part
                // already sent cannot be continued.
                if (from > pairLength)
                    return kBadRequest;
                uint32_t n = pairLength - from;
                const uint32_t room = a.maximum - a.at - a.placed;
                if (n > room) {
                    // The bytes sent must fit the state's byte; fewer than room is a valid cut.
                    n = from + room > kMaxSent ? (from < kMaxSent ? kMaxSent - from : 0) : room;
                    // With room left, n is 0 only when the sent count cannot grow any further.
                    // Answering would repeat the same state without progress. With no room at all,
                    // a cut of 0 bytes is valid and just marks the place.
                    if (n == 0 && room != 0)
                        return kBadRequest;
                    const uint32_t at = static_cast<uint32_t>(p - ids.content);
                    // Offset and index have one byte each in the state, so a larger value could
                    // not be resumed.
                    if (at > 0xFF || k > 0xFF)
                        return kBadRequest;
                    cut = true;
                    a.full = 1;
                    *state = (*state & 0xFF) | at << 8 | k << 16 | (from + n) << 24;
                }
                memcpy(a.out + a.at + a.placed, pair + from, n);
                a.placed += n;
            }
            if (single)
                break;
        }
        first = false;
    }
    // Sizing gives the same 3 + total that a real answer occupies over all its segments.
    if (a.out == nullptr)
        return 3 + total;
    // The header goes in last, since total is known only now; a resumed list had its header in an
    // earlier segment.
    if (fresh) {
        a.out[a.at] = BTS_HDR_DES16;
        server_put16(a.out + a.at + 1, total);
    }
    // The low byte survives, because the search with attributes keeps its record number there.
    if (!cut)
        *state = kFinished | (*state & 0xFF);
    return a.placed;
}

// Sends the answer built in the frame with its continuation state (4 bytes, or none), which
// becomes the one state this client may send back.
void send_segment(uint16_t index, uint8_t pdu, uint32_t dataLength, const uint8_t *state)
{
    BtS_Conn &c = BtSConn[index];
    uint8_t *p = answer + dataLength;
    // The state block starts with its own length byte and lies directly behind the data, where
    // BtS_SendRspPDU wants it.
    p[0] = state != nullptr ? 4 : 0;
    if (state != nullptr) {
        memcpy(p + 1, state, 4);
        memcpy(c.keptState, state, 4);
    }
    BtS_SendRspPDU(index, pdu, answer, static_cast<uint16_t>(dataLength), p,
                   state != nullptr ? 5 : 1);
    c.pending = state != nullptr ? 1 : 0;
}

void send_attribute_rsp(uint16_t index, uint8_t pdu, uint32_t bytes, uint32_t state)
{
    // The byte count comes first, which is why both attribute services build their lists at answer
    // + 2.
    server_put16(answer, bytes);
    uint8_t wire[4];
    for (uint32_t i = 0; i < 4; ++i)
        wire[i] = static_cast<uint8_t>(state >> (8 * i));
    // Both 0 and the bare finished mark mean that nothing remains. A finished mark with a record
    // number in its low byte is different and does go out.
    send_segment(index, pdu, 2 + bytes, state != 0 && state != kFinished ? wire : nullptr);
}

// The 32-bit state of a request, little-endian on the wire; 0 without one.
uint32_t state_of(const uint8_t *cont, uint8_t length)
{
    uint32_t s = 0;
    if (length == 4)
        for (uint32_t i = 0; i < 4; ++i)
            s |= static_cast<uint32_t>(cont[i]) << (8 * i);
    return s;
}

// Checks the layout of a request: the sequences at their offsets, the lengths, the state.
struct Layout {
    BtS_Element pattern, ids;
    // Points into the request, just behind the state's length byte; it stays null if the check
    // fails before reaching it.
    const uint8_t *cont;
    uint8_t contLength;
    // Handles for a service search, bytes for the two attribute requests.
    uint16_t maximum;
    uint32_t handle;
};

uint16_t check_layout(uint8_t pdu, const uint8_t *p, uint32_t plen, Layout &l)
{
    const uint8_t *end = p + plen;
    uint32_t at = 0;
    // This request has fixed fields first: 4 bytes of handle, 2 of maximum, then the ID list at
    // offset 6.
    if (pdu == BTS_PDU_SAR_REQ) {
        if (plen < 6)
            return kInvalidPduSize;
        l.handle = static_cast<uint32_t>(be16(p)) << 16 | be16(p + 2);
        l.maximum = be16(p + 4);
        at = 6;
    } else {
        const uint32_t n = sequence_length(p, end);
        if (n == 0xFFFF)
            return kInvalidSyntax;
        // Behind the pattern there must be two bytes of maximum and at least one more, or be16
        // would read past the request.
        if (n == 0xFFFE || n > 664 || n + 2 >= plen)
            return kInvalidPduSize;
        BtS_ReadElement(p, end, &l.pattern);
        l.maximum = be16(p + n);
        at = n + 2;
        // A plain search has no ID list, so the state follows at once.
        if (pdu == BTS_PDU_SSR_REQ)
            goto state;
    }
    {
        const uint32_t n = sequence_length(p + at, end);
        if (n == 0xFFFF)
            return kInvalidSyntax;
        // at - 2 is the size of the pattern, so the last condition limits both sequences together
        // to 664 bytes.
        if (n == 0xFFFE || n > 660 || (pdu == BTS_PDU_SSAR_REQ && at - 2 + n >= 665))
            return kInvalidPduSize;
        BtS_ReadElement(p + at, end, &l.ids);
        at += n;
    }
state:
    // The state must end exactly where the request ends. For 35 03 19 11 01 00 10 00 the pattern
    // takes 5 bytes, at is 7 and the length byte 0 gives 7 + 1 = 8, the whole request.
    if (at >= plen || at + 1 + p[at] != plen)
        return kInvalidPduSize;
    l.contLength = p[at];
    l.cont = p + at + 1;
    // This server hands out states of 4 bytes, so no other length can be one of its own.
    if (l.contLength != 0 && l.contLength != 4)
        return kInvalidContinuation;
    uint32_t count;
    if (pdu != BTS_PDU_SAR_REQ && (!elements_of(l.pattern, BTS_DET_UUID, &count) || count > 12))
        return kInvalidSyntax;
    if (pdu != BTS_PDU_SSR_REQ && !elements_of(l.ids, BTS_DET_UINT, &count))
        return kInvalidSyntax;
    return 0;
}

void serve_search_segment(uint16_t index, uint32_t offset, uint32_t remaining)
{
    BtS_Conn &c = BtSConn[index];
    // The floor of 18 leaves room for one handle in a segment with a state, so each segment makes
    // progress.
    const uint32_t mtu = c.outMtu < 18 ? 18 : c.outMtu;
    // The last segment spends 10 bytes on header, two counts and an empty state; an earlier one
    // spends 14. Both are rounded down to whole handles. With an MTU of 48 they hold 36 and 32
    // bytes, so 40 bytes of handles go out as 32 and 8.
    const uint32_t last = (mtu - 10) / 4 * 4, more = (mtu - 14) / 4 * 4;
    const uint32_t n = remaining <= last ? remaining : more;
    server_put16(answer, c.totalCount);
    server_put16(answer + 2, n / 4);
    memcpy(answer + 4, c.buffer + offset, n);
    uint8_t state[4];
    // Offset and remainder are big-endian here, unlike the attribute states, and service_search
    // reads them back with be16. The example above gives 00 20 00 08.
    server_put16(state, offset + n);
    server_put16(state + 2, remaining - n);
    send_segment(index, BTS_PDU_SSR_RSP, 4 + n, n < remaining ? state : nullptr);
}

// A continuation state is taken only as the one handed out for this very request: the same
// PDU and the same parameters up to the state.
bool handed_out(const BtS_Conn &c, uint8_t pdu, const uint8_t *request, uint32_t length,
                const uint8_t *state)
{
    // The lengths are compared before the bytes, so memcmp runs only over a request as long as the
    // kept one.
    return c.pending != 0 && c.keptPdu == pdu && c.keptRequestLength == length &&
           memcmp(c.keptRequest, request, length) == 0 && memcmp(c.keptState, state, 4) == 0;
}

} // namespace

extern "C" {

uint32_t BtS_Sv_RecHndSearch(uint8_t *destination, uint32_t capacity, const BtS_Element *pattern)
{
    uint32_t n = 0;
    const BtS_StoreView stores[2] = {BtS_StaticStore(), BtS_DynamicStore()};
    for (const BtS_StoreView &s : stores) {
        uint16_t e = 0;
        for (BtS_Record r; BtS_NextRecord(&s, &e, &r) != 0;) {
            // Hidden records are left out here, so they affect neither the handles nor the count.
            if (!record_matches(r, *pattern) || BtS_API_IsForbiddenService(r.handle) != 0)
                continue;
            // The scan goes on without storing, so n stays at capacity and nothing is written
            // behind destination.
            if (n == capacity) {
                AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "dest size is too small");
                AZURN_CHECK(false, "n < capacity");
                continue;
            }
            // Handles are stored big-endian, ready to be sent: 0x00010001 becomes 00 01 00 01.
            for (uint32_t i = 0; i < 4; ++i)
                destination[4 * n + i] = static_cast<uint8_t>(r.handle >> (24 - 8 * i));
            ++n;
        }
    }
    return n;
}

void BtS_SendRspPDU(uint16_t index, uint8_t pdu, const uint8_t *data, uint16_t length,
                    const uint8_t *cont, uint16_t contLength)
{
    BtS_Conn &c = BtSConn[index];
    uint8_t *h = answer_frame + BTS_WRITE_HEADROOM;
    h[0] = pdu;
    server_put16(h + 1, c.serverTid);
    // The length field covers the data and the state but not the 5 header bytes.
    server_put16(h + 3, static_cast<uint32_t>(length + contLength));
    // Answers built at answer are already in place; an error's data comes from the stack and is
    // copied in.
    if (data != h + 5)
        memmove(h + 5, data, length);
    if (contLength != 0 && cont != h + 5 + length)
        memmove(h + 5 + length, cont, contLength);
    // The pointer is the start of the headroom, while the length counts from the PDU header. A
    // failed write is logged and not repeated.
    if (BtS_GetLower()->write(c.channel, static_cast<uint16_t>(5 + length + contLength),
                              answer_frame) != 0)
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP write on L2CAP failed");
}

void BtS_SendErrorRsp(uint16_t index, uint16_t code)
{
    const uint8_t data[3] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0};
    BtS_SendRspPDU(index, BTS_PDU_ERROR, data, 3, nullptr, 0);
    // After an error no continuation is accepted, and the client has to start its request again.
    BtSConn[index].pending = 0;
}
}

namespace
{

void service_search(uint16_t index, const Layout &l)
{
    BtS_Conn &c = BtSConn[index];
    if (l.contLength == 4) {
        // The values need no range check here, because BtS_Server_Request lets through only the
        // very bytes send_segment kept. The handles still lie in the connection's buffer.
        serve_search_segment(index, be16(l.cont), be16(l.cont + 2));
        return;
    }
    uint32_t n = BtS_Sv_RecHndSearch(c.buffer, kAnswerHandlesMax, &l.pattern);
    // The client's maximum cuts the result before it is counted, so the total reported is the
    // number actually delivered.
    if (n > l.maximum)
        n = l.maximum;
    c.totalCount = static_cast<uint16_t>(n);
    c.keptBytes = static_cast<uint16_t>(4 * n);
    serve_search_segment(index, 0, c.keptBytes);
}

void service_attribute(uint16_t index, const Layout &l)
{
    BtS_Conn &c = BtSConn[index];
    // 12 bytes are reserved: 5 of PDU header, 2 of byte count and 5 of state. An MTU of 48 leaves
    // 36.
    const uint32_t mtuRoom = c.outMtu > 12 ? c.outMtu - 12u : 0;
    const uint32_t maximum = l.maximum < mtuRoom ? l.maximum : mtuRoom;
    uint32_t state = state_of(l.cont, l.contLength);
    c.pending = 0;
    BtS_Record r;
    // The record is looked up again for each segment, so one removed or hidden in between ends in
    // an invalid-handle error.
    if (!find_record(l.handle, &r)) {
        BtS_SendErrorRsp(index, kInvalidHandle);
        return;
    }
    Answer a{answer + 2, 0, maximum > kAnswerRoom - 2 ? kAnswerRoom - 2 : maximum, 0, 0};
    const uint32_t bytes = attribute_search(r, l.ids, &state, a);
    // Full with 0 bytes means the client's maximum or the MTU allows no progress, and an empty
    // segment would only be asked for again.
    if (bytes == kBadRequest || (a.full != 0 && bytes == 0)) {
        BtS_SendErrorRsp(index, kInvalidSyntax);
        return;
    }
    send_attribute_rsp(index, BTS_PDU_SAR_RSP, bytes, state);
}

void service_search_attribute(uint16_t index, const Layout &l)
{
    BtS_Conn &c = BtSConn[index];
    const uint32_t mtuRoom = c.outMtu > 672 ? 650 : (c.outMtu > 22 ? c.outMtu - 22u : 0);
    uint32_t maximum = l.maximum < mtuRoom ? l.maximum : mtuRoom;
    if (maximum > kAnswerRoom - 2)
        maximum = kAnswerRoom - 2;
    uint32_t state = 0, start = 0, placed = 0;
    uint8_t *out = answer + 2;
    if (l.contLength == 4) {
        state = state_of(l.cont, 4);
        // The low byte holds the record's position plus one. It is therefore not 0 in a state
        // handed out, which keeps the state distinct from the 0 that means finished.
        start = (state & 0xFF) - 1;
    } else {
        c.keptBytes = static_cast<uint16_t>(
            4 * BtS_Sv_RecHndSearch(c.buffer, kSearchAttrHandlesMax, &l.pattern));
        uint32_t total = 0;
        // A first pass only measures, because the outer header needs the size of all lists before
        // the first is written. A record no longer found counts 3, the size of the empty list sent
        // for it.
        for (uint32_t i = 0; i < c.keptBytes / 4u; ++i) {
            BtS_Record r;
            uint32_t none = 0;
            Answer size{nullptr, 0, 0, 0, 0};
            const uint32_t handle =
                static_cast<uint32_t>(be16(c.buffer + 4 * i)) << 16 | be16(c.buffer + 4 * i + 2);
            total += find_record(handle, &r) ? attribute_search(r, l.ids, &none, size) : 3;
        }
        // The outer header itself takes 3 bytes, and its 16-bit length field cannot declare more
        // than 0xFFFF.
        if (maximum < 3 || total > 0xFFFF) {
            BtS_SendErrorRsp(index, kInvalidSyntax);
            return;
        }
        out[0] = BTS_HDR_DES16;
        server_put16(out + 1, total);
        placed = 3;
    }
    c.pending = 0;
    uint32_t next = 0;
    for (uint32_t i = start; i < c.keptBytes / 4u; ++i) {
        BtS_Record r;
        const uint32_t handle =
            static_cast<uint32_t>(be16(c.buffer + 4 * i)) << 16 | be16(c.buffer + 4 * i + 2);
        // The resume state belongs to the first record of this segment; those after it start from
        // 0.
        uint32_t s = i == start ? state : 0;
        Answer a{out, placed, maximum, 0, 0};
        uint32_t bytes;
        if (find_record(handle, &r)) {
            bytes = attribute_search(r, l.ids, &s, a);
        } else if (maximum - placed >= 3) { // deleted since the search: an empty list
            out[placed] = BTS_HDR_DES16;
            server_put16(out + placed + 1, 0);
            bytes = 3;
        } else {
            bytes = 0;
            a.full = 1;
        }
        if (bytes == kBadRequest) {
            BtS_SendErrorRsp(index, kInvalidSyntax);
            return;
        }
        placed += bytes;
        if (a.full != 0) {
            // If nothing of record 1 fitted, the state becomes 0xFF000002 and the next segment
            // begins that list afresh. If its list was cut, the three upper bytes keep the place
            // and the low byte is still 2.
            next = (bytes == 0 && (s == 0 || (s >> 24) == 0xFF) ? kFinished : (s & 0xFFFFFF00u)) |
                   (i + 1);
            break;
        }
    }
    send_attribute_rsp(index, BTS_PDU_SSAR_RSP, placed, next);
}

} // namespace

extern "C" {

void BtS_Server_Request(uint16_t index, const uint8_t *pdu, uint16_t length)
{
    const uint8_t id = pdu[0];
    const uint8_t *p = pdu + 5;
    // length includes the 5-byte PDU header and must be at least 5, or the subtraction wraps.
    const uint32_t plen = length - 5u;
    Layout l{};
    const uint16_t error = check_layout(id, p, plen, l);
    // The trace comes before the error test, so that rejected requests are recorded too.
    if (const BTS_TRACE *trace = BtS_Trace())
        trace->request(1, id, p, static_cast<uint16_t>(plen), l.cont, l.contLength);
    if (error != 0) {
        BtS_SendErrorRsp(index, error);
        return;
    }
    BtS_Conn &c = BtSConn[index];
    // Counts the parameters up to, but not including, the state's length byte; that part stays the
    // same when the client continues.
    const uint32_t requestLength = static_cast<uint32_t>(l.cont - 1 - p);
    if (l.contLength != 0) {
        if (!handed_out(c, id, p, requestLength, l.cont)) {
            BtS_SendErrorRsp(index, kInvalidContinuation);
            return;
        }
    } else {
        // A new request withdraws any state still open and becomes the one later states are
        // compared with. The limits in check_layout keep requestLength to 666 bytes at most, which
        // keptRequest has to hold.
        c.pending = 0;
        c.keptPdu = id;
        c.keptRequestLength = static_cast<uint16_t>(requestLength);
        memcpy(c.keptRequest, p, requestLength);
    }
    // Any other ID ends up in the last branch, so the caller must pass only the three request
    // PDUs.
    if (id == BTS_PDU_SSR_REQ)
        service_search(index, l);
    else if (id == BTS_PDU_SAR_REQ)
        service_attribute(index, l);
    else
        service_search_attribute(index, l);
}
}
