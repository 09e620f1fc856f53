// The OBEX client's world: the peer's OBEX server behind RFCOMM's entry points (an OBEX codec
// of its own, its send chains through the RFCOMM transport's record), tapped (--wrap) so that a
// test drives a connection step by step; L2CAP is the stack's own; the SDP client is the
// stack's own, the peer's SDP server answering on a channel of SDP's lower-layer record. The
// user manager's service decisions come through its record, and the warnings reach the
// applications as the user manager's own notifications. The slot timers and the timed warnings
// are the platform's, on a time source that stands still until a case moves it.
#pragma once

#include "bt_rfcomm.h"
#include "bt_sdp_lower.h"
#include "bt_sdp_uuid.h"
#include "bto_client.h"
#include "bto_lifecycle.h"
#include "bto_timer.h"
#include "bto_transport.h"
#include "fake_time_source.h"
#include "obex_bench.h"
#include "user_policy_tap.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace obex_client
{

using obex_bench::Bytes;
using obex_bench::calls_named;
using obex_bench::obex_logged;

constexpr BTR_CONN_IDX kLink = BTR_CONN_IDX_MAKE(0, 1);
constexpr uint16_t kUser = 1;
constexpr uint8_t kPeer[6] = {0xA1, 0, 0, 0, 0, 0};

// A service search attribute request as the SDP client sent it: the 16-bit UUID searched, the
// attribute ids asked, and the context the SDP client keeps for its answer.
struct SdpRequest {
    uint16_t uuid;
    std::vector<uint16_t> attributes;
    uint32_t context;
};

struct World {
    // RFCOMM: what it answers, what the engine wrote, the credits it gave.
    uint16_t registerAnswer = 12;
    BTR_CONN_IDX openAnswer = kLink;
    uint16_t writeAnswer = 0;
    std::vector<Bytes> written;
    std::vector<Bytes> refusals;
    std::vector<unsigned> credits;
    // SDP: the requests on the peer's SDP channel in order; the channel's record index while
    // its opening waits for the peer, and the transaction of the last request.
    std::vector<SdpRequest> sdp;
    std::optional<uint32_t> sdpOpening;
    uint16_t sdpTransaction = 0;
    // The user manager's decision on an incoming service (none: the request stays unanswered).
    std::function<void(uint32_t serviceClass, uint32_t user, uint8_t ref)> acceptService;
};

World &world();
unsigned credits_total();

// The SDP channel the peer's L2CAP gives the SDP client.
constexpr uint8_t kSdpChannel = 6;
// The peer's L2CAP opens the SDP channel the SDP client asked for, if one waits; the requests
// sent on it so far.
std::vector<SdpRequest> sdp_requests();
// The peer answers the last request with these attribute lists (one per record found).
void sdp_answer(const std::vector<Bytes> &records);

// The peer's OBEX codec: responses and headers as they go on the air.
Bytes response(uint8_t code, const Bytes &headers = {});
Bytes connect_response(uint8_t code, uint16_t mtu, const Bytes &headers = {});
Bytes connection_id(uint32_t id);
// The headers of a request after its prefix (skip bytes of fixed fields).
Bytes headers_of(const Bytes &request, size_t skip = 3);

// A packet of the slot whose allocator's reference ends with the full expression that used it,
// as the API frees its own packets after a request.
struct HeldPacket {
    BTO_PACKET *packet;
    ~HeldPacket() { BtO_PACKET_Free(packet); }
    operator BTO_PACKET *() const { return packet; }
};

// A client slot of the user for that UUID, allocated (event 0 heard), protocol mask RFCOMM.
uint16_t client(uint16_t uuid = 0x1105, uint32_t options = 0);
// Every slot of the engine ended with its jobs and buffers.
void end_slots();

// Whether effect holds once the time moved on by ms and the timers that ended had several of
// the time source's slices to run.
bool holds_after(int64_t ms, const std::function<bool()> &effect);
// A timer of ms from now: effect does not hold 1 ms before it ends, and holds once it ended.
::testing::AssertionResult ends_after(int64_t ms, const std::function<bool()> &effect);
// The slot's timer, armed armedAgoMs ago with a delay of ms: its timeout has not come 1 ms
// before it ends, and the next timer to end ends then. The time stays there.
::testing::AssertionResult armed_for(uint16_t slot, int64_t ms, int64_t armedAgoMs = 0);
// The same, and the slot's timeout comes when it ends.
::testing::AssertionResult times_out_after(uint16_t slot, int64_t ms, int64_t armedAgoMs = 0);
// No timer of the slot is armed: its timeout does not come when the time moves well past the
// longest delay.
::testing::AssertionResult no_timer(uint16_t slot);
// The slot's timeouts so far.
size_t timeouts(uint16_t slot);

class Client : public obex_bench::Bench
{
  protected:
    // The engine over RFCOMM's and L2CAP's own transports.
    Client() { recordingTransports_ = false; }
    void SetUp() override;
    void TearDown() override;

    // Connects straight on the RFCOMM channel, as a slot created without SDP does.
    uint32_t connect_on_rfcomm(uint16_t slot, uint16_t scn = 5);
    // The slot's RFCOMM link open (event 2 heard): credits and timer as at open.
    void open_link(uint16_t slot, uint16_t scn = 5);
    // The slot OBEX-connected through a Connect and the peer's answer (event 6 heard).
    void obex_connected(uint16_t slot, const Bytes &answer = connect_response(0xA0, 0x1F78));
    // The peer's bytes arrive on the link in frames of these sizes (the rest in one last frame).
    void deliver(const Bytes &bytes, const std::vector<size_t> &frames = {}, uint32_t dataEvent = 1,
                 BTR_CONN_IDX link = kLink);
    HeldPacket packet(uint16_t slot);
    // The events of the slot once at least n were heard.
    std::vector<obex_bench::Event> events(uint16_t slot, size_t n);
    // The event numbers of the slot once at least n were heard.
    std::vector<uint32_t> numbers(uint16_t slot, size_t n);
    // Makes the slot's connection attempt start this long ago.
    void attempt_started(uint16_t slot, uint64_t agoMs);

    // The platform's time source; each case starts an hour after the time the one before left,
    // so that no timer thread still looking at an earlier time sees a new timer due.
    static testing_board::FakeTimeSource &time()
    {
        return testing_board::FakeTimeSource::instance();
    }

    uint32_t freeNodes_ = 0;
    // The user manager's record, its service decisions the world's.
    std::optional<azurn_testing::ScopedUserPolicy> users_;
    // RFCOMM's transport with send chains of the stack's pools.
    std::optional<azurn_testing::ScopedRecord<BTO_TRANSPORT>> rfcomm_;
    // SDP's lower layer: the peer's L2CAP channel and the timers of its own.
    std::optional<azurn_testing::ScopedRecord<BtS_Lower>> sdp_;
};

} // namespace obex_client
