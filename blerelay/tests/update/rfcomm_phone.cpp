/*
 * Plays a phone that talks RFCOMM to the relay's stack through the fake controller. A pump thread
 * takes the stack's new HCI records, rebuilds the L2CAP PDUs, answers the signalling commands and
 * RFCOMM frames among them and notes the outcome in the one static Phone. The functions called by
 * the tests send under that object's lock and then poll its state until the pump has seen the
 * answer. The order is bind, connect, sends, then unbind, with reset between sessions.
 */
#include "rfcomm_phone.h"

#include "azurn_k7_scope.h"
#include "blt_api.h"
#include "blt_pum_user.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_security.h"
#include "bt_l2cap.h"
#include "bt_l2cap_sig.h"
#include "bt_rfcomm_int.h"
#include "byte_fields.h"
#include "eventually.h"
#include "le_peer.h"
#include "ram_users.h"
#include "rfcomm_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace update_testing
{

namespace
{

using azurn_testing::at16;
using azurn_testing::cat;
using azurn_testing::FakeController;
using azurn_testing::HciRecord;
using azurn_testing::RfcommFrame;
using azurn_testing::RfcommPeer;
using azurn_testing::ScriptedLePeer;
using azurn_testing::signal_commands;
using azurn_testing::SignalCommand;
using azurn_testing::u16;

const uint8_t kPhone[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
constexpr uint16_t kHandle = 0x0041;
constexpr uint16_t kUser = 7;
constexpr uint8_t kChannel = 21;
// A DLCI is the server channel shifted left by one plus a direction bit, which is 0 for a server
// on the side that did not open the multiplexer: channel 21 gives DLCI 42.
constexpr uint8_t kDlci = kChannel * 2;
constexpr uint32_t kDeviceIdClass = 20;
// The user's service discovery status once a whole discovery ended.
constexpr uint32_t kDiscoveryComplete = 5;
constexpr size_t kAclSize = 1021;
constexpr uint16_t kSignalling = 1, kRfcommPsm = 3, kMtu = 1013, kPhoneCid = 0x0070;
constexpr uint16_t kFrameSize = 1011, kPsmNotSupported = 0x0002;
constexpr uint8_t kPhoneCredits = 7;
constexpr uint8_t kConnectReq = 0x02, kConnectRsp = 0x03, kConfigReq = 0x04, kConfigRsp = 0x05,
                  kDisconnectReq = 0x06, kDisconnectRsp = 0x07, kEchoReq = 0x08, kEchoRsp = 0x09,
                  kInfoReq = 0x0A, kInfoRsp = 0x0B;

// The phone as the relay's stack sees it at H4; every member under lock.
struct Phone {
    std::mutex lock;
    FakeController *fake = nullptr;
    // Count of the controller's records already handled; the pump asks for those after it.
    size_t read = 0;
    ScriptedLePeer::Reassembly reassembly{kHandle};
    uint8_t nextId = 1;
    // Zero stands for no channel, which is how connect decides whether to open one.
    uint16_t stackCid = 0; // of the phone's channel, once the stack answered
    // L2CAP configures each direction by itself: the first flag means the stack accepted the
    // phone's request, the second that the phone answered the stack's. Data may flow once both are
    // set.
    bool configured = false, stackConfigured = false;
    bool mux = false, dlc = false, pnAnswered = false;
    int credits = 0; // granted by the relay and not used yet
    Bytes written;
    // Set by the relay's DISC on kDlci and kept until reset or bind, so a test that looks late
    // still sees it.
    bool closed = false;
    RfcommPeer rfcomm{true};
    // Atomic because the pump's loop reads it outside the lock.
    std::atomic<bool> stop{false};
    std::thread pump;
};

Phone &phone()
{
    static Phone p;
    return p;
}

void send_l2cap(Phone &p, uint16_t cid, const Bytes &payload)
{
    ScriptedLePeer(*p.fake, kHandle).send(cid, payload, kAclSize);
}

void signal(Phone &p, uint8_t code, uint8_t id, const Bytes &payload)
{
    send_l2cap(p, kSignalling,
               cat({{code, id}, u16(static_cast<uint16_t>(payload.size())), payload}));
}

uint8_t next_id(Phone &p)
{
    // Identifier 0 is not allowed in L2CAP signalling, so 0xFF is followed by 1.
    const uint8_t id = p.nextId;
    p.nextId = static_cast<uint8_t>(id == 0xFF ? 1 : id + 1);
    return id;
}

void send_frame(Phone &p, const Bytes &frame)
{
    // The frame goes to the stack's end of the channel, so the connect response must have been
    // handled before.
    send_l2cap(p, p.stackCid, frame);
}

void on_command(Phone &p, uint8_t code, uint8_t id, const Bytes &data)
{
    switch (code) {
    case kConnectReq:
        // The phone serves nothing to the relay (its service discovery included).
        signal(p, kConnectRsp, id,
               cat({u16(0), u16(at16(data, 2)), u16(kPsmNotSupported), u16(0)}));
        break;
    case kConnectRsp:
        // The response holds the stack's CID, the phone's CID and the result, two bytes each. A
        // pending result is not 0 and is passed over; the final response that follows it sets the
        // CID and starts the configuration, which offers an MTU of 1013.
        if (at16(data, 2) == kPhoneCid && at16(data, 4) == 0) {
            p.stackCid = at16(data, 0);
            signal(p, kConfigReq, next_id(p),
                   cat({u16(p.stackCid), u16(0), {0x01, 0x02}, u16(kMtu)}));
        }
        break;
    case kConfigReq:
        if (at16(data, 0) == kPhoneCid) {
            signal(p, kConfigRsp, id, cat({u16(p.stackCid), u16(0), u16(0)}));
            p.stackConfigured = true;
        }
        break;
    case kConfigRsp:
        p.configured = at16(data, 4) == 0;
        break;
    case kDisconnectReq:
        // The multiplexer and its DLC live on this channel, so their flags fall with it, and the
        // zero CID makes the next connect start from the connect request.
        signal(p, kDisconnectRsp, id, cat({u16(at16(data, 0)), u16(at16(data, 2))}));
        p.stackCid = 0;
        p.configured = p.stackConfigured = p.mux = p.dlc = false;
        break;
    case kEchoReq:
        signal(p, kEchoRsp, id, {});
        break;
    case kInfoReq: {
        const uint16_t type = at16(data, 0);
        // Type 2 asks for the extended features, answered with an empty mask, and type 1 for the
        // connectionless MTU. Other types get result 1, not supported. The stack needs these
        // answers to end the exchange that bind waits for.
        if (type == 2)
            signal(p, kInfoRsp, id, cat({u16(type), u16(0), {0, 0, 0, 0}}));
        else if (type == 1)
            signal(p, kInfoRsp, id, cat({u16(type), u16(0), u16(672)}));
        else
            signal(p, kInfoRsp, id, cat({u16(type), u16(1)}));
        break;
    }
    default:
        break;
    }
}

void on_frame(Phone &p, const RfcommFrame &f)
{
    if (!f.wellFormed)
        return;
    if (f.control == BTR_DISC) {
        // Every DISC is confirmed, whatever its DLCI. DLCI 0 is the multiplexer's control channel;
        // losing it does not set closed, which speaks of the data DLC alone.
        send_frame(p, p.rfcomm.ua(f.dlci));
        if (f.dlci == 0)
            p.mux = false;
        if (f.dlci == kDlci) {
            p.dlc = false;
            p.closed = true;
        }
        return;
    }
    if (f.control == BTR_UA || f.control == BTR_DM) {
        // UA accepts the phone's SABM and DM refuses it. After a refusal the flag stays down and
        // the wait in connect runs into its timeout.
        const bool up = f.control == BTR_UA;
        if (f.dlci == 0)
            p.mux = up;
        if (f.dlci == kDlci) {
            p.dlc = up;
            if (up) {
                // Sent as soon as the DLC is up, without waiting for the relay's own modem status,
                // which is ignored below like any multiplexer command but the PN response.
                send_frame(p, p.rfcomm.msc(true, kDlci, 0x8D));
                send_frame(p, p.rfcomm.msc(false, kDlci, 0x8D));
            }
        }
        return;
    }
    if (f.control != BTR_UIH)
        return;
    if (f.dlci == 0) {
        if (f.mccType == BTR_MCC_PN && !f.mccCommand && f.mccValues.size() == 8) {
            // The low three bits of the last PN byte are the first credits, at most 7. They are
            // added to the count, which is why reset clears it before a new session.
            p.credits += f.mccValues[7] & 0x07;
            p.pnAnswered = true;
        }
        return;
    }
    if (f.dlci != kDlci)
        return;
    // Credits may come on a frame with or without data, so they are counted before the payload is
    // looked at.
    if (f.hasCredits)
        p.credits += f.credits;
    if (!f.payload.empty()) {
        // An empty frame that carries one credit. It takes nothing from p.credits, since RFCOMM
        // charges only frames with data.
        p.written.insert(p.written.end(), f.payload.begin(), f.payload.end());
        // The phone reads at once: the relay's credit back.
        send_frame(p, p.rfcomm.uih(kDlci, {}, 1));
    }
}

// What the stack sent since the last look, answered; its packets are given back.
void pump(Phone &p)
{
    // Runs with the lock held by the caller.
    const std::vector<HciRecord> fresh = p.fake->records(p.read);
    p.read += fresh.size();
    std::vector<ScriptedLePeer::Pdu> pdus;
    uint16_t packets = 0;
    // Each ACL packet is reported as completed before any answer goes out; a stack that gets no
    // completions runs out of controller buffers and stops sending.
    for (const HciRecord &rec : fresh)
        if (p.reassembly.feed(rec, pdus, nullptr))
            ++packets;
    if (packets != 0)
        p.fake->inject_completed(kHandle, packets);
    for (const ScriptedLePeer::Pdu &pdu : pdus) {
        // RFCOMM arrives on the phone's own CID and signalling on CID 1, where one PDU may hold
        // several commands. PDUs on other channels are dropped.
        if (pdu.cid == kPhoneCid) {
            on_frame(p, RfcommPeer::parse(pdu.payload));
            continue;
        }
        if (pdu.cid != kSignalling)
            continue;
        for (const SignalCommand &c : signal_commands(pdu.payload))
            on_command(p, c.code, c.id, c.data);
    }
}

template <typename F> bool until(F condition, int timeout_ms = 10000)
{
    // The lock is taken for each look and released between looks, so that the pump can make
    // progress. A caller that already holds it would deadlock.
    return testing_board::eventually(
        [&] {
            std::lock_guard<std::mutex> guard(phone().lock);
            return condition(phone());
        },
        timeout_ms);
}

} // namespace

void bind(FakeController &fake)
{
    Phone &p = phone();
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.fake = &fake;
        // Traffic recorded before the bind is skipped, not answered.
        p.read = fake.records().size();
        p.reassembly = ScriptedLePeer::Reassembly(kHandle);
        p.stackCid = 0;
        p.configured = p.stackConfigured = p.mux = p.dlc = p.pnAnswered = false;
        p.credits = 0;
        p.written.clear();
        p.closed = false;
    }
    // Cleared before the thread starts, or a bind after an unbind would get a pump that ends at
    // once.
    p.stop = false;
    // The pump runs before the link comes up, because the stack's information requests need
    // answers. An earlier pump must have been joined: assigning to a joinable std::thread
    // terminates the process.
    p.pump = std::thread([&p] {
        while (!p.stop) {
            {
                std::lock_guard<std::mutex> guard(p.lock);
                pump(p);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    {
        AzurnK7Scope stack;
        // A phone known before: its services discovered, so that its DLC is accepted at once.
        // Its whole discovery ended too: otherwise the DLC's acceptance starts one, which the
        // phone refuses and L2CAP retries for seconds, while the next session's DLC waits for it
        // within the five seconds the relay waits for a connection.
        BltUser *user = azurn_testing::load_ram_user(kUser);
        // A fatal failure from here on returns with the pump still running, so unbind is needed
        // after a failed bind too.
        ASSERT_NE(user, nullptr);
        azurn_testing::set_user_address(kUser, kPhone);
        user->partialDone[kDeviceIdClass] = 1;
        user->partialDone[BLT_API_SERVICE] = 1;
        user->sdpStatus = kDiscoveryComplete;
        // The link as HCI brings it up, authenticated and encrypted, handed to L2CAP.
        BtHConnRec &link = BtHConn[BtH_Alloc_Conn(kPhone, BTH_LINK_ACL)];
        link.linkType = BTH_LINK_ACL;
        link.type = BTH_CTRLR_TYPE_BREDR;
        link.ConnHnd = kHandle;
        link.currentSecLevel = BL_SECURITY_HIGH;
        link.aclSecState = 2;
        BtL_LP_ConnectInd(&link);
        BtL_ComputeAclShares();
    }
    ASSERT_TRUE(testing_board::eventually([] {
        AzurnK7Scope stack;
        const BTL_CONN *c = BtL_FindConn(kPhone, BTH_CTRLR_TYPE_BREDR);
        return c != nullptr && c->u.bredr.ready != 0 && c->u.bredr.exchangeState == BTL_XCHG_NONE;
    })) << "the phone's L2CAP information exchange did not end";
}

void unbind()
{
    Phone &p = phone();
    p.stop = true;
    // Without a bind there is no thread to join, so the call then does nothing.
    if (p.pump.joinable())
        p.pump.join();
}

bool registered()
{
    AzurnK7Scope stack;
    for (const BtR_UpperLayer &ul : BtRRegisteredUl)
        if (ul.eventCb != nullptr && ul.channel == kChannel)
            return true;
    return false;
}

bool wait_registered(int timeout_ms)
{
    return testing_board::eventually(registered, timeout_ms);
}

void connect()
{
    {
        std::lock_guard<std::mutex> guard(phone().lock);
        Phone &p = phone();
        // Cleared so that the waits below cannot be met by the session before. The L2CAP channel
        // and the multiplexer are kept and used again when they are still open.
        p.pnAnswered = p.dlc = false;
        if (p.stackCid == 0)
            signal(p, kConnectReq, next_id(p), cat({u16(kRfcommPsm), u16(kPhoneCid)}));
    }
    ASSERT_TRUE(until([](Phone &p) { return p.configured && p.stackConfigured; }))
        << "the phone's L2CAP channel did not open";
    {
        std::lock_guard<std::mutex> guard(phone().lock);
        if (!phone().mux)
            send_frame(phone(), phone().rfcomm.sabm(0));
    }
    ASSERT_TRUE(until([](Phone &p) { return p.mux; })) << "the multiplexer did not open";
    {
        std::lock_guard<std::mutex> guard(phone().lock);
        // PN comes before the DLC's SABM: it proposes frames of up to 1011 bytes and grants the
        // relay 7 credits, and its answer brings the credits the phone sends on.
        send_frame(phone(), phone().rfcomm.pn(true, kDlci, 0xF0, kFrameSize, kPhoneCredits));
    }
    ASSERT_TRUE(until([](Phone &p) { return p.pnAnswered; })) << "PN was not answered";
    {
        std::lock_guard<std::mutex> guard(phone().lock);
        send_frame(phone(), phone().rfcomm.sabm(kDlci));
    }
    ASSERT_TRUE(until([](Phone &p) { return p.dlc; })) << "the DLC was not accepted";
}

void send(const Bytes &bytes)
{
    EXPECT_TRUE(send_paced(bytes)) << "no credit for the phone's frame";
}

bool send_paced(const Bytes &bytes, int timeout_ms)
{
    // A closed DLC ends the wait as well, so a session the relay gave up is reported at once and
    // not after the timeout.
    const bool granted = until([](Phone &p) { return p.credits > 0 || p.closed; }, timeout_ms);
    std::lock_guard<std::mutex> guard(phone().lock);
    Phone &p = phone();
    // The DLC may have closed between the wait and this lock. The credit needs no second look, as
    // the pump only adds to the count.
    if (!granted || p.closed || !p.dlc)
        return false;
    // One frame costs one credit, whatever its length.
    --p.credits;
    send_frame(p, p.rfcomm.uih(kDlci, bytes));
    return true;
}

Bytes written()
{
    std::lock_guard<std::mutex> guard(phone().lock);
    return phone().written;
}

bool wait_written(size_t n, int timeout_ms)
{
    return until([n](Phone &p) { return p.written.size() >= n; }, timeout_ms);
}

bool closed()
{
    std::lock_guard<std::mutex> guard(phone().lock);
    return phone().closed;
}

void reset()
{
    // Meant for the time between sessions: credits cleared in an open one would be lost, and a
    // closed flag left over would make send_paced return false at once.
    std::lock_guard<std::mutex> guard(phone().lock);
    phone().written.clear();
    phone().closed = false;
    phone().credits = 0;
}

Bytes packet(uint8_t type, const Bytes &payload)
{
    // The size counts its own two bytes and the type: an empty packet of type 1 is 00 03 01, and
    // 1,000 payload bytes give 1003, or 03 EB.
    const size_t size = payload.size() + 3;
    Bytes p = {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), type};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

Bytes data_payload(const Bytes &file)
{
    Bytes p = {1, 2, 3, 4, 5, 6, 7};
    p.insert(p.end(), file.begin(), file.end());
    // Both checks run over the prefix and the file bytes, before either is appended. The prefix
    // alone gives OR 7 and XOR 0; with one file byte 1 they become 7 and 1.
    uint8_t o = 0, x = 0;
    for (uint8_t b : p) {
        o = static_cast<uint8_t>(o | b);
        x = static_cast<uint8_t>(x ^ b);
    }
    p.push_back(o);
    p.push_back(x);
    return p;
}

} // namespace update_testing
