// The RFCOMM bench: the stack's line on the fake controller, the link, and the scripted peer's
// L2CAP signalling.
#include "rfcomm_fixture.h"

#include "azurn_init.h"
#include "blm_buf_data.h"
#include "blm_job.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_evt.h"
#include "bt_hci_init.h"
#include "bt_hci_security.h"
#include "bt_l2cap.h"
#include "bt_l2cap_sender.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_sig.h"
#include "btk_buf.h"
#include "buffer_pools.h"
#include "byte_fields.h"
#include "eventually.h"
#include "fake_time_source.h"
#include "k7_locked.h"
#include "le_peer.h"
#include "ram_users.h"
#include "recorded_calls.h"
#include "stack_link.h"
#include "stack_log.h"
#include "uart_bt.h"
#include "ozl/supervis.h"

#include <chrono>
#include <set>
#include <thread>

namespace rfcomm_test
{

using azurn_testing::at16;
using azurn_testing::cat;
using azurn_testing::FakeController;
using azurn_testing::HciRecord;
using azurn_testing::ScriptedLePeer;
using azurn_testing::signal_commands;
using azurn_testing::SignalCommand;
using azurn_testing::u16;

// A function-local static, so there is one world for the whole process. SetUp assigns a fresh
// World to it, so a reference taken in one case stays valid but reads the next case's records.
World &world()
{
    static World w;
    return w;
}

FakeController &controller()
{
    return azurn_testing::process_controller();
}

namespace
{

constexpr uint16_t kSignalling = 1;
constexpr uint16_t kRfcommPsm = 3;
constexpr uint16_t kPeerMtu = 1013;
constexpr uint8_t kErtmFeature = 0x08;
constexpr uint8_t kConnectReq = 0x02, kConnectRsp = 0x03, kConfigReq = 0x04, kDisconnectReq = 0x06,
                  kDisconnectRsp = 0x07, kEchoReq = 0x08, kEchoRsp = 0x09, kInfoReq = 0x0A,
                  kInfoRsp = 0x0B;

// The remote device's side of the link: its L2CAP channels (its CID, the stack's), what it was
// asked and what it holds.
struct PeerChannel {
    uint16_t peerCid;
    uint16_t stackCid;
    uint16_t psm;
};

// A request of the stack that the peer has not answered yet. For a Disconnection Request, first is
// the peer's CID and second the stack's, the order in which the request carries them and the
// response must repeat them.
struct HeldRequest {
    uint8_t id;
    uint16_t first, second; // Connection: the stack's CID; Disconnection: both CIDs
    uint16_t psm;           // Connection
};

// read indexes the controller's record list, so it has to go back to 0 whenever those records are
// cleared; SetUp does both together. packets only grows, while owed falls back to 0 each time the
// packets are given back.
struct Remote {
    size_t read = 0;
    ScriptedLePeer::Reassembly reassembly{kHandle};
    size_t packets = 0; // ACL packets received
    size_t owed = 0;    // of them, not given back while the controller keeps its buffers
    bool stalled = false;
    std::vector<PeerChannel> channels;
    uint16_t nextCid = 0x0070;
    uint8_t nextId = 1;
    std::set<uint8_t> echoed;
    uint32_t connects = 0;
    std::vector<uint16_t> disconnects;
    bool held = false;
    std::vector<HeldRequest> heldConnects, heldDisconnects;
    std::vector<Bytes> frames;
    std::vector<std::pair<uint8_t, Bytes>> commands;
};

Remote &remote()
{
    static Remote r;
    return r;
}

void send(uint16_t cid, const Bytes &payload, size_t aclSize = kAclSize)
{
    ScriptedLePeer(controller(), kHandle).send(cid, payload, aclSize);
}

// Identifiers run from 1 to 0xFF and then start at 1 again, because 0 is not a valid L2CAP
// signalling identifier.
uint8_t next_id()
{
    Remote &r = remote();
    const uint8_t id = r.nextId;
    r.nextId = static_cast<uint8_t>(r.nextId == 0xFF ? 1 : r.nextId + 1);
    return id;
}

// Prefixes the payload with the signalling header: code, identifier and a two-byte little-endian
// length. An echo with identifier 5 and no payload goes out as 08 05 00 00.
void signal(uint8_t code, uint8_t id, const Bytes &payload)
{
    send(kSignalling, cat({{code, id}, u16(static_cast<uint16_t>(payload.size())), payload}));
}

// The peer's channels on other PSMs than RFCOMM's run in enhanced retransmission mode, with a
// window of one frame and the stack's timeouts.
void config_request(const PeerChannel &c)
{
    const Bytes mtu = cat({{0x01, 0x02}, u16(kPeerMtu)});
    // The option's length of 9 covers mode, window and transmit count, one byte each, then two
    // timeouts and the frame size, two bytes each. F5 03 is 0x03F5, or 1013, the same as kPeerMtu.
    const Bytes ertm = cat({{0x04, 0x09, 0x03, 0x01, 0x03}, u16(0), u16(0), {0xF5, 0x03}});
    signal(kConfigReq, next_id(),
           cat({u16(c.stackCid), u16(0), mtu, c.psm == kRfcommPsm ? Bytes{} : ertm}));
}

// Answers a Connection Request, either at once or when a test releases a held one. A nonzero
// result refuses with a peer CID of 0 and records no channel; 0 records the channel and sends the
// peer's own Configuration Request straight after the response.
void accept_connect(const HeldRequest &req, uint16_t result)
{
    Remote &r = remote();
    if (result != 0) {
        signal(kConnectRsp, req.id, cat({u16(0), u16(req.first), u16(result), u16(0)}));
        return;
    }
    const uint16_t cid = r.nextCid++;
    // Recorded before the response leaves, as config_request reads this entry and pump keeps only
    // frames addressed to a recorded channel.
    r.channels.push_back({cid, req.first, req.psm});
    signal(kConnectRsp, req.id, cat({u16(cid), u16(req.first), u16(0), u16(0)}));
    config_request(r.channels.back());
}

// Once the channel is erased, pump drops whatever the stack still sends to that CID.
void accept_disconnect(const HeldRequest &req)
{
    Remote &r = remote();
    signal(kDisconnectRsp, req.id, cat({u16(req.first), u16(req.second)}));
    std::erase_if(r.channels, [&](const PeerChannel &c) { return c.peerCid == req.first; });
}

// The pointer leads into the channels vector, so it must not be kept across an accepted connection
// or a disconnection. Null means that the peer has no such channel.
const PeerChannel *by_peer_cid(uint16_t cid)
{
    for (const PeerChannel &c : remote().channels)
        if (c.peerCid == cid)
            return &c;
    return nullptr;
}

// The peer's half of L2CAP signalling. Each command is logged before it is handled, so
// commands_received also sees those that get no answer here. Connection and Disconnection Requests
// are answered at once or queued, depending on held at the moment they are read.
void on_command(uint8_t code, uint8_t id, const Bytes &data)
{
    Remote &r = remote();
    r.commands.emplace_back(code, data);
    switch (code) {
    case kConnectReq: {
        // Only RFCOMM's requests count, so a channel the stack opens on another PSM does not
        // disturb what connects() reports.
        if (at16(data, 0) == kRfcommPsm)
            ++r.connects;
        const HeldRequest req{id, at16(data, 2), 0, at16(data, 0)};
        if (r.held)
            r.heldConnects.push_back(req);
        else
            accept_connect(req, 0);
        break;
    }
    case kConnectRsp:
        // The stack's answer to the peer's request: its CID, then the peer configures.
        if (at16(data, 4) == 0)
            for (PeerChannel &c : r.channels)
                if (c.peerCid == at16(data, 2) && c.stackCid == 0) {
                    c.stackCid = at16(data, 0);
                    config_request(c);
                }
        break;
    case kConfigReq:
        // The request names the peer's CID while the response must name the stack's, hence the
        // lookup. Flags 0 and result 0 accept the options as they came; a request for an unknown
        // channel gets no answer.
        if (const PeerChannel *c = by_peer_cid(at16(data, 0)))
            signal(kConfigReq + 1, id, cat({u16(c->stackCid), u16(0), u16(0)}));
        break;
    case kDisconnectReq: {
        // The second CID in the request is the stack's own, so disconnects() can be compared
        // directly with l2cap_cid().
        r.disconnects.push_back(at16(data, 2));
        const HeldRequest req{id, at16(data, 0), at16(data, 2), 0};
        if (r.held)
            r.heldDisconnects.push_back(req);
        else
            accept_disconnect(req);
        break;
    }
    case kEchoRsp:
        r.echoed.insert(id);
        break;
    case kInfoReq: {
        const uint16_t type = at16(data, 0);
        // Type 2 asks for the extended features, where the peer offers enhanced retransmission;
        // type 1 asks for the connectionless MTU. Other types get result 1, not supported, so that
        // the stack's exchange still moves on.
        if (type == 2)
            signal(kInfoRsp, id, cat({u16(type), u16(0), {kErtmFeature, 0, 0, 0}}));
        else if (type == 1)
            signal(kInfoRsp, id, cat({u16(type), u16(0), u16(672)}));
        else
            signal(kInfoRsp, id, cat({u16(type), u16(1)}));
        break;
    }
    default:
        break;
    }
}

// What the stack sent since the last look, answered; its packets are given back.
void pump()
{
    // One pass over the new records only. The answers sent here may make the stack send more,
    // which the next pass picks up, so callers that wait for an outcome call this repeatedly.
    Remote &r = remote();
    const std::vector<HciRecord> fresh = controller().records(r.read);
    r.read += fresh.size();
    std::vector<ScriptedLePeer::Pdu> pdus;
    size_t packets = 0;
    for (const HciRecord &rec : fresh)
        if (r.reassembly.feed(rec, pdus, nullptr))
            ++packets;
    r.packets += packets;
    r.owed += packets;
    // While stalled, the count only builds up. The first pass after the stall returns it all in
    // one event: with five packets held back and one new, the controller reports six completed.
    if (!r.stalled && r.owed != 0) {
        controller().inject_completed(kHandle, static_cast<uint16_t>(r.owed));
        r.owed = 0;
    }
    for (const ScriptedLePeer::Pdu &pdu : pdus) {
        if (pdu.cid != kSignalling) {
            // Frames are kept for any channel the peer holds, whatever its PSM, and in the order
            // they arrived; those for a closed or unknown CID are dropped.
            if (by_peer_cid(pdu.cid) != nullptr)
                r.frames.push_back(pdu.payload);
            continue;
        }
        for (const SignalCommand &c : signal_commands(pdu.payload))
            on_command(c.code, c.id, c.data);
    }
}

// The link's traffic at the controller, for the failure messages.
std::string traffic()
{
    std::string out;
    for (const HciRecord &rec : controller().records())
        out += (rec.dir == HciRecord::Dir::ToController ? "\n> " : "\n< ") +
               azurn_testing::hex_text(rec.bytes.data(), rec.bytes.size());
    for (const char *tag : {"rt_post", "BT_HCI", "BT_RFCOMM"})
        for (const std::string &l : azurn_testing::log_lines(tag))
            out += std::string("\n") + tag + ": " + l;
    return out;
}

// Every frame L2CAP holds for the link was handed to HCI.
bool l2cap_idle()
{
    // The sender thread changes these queues, so the lock is held over the whole scan to make the
    // answer true for all channels at one moment.
    BtL_Sender_LockBasicMutex();
    bool idle = true;
    for (const BTL_COCH &ch : BtLCOCh)
        idle = idle && ch.waiting.q_count == 0;
    BtL_Sender_UnlockBasicMutex();
    return idle;
}

// The count of free buffer nodes taken once the stack is up. TearDown waits for the pools to
// return to this level, so anything allocated before the count is not taken for a leak.
uint32_t idleNodes = 0;
constexpr int64_t kStartUs = 1'000'000'000;

// The stack's line and the controller's buffers. The case's end ends the stack: each case starts
// its own, on the host's clock until its receive task reads the line.
void start_stack()
{
    // The start waits for the receive task in real time, which a clock that only moves when told
    // to would never let pass. The fake clock therefore goes in after the line is running.
    testing_board::FakeTimeSource::instance().remove();
    for (uint16_t opcode : {uint16_t{0x0405}, uint16_t{0x0406}, kAuthenticationRequested})
        controller().script(opcode, azurn_testing::Script::command_status(0));
    azurn_testing::start_stack_link(controller(), UART_BT_RX_RUNNING);
    testing_board::FakeTimeSource::instance().install(kStartUs);
    BtHHost.BtHHC.eventHandler = BtH_Rx_Evt;
    BLM_Job_Init();
    // The controller's buffers: eight packets of the largest payload; the peer gives each back
    // as it reads it.
    BtH_HC_CTX &hc = BtHHost.BtHHC;
    // The stack's own threads use these counts too, so they change under HCI's mutex.
    sup_mutex_lock(&hc.hciMutex);
    hc.aclPktLength = kAclSize;
    hc.aclTotalPkts = 8;
    sup_mutex_unlock(&hc.hciMutex);
    idleNodes = azurn_testing::free_buffer_nodes();
}

// Nothing in flight: every buffer in the pools and every packet given back by the controller.
bool idle()
{
    BtH_HC_CTX &hc = BtHHost.BtHHC;
    sup_mutex_lock(&hc.hciMutex);
    const bool given_back = hc.aclPktsInFlight == 0;
    sup_mutex_unlock(&hc.hciMutex);
    return given_back && azurn_testing::free_buffer_nodes() == idleNodes;
}

// Whether the test itself holds the K7 mutex, as opposed to a task of the stack. It must change
// together with each lock and unlock the test makes, since unlocked() relies on it alone.
bool k7_held = false;

// Runs f without the K7 mutex so that the stack's tasks and timers can proceed, then takes it
// again if it was held. Nested calls are harmless: the inner one finds k7_held false and neither
// unlocks nor locks.
template <typename F> auto unlocked(F f)
{
    const bool held = k7_held;
    if (held) {
        k7_held = false;
        sup_k7mutex_unlock();
    }
    // A destructor takes the mutex back, so it happens after f's result is made and also when f
    // leaves early or throws.
    struct Relock {
        bool held;
        ~Relock()
        {
            if (held) {
                sup_k7mutex_lock();
                k7_held = true;
            }
        }
    } relock{held};
    return f();
}

void on_event(BTR_CONN_IDX idx, uint32_t event, uint32_t)
{
    world().events.push_back({idx, event});
}

// The bytes are copied during the call, while the raw pointer is recorded just as it was passed. A
// null pointer gives empty bytes whatever the length says.
void on_data(BTR_CONN_IDX idx, uint8_t *data, uint16_t length, uint32_t dataEvent)
{
    Bytes bytes;
    if (data != nullptr)
        bytes.assign(data, data + length);
    world().data.push_back({idx, data, bytes, dataEvent});
}

void on_buf(BTR_CONN_IDX idx, BLM_BUF *buf, uint32_t dataEvent)
{
    world().data.push_back(
        {idx, nullptr, buf != nullptr ? azurn_testing::chain_bytes(buf) : Bytes{}, dataEvent});
}

uint32_t on_accept(uint16_t, BTR_CONN_IDX)
{
    return world().acceptAnswer;
}

} // namespace

// Leaves the test holding the K7 mutex, with fresh tables in HCI, L2CAP and RFCOMM and one secured
// link whose information exchange is over. The mutex is taken before the tables are reset, so that
// no task holding it works on them meanwhile.
void Rfcomm::SetUp()
{
    // A table of cases sets the world up again within its case.
    if (up_)
        TearDown();
    up_ = true;
    if (!started_) {
        start_stack();
        started_ = true;
    }
    if (!k7_held) {
        sup_k7mutex_lock();
        k7_held = true;
    }
    world() = World{};
    // Clearing the records goes with the new Remote below, whose read index starts at 0; an index
    // left from earlier would skip the new records.
    controller().clear_records();
    azurn_testing::log_clear();
    remote() = Remote{};
    azurn_testing::users_reset();
    ASSERT_NE(azurn_testing::load_ram_user(kUser), nullptr);
    azurn_testing::set_user_address(kUser, kPeer);
    BtKAuthenticationDisabled = 0;
    BtH_Init_ConnTable();
    BtL_Init();
    BtR_Init();
    qosData = Bt_QOS_Data{};
    // The link as HCI brings it up, authenticated and encrypted, and handed to L2CAP, whose
    // information exchange the peer answers.
    BtHConnRec &link = BtHConn[BtH_Alloc_Conn(kPeer, BTH_LINK_ACL)];
    link.linkType = BTH_LINK_ACL;
    link.type = BTH_CTRLR_TYPE_BREDR;
    link.ConnHnd = kHandle;
    // Done before L2CAP learns of the link, so that the link is already at the high level when
    // L2CAP first sees it. link_secured finds the link by address, type and so on in the table
    // filled just above.
    link_secured(BL_SECURITY_HIGH);
    BtL_LP_ConnectInd(&link);
    BtL_ComputeAclShares();
    ASSERT_TRUE(wait_for([] {
        const BTL_CONN *c = BtL_FindConn(kPeer, BTH_CTRLR_TYPE_BREDR);
        return c != nullptr && c->u.bredr.ready != 0 && c->u.bredr.exchangeState == BTL_XCHG_NONE;
    })) << "the link's information exchange did not end";
}

// Takes the layers down from the top: RFCOMM sessions and DLCs, then L2CAP channels, then L2CAP's
// links. The flag makes a second call do nothing, which lets SetUp call this in the middle of a
// case.
void Rfcomm::TearDown()
{
    if (!up_)
        return;
    up_ = false;
    for (uint16_t s = 0; s < BTR_MAX_CONN; ++s)
        if (BtRConn[s].l2capChannel != BTR_L2CAP_FREE)
            BtR_Remove_Conn(s);
    for (uint16_t slot = 0; slot < BTR_MAX_DLCI; ++slot)
        BtR_Reset_Dlci(slot);
    // Holding and stalling end before take_raw, whose sync needs the peer to answer and to give
    // packets back for L2CAP's queues to empty.
    hold_l2cap(false);
    remote().stalled = false;
    take_raw();
    for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i)
        if (BtLCOCh[i].state != BTL_ST_IDLE)
            BtL_Free_CO_Ch(i);
    for (const BTL_CONN &c : BtLConn)
        if (c.LPConn != nullptr)
            BtL_Remove_Conn(c.bdAddr, c.type);
    // Wake-ups of the sessions just removed are not for the next case.
    sup_undo_message(BTRTX, BTR_TX_WAKEUP, SUP_ANY_PARAM);
    // The peer gives back the packets of frames sent since it last looked.
    EXPECT_TRUE(unlocked([] {
        return testing_board::eventually([] {
            pump();
            return idle();
        });
    })) << "a buffer or a packet was left out: "
        << azurn_testing::free_buffer_nodes() << " buffers free of " << idleNodes << ", "
        << BtHHost.BtHHC.aclPktsInFlight << " packets at the controller";
    azurn_testing::users_reset();
    if (k7_held) {
        k7_held = false;
        sup_k7mutex_unlock();
    }
}

