// The OBEX client's world: the engine over the stack's own RFCOMM, L2CAP and HCI on the RFCOMM
// bench, whose peer at the fake controller plays the remote device. The peer's RFCOMM answers
// the stack's session, parameter negotiation and modem status as a standard device does, holds
// each DLC the stack opens and each DISC it sends until a case answers it, and reads the OBEX
// packets (an OBEX codec of its own) and the credits the stack sends on each DLC; for each data
// frame it read it gives the stack a credit back with its next one. The SDP client is the
// stack's own, the peer's SDP server answering on a channel of SDP's lower-layer record. The
// user manager's service decisions come through its record, and the warnings reach the
// applications as the user manager's own notifications. The slot timers and the timed warnings
// are the platform's, on the bench's time source, which stands still until a case moves it.
// The stack's exit ends the engine's job workers for good: each case runs in a process of its
// own (testing_board::in_fresh_process), where alone the bench starts.
#pragma once

#include "bt_rfcomm.h"
#include "bt_sdp_lower.h"
#include "bt_sdp_uuid.h"
#include "bto_client.h"
#include "bto_lifecycle.h"
#include "bto_timer.h"
#include "bto_transport.h"
#include "fake_time_source.h"
#include "fresh_process.h"
#include "obex_bench.h"
#include "rfcomm_fixture.h"
#include "user_manager_records.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace obex_client
{

using obex_bench::Bytes;
using obex_bench::calls_named;
using obex_bench::obex_logged;
using rfcomm_test::kPeer;
using rfcomm_test::kUser;

// A DLC as the peer names it: its DLCI; 0 names the link a case opened last.
using Dlci = uint8_t;
constexpr Dlci kLink = 0;

// A service search attribute request as the SDP client sent it: the 16-bit UUID searched, the
// attribute ids asked, and the context the SDP client keeps for its answer.
struct SdpRequest {
    uint16_t uuid;
    std::vector<uint16_t> attributes;
    uint32_t context;
};

struct World {
    // What the peer read on its DLCs, in order: the OBEX packets, reassembled from the UIH
    // payloads, and the credits of the stack's credit frames, each with its DLCI.
    std::vector<std::pair<Dlci, Bytes>> packets;
    std::vector<std::pair<Dlci, unsigned>> credits;
    // The stack's PN commands (their DLCIs) and DISC frames on the DLCs; how many of those
    // DISC the peer answered.
    std::vector<Dlci> negotiations;
    std::vector<Dlci> discs;
    std::map<Dlci, size_t> discsAnswered;
    // The DLC the stack opens that waits for the peer's answer; the peer's DLCs; the last one.
    std::optional<Dlci> opening;
    std::set<Dlci> dlcs;
    Dlci link = 0;
    // Per DLC: the bytes of an OBEX packet still coming, the data frames not yet credited.
    std::map<Dlci, Bytes> partial;
    std::map<Dlci, unsigned> owed;
    // The user manager's answer while the user pairs.
    bool pairing = false;
    // SDP: the requests on the peer's SDP channel in order; the channel's record index while
    // its opening waits for the peer, and the transaction of the last request.
    std::vector<SdpRequest> sdp;
    std::optional<uint32_t> sdpOpening;
    uint16_t sdpTransaction = 0;
    // The user manager's decision on an incoming service (none: the request stays unanswered).
    std::function<void(uint32_t serviceClass, uint32_t user, uint8_t ref)> acceptService;
};

World &world();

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
// The slot's timeouts so far.
size_t timeouts(uint16_t slot);
// The rows of RFCOMM's upper-layer table that the engine registered.
size_t obex_registrations();

class Client : public rfcomm_test::Rfcomm
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // Whether this process runs this case alone, as the tests' main runs each case: only then
    // does the bench start.
    static bool alone() { return ::testing::UnitTest::GetInstance()->test_to_run_count() == 1; }

    // A slot in use on the lower layer with the role, and a packet over these bytes (the
    // engine's bench).
    BTO_CONN &open(uint16_t slot, uint32_t role, uint32_t lowerLayer = BTO_LL_RFCOMM)
    {
        return obex_bench::slot_in_use(slot, role, lowerLayer);
    }
    BTO_PACKET *packet_of(uint16_t slot, const Bytes &bytes, uint32_t origin = BTO_ORIGIN_LOCAL)
    {
        return obex_bench::packet_over(slot, bytes, origin);
    }

    // Connects straight on the RFCOMM channel, as a slot created without SDP does.
    uint32_t connect_on_rfcomm(uint16_t slot, uint16_t scn = 5);
    // The slot's RFCOMM link open (event 2 heard): credits and timer as at open.
    void open_link(uint16_t slot, uint16_t scn = 5);
    // The slot OBEX-connected through a Connect and the peer's answer (event 6 heard).
    void obex_connected(uint16_t slot, const Bytes &answer = connect_response(0xA0, 0x1F78));

    // The peer's RFCOMM. The DLC the stack opens accepted, or refused with DM.
    void accept_link();
    void refuse_link();
    // The peer opens a DLC to the stack's server channel (and the session first, when none),
    // on the DLCI the direction bit gives or on the one named; its DLCI.
    Dlci open_from_peer(uint8_t channel = 3, Dlci dlci = kLink);
    // The peer answers the stack's DISC on the DLC (UA).
    void confirm_close(Dlci dlci = kLink);
    // The peer closes the DLC (DISC), and the session and its L2CAP channel with its last one.
    void peer_leaves(Dlci dlci = kLink);
    // The peer's bytes arrive on the DLC in UIH frames of these sizes (the rest in one last
    // frame); an error spoils each frame's FCS.
    void deliver(const Bytes &bytes, const std::vector<size_t> &frames = {},
                 uint32_t dataEvent = BTR_DATA_IND, Dlci dlci = kLink);
    // What the peer read on the DLC since it opened: the OBEX packets, the credits (from the
    // last forget_credits), the stack's DISC frames.
    std::vector<Bytes> written(Dlci dlci = kLink);
    std::vector<unsigned> credits(Dlci dlci = kLink);
    unsigned credits_total(Dlci dlci = kLink);
    void forget_credits();
    size_t closes(Dlci dlci = kLink);
    // The stack's DLC openings toward the peer's channel (its PN commands).
    size_t openings(uint8_t channel);
    // The stack opened one DLC toward the peer's channel for the slot: its PN on the air, once,
    // from the slot's RFCOMM registration, to the slot's user.
    ::testing::AssertionResult opened_for(uint16_t slot, uint8_t channel);
    // Whether RFCOMM's table holds a DLC toward the peer's channel.
    static bool dlc_toward(uint8_t channel);
    // The peer forgets what it read so far.
    void forget();
    // RFCOMM's connection index of the peer's DLC.
    BTR_CONN_IDX rfcomm_index(Dlci dlci = kLink);
    // Reads what reached the peer, and answers it, until done holds (false after 10 s).
    bool until(const std::function<bool()> &done);
    // What reached the peer read and answered.
    void read_air();

    HeldPacket packet(uint16_t slot);
    // The events of the slot once at least n were heard.
    std::vector<obex_bench::Event> events(uint16_t slot, size_t n);
    // The event numbers of the slot once at least n were heard.
    std::vector<uint32_t> numbers(uint16_t slot, size_t n);
    // Makes the slot's connection attempt start this long ago.
    void attempt_started(uint16_t slot, uint64_t agoMs);

    // Whether effect holds once the time moved on by ms and what the timers that ended sent was
    // read.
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

    // The platform's time source, the bench's.
    static testing_board::FakeTimeSource &time()
    {
        return testing_board::FakeTimeSource::instance();
    }

    // The user manager's records, its service decisions and pairing the world's.
    std::optional<azurn_testing::ScopedUserManager> users_;
    // SDP's lower layer: the peer's L2CAP channel and the timers of its own.
    std::optional<azurn_testing::ScopedRecord<BtS_Lower>> sdp_;

  private:
    void hear(const azurn_testing::RfcommFrame &frame);
    // A DLC of the peer's opens: what was read on an earlier one of its DLCI is forgotten.
    void begin_dlc(Dlci dlci);
    void move_on_ms(int64_t ms);
    Dlci dlci_of(Dlci dlci) const { return dlci == kLink ? world().link : dlci; }
    uint16_t session() const;
};

} // namespace obex_client
