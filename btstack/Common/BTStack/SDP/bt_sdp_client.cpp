// The SDP client's requests: building, queueing, sending, and the answers that end them.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_sdp_client.h"
#include "bt_sdp_element.h"
#include "bt_sdp_lower.h"
#include "bt_sdp_trace.h"

#include <string.h>

namespace
{

constexpr uint16_t kMaxRecords = 0x0100, kMaxBytes = 0x0100;
// An answer that announces more handles than this is refused. With the four count bytes in front,
// 167 handles take 4 + 4 * 167 = 672 bytes of the record's buffer.
constexpr uint32_t kSearchHandlesMax = 167;

// A request waiting for its user's channel to become free. Slots are reused in no particular
// order, so seq alone tells which request came first.
struct Node {
    bool used;
    uint32_t seq;
    uint16_t user;
    BtS_Request req;
};

// One fixed pool shared by all users, so one user's requests can fill it for the others.
Node nodes[BTS_QUEUE_NODES];
uint32_t next_seq;
// Shared by all channels and rebuilt for each send. The PDU starts after the headroom, which the
// lower write receives as part of the frame.
uint8_t frame[BTS_WRITE_HEADROOM + 5 + BTS_MAX_PARAM_B];

uint16_t client_be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint32_t error_of(uint16_t kind)
{
    return kind == BTS_REQ_SSR   ? MSDEVT_SSR_ERROR
           : kind == BTS_REQ_SAR ? MSDEVT_SAR_ERROR
                                 : MSDEVT_SSAR_ERROR;
}

const char *kind_name(uint16_t kind)
{
    return kind == BTS_REQ_SSR ? "SSR" : kind == BTS_REQ_SAR ? "SAR" : "SSAR";
}

// The bound is exclusive: ~0u effectively lifts it, while BtS_CancelRequestEnqueued passes a
// snapshot of next_seq to leave out newer requests.
Node *oldest(uint16_t user, uint32_t before)
{
    Node *found = nullptr;
    for (Node &n : nodes)
        if (n.used && n.user == user && n.seq < before && (found == nullptr || n.seq < found->seq))
            found = &n;
    return found;
}

// Returns false when no slot is free; the caller then has to report the failure to the requester.
bool enqueue(uint16_t user, const BtS_Request &req)
{
    for (Node &n : nodes)
        if (!n.used) {
            n = {true, next_seq++, user, req};
            return true;
        }
    return false;
}

bool dequeue(uint16_t user, BtS_Request *req)
{
    Node *n = oldest(user, ~0u);
    if (n == nullptr)
        return false;
    *req = n->req;
    n->used = false;
    return true;
}

// A timer that is already running is replaced, so a record has at most one of each sort. If
// setTimer fails the handle stays at -1 and the failure is only logged.
void arm(int32_t &timer, sup_timer_callback callback, uint32_t delay, uint16_t index)
{
    const BtS_Lower *lower = BtS_GetLower();
    if (timer != -1)
        lower->clearTimer(timer);
    timer = lower->setTimer(callback, delay, index);
    if (timer == -1)
        OZL_LOG(BT_TIMER, SUP_LOG_ERR, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __func__);
}

void client_stop(int32_t &timer)
{
    if (timer != -1) {
        BtS_GetLower()->clearTimer(timer);
        timer = -1;
    }
}

// Compares what would be sent, not the callbacks or the context, so the same question from two
// callers counts as a duplicate.
bool same(const BtS_Request &a, const BtS_Request &b)
{
    if (a.kind != b.kind)
        return false;
    // All words are compared, including those a short UUID leaves unused. That works because
    // request() zeroes the whole structure first.
    const bool uuid = memcmp(a.uuid, b.uuid, sizeof a.uuid) == 0;
    bool attrs = a.handle == b.handle && a.AttIDNum == b.AttIDNum;
    for (uint32_t i = 0; attrs && i < a.AttIDNum && i < BTS_MAX_ATTRREQ; ++i)
        attrs = a.attr[i].kind == b.attr[i].kind && a.attr[i].value == b.attr[i].value;
    if (a.kind == BTS_REQ_SSR)
        return uuid;
    if (a.kind == BTS_REQ_SAR)
        return attrs;
    return uuid && attrs && a.AttIDNum == b.AttIDNum;
}

// Ends the current request and tells its callbacks.
void finish(uint16_t index, uint32_t message, const uint8_t *data, uint16_t length)
{
    // The request is copied and the record cleared before the callback runs. A callback that
    // issues a new request then finds the channel free, and start() can send it at once.
    BtS_Conn &c = BtSConn[index];
    const BtS_Request req = c.req;
    c.req.kind = BTS_REQ_NONE;
    c.reassembling = 0;
    c.savedStateLength = 0;
    c.expectedTid = BTS_NO_TRANSACTION;
    BtS_NotifyCB(c.userhdl, &req, message, data, length);
}

// Word 0 holds the UUID's type and the value follows, high word first. Returns the bytes written:
// a 16-bit UUID 0x0100 becomes its header, 01, 00, which is 3 bytes.
uint32_t put_uuid(uint8_t *p, const uint16_t *uuid)
{
    if (uuid[0] == BTS_UUID128) {
        p[0] = BTS_HDR_UUID128;
        for (uint32_t i = 0; i < 8; ++i)
            put16(p + 1 + 2 * i, uuid[1 + i]);
        return 17;
    }
    if (uuid[0] == BTS_UUID32) {
        p[0] = BTS_HDR_UUID32;
        put16(p + 1, uuid[1]);
        put16(p + 3, uuid[2]);
        return 5;
    }
    p[0] = BTS_HDR_UUID16;
    put16(p + 1, uuid[1]);
    return 3;
}

// The content is written first at offset 3, then its length goes into the header. One 16-bit UUID
// gives a length of 3 and a return value of 6.
uint32_t put_pattern(uint8_t *p, const BtS_Request &r)
{
    p[0] = BTS_HDR_DES16;
    const uint32_t n = r.PattUUIDNum != 0 ? put_uuid(p + 3, r.uuid) : 0;
    put16(p + 1, n);
    return 3 + n;
}

// Kind 0 is a single attribute ID in 3 bytes; any other kind is a range in 5. Two single IDs bring
// n to 3 + 3 + 3 = 9, and the sequence length written is 6.
uint32_t put_ids(uint8_t *p, const BtS_Request &r)
{
    uint32_t n = 3;
    for (uint32_t i = 0; i < r.AttIDNum && i < BTS_MAX_ATTRREQ; ++i) {
        if (r.attr[i].kind == 0) {
            p[n] = BTS_HDR_UINT16;
            put16(p + n + 1, r.attr[i].value);
            n += 3;
        } else {
            p[n] = BTS_HDR_UINT32;
            put16(p + n + 1, r.attr[i].value >> 16);
            // put16 keeps the low 16 bits, so this writes the end of the range after its start.
            put16(p + n + 3, r.attr[i].value);
            n += 5;
        }
    }
    p[0] = BTS_HDR_DES16;
    put16(p + 1, n - 3);
    return n;
}

// Builds the whole PDU from the record each time, which lets the same code serve a first send, a
// retry and a continuation; these differ only in the saved state at the end.
void send_request(uint16_t index)
{
    BtS_Conn &c = BtSConn[index];
    const BtS_Lower *lower = BtS_GetLower();
    // Set before the write so that the answer is recognised. Requests all use the same ID, which
    // works because a channel has one request outstanding at a time.
    c.expectedTid = BTS_TRANSACTION_ID;
    uint8_t *h = frame + BTS_WRITE_HEADROOM, *p = h + 5;
    uint32_t n = 0;
    uint8_t id = BTS_PDU_SSR_REQ;
    // With one 16-bit UUID the pattern takes 6 bytes and the record limit 2. The continuation
    // length byte makes 9 parameter bytes, so the PDU is 14 bytes long.
    if (c.req.kind == BTS_REQ_SSR) {
        n = put_pattern(p, c.req);
        put16(p + n, kMaxRecords);
        n += 2;
    } else if (c.req.kind == BTS_REQ_SAR) {
        id = BTS_PDU_SAR_REQ;
        put16(p, c.req.handle >> 16);
        put16(p + 2, c.req.handle);
        put16(p + 4, kMaxBytes);
        n = 6 + put_ids(p + 6, c.req);
    } else {
        id = BTS_PDU_SSAR_REQ;
        n = put_pattern(p, c.req);
        put16(p + n, kMaxBytes);
        n += 2;
        n += put_ids(p + n, c.req);
    }
    // Remembered before the continuation state is added, because the trace takes the two parts
    // separately.
    const uint32_t parameters = n;
    // This byte is 0 for a first request. For a continuation it is the length of the state saved
    // from the previous segment, which is sent back unchanged.
    p[n++] = c.savedStateLength;
    memcpy(p + n, c.savedState, c.savedStateLength);
    n += c.savedStateLength;
    h[0] = id;
    put16(h + 1, BTS_TRANSACTION_ID);
    put16(h + 3, n);
    BtS_Trace()->request(0, id, p, static_cast<uint16_t>(parameters), p + parameters + 1,
                         c.savedStateLength);
    // The channel is in use again, so it must not be closed as idle.
    client_stop(c.idleTimer);
    if (lower->readyToSend(c.channel) == 0) {
        // Sent when the idle timer finds it waiting.
        c.unsent = 1;
        arm(c.idleTimer, BtS_Disconn_OnTimer, BTS_IDLE_TIMEOUT_MS, index);
        return;
    }
    c.unsent = 0;
    // The length covers header and parameters only, although the pointer is to the start of the
    // headroom.
    const uint32_t result = lower->write(c.channel, static_cast<uint16_t>(5 + n), frame);
    if (result != 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP: L2CAP Write error [%s]",
                result == 1 ? "queue full" : "bad channel");
        AZURN_CHECK(false, "BtL_SP_Write == 0");
    }
    // Armed either way: a lost request ends with its error after the time-out.
    arm(c.requestTimer, BtS_SendRequestTimerCb, BTS_REQUEST_TIMEOUT_MS, index);
}