// Polls until the condition holds or the limit runs out. The peer is pumped without the K7 mutex
// and the condition read with it. A condition must not call sync() or anything built on it:
// k7_held is false at that point, so the nested wait would not let go of the mutex.
bool Rfcomm::wait_for(const std::function<bool()> &condition)
{
    return unlocked([&] {
        return testing_board::eventually(
            [&] {
                pump();
                sup_k7mutex_lock();
                const bool done = condition();
                sup_k7mutex_unlock();
                return done;
            },
            10000);
    });
}

// A barrier in two steps: first L2CAP's queues empty into HCI, then an echo makes the round trip.
// Signals and frames sent earlier have been handled once the echo's answer is back, so tests can
// read the stack's state without sleeping.
void Rfcomm::sync()
{
    unlocked([&] {
        EXPECT_TRUE(testing_board::eventually(
            [] {
                pump();
                return l2cap_idle();
            },
            10000))
            << "L2CAP kept frames for the link";
        // The stack answers the echo after whatever it handled before it, on the one link.
        if (!azurn_testing::k7_locked([] { return BtL_FindConnByHandle(kHandle) != nullptr; }))
            return;
        const uint8_t id = next_id();
        // Erased before the request leaves; an answer remembered from 255 identifiers earlier
        // would otherwise end the wait at once.
        remote().echoed.erase(id); // identifiers come round again
        signal(kEchoReq, id, {});
        EXPECT_TRUE(testing_board::eventually(
            [id] {
                pump();
                return remote().echoed.count(id) != 0;
            },
            10000))
            << "the peer's echo was not answered" << traffic();
    });
}

