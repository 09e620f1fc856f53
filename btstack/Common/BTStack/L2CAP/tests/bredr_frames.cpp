// The reading of bredr_frames.h.
#include "bredr_frames.h"

#include "bt_hci_acl.h"
#include "bt_hci_evt.h"
#include "bt_hci_interface.h"
#include "bt_l2cap.h"
#include "bt_l2cap_sender.h"
#include "btk_buf.h"
#include "eventually.h"
#include "le_peer.h"
#include "stack_link.h"
#include "stack_log.h"
#include "uart_bt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

namespace bredr_frames
{

namespace
{

using azurn_testing::HciRecord;
using azurn_testing::ScriptedLePeer;

// A marker queued behind the frames a reading waits for: an Echo Response the stack never sends
// (identifier 0), its payload a tag and a serial.
constexpr uint8_t kEchoResponse = 0x09;
constexpr uint8_t kTag[2] = {0xB7, 0x4E};
constexpr size_t kMarkerPayload = sizeof kTag + 4;
constexpr uint16_t kSignalling = 0x0001;
// The identifier of the peer's Echo Requests behind its PDUs.
constexpr uint8_t kEchoRequest = 0x08;
constexpr uint8_t kPeerEcho = 0xFF;
// The packet boundary flag of a PDU's first packet from the controller.
constexpr uint16_t kFirst = 2 << 12;
// The controller's buffers, shared by BR/EDR and LE.
constexpr uint16_t kPackets = 8;
constexpr uint16_t kPacketLength = 1021;

// Records are taken by their times, as a case may clear the controller's record.
std::mutex lock;
std::chrono::microseconds from{-1};     // the frames before are forgotten
std::chrono::microseconds credited{-1}; // the packets until then were given back
uint32_t serial;

bool is_marker(const ScriptedLePeer::Pdu &p)
{
    return p.cid == kSignalling && p.payload.size() == 4 + kMarkerPayload &&
           p.payload[0] == kEchoResponse && p.payload[1] == 0 &&
           memcmp(p.payload.data() + 4, kTag, sizeof kTag) == 0;
}

bool is_echo_answer(const ScriptedLePeer::Pdu &p)
{
    return p.cid == kSignalling && p.payload.size() >= 4 && p.payload[0] == kEchoResponse &&
           p.payload[1] == kPeerEcho;
}

uint32_t marker_serial(const ScriptedLePeer::Pdu &p)
{
    uint32_t s = 0;
    memcpy(&s, p.payload.data() + 4 + sizeof kTag, sizeof s);
    return s;
}

uint16_t handle_of(const HciRecord &r)
{
    return static_cast<uint16_t>((r.bytes[1] | r.bytes[2] << 8) & 0x0FFF);
}

bool outgoing_acl(const HciRecord &r)
{
    return r.kind == HciRecord::Kind::Acl && r.dir == HciRecord::Dir::ToController &&
           r.bytes.size() >= 5;
}

// The PDUs sent from that time on, each with its handle, in order.
std::vector<std::pair<uint16_t, ScriptedLePeer::Pdu>> pdus(std::chrono::microseconds first)
{
    std::map<uint16_t, ScriptedLePeer::Reassembly> links;
    std::vector<std::pair<uint16_t, ScriptedLePeer::Pdu>> out;
    for (const HciRecord &r : controller().records()) {
        if (r.at < first || !outgoing_acl(r))
            continue;
        const uint16_t handle = handle_of(r);
        auto link = links.try_emplace(handle, handle).first;
        std::vector<ScriptedLePeer::Pdu> done;
        link->second.feed(r, done, nullptr);
        for (ScriptedLePeer::Pdu &p : done)
            out.emplace_back(handle, std::move(p));
    }
    return out;
}

// The controller gives back the buffers of the packets it received; the lock is held.
void give_back()
{
    std::map<uint16_t, uint32_t> sent;
    for (const HciRecord &r : controller().records())
        if (r.at > credited && outgoing_acl(r)) {
            ++sent[handle_of(r)];
            credited = r.at;
        }
    for (auto [handle, n] : sent)
        for (; n != 0; n -= n > 255 ? 255 : n)
            azurn_testing::completed_packets(handle, static_cast<uint8_t>(n > 255 ? 255 : n));
}

// Queues a marker on every BR/EDR link that can send, waits for them at the controller, and
// gives back the controller's buffers; the PDUs before the last marker, markers left out.
std::vector<std::pair<uint16_t, ScriptedLePeer::Pdu>> settled()
{
    std::lock_guard<std::mutex> guard(lock);
    const uint32_t mark = ++serial;
    size_t markers = 0;
    for (uint8_t i = 0; i < BTL_MAX_CONN; ++i) {
        const BTL_CONN &c = BtLConn[i];
        if (c.type != BTH_CTRLR_TYPE_BREDR || c.LPConn == nullptr ||
            c.LPConn == BTL_CONN_PLACEHOLDER)
            continue;
        Bytes frame = {static_cast<uint8_t>(4 + kMarkerPayload), 0, 1, 0, kEchoResponse, 0,
                       static_cast<uint8_t>(kMarkerPayload),     0};
        frame.insert(frame.end(), kTag, kTag + sizeof kTag);
        frame.resize(frame.size() + 4);
        memcpy(frame.data() + frame.size() - 4, &mark, sizeof mark);
        BLM_BUF *b = BtK_Buf_AllocEx(static_cast<uint32_t>(frame.size()), BTH_ACL_HEADER);
        memcpy(b->b_datap, frame.data(), frame.size());
        b->b_datalen = static_cast<uint32_t>(frame.size());
        if (BtL_Sender_AddSignaling(i, b) == BTL_SENDER_QUEUED)
            ++markers;
        else
            BtK_Buf_FreeEx(b);
    }
    const auto arrived = [&] {
        size_t n = 0;
        for (const auto &p : pdus(from))
            n += is_marker(p.second) && marker_serial(p.second) == mark;
        return n >= markers;
    };
    EXPECT_TRUE(testing_board::eventually(arrived)) << "frames held back from the controller";
    give_back();
    std::vector<std::pair<uint16_t, ScriptedLePeer::Pdu>> out;
    for (auto &p : pdus(from))
        if (!is_marker(p.second) && !is_echo_answer(p.second))
            out.push_back(std::move(p));
    return out;
}

} // namespace

azurn_testing::FakeController &controller()
{
    return azurn_testing::process_controller();
}

void start_link()
{
    // The case's end ends the stack: each case opens its own line.
    azurn_testing::start_stack_link(controller(), UART_BT_RX_RUNNING);
    BtH_HC_CTX &hc = BtHHost.BtHHC;
    hc.eventHandler = BtH_Rx_Evt;
    sup_mutex_lock(&hc.hciMutex);
    hc.aclPktLength = kPacketLength;
    hc.aclTotalPkts = kPackets;
    hc.aclPktsInFlight = 0;
    hc.lePktLength = 0;
    sup_mutex_unlock(&hc.hciMutex);
    azurn_testing::log_clear();
    controller().clear_records();
    std::lock_guard<std::mutex> guard(lock);
    from = credited = controller().now();
}

void clear_frames()
{
    settled();
    const std::chrono::microseconds now = controller().now();
    std::lock_guard<std::mutex> guard(lock);
    from = now;
}

std::vector<Frame> frames()
{
    std::vector<Frame> out;
    for (const auto &[handle, p] : settled()) {
        if (p.cid != kSignalling || p.payload.size() < 4)
            continue;
        const BTL_CONN *c = BtL_FindConnByHandle(handle);
        const auto link = static_cast<uint8_t>(c != nullptr ? c - BtLConn : 0xFF);
        const Bytes &b = p.payload;
        const size_t length = std::min<size_t>(b[2] | b[3] << 8, b.size() - 4);
        out.push_back({link, b[0], b[1], Bytes(b.begin() + 4, b.begin() + 4 + length)});
    }
    return out;
}

std::vector<Bytes> channel_frames(uint16_t handle, uint16_t cid)
{
    std::vector<Bytes> out;
    for (const auto &[h, p] : settled()) {
        if (h != handle || p.cid != cid)
            continue;
        Bytes whole = {static_cast<uint8_t>(p.payload.size()),
                       static_cast<uint8_t>(p.payload.size() >> 8), static_cast<uint8_t>(cid),
                       static_cast<uint8_t>(cid >> 8)};
        whole.insert(whole.end(), p.payload.begin(), p.payload.end());
        out.push_back(std::move(whole));
    }
    return out;
}

void peer_sends(uint16_t handle, const Bytes &pdu)
{
    std::lock_guard<std::mutex> guard(lock);
    const auto answers = [&] {
        size_t n = 0;
        for (const auto &p : pdus(from))
            n += p.first == handle && is_echo_answer(p.second);
        return n;
    };
    const size_t before = answers();
    const auto word = static_cast<uint16_t>(handle | kFirst);
    controller().inject_acl(word, pdu);
    controller().inject_acl(word, {4, 0, 1, 0, kEchoRequest, kPeerEcho, 0, 0});
    // Nothing bounds the round trip but the machine's load: the bound is a loaded machine's.
    EXPECT_TRUE(testing_board::eventually([&] { return answers() > before; }, 30000))
        << "the peer's PDU is not handled";
    give_back();
}

} // namespace bredr_frames