// The user's client record, created and its channel requested when there is none.
uint16_t check_create(uint16_t user)
{
    const BtS_Lower *lower = BtS_GetLower();
    uint16_t index = BtS_Find_Link(user, BTS_LOCAL_TO_REMOTE);
    if (index != BTS_NO_CONN) {
        // A closing channel cannot take a request. The flag makes BtS_L2CAP_DisconnectCB open a
        // new one for this record, and the request waits there until then.
        if (BtSConn[index].State == BT_SDP_STATE_DISCONNECTING)
            BtSConn[index].reconnect = 1;
        return index;
    }
    index = BtS_Alloc_Conn(user, BTS_NO_CHANNEL);
    const uint8_t *address = lower->userAddress(user);
    if (index == BTS_NO_CONN || address == nullptr) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "cannot create l2cap conn !!!");
        if (index != BTS_NO_CONN)
            BtS_Remove_Conn(index);
        return BTS_NO_CONN;
    }
    // Set before connecting, so that a lookup for the user's client record during forceConnect can
    // find it.
    BtSConn[index].direction = BTS_LOCAL_TO_REMOTE;
    lower->sniffMode(address, 0, BTS_SNIFF_MASK);
    BtS_L2CAPSettings.blob = index;
    const uint8_t channel = lower->forceConnect(address, BTS_PSM, &BtS_L2CAPSettings);
    if (channel == BTS_NO_CHANNEL) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "cannot create l2cap conn !!!");
        lower->sniffMode(address, 1, BTS_SNIFF_MASK);
        // The request has not been stored in the record yet, so the record is just removed and
        // start() reports the error.
        BtS_Remove_Conn(index);
        return BTS_NO_CONN;
    }
    // Left alone if the opening callback has already stored the channel.
    if (BtSConn[index].channel == BTS_NO_CHANNEL)
        BtSConn[index].channel = channel;
    return index;
}