void Rfcomm::rx(const Bytes &frame, uint16_t session, size_t aclSize)
{
    arrive(frame, session, aclSize);
    sync();
}

// Delivers the frame without waiting for the stack to handle it; rx is the same followed by sync.
// The session must already have an L2CAP channel, because its local CID is the address.
void Rfcomm::arrive(const Bytes &frame, uint16_t session, size_t aclSize)
{
    const uint8_t channel = l2cap_channel(session);
    ASSERT_LT(channel, BTL_MAX_CO_CH) << "no L2CAP channel for the session";
    send(BtLCOCh[channel].localCid, frame, aclSize);
}

void Rfcomm::released(const std::function<void()> &f)
{
    unlocked(f);
}

// Waits until RFCOMM's task has no wake-up queued. The limit uses the host's steady clock, since
// the fake clock stands still here. The closing sync then brings what the handlers sent to the
// peer.
void Rfcomm::run()
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sup_peek_message_count(BTRTX) != 0) {
        // The module's task takes the K7 mutex before its next message and keeps it to the end
        // of its handler: once the test holds it again with nothing queued, all were handled.
        unlocked([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "RFCOMM's wake-ups were not handled";
            return;
        }
    }
    sync();
}

// Hands over the frames and empties the list, so each frame is returned once. The clear leaves the
// moved-from vector in a known state.
std::vector<Bytes> Rfcomm::take_raw()
{
    sync();
    std::vector<Bytes> out = std::move(remote().frames);
    remote().frames.clear();
    return out;
}

