// The recording edge of the service-discovery tests, the user's link and the peer's SDP server.
#include "discovery_bench.h"

#include "blt_pum_user_records.h"

#include "azurn_stop.h"
#include "blm_user.h"
#include "blt_api.h"
#include "bt_hci_core.h"
#include "byte_fields.h"
#include "bt_rfcomm.h"
#include "bt_sdp_client.h"
#include "bt_sdp_conn.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace discovery_bench
{

// One record serves the whole process, and SetUp assigns a fresh Edge to it, so references taken
// here stay valid between cases while the contents start over.
Edge &edge()
{
    static Edge e;
    return e;
}

bool called(const std::string &call)
{
    for (const std::string &c : edge().calls)
        if (c == call)
            return true;
    return false;
}

// Matches the start of the line, so whatever the callback logs after the colon does not affect the
// count.
size_t release_decisions()
{
    size_t n = 0;
    for (const std::string &line : azurn_testing::log_lines("BT_USERMNGT"))
        n += line.starts_with("BtK_CM_ReleaseConn_OnTimer:") ? 1 : 0;
    return n;
}

// The copy is made under the lock, so the caller can compare it while timer threads go on
// recording.
std::vector<std::string> calls()
{
    return azurn_testing::k7_locked([] { return edge().calls; });
}

void set_link(Link link)
{
    // The table is emptied first, so Link::none needs nothing more and a second call replaces the
    // earlier link instead of adding one.
    azurn_testing::k7_locked([link] {
        BtH_Init_ConnTable();
        if (link == Link::none)
            return;
        const uint16_t index = BtH_Alloc_Conn(BLM_USER_Get_BDAddr(Discovery::kUser), BTH_LINK_ACL);
        BtH_Lock();
        BtHConnRec &c = BtHConn[index];
        c.linkType = BTH_LINK_ACL;
        c.type = BTH_CTRLR_TYPE_BREDR;
        // Only an established link has a handle; outgoing and incoming both stay at
        // BTH_CONN_PENDING and differ in direction alone. An established link counts as opened by
        // the peer.
        c.ConnHnd = link == Link::established ? kHandle : BTH_CONN_PENDING;
        c.direction = link == Link::outgoing ? BTH_DIR_LOCAL : BTH_DIR_REMOTE;
        BtH_Unlock();
    });
}

namespace
{

std::vector<std::string> link_commands_now()
{
    std::vector<std::string> out;
    char text[64];
    for (const azurn_testing::HciRecord &r : controller().records()) {
        // Type, opcode and length before the parameters.
        const uint8_t *p = r.bytes.data() + 4;
        const bool command = r.kind == azurn_testing::HciRecord::Kind::Command &&
                             r.dir == azurn_testing::HciRecord::Dir::ToController;
        // The size is checked before the parameters are read. The handle arrives low byte first:
        // parameters 42 00 13 give "Disconnect 0x0042 0x13".
        if (command && r.opcode == kDisconnect && r.bytes.size() == 4 + 3)
            snprintf(text, sizeof text, "Disconnect 0x%04x 0x%02x", p[0] | p[1] << 8, p[2]);
        else if (command && r.opcode == kCreateConnectionCancel && r.bytes.size() == 4 + 6)
            snprintf(text, sizeof text, "Create Connection Cancel 0x%02x", p[0]);
        else
            continue;
        out.emplace_back(text);
    }
    return out;
}

// The peer's end of the channel. The stack picks its own index, so this number is what ties table
// entries and responses to the channel the peer asked for.
constexpr uint16_t kPeerCid = 0x0070;
constexpr uint8_t kConnectionRequest = 0x02;
constexpr uint8_t kConnectionResponse = 0x03;
constexpr uint8_t kInformationRequest = 0x0A;
constexpr uint8_t kInformationResponse = 0x0B;

const BtL_ULsettings kChannelSettings = {nullptr, nullptr, nullptr, nullptr, nullptr, 0xFFFF, 4000,
                                         672,     1013,    0,       0,       3,       0};

// L2CAP gets the address of the shared settings, which therefore need static storage. The cast
// only fits the signature: the object is const, so nothing may write through the pointer.
uint32_t accept_channel(uint8_t, void **settings, void **)
{
    *settings = const_cast<BtL_ULsettings *>(&kChannelSettings);
    return 1;
}

// The peer's signalling command in one ACL packet.
void peer_signals(uint8_t code, uint8_t id, const Bytes &payload)
{
    using azurn_testing::cat;
    using azurn_testing::u16;
    // The L2CAP length counts the four bytes of code, identifier and command length as well as the
    // payload, and channel 1 is the signalling channel. A Connection Request with 4 payload bytes
    // has lengths 8 and 4.
    bredr_frames::peer_sends(kHandle, cat({u16(static_cast<uint16_t>(payload.size() + 4)),
                                           u16(1),
                                           {code, id},
                                           u16(static_cast<uint16_t>(payload.size())),
                                           payload}));
}

} // namespace

uint8_t incoming_channel(uint16_t psm)
{
    // Takes over the row that SetUp and TearDown put back from shipped_row, so the PSM given here
    // lasts no longer than the case.
    BtL_PSMsettings[2] = {psm, BTL_IF_BUFFERS, 0, accept_channel, 0, 1};
    // L2CAP takes the link up as HCI hands it over, and asks for the peer's features.
    azurn_testing::k7_locked([] {
        BtHConnRec *link = BtH_Find_Link(BLM_USER_Get_BDAddr(Discovery::kUser), BTH_LINK_ACL);
        EXPECT_NE(link, nullptr) << "no established link";
        if (link != nullptr)
            BtL_LP_ConnectInd(link);
    });
    for (const bredr_frames::Frame &f : bredr_frames::frames())
        if (f.code == kInformationRequest && f.payload.size() >= 2) {
            const uint16_t type = static_cast<uint16_t>(f.payload[0] | f.payload[1] << 8);
            // The answer repeats the type, reports success with a zero result and leaves the
            // features all zero. Type 2, the extended features, carries 4 bytes and makes an
            // 8-byte payload; other types get 8 bytes and make 12.
            Bytes answer = {f.payload[0], f.payload[1], 0, 0};
            answer.resize(answer.size() + (type == 2 ? 4 : 8));
            peer_signals(kInformationResponse, f.id, answer);
        }
    // The Connection Request below must find the link ready and its exchange over, so both fields
    // are polled, with the lock taken anew for every look.
    EXPECT_TRUE(testing_board::eventually([] {
        return azurn_testing::k7_locked([] {
            const BTL_CONN *c =
                BtL_FindConn(BLM_USER_Get_BDAddr(Discovery::kUser), BTH_CTRLR_TYPE_BREDR);
            return c != nullptr && c->u.bredr.ready != 0 &&
                   c->u.bredr.exchangeState == BTL_XCHG_NONE;
        });
    })) << "the link's information exchange did not end";
    // The user manager is asked by the case itself.
    static BTH_SERVICE_ACCEPTANCE holding;
    // A copy of the user manager's own record with just accept replaced, so its other callbacks
    // keep working. It is static because its address is registered.
    holding = *BLT_PUM_ServiceAcceptance();
    holding.accept = [](uint32_t, uint32_t, uint8_t) { return 1u; };
    {
        // The replacement covers the Connection Request alone; the case then calls the user
        // manager's acceptance itself.
        azurn_testing::ScopedRecord<BTH_SERVICE_ACCEPTANCE> held(BtH_RegisterServiceAcceptance,
                                                                 BtH_ServiceAcceptance, &holding);
        // PSM and channel number go low byte first: PSM 0x000F is sent as 0F 00 70 00.
        peer_signals(kConnectionRequest, 1,
                     {static_cast<uint8_t>(psm), static_cast<uint8_t>(psm >> 8),
                      static_cast<uint8_t>(kPeerCid), kPeerCid >> 8});
    }
    return azurn_testing::k7_locked([]() -> uint8_t {
        for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i)
            if (BtLCOCh[i].state != BTL_ST_IDLE && BtLCOCh[i].remoteCid == kPeerCid)
                return i;
        return BTL_INVALID_CH;
    });
}