// Gives the request one of three places: on the channel now, in the record until the channel
// opens, or in the queue behind the current request.
void start(uint16_t user, const BtS_Request &req)
{
    const BtS_Lower *lower = BtS_GetLower();
    // A user that is not started is loaded again by address, and the handle that comes back
    // replaces the one passed in.
    if (user != BTS_NO_CONN && lower->userIsStarted(user) == 0) {
        const uint8_t *address = lower->userAddress(user);
        if (address == nullptr) {
            OZL_LOG(rt_post, SUP_LOG_INFO, "SDP unable to get BdAddr");
            AZURN_CHECK(false, "BdAddr != NULL");
            return;
        }
        user = lower->userLoad(address);
    }
    if (user == BTS_NO_CONN) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP invalid user handle");
        AZURN_CHECK(false, "userhdl != BLM_USER_INVALID_HANDLE");
        return;
    }
    const uint16_t index = check_create(user);
    if (index == BTS_NO_CONN) {
        BtS_NotifyCB(user, &req, MSDEVT_SOPEN_ERROR, nullptr, 0);
        return;
    }
    BtS_Conn &c = BtSConn[index];
    if (c.req.kind == BTS_REQ_NONE) {
        c.req = req;
        // If the channel is not connected yet, the request stays in c.req and
        // BtS_L2CAP_OpeningResultCB triggers the send.
        if (c.State == BT_SDP_STATE_CONNECTED)
            send_request(index);
        return;
    }
    // Only the request in progress is compared, not those in the queue. The duplicate's own
    // callback gets the error, and the first request carries on.
    if (same(c.req, req)) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP duplicated %s request dropped", kind_name(req.kind));
        BtS_NotifyCB(user, &req, error_of(req.kind), nullptr, 0);
        return;
    }
    if (!enqueue(user, req)) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "SDP request dropped");
        BtS_NotifyCB(user, &req, error_of(req.kind), nullptr, 0);
    }
}