// A look without sync and without taking: the frames stay in the list, and a later take returns
// them again.
std::vector<RfcommFrame> Rfcomm::arrived()
{
    pump();
    std::vector<RfcommFrame> out;
    for (const Bytes &b : remote().frames)
        out.push_back(RfcommPeer::parse(b));
    return out;
}

std::vector<RfcommFrame> Rfcomm::take_data()
{
    std::vector<RfcommFrame> out;
    for (const Bytes &b : take_raw()) {
        const RfcommFrame f = RfcommPeer::parse(b);
        // Leaves out Test commands and answers on DLCI 0, such as the answers fill_l2cap provokes
        // to fill the queue, so that only the other frames are left to compare.
        if (!(f.dlci == 0 && f.mccType == BTR_MCC_TEST))
            out.push_back(f);
    }
    return out;
}

std::vector<RfcommFrame> Rfcomm::take(bool creditFlow)
{
    std::vector<RfcommFrame> out;
    for (const Bytes &b : take_raw())
        out.push_back(RfcommPeer::parse(b, creditFlow));
    return out;
}

std::vector<uint32_t> Rfcomm::events_of(BTR_CONN_IDX idx) const
{
    std::vector<uint32_t> out;
    for (const Event &e : world().events)
        if (e.idx == idx)
            out.push_back(e.event);
    return out;
}