std::vector<uint16_t> connect_responses()
{
    std::vector<uint16_t> results;
    // The payload holds the stack's channel, the peer's channel, the result and a status, two
    // bytes each. Filtering on the second field leaves out other channels; a pending answer
    // followed by success reads {1, 0}.
    for (const bredr_frames::Frame &f : bredr_frames::frames())
        if (f.code == kConnectionResponse && f.payload.size() >= 6 &&
            (f.payload[2] | f.payload[3] << 8) == kPeerCid)
            results.push_back(static_cast<uint16_t>(f.payload[4] | f.payload[5] << 8));
    return results;
}

std::vector<std::string> link_commands(size_t n)
{
    // With n at 0 the caller may expect no command at all, which cannot be polled for, so a fixed
    // pause gives a late one time to show. If n commands do not arrive in time, the shorter list
    // is returned and the caller's comparison fails.
    if (n == 0)
        std::this_thread::sleep_for(
            std::chrono::microseconds(10 * testing_board::FakeTimeSource::jump_slice_us));
    else
        testing_board::eventually([n] { return link_commands_now().size() >= n; }, 10000);
    return link_commands_now();
}

bool disconnected()
{
    // Reads what has arrived without waiting, so ends_after can poll it. The text must keep to the
    // format of link_commands_now and to the value of kHandle.
    const std::vector<std::string> sent = link_commands_now();
    return std::find(sent.begin(), sent.end(), "Disconnect 0x0042 0x13") != sent.end();
}