// The request's UUID from a descriptor; false for a type SDP does not send.
bool set_uuid(BtS_Request &r, const BtS_UUID_DESC *uuid)
{
    if (uuid == nullptr)
        return false;
    // Only the low 16 bits of the type select the form.
    const uint32_t type = uuid->type & 0xFFFF;
    if (type == BTS_UUID16) {
        r.uuid[0] = BTS_UUID16;
        r.uuid[1] = static_cast<uint16_t>(uuid->data);
    } else if (type == BTS_UUID32) {
        // The value is split high word first, as put_uuid expects: 0x12345678 is stored as 0x1234
        // and 0x5678.
        r.uuid[0] = BTS_UUID32;
        r.uuid[1] = static_cast<uint16_t>(uuid->data >> 16);
        r.uuid[2] = static_cast<uint16_t>(uuid->data);
    } else if (type == BTS_UUID128 && uuid->puuid128 != nullptr) {
        // The source must hold sizeof r.uuid bytes, with the UUID starting at its second word; the
        // first word is then overwritten with the type.
        memcpy(r.uuid, uuid->puuid128, sizeof r.uuid);
        r.uuid[0] = BTS_UUID128;
    } else {
        return false;
    }
    r.PattUUIDNum = 1;
    return true;
}

void set_ids(BtS_Request &r, const uint16_t *ids, uint16_t count)
{
    // IDs beyond the limit are left out of the request. A null list gives count entries of ID 0,
    // up to the same limit.
    AZURN_CHECK(count <= BTS_MAX_ATTRREQ, "AttIDNum <= BTS_MAX_ATTRREQ");
    r.AttIDNum = count < BTS_MAX_ATTRREQ ? count : static_cast<uint16_t>(BTS_MAX_ATTRREQ);
    for (uint32_t i = 0; i < r.AttIDNum; ++i)
        r.attr[i] = {0, ids != nullptr ? ids[i] : 0u};
}

BtS_Request request(uint16_t kind, BtS_UserCB userCb, BtS_AddrCB addrCb, uint32_t context)
{
    BtS_Request r{};
    r.kind = kind;
    r.userCb = userCb;
    r.addrCb = addrCb;
    r.context = context;
    return r;
}