uint16_t Rfcomm::register_ul(uint16_t channel, bool buffers, uint8_t secLevel)
{
    return buffers ? BtR_API_RegisterBlmBufUL(on_event, on_buf, on_accept, channel, secLevel, 0)
                   : BtR_API_RegisterUL(on_event, on_data, on_accept, channel, secLevel, 0);
}

uint32_t Rfcomm::connects()
{
    sync();
    return remote().connects;
}

std::vector<uint16_t> Rfcomm::disconnects()
{
    sync();
    return remote().disconnects;
}

// Affects only requests read from now on. Those already held stay in their lists until
// answer_connect or answer_disconnect takes them, even after holding is switched off.
void Rfcomm::hold_l2cap(bool held)
{
    remote().held = held;
}

// Answers the oldest held request. During the first sync the peer may still answer the stack's
// Configuration Request; the second waits until the stack has handled that answer too.
void Rfcomm::answer_connect(uint16_t result)
{
    sync();
    Remote &r = remote();
    ASSERT_FALSE(r.heldConnects.empty()) << "no Connection Request is held" << traffic();
    const HeldRequest req = r.heldConnects.front();
    r.heldConnects.erase(r.heldConnects.begin());
    accept_connect(req, result);
    sync();
    sync();
}

// Result 1 means pending, with no peer CID given yet. The request stays in the list, so a final
// answer_connect can still follow.
void Rfcomm::pend_connect()
{
    sync();
    Remote &r = remote();
    ASSERT_FALSE(r.heldConnects.empty()) << "no Connection Request is held";
    const HeldRequest &req = r.heldConnects.front();
    signal(kConnectRsp, req.id, cat({u16(0), u16(req.first), u16(1), u16(0)}));
    sync();
}