namespace
{

void record(const char *format, unsigned a = 0, unsigned b = 0)
{
    char text[96];
    // Text beyond 95 characters is cut, and arguments the format does not use are ignored.
    snprintf(text, sizeof text, format, a, b);
    edge().calls.emplace_back(text);
}

uint16_t be16(const uint8_t *p)
{
    // SDP sends its numbers high byte first, unlike the HCI and L2CAP fields above.
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void put16(Bytes &b, size_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// The request a PDU of the SDP client carries: the first UUID of its pattern and the first
// attribute id it asks for.
void receive(const uint8_t *pdu)
{
    Edge &e = edge();
    e.awaiting = pdu[0];
    e.transaction = be16(pdu + 1);
    // The PDU id, transaction and parameter length take 5 bytes. The pattern is a sequence with a
    // two-byte length, so its first element starts at offset 3: 36 00 03 19 12 00 gives UUID
    // 0x1200, 0x19 marking a 16-bit UUID.
    const uint8_t *pattern = pdu + 5;
    const uint16_t uuid = pattern[3] == 0x19 ? be16(pattern + 4) : 0x0080;
    if (pdu[0] == BTS_PDU_SSR_REQ) {
        e.requests.push_back({uuid, 0xFFFF});
        return;
    }
    // Skips the pattern's 3-byte header, its contents and the 2-byte maximum size. With the
    // pattern 36 00 03 19 12 00 the id list starts 8 bytes after the pattern, and the attribute id
    // lies 4 bytes into that list.
    const uint8_t *ids = pattern + 3 + be16(pattern + 1) + 2;
    EXPECT_EQ(be16(ids + 1), 3) << "one attribute id";
    e.requests.push_back({uuid, be16(ids + 4)});
}

// The peer accepts the channel being opened before it does anything else.
void peer_accepts()
{
    Edge &e = edge();
    if (!e.opening)
        return;
    // Cleared before the callback, which may write the first request or open another channel;
    // clearing it afterwards could wipe out the new opening.
    e.opening = false;
    BtS_L2CAP_OpeningResultCB(e.channel, 0, e.record);
}

// The response to the request under way, its attribute lists those given.
void respond(const Bytes &lists)
{
    // The client writes its request once the channel is open, so without this there would be
    // nothing to answer.
    peer_accepts();
    Edge &e = edge();
    ASSERT_NE(e.awaiting, 0) << "no request to answer";
    ASSERT_NE(e.readBuffer, nullptr);
    Bytes parameters;
    uint8_t id = BTS_PDU_SSR_RSP;
    if (e.awaiting == BTS_PDU_SSR_REQ) {
        // Total and current record counts, both zero; the lists passed in are not used for a
        // service search.
        parameters = {0, 0, 0, 0}; // no record of that class
    } else {
        id = BTS_PDU_SSAR_RSP;
        put16(parameters, lists.size());
        parameters.insert(parameters.end(), lists.begin(), lists.end());
    }
    parameters.push_back(0); // no continuation
    Bytes pdu = {id};
    put16(pdu, e.transaction);
    // For an empty list 35 00 the parameters are 00 02 35 00 00, so the length is 5 and the whole
    // PDU 10 bytes.
    put16(pdu, parameters.size());
    pdu.insert(pdu.end(), parameters.begin(), parameters.end());
    // Must come before the callback: the client may send its next request from inside it, and
    // receive then sets awaiting again. Clearing it later would lose that request.
    e.awaiting = 0;
    memcpy(e.readBuffer, pdu.data(), pdu.size());
    BtS_L2CAP_DataReadyCB(e.channel, 0, static_cast<uint32_t>(pdu.size()), e.record);
}

} // namespace

std::vector<Request> requests()
{
    // Reading the requests has an effect: a channel still being opened is accepted first, which
    // lets the client send its request. Use asked() to look without accepting.
    peer_accepts();
    return edge().requests;
}

Request asked()
{
    const Edge &e = edge();
    EXPECT_TRUE(e.opening) << "no channel being opened";
    // Taken from the client's own record, since nothing has reached the peer yet.
    const BtS_Request &r = BtSConn[e.record].req;
    const uint16_t uuid = r.uuid[0] == BTS_UUID16 ? r.uuid[1] : 0x0080;
    return {uuid,
            r.kind == BTS_REQ_SSR ? uint16_t{0xFFFF} : static_cast<uint16_t>(r.attr[0].value)};
}

void peer_answers(uint32_t message, const Bytes &data)
{
    Edge &e = edge();
    switch (message) {
    case MSDEVT_SOPEN_ERROR:
        ASSERT_TRUE(e.opening) << "no channel being opened";
        e.opening = false;
        BtS_L2CAP_OpeningResultCB(e.channel, 1, e.record);
        return;
    case MSDEVT_SCLOSE_IND:
        peer_accepts();
        BtS_L2CAP_DisconnectCB(e.channel, 0, e.record);
        return;
    // Both messages take one path, because respond picks the PDU from the request that is waiting.
    // A case can therefore use either for searches and attribute requests alike.
    case MSDEVT_SSR_NOTFOUND:
    case MSDEVT_SSAR_NOTFOUND:
        respond({0x35, 0x00});
        return;
    case MSDEVT_SSAR_OK: {
        // The sequence header has a one-byte length, so data may hold at most 255 bytes. It must
        // already be a complete attribute list.
        Bytes lists = {0x35, static_cast<uint8_t>(data.size())};
        lists.insert(lists.end(), data.begin(), data.end());
        respond(lists);
        return;
    }
    default:
        ADD_FAILURE() << "the peer has no answer " << message;
    }
}

// clang-format off
const BtS_Lower kPeerEdge = {
    [](const uint8_t *, uint16_t, const void *settings) -> uint8_t {
        // Opening is just noted here; the peer accepts or refuses later. The blob is the index of
        // SDP's record, handed back in each callback on the channel.
        Edge &e = edge();
        e.opening = true;
        e.channel = e.nextChannel++;
        e.record = static_cast<const BtS_ULSettings *>(settings)->blob;
        return e.channel;
    },
    [](uint8_t channel) { record("disconnect %u", channel); },
    [](uint8_t, uint16_t, uint8_t *frame) -> uint32_t {
        // The PDU starts after the headroom left for lower headers. It is stored, not answered, so
        // the case decides when the response comes.
        receive(frame + BTS_WRITE_HEADROOM);
        return 0;
    },
    [](uint8_t) -> uint32_t { return 1; },
    [](uint8_t, uint16_t, uint8_t *buffer) { edge().readBuffer = buffer; },
    [](uint8_t) -> uint16_t { return 672; },
    [](uint8_t) -> uint16_t { return 0; },
    [](uint8_t) -> const uint8_t * { return BLM_USER_Get_BDAddr(Discovery::kUser); },
    BLM_USER_GetUserFromBDAdd,
    BLM_USER_Get_BDAddr,
    BLM_USER_IsStarted,
    BLM_USER_Load,
    BLM_USER_IsPairing,
    BLM_USER_IsBeingStopped,
    [](const uint8_t *, uint32_t, uint32_t) {}, // no link to keep out of sniff mode
    [] { return Azurn_Stop_IsStopping() != 0 ? 1u : 0u; },
    BLT_API_ReserveHiddenSCN,
    BLT_API_FreeHiddenSCN,
    BLT_API_AllocHiddenServiceChannelNumber,
    [] {}, // no controller to write the extended inquiry response to
    [](sup_timer_callback callback, uint32_t delayMs, uint32_t param) -> int32_t {
        // The platform's own timer is used, so moving the test's time source makes it expire. A
        // failed start is reported as -1.
        int32_t id = -1;
        return sup_set_timer(callback, delayMs, param, &id, 0) == 0 ? id : -1;
    },
    sup_clear_timer,
};
// clang-format on

} // namespace discovery_bench

using discovery_bench::edge;
using discovery_bench::record;