// Handles of a search answer: the first segment's counts and handles, later segments'
// handles, no more than announced.
void search_response(uint16_t index, const uint8_t *p)
{
    BtS_Conn &c = BtSConn[index];
    const uint32_t total = client_be16(p), current = client_be16(p + 2);
    // The buffer starts with the two counts, so the handles held follow from the fill level: RxIdx
    // 44 means (44 - 4) / 4 = 10 handles.
    const uint32_t have = c.reassembling != 0 ? (c.RxIdx - 4u) / 4u : 0;
    // Checked on the first segment, before the copy, so the counts and handles stay within the
    // limit above. Later segments are bounded by the total stored here.
    if (c.reassembling == 0 && (total > kSearchHandlesMax || current > total)) {
        finish(index, MSDEVT_SSR_ERROR, nullptr, 0);
        return;
    }
    if (c.reassembling == 0) {
        memcpy(c.buffer, p, 4 + 4 * current);
        c.RxIdx = static_cast<uint16_t>(4 + 4 * current);
        c.rxTotal = static_cast<uint16_t>(total);
    } else {
        // With 20 handles announced and 15 held, a segment carrying 10 adds only 5.
        const uint32_t add = current < c.rxTotal - have ? current : c.rxTotal - have;
        memcpy(c.buffer + c.RxIdx, p + 4, 4 * add);
        c.RxIdx = static_cast<uint16_t>(c.RxIdx + 4 * add);
    }
    const uint8_t contLength = p[4 + 4 * current];
    // Another segment is requested only if handles are missing and the server sent a continuation
    // state. Without one, the answer ends with what has arrived.
    if ((c.RxIdx - 4u) / 4u < c.rxTotal && contLength != 0) {
        memcpy(c.savedState, p + 5 + 4 * current, contLength);
        c.savedStateLength = contLength;
        c.reassembling = 1;
        send_request(index);
        return;
    }
    // A fill level of 4 means the counts came without a single handle.
    if (c.RxIdx == 4)
        finish(index, MSDEVT_SSR_NOTFOUND, nullptr, 0);
    else
        finish(index, MSDEVT_SSR_OK, c.buffer, c.RxIdx);
}

// Whole size of the sequence at the start of the first n bytes of data; 0 when there is no
// sequence header there.
uint32_t declared_size(const uint8_t *data, uint32_t n, BtS_Element *e)
{
    if (n == 0 || BTS_GETDET(data[0]) != BTS_DET_DES)
        return 0;
    // Size indexes 5, 6 and 7 mean a length field of 1, 2 or 4 bytes. For 36 01 00 the index is 6
    // and the length 256, so the whole sequence takes 259 bytes.
    const uint8_t index = data[0] & 7u;
    const uint32_t field = index == 5 ? 1 : index == 6 ? 2 : index == 7 ? 4 : 0;
    // The length field must have arrived in full. On this and the earlier exit e is left unset, so
    // callers must test the result before reading it.
    if (field == 0 || 1 + field > n)
        return 0;
    uint32_t length = 0;
    for (uint32_t i = 0; i < field; ++i)
        length = length << 8 | data[1 + i];
    e->header = data[0];
    e->type = BTS_DET_DES;
    e->headerLength = static_cast<uint8_t>(1 + field);
    e->contentLength = length;
    e->content = data + 1 + field;
    return length > 0xFFFF ? 0xFFFF : 1 + field + length;
}

// Judges the reassembled bytes and ends the request. lists is true for a search-attribute answer,
// whose outer sequence holds one attribute list per record.
void attribute_result(uint16_t index, bool lists)
{
    BtS_Conn &c = BtSConn[index];
    BtS_Element seq, first;
    const uint32_t declared = declared_size(c.buffer, c.RxIdx, &seq);
    const uint32_t ok = lists ? MSDEVT_SSAR_OK : MSDEVT_SAR_OK;
    const uint32_t notFound = lists ? MSDEVT_SSAR_NOTFOUND : MSDEVT_SAR_NOTFOUND;
    const uint32_t error = lists ? MSDEVT_SSAR_ERROR : MSDEVT_SAR_ERROR;
    if (declared == 0 || seq.contentLength == 0) {
        finish(index, notFound, nullptr, 0);
        return;
    }
    // Only a list that lies whole inside what arrived is delivered.
    if (declared > c.RxIdx) {
        finish(index, error, nullptr, 0);
        return;
    }
    // The outer sequence may be filled with empty lists, so the first inner element decides:
    // unreadable is an error, while an empty one or one that is not a sequence means nothing was
    // found.
    if (lists) {
        const uint8_t *end = seq.content + seq.contentLength;
        if (BtS_ReadElement(seq.content, end, &first) == 0) {
            finish(index, error, nullptr, 0);
            return;
        }
        if (first.type != BTS_DET_DES || first.contentLength == 0) {
            finish(index, notFound, nullptr, 0);
            return;
        }
    }
    // The length passed on is the sequence's own, so bytes that arrived after its end are not
    // delivered.
    finish(index, ok, c.buffer, static_cast<uint16_t>(declared));
}