// The peer asks for the disconnection, so the stack's CID comes first, as the destination. The
// peer forgets the channel at once and needs nothing from the stack's response.
void Rfcomm::peer_closes_channel(uint16_t session)
{
    const uint8_t channel = l2cap_channel(session);
    ASSERT_LT(channel, BTL_MAX_CO_CH) << "no L2CAP channel for the session";
    const uint16_t stackCid = BtLCOCh[channel].localCid, peerCid = BtLCOCh[channel].remoteCid;
    signal(kDisconnectReq, next_id(), cat({u16(stackCid), u16(peerCid)}));
    std::erase_if(remote().channels, [&](const PeerChannel &c) { return c.peerCid == peerCid; });
    sync();
}

void Rfcomm::refuse_connects(uint16_t result)
{
    answer_connect(result);
    // L2CAP tries again after at most 4.7 s, a few times, then gives up.
    const auto retrying = [] {
        for (const BTL_COCH &ch : BtLCOCh)
            if (ch.state == BTL_ST_W4_CONNECT_RETRY)
                return true;
        return false;
    };
    // Each step of 5 s passes the longest retry delay, so a waiting channel sends its next request
    // within the step, and that is refused as well. Five steps bound the loop at 25 s of fake
    // time.
    for (int attempt = 0; attempt < 5 && retrying(); ++attempt) {
        time_to(now_us() + 5'000'000);
        if (!remote().heldConnects.empty())
            answer_connect(result);
    }
    EXPECT_FALSE(retrying()) << "L2CAP kept trying";
}

