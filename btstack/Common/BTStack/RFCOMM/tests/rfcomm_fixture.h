// The RFCOMM bench: RFCOMM over the real L2CAP and HCI, with one ACL link to kPeer at the fake
// controller. The peer plays the remote's L2CAP signalling (it answers the stack's requests as
// a standard device does, or holds them when a case says so) and sends and reads RFCOMM frames
// as ACL data; the link's security is as HCI records it; the platform's time is the fake time
// source's, which the cases move. The peer is the user manager's RAM user kUser, and a case runs
// under the K7 mutex as the stack's tasks do, leaving it only while it waits for the stack.
#pragma once

#include "bt_hci_interface.h"
#include "bt_rfcomm_int.h"
#include "fake_controller.h"
#include "rfcomm_peer.h"
#include "user_manager_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rfcomm_test
{

using azurn_testing::Bytes;
using azurn_testing::RfcommFrame;
using azurn_testing::RfcommPeer;

constexpr uint8_t kChannel = 5;
constexpr uint8_t kPeer[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
constexpr uint16_t kUser = 1;
constexpr uint16_t kHandle = 0x0042;
constexpr uint16_t kAuthenticationRequested = 0x0411;
constexpr size_t kAclSize = 1021;

struct Event {
    BTR_CONN_IDX idx;
    uint32_t event;
};

struct Data {
    BTR_CONN_IDX idx;
    const uint8_t *area;
    Bytes bytes;
    uint32_t dataEvent;
};

// What the test's upper layers are told, and their answer to an incoming DLC.
struct World {
    std::vector<Event> events;
    std::vector<Data> data;
    uint32_t acceptAnswer = 1;
};

World &world();

// The fake controller of the process: each case's stack opens its line on it.
azurn_testing::FakeController &controller();

class Rfcomm : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // The peer's frame arrives as one SDU on the session's L2CAP channel, in ACL packets of at
    // most aclSize bytes, and is handled.
    void rx(const Bytes &frame, uint16_t session = 0, size_t aclSize = kAclSize);
    // The same frame sent without waiting for the stack to handle it.
    void arrive(const Bytes &frame, uint16_t session = 0, size_t aclSize = kAclSize);
    // Lets the stack task run RFCOMM's pending wake-ups, and the frames they send reach the peer.
    void run();
    // Frames the peer received on RFCOMM's channels since the last call, parsed.
    std::vector<RfcommFrame> take(bool creditFlow = true);
    std::vector<Bytes> take_raw();
    // The frames the peer received so far, parsed, read without waiting for the stack as take
    // does (the stack may be busy meanwhile); take still returns them.
    std::vector<RfcommFrame> arrived();
    // The frames of take but the answers to the Test commands of fill_l2cap.
    std::vector<RfcommFrame> take_data();
    std::vector<uint32_t> events_of(BTR_CONN_IDX idx) const;

    // An upper layer on the test's callbacks (memory data unless buffers), at that security level.
    uint16_t register_ul(uint16_t channel, bool buffers = false, uint8_t secLevel = 0);
    // The peer's L2CAP channel on RFCOMM's PSM, connected and configured: session 0.
    void peer_channel();
    // Session 0 opened by the peer (its L2CAP channel, SABM/UA on DLCI 0).
    void peer_session();
    // An incoming DLC on the registered channel, opened through PN (credit flow), SABM and MSC.
    BTR_CONN_IDX peer_dlc(uint8_t channel, uint8_t k = 7, uint16_t n1 = 1013);
    // An outgoing DLC opened by this side up to event 1 (credit flow, k credits).
    BTR_CONN_IDX local_dlc(uint16_t ul, uint8_t channel, uint8_t k = 7, uint16_t n1 = 1013);

    // L2CAP as the peer plays it (its channels on other PSMs in enhanced retransmission mode,
    // window 1). Connection Requests for RFCOMM's PSM the peer received.
    uint32_t connects();
    // Disconnection Requests the stack sent, by the stack's CID.
    std::vector<uint16_t> disconnects();
    // While held, the stack's Connection and Disconnection Requests wait for answer_connect
    // and answer_disconnect.
    void hold_l2cap(bool held);
    // The held Connection Request answered: 0 connects and configures the channel, any other
    // result refuses it.
    void answer_connect(uint16_t result);
    // The held Connection Request answered "pending": L2CAP waits for the final answer (up to
    // a minute), the request stays held.
    void pend_connect();
    // The peer closes the session's L2CAP channel (Disconnection Request).
    void peer_closes_channel(uint16_t session = 0);
    // The held Connection Request refused with that result, and each of L2CAP's retries after
    // it, until L2CAP gives the channel up.
    void refuse_connects(uint16_t result);
    // The held Disconnection Request answered.
    void answer_disconnect();
    // The signalling commands of that code the peer received in the case, their data in order.
    std::vector<Bytes> commands_received(uint8_t code);
    // The L2CAP channel index of the session, as RFCOMM has it.
    static uint8_t l2cap_channel(uint16_t session = 0);
    // Whether L2CAP has no channel left.
    static bool l2cap_closed();
    // The stack's CID of that channel (0 when none).
    static uint16_t l2cap_cid(uint16_t session = 0);
    // The controller keeps the buffers of what it receives, and the peer's Test commands have
    // RFCOMM answer until L2CAP's queue for the session is full: L2CAP refuses the next frames.
    // Nothing reaches the peer meanwhile: whatever syncs (take, rx, run) would wait in vain.
    void fill_l2cap(uint16_t session = 0);
    // The controller gives its buffers back: L2CAP sends what it kept, and the peer reads it.
    void release_l2cap();

    // The link's security as HCI records it once authenticated and encrypted at that level, or
    // neither (0).
    static void link_secured(uint8_t level);
    // Authentication Requested commands the controller received for the link.
    static size_t security_requests();

    // The platform's time, in microseconds: the fake time source's, which moves only by time_to.
    static int64_t now_us();
    // The time jumps to t: the stack's timers due by then end, and what their callbacks and the
    // stack task's wake-ups sent reaches the peer.
    void time_to(int64_t t);
    // Waits, out of the K7 mutex, until the condition (checked under it) holds.
    bool wait_for(const std::function<bool()> &condition);
    // The stack's outgoing frames all reached the peer and its incoming ones were handled.
    void sync();
    // Runs f out of the K7 mutex, as an application's thread calls the stack; f may read what
    // arrived, and uses none of the bench's other calls.
    void released(const std::function<void()> &f);

    RfcommPeer peer_{true};

  private:
    azurn_testing::ScopedUserManager userManager_;
    bool up_ = false;
    bool started_ = false;
};

} // namespace rfcomm_test