void attribute_response(uint16_t index, uint8_t id, const uint8_t *p)
{
    BtS_Conn &c = BtSConn[index];
    const uint32_t count = client_be16(p);
    const uint8_t contLength = p[2 + count];
    // Space left in the record's buffer. Bytes that do not fit are dropped, and attribute_result
    // then reports an error if the sequence is incomplete.
    const uint32_t room = BTS_MAX_PARAM_B - (c.reassembling != 0 ? c.RxIdx : 0u);
    const uint32_t n = count < room ? count : room;
    if (c.reassembling == 0) {
        memcpy(c.buffer, p + 2, n);
        c.RxIdx = static_cast<uint16_t>(n);
        BtS_Element seq;
        // The first segment's header tells how many bytes to collect. If it holds no sequence
        // header this is 0, so no continuation is requested and the request ends as not found.
        c.rxTotal = static_cast<uint16_t>(declared_size(c.buffer, c.RxIdx, &seq));
        if (id == BTS_PDU_SSAR_RSP && contLength != 0)
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "fragmented response");
    } else {
        memcpy(c.buffer + c.RxIdx, p + 2, n);
        c.RxIdx = static_cast<uint16_t>(c.RxIdx + n);
    }
    // Continues only while the sequence is incomplete, the server offers more and the buffer has
    // room; otherwise what has been collected is judged as it stands.
    if (contLength != 0 && c.RxIdx < c.rxTotal && c.RxIdx < BTS_MAX_PARAM_B) {
        memcpy(c.savedState, p + 3 + count, contLength);
        c.savedStateLength = contLength;
        c.reassembling = 1;
        send_request(index);
        return;
    }
    attribute_result(index, id == BTS_PDU_SSAR_RSP);
}

// Whether a response's counts and continuation state fit its parameter length exactly.
bool response_fits(uint8_t id, const uint8_t *p, uint32_t plen)
{
    uint32_t at;
    if (id == BTS_PDU_SSR_RSP) {
        if (plen < 5)
            return false;
        // Offset of the continuation length byte, after two counts and the handles. Two handles
        // put it at 4 + 8 = 12, so a response without continuation has 13 parameter bytes.
        at = 4 + 4u * client_be16(p + 2);
    } else {
        if (plen < 3)
            return false;
        at = 2u + client_be16(p);
    }
    // The offset is tested before the byte there is read. The upper limit on the state's length
    // keeps the later copy into savedState in bounds.
    return at < plen && at + 1 + p[at] == plen && p[at] <= BTS_MAX_CST_B;
}

} // namespace

extern "C" {

// Callers pass a copy of the request rather than the one in the record, because a callback may
// start another request or close the channel while req is still being read.
void BtS_NotifyCB(uint16_t user, const BtS_Request *req, uint32_t message, const uint8_t *data,
                  uint16_t length)
{
    AZURN_CHECK(user != BTS_NO_CONN, "userhdl != BLM_USER_INVALID_HANDLE");
    if (req->userCb != nullptr)
        req->userCb(user, message, data, length, req->context);
    if (req->addrCb != nullptr)
        req->addrCb(BtS_GetLower()->userAddress(user), message, data, length, req->context);
}

// Copies what it needs, removes the record, then calls back, so a callback that issues a new
// request does not run into the failed record. Queued requests of the same user end with the same
// message.
void BtS_FailConn(uint16_t index, uint32_t message)
{
    BtS_Conn &c = BtSConn[index];
    const BtS_Request req = c.req;
    const uint16_t user = c.userhdl;
    BtS_Remove_Conn(index);
    if (req.kind != BTS_REQ_NONE)
        BtS_NotifyCB(user, &req, message, nullptr, 0);
    BtS_CancelRequestEnqueued(user, message);
}

uint32_t BtS_HasQueuedRequest(uint16_t user)
{
    return oldest(user, ~0u) != nullptr ? 1 : 0;
}

// Forgets the waiting requests without telling their callbacks.
void BtS_ResetQueue(void)
{
    for (Node &n : nodes)
        n.used = false;
}

void BtS_CancelRequestEnqueued(uint16_t user, uint32_t message)
{
    // The snapshot makes the loop end even if a callback queues again. With next_seq at 12,
    // requests up to 11 are cancelled, and one added by a callback gets 12 and stays.
    const uint32_t before = next_seq;
    for (Node *n = oldest(user, before); n != nullptr; n = oldest(user, before)) {
        const BtS_Request req = n->req;
        n->used = false;
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "SDP: Req pending discarded");
        BtS_NotifyCB(user, &req, message, nullptr, 0);
    }
}

