// The tapped RFCOMM world: L2CAP, HCI security and timers are tapped (--wrap) so that a test
// drives RFCOMM frame by frame against the scripted peer and fires timer callbacks itself; the
// peer is the user manager's RAM user kUser at kPeer, and a case runs under the K7 mutex as
// the stack's tasks do, letting the stack task run RFCOMM's wake-ups when it asks.
#pragma once

#include "bt_hci_interface.h"
#include "bt_rfcomm_int.h"
#include "ozl/sup_timer.h"
#include "fake_layers.h"
#include "rfcomm_peer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" void __wrap_sup_clear_timers_by_callback(sup_timer_callback callback, uint32_t param);

namespace rfcomm_test
{

using azurn_testing::Bytes;
using azurn_testing::RfcommFrame;
using azurn_testing::RfcommPeer;

constexpr uint8_t kChannel = 5;
constexpr uint8_t kPeer[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
constexpr uint16_t kUser = 1;

struct Timer {
    sup_timer_callback callback;
    uint64_t delay;
    uint32_t param;
    uint32_t flags;
    int32_t id;
};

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

struct World {
    // L2CAP: the answers of its channel calls, the channels closed.
    azurn_testing::ChannelAnswers l2cap;
    std::vector<uint8_t> disconnects;
    // HCI.
    uint32_t secLevelOk = 1;
    uint32_t securityRequests = 0;
    // Timers.
    std::vector<Timer> timers;
    int32_t nextTimerId = 1;
    // Upper layers.
    std::vector<Event> events;
    std::vector<Data> data;
    uint32_t acceptAnswer = 1;
};

World &world();

// The stack's tasks (AZURNModules) started, once per process: RFCOMM's wake-ups reach its
// transmit engine through the stack task, as on the board.
void start_stack_tasks();
// Lets the stack's tasks run until the module has no message left; the caller holds the K7
// mutex, as every case of the fixture does from SetUp to TearDown.
void settle(uint32_t module);

// The armed timer of that callback (and parameter, unless any), null when none.
const Timer *find_timer(sup_timer_callback callback, uint32_t param = 0xFFFFFFFFu);

class Rfcomm : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // The peer's frame arrives as one SDU on the session.
    void rx(const Bytes &frame, uint16_t session = 0);
    // Lets the stack task run RFCOMM's pending wake-ups.
    void run();
    // Frames sent since the last call, parsed.
    std::vector<RfcommFrame> take(bool creditFlow = true);
    std::vector<Bytes> take_raw();
    std::vector<uint32_t> events_of(BTR_CONN_IDX idx) const;
    // What L2CAP's channel calls answer from now on.
    void answers(const azurn_testing::ChannelAnswers &a);
    // L2CAP channels asked for so far.
    uint32_t connects() const;

    // An upper layer on the test's callbacks (memory data unless buffers).
    uint16_t register_ul(uint16_t channel, bool buffers = false);
    // Session 0 opened by the peer (L2CAP accepted and open, SABM/UA on DLCI 0).
    void peer_session();
    // An incoming DLC on the registered channel, opened through PN (credit flow), SABM and MSC.
    BTR_CONN_IDX peer_dlc(uint8_t channel, uint8_t k = 7, uint16_t n1 = 1013);
    // An outgoing DLC opened by this side up to event 1 (credit flow, k credits).
    BTR_CONN_IDX local_dlc(uint16_t ul, uint8_t channel, uint8_t k = 7, uint16_t n1 = 1013);

    RfcommPeer peer_{true};
    uint32_t freeNodes_ = 0;
};

} // namespace rfcomm_test