void Rfcomm::answer_disconnect()
{
    sync();
    Remote &r = remote();
    ASSERT_FALSE(r.heldDisconnects.empty()) << "no Disconnection Request is held";
    const HeldRequest req = r.heldDisconnects.front();
    r.heldDisconnects.erase(r.heldDisconnects.begin());
    accept_disconnect(req);
    sync();
}

std::vector<Bytes> Rfcomm::commands_received(uint8_t code)
{
    sync();
    std::vector<Bytes> out;
    for (const auto &[c, data] : remote().commands)
        if (c == code)
            out.push_back(data);
    return out;
}

// The result may also be one of the markers for a free or pending channel, or the invalid value
// for a session out of range. Callers must compare it with BTL_MAX_CO_CH before indexing BtLCOCh.
uint8_t Rfcomm::l2cap_channel(uint16_t session)
{
    return session < BTR_MAX_CONN ? BtRConn[session].l2capChannel : BTL_INVALID_CH;
}

bool Rfcomm::l2cap_closed()
{
    for (const BTL_COCH &ch : BtLCOCh)
        if (ch.state != BTL_ST_IDLE)
            return false;
    return true;
}

uint16_t Rfcomm::l2cap_cid(uint16_t session)
{
    const uint8_t channel = l2cap_channel(session);
    return channel < BTL_MAX_CO_CH ? BtLCOCh[channel].localCid : 0;
}

// Fills the channel's send queue by stopping the return of packets and provoking answers until the
// queue reaches its maximum. The state lasts until release_l2cap.
void Rfcomm::fill_l2cap(uint16_t session)
{
    // Must come before the stall: it empties the queues and gives every packet back, so the count
    // below starts from rest.
    sync();
    remote().stalled = true;
    const uint8_t channel = l2cap_channel(session);
    ASSERT_LT(channel, BTL_MAX_CO_CH) << "no L2CAP channel for the session";
    const uint16_t cid = BtLCOCh[channel].localCid;
    const auto queued = [channel] {
        BtL_Sender_LockBasicMutex();
        const BLM_QUEUE &q = BtLCOCh[channel].waiting;
        const uint32_t n = q.q_count, max = q.q_max;
        BtL_Sender_UnlockBasicMutex();
        return std::make_pair(n, max);
    };
    // One Test command at a time, each answered by one frame: at the controller or in the queue.
    // A frame on its way from the queue to the controller is in neither for a while, so the
    // count is taken once, with nothing in flight, and each answer adds one to it.
    const size_t before = remote().packets + queued().first;
    // With before at 10, the first Test command waits for a total of 11, the second for 12. Early
    // answers go to the controller, which has eight buffers and gets none back; later ones stay
    // queued. The bound of 64 ends the loop if the queue never fills.
    for (uint8_t i = 0; i < 64; ++i) {
        if (queued().first >= queued().second)
            return;
        send(cid, peer_.mcc(BTR_MCC_TEST, true, {i}));
        ASSERT_TRUE(wait_for([&] { return remote().packets + queued().first == before + i + 1; }))
            << "the Test command was not answered";
    }
    ADD_FAILURE() << "L2CAP's queue did not fill";
}

void Rfcomm::release_l2cap()
{
    // The next pass of pump, run by the sync, returns all the owed packets in one event, and the
    // sync waits for the queue to drain.
    remote().stalled = false;
    sync();
}

int64_t Rfcomm::now_us()
{
    return testing_board::FakeTimeSource::instance().now();
}