// Sends the record's current request or, if it has none, the oldest queued one. Returns 0 only
// when there was nothing to send, which callers take as leave to treat the channel as idle.
uint32_t BtS_CheckPndOp(uint16_t index)
{
    BtS_Conn &c = BtSConn[index];
    // Reported as busy, so that callers neither start another close nor arm the idle timer.
    if (c.State == BT_SDP_STATE_DISCONNECTING) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "BtS_CheckPndOp: disconnecting state");
        return 1;
    }
    if (c.req.kind == BTS_REQ_NONE && !dequeue(c.userhdl, &c.req)) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP: No Pnd Req");
        return 0;
    }
    send_request(index);
    return 1;
}

// Runs after each PDU on a live record. If the request has ended, the next queued one is started,
// or else the idle timer; a request still collecting segments is left alone.
void BtS_Client_AfterPdu(uint16_t index)
{
    BtS_Conn &c = BtSConn[index];
    if (c.State != BT_SDP_STATE_CONNECTED || c.direction != BTS_LOCAL_TO_REMOTE ||
        c.req.kind != BTS_REQ_NONE)
        return;
    if (BtS_CheckPndOp(index) == 0)
        arm(c.idleTimer, BtS_Disconn_OnTimer, BTS_IDLE_TIMEOUT_MS, index);
}

// Expects at least the five header bytes, which dispatch() has checked, so length - 5 cannot wrap.
void BtS_Client_Response(uint16_t index, const uint8_t *pdu, uint16_t length)
{
    BtS_Conn &c = BtSConn[index];
    const uint16_t tid = client_be16(pdu + 1);
    // A late or foreign answer changes nothing: the current request and its timer go on.
    if (tid != c.expectedTid) {
        OZL_LOG(rt_post, SUP_LOG_INFO,
                "Invalid transaction ID (received %d, expecting %d). Ignoring response.", tid,
                c.expectedTid);
        return;
    }
    const uint8_t id = pdu[0];
    const uint16_t kind = c.req.kind;
    const uint8_t expected = kind == BTS_REQ_SSR    ? BTS_PDU_SSR_RSP
                             : kind == BTS_REQ_SAR  ? BTS_PDU_SAR_RSP
                             : kind == BTS_REQ_SSAR ? BTS_PDU_SSAR_RSP
                                                    : 0;
    if (expected == 0 || (id != BTS_PDU_ERROR && id != expected)) {
        if (id == BTS_PDU_SSR_RSP)
            OZL_LOG(rt_post, SUP_LOG_INFO, "SDP invalid data received");
        return;
    }
    // Stopped only now that the PDU is known to belong to the request. If another segment is
    // needed, send_request arms it afresh.
    client_stop(c.requestTimer);
    uint16_t ids[BTS_MAX_ATTRREQ] = {};
    uint16_t n = 0;
    // Ranges are skipped, so the trace gets single attribute IDs only.
    for (uint32_t i = 0; i < c.req.AttIDNum && i < BTS_MAX_ATTRREQ; ++i)
        if (c.req.attr[i].kind == 0)
            ids[n++] = static_cast<uint16_t>(c.req.attr[i].value);
    BtS_Trace()->response(0, id, ids, n, static_cast<uint16_t>(length - 5));
    const uint8_t *p = pdu + 5;
    const uint32_t plen = length - 5u;
    if (id == BTS_PDU_ERROR) {
        // The callback gets the whole error PDU, header included; other failures carry no data.
        finish(index, error_of(kind), pdu, length);
        return;
    }
    if (!response_fits(id, p, plen)) {
        finish(index, error_of(kind), nullptr, 0);
        return;
    }
    if (id == BTS_PDU_SSR_RSP)
        search_response(index, p);
    else
        attribute_response(index, id, p);
}

void BtS_API_ServSearch_Req(uint16_t user, const BtS_UUID_DESC *uuid, BtS_UserCB cb,
                            uint32_t context)
{
    BtS_Request r = request(BTS_REQ_SSR, cb, nullptr, context);
    if (uuid != nullptr)
        OZL_LOG(rt_post, SUP_LOG_INFO, "BtS_ServSearch_Req %d %d",
                static_cast<int>(uuid->type & 0xFFFF),
                static_cast<int>((uuid->type & 0xFFFF) == BTS_UUID128 ? 0 : uuid->data & 0xFFFF));
    // A descriptor that set_uuid rejects ends the call here, with no request sent and no callback.
    if (set_uuid(r, uuid))
        start(user, r);
}

void BtS_API_ServSearchAttr_Req(uint16_t user, const BtS_UUID_DESC *uuid,
                                const uint16_t *attributeIds, uint16_t count, BtS_UserCB cb,
                                uint32_t context)
{
    BtS_Request r = request(BTS_REQ_SSAR, cb, nullptr, context);
    if (!set_uuid(r, uuid)) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Unsupported UUID type for SDP SSAR (%d)",
                uuid != nullptr ? static_cast<int>(uuid->type) : -1);
        return;
    }
    set_ids(r, attributeIds, count);
    start(user, r);
}

// Like BtS_API_ServSearchAttr_Req, but for a remote known by its address, and the callback gets
// the address instead of the user handle. Returns 0 only when no user handle can be had; 1 does
// not mean that a request was sent.
uint32_t BtS_API_BDADDR_ServSearchAttr_Req(const uint8_t *address, const BtS_UUID_DESC *uuid,
                                           const uint16_t *attributeIds, uint16_t count,
                                           BtS_AddrCB cb, uint32_t context)
{
    const BtS_Lower *lower = BtS_GetLower();
    uint16_t user = lower->userFromAddress(address);
    // An unknown or stopped user is loaded from the address, which needs the address to be
    // non-null.
    if (user == BTS_NO_CONN || lower->userIsStarted(user) == 0)
        user = address != nullptr ? lower->userLoad(address) : BTS_NO_CONN;
    if (user == BTS_NO_CONN) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "SDP invalid user handle, command dropped");
        AZURN_CHECK(false, "userhdl != BLM_USER_INVALID_HANDLE");
        return 0;
    }
    BtS_Request r = request(BTS_REQ_SSAR, nullptr, cb, context);
    if (!set_uuid(r, uuid)) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Unsupported UUID type for SDP SSAR (%d)",
                uuid != nullptr ? static_cast<int>(uuid->type) : -1);
        return 1;
    }
    set_ids(r, attributeIds, count);
    start(user, r);
    return 1;
}

void BtS_API_ServAttr_Req(uint16_t user, uint32_t handle, const uint16_t *attributeIds,
                          uint16_t count, BtS_UserCB cb, uint32_t context)
{
    BtS_Request r = request(BTS_REQ_SAR, cb, nullptr, context);
    r.handle = handle;
    set_ids(r, attributeIds, count);
    start(user, r);
}

void BtS_API_ServAttrRange_Req(uint16_t user, uint32_t handle, uint16_t first, uint16_t last,
                               BtS_UserCB cb, uint32_t context)
{
    AZURN_CHECK(first <= last, "first <= last");
    BtS_Request r = request(BTS_REQ_SAR, cb, nullptr, context);
    r.handle = handle;
    r.AttIDNum = 1;
    // Kind 1 marks a range, packed with the first ID in the high half: 0x0100 to 0x0102 becomes
    // 0x01000102. put_ids writes it as one 32-bit element, so a range takes a single attribute
    // slot.
    r.attr[0] = {1, static_cast<uint32_t>(first) << 16 | last};
    start(user, r);
}
}