// Takes an absolute time in microseconds, not a step. On return, due timers have had their chance
// to run and the wake-ups they queued for RFCOMM are handled, so tests can check the outcome
// directly.
void Rfcomm::time_to(int64_t t)
{
    testing_board::FakeTimeSource::instance().jump_to(t);
    // The timer thread ends its wait within a slice of the host's time, then runs the callbacks,
    // which take the K7 mutex.
    unlocked([] {
        std::this_thread::sleep_for(
            std::chrono::microseconds(3 * testing_board::FakeTimeSource::jump_slice_us));
    });
    run();
}

void Rfcomm::link_secured(uint8_t level)
{
    BtH_Lock();
    if (BtHConnRec *l = BtH_Find_Link(kPeer, BTH_LINK_ACL)) {
        l->currentSecLevel = level;
        l->aclSecState = level != 0 ? 2 : 0;
    }
    BtH_Unlock();
}

size_t Rfcomm::security_requests()
{
    return controller().commands(kAuthenticationRequested).size();
}

// Opens a channel from the peer's side and expects it on session 0. The entry is stored with a
// stack CID of 0, which marks it as waiting: the stack's Connection Response fills in the CID and
// sets off the configuration.
void Rfcomm::peer_channel()
{
    const uint16_t cid = remote().nextCid++;
    remote().channels.push_back({cid, 0, kRfcommPsm});
    signal(kConnectReq, next_id(), cat({u16(kRfcommPsm), u16(cid)}));
    ASSERT_TRUE(wait_for([] {
        const uint8_t ch = l2cap_channel(0);
        return ch < BTL_MAX_CO_CH && BtLCOCh[ch].state == BTL_ST_OPEN;
    })) << "the peer's L2CAP channel did not open"
        << traffic();
    sync();
}

void Rfcomm::peer_session()
{
    peer_channel();
    rx(peer_.sabm(0));
    take();
}

// Walks a DLC through parameter negotiation, SABM and modem status both ways, on session 0, which
// peer_session must have opened. The peer addresses server channel n as DLCI 2n + 1, so channel 3
// is DLCI 7. Frames sent up to the take are dropped; an invalid index means that the stack holds
// no such DLC.
BTR_CONN_IDX Rfcomm::peer_dlc(uint8_t channel, uint8_t k, uint16_t n1)
{
    const uint8_t dlci = static_cast<uint8_t>(channel * 2 + 1);
    rx(peer_.pn(true, dlci, 0xF0, n1, k));
    rx(peer_.sabm(dlci));
    rx(peer_.msc(true, dlci, 0x8D));
    rx(peer_.msc(false, dlci, 0x8D));
    take();
    run();
    const uint16_t slot = BtR_dlci2idx(0, dlci);
    return slot == BTR_NONE ? BTR_CONN_IDX_INVALID : BTR_CONN_IDX_MAKE(0, slot);
}

// Opens a DLC from the stack's side and plays each answer of the peer. Server channel n is DLCI 2n
// here, so channel 3 is DLCI 6. The index comes back even if the opening fails on the way, for
// instance over a frame size that is too small, so callers check the events.
BTR_CONN_IDX Rfcomm::local_dlc(uint16_t ul, uint8_t channel, uint8_t k, uint16_t n1)
{
    const BTR_CONN_IDX idx = BtR_API_Open(kUser, channel, ul);
    if (idx == BTR_CONN_IDX_INVALID)
        return idx;
    const uint16_t s = BTR_CONN_SESSION(idx);
    // While requests are held, this expects one to be waiting, so the open has to be one that
    // starts a new L2CAP channel.
    if (remote().held)
        answer_connect(0);
    EXPECT_TRUE(wait_for([s] {
        const uint8_t ch = l2cap_channel(s);
        return ch < BTL_MAX_CO_CH && BtLCOCh[ch].state == BTL_ST_OPEN;
    })) << "the session's L2CAP channel did not open";
    // The stack opened the session, so the peer takes the responder's role for the frames it
    // builds from here on.
    peer_ = RfcommPeer(false);
    take();
    rx(peer_.ua(0), s);
    const uint8_t dlci = static_cast<uint8_t>(channel * 2);
    rx(peer_.pn(false, dlci, 0xE0, n1, k), s);
    rx(peer_.ua(dlci), s);
    rx(peer_.msc(true, dlci, 0x8D), s);
    rx(peer_.msc(false, dlci, 0x8D), s);
    take();
    run();
    return idx;
}

} // namespace rfcomm_test
