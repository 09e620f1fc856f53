// The OBEX client's world: the peer's RFCOMM and OBEX codec on the RFCOMM bench, and its SDP
// server behind SDP's lower-layer record.
#include "obex_peer.h"

#include "bt_rfcomm_int.h"
#include "bt_sdp_client.h"
#include "bt_sdp_conn.h"
#include "byte_fields.h"
#include "bto_client.h"
#include "bto_lifecycle.h"
#include "bto_timer.h"
#include "bto_transport.h"
#include "eventually.h"
#include "ozl/sup_time.h"
#include "ozl/sup_timer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

namespace obex_client
{

namespace
{

// Plays the remote device for the cases: read_air() takes the frames the stack sent, hear() sorts
// them into the shared World and answers session traffic through rx(), and the queries read the
// World afterwards. A DLC opening or DISC waits there until accept_link(), refuse_link() or
// confirm_close() answers it. SDP takes another path: a replaced lower-layer record stores the
// client's requests, and sdp_answer() fills the client's read buffer and calls its callback.
// SetUp() must install the replaced records before the engine starts, and TearDown() ends sessions
// and slots before it restores them. The mutex is not recursive, so it is released before any call
// into the stack or a case's function.
std::mutex lock;
using azurn_testing::RfcommFrame;
using obex_bench::be16;

// Beyond every timer of a slot or a warning.
constexpr int64_t kWellPastMs = 2 * BTO_TIMEOUT_CONNECT_LL_DEFAULT_MS;
// The modem status the peer signals, and the credits it gives a DLC it opens or accepts.
constexpr uint8_t kSignals = 0x8D;
// In credit-based flow control these are the data frames the stack may send before it needs more:
// after seven uncredited ones it has to wait for deliver() to give some back.
constexpr uint8_t kPeerCredits = 7;

int64_t now_ms()
{
    // The source counts microseconds and the remainder is dropped. At 5,000,700 us this gives
    // 5000, so move_on_ms(1) jumps to 5,001,000 us, a whole millisecond again.
    return testing_board::FakeTimeSource::instance().now() / 1000;
}

// Runs f with a K7 mutex this thread holds let go meanwhile.
template <typename F> void k7_released(F f)
{
    // The state is read once, before the unlock, so that a mutex this thread did not hold on entry
    // is not taken on the way out.
    const bool held = sup_k7mutex_is_taken() != 0;
    if (held)
        sup_k7mutex_unlock();
    f();
    if (held)
        sup_k7mutex_lock();
}

uint32_t accept_service(uint32_t serviceClass, uint32_t user, uint8_t ref)
{
    std::function<void(uint32_t, uint32_t, uint8_t)> accept;
    {
        // The function is copied under the lock and called after it is released, since a decision
        // that reaches code taking the same lock would otherwise deadlock.
        std::lock_guard<std::mutex> guard(lock);
        accept = world().acceptService;
    }
    if (accept)
        accept(serviceClass, user, ref);
    return 1;
}

void cancel_service(uint16_t user, uint32_t serviceClass)
{
    azurn_testing::record_call("BLT_PUM_ServiceManagerCancel %u %u", user, serviceClass);
}

// The RFCOMM bench's records of the user manager but for the service decisions and pairing.
azurn_testing::UserManagerRecords service_users()
{
    // Both tables are static because the returned records only point at them, so they must outlive
    // this call. The pairing answer is looked up at call time, which lets a case change it after
    // SetUp().
    static const BTH_USERS users = [] {
        BTH_USERS u = *azurn_testing::tested_user_manager().users;
        u.isPairing = [](uint16_t user) -> uint32_t {
            return world().pairing && user == kUser ? 1 : 0;
        };
        return u;
    }();
    static const BTH_SERVICE_ACCEPTANCE services = {
        .accept = accept_service,
        .cancel = cancel_service,
        .name = azurn_testing::own_user_manager().services->name,
    };
    azurn_testing::UserManagerRecords records = azurn_testing::tested_user_manager();
    records.users = &users;
    records.services = &services;
    return records;
}

// The big-endian field at `at`, 0 when the bytes end before it.
uint16_t be_at(const Bytes &b, size_t at)
{
    // The high byte comes first: 0x11 0x05 gives 0x1105. A caller cannot tell a missing field from
    // one that holds 0.
    return b.size() >= at + 2 ? static_cast<uint16_t>(b[at] << 8 | b[at + 1]) : 0;
}

// A service search attribute request PDU: its UUID pattern and attribute id list, each a
// sequence with a 16-bit length, between them the most bytes the answer may hold.
SdpRequest sdp_request_of(const Bytes &pdu, uint32_t context)
{
    SdpRequest r{0, {}, context};
    // Five bytes of PDU header come first: the PDU id, the transaction and the parameter length,
    // two bytes each for the last two. The pattern's sequence starts here, with its length one
    // byte further on and its content three bytes further on.
    size_t at = 5;
    const size_t pattern = be_at(pdu, at + 1);
    // 0x19 is the element header of a 16-bit UUID. For a pattern starting with another element the
    // uuid stays 0.
    if (pdu.size() > at + 3 && pdu[at + 3] == 0x19)
        r.uuid = be_at(pdu, at + 4);
    // Steps over the sequence header, its content and the two-byte answer limit. With a three-byte
    // pattern this is 5 + 3 + 3 + 2 = 13, where the attribute sequence starts.
    at += 3 + pattern + 2;
    const size_t ids = be_at(pdu, at + 1);
    // Each id takes three bytes, one of element header and two of value, so a list of 6 bytes
    // gives two ids. The second bound keeps a stated length larger than the PDU from reading past
    // its end.
    for (size_t p = at + 3; p + 3 <= at + 3 + ids && p + 3 <= pdu.size(); p += 3)
        r.attributes.push_back(be_at(pdu, p + 1));
    return r;
}

// The buffer the SDP client reads the channel's next PDU into.
uint8_t *sdpReadBuffer = nullptr;
// The index of the SDP client's connection record, taken from the opening. The write callback
// looks up the request's context with it, and the callbacks to the client carry it.
uint32_t sdpIndex = 0;

// SDP's lower layer of the stack but for the peer's L2CAP channel and for timers of its own,
// which never end: the lookups' time-outs are OBEX's.
const BtS_Lower *peer_sdp()
{
    static const BtS_Lower sdp = [] {
        // The copy keeps the stack's own function for every field not replaced below.
        BtS_Lower l = *BtS_GetLower();
        // Only notes that an opening is wanted. Its result is reported later by sdp_requests(), so
        // the client is not called back from inside its own connect call.
        l.forceConnect = [](const uint8_t *, uint16_t, const void *settings) -> uint8_t {
            std::lock_guard<std::mutex> guard(lock);
            world().sdpOpening = static_cast<const BtS_ULSettings *>(settings)->blob;
            return kSdpChannel;
        };
        l.disconnect = [](uint8_t) {};
        // The PDU starts after the headroom at the front of the frame. Its transaction is kept
        // because the answer has to repeat it for the client to match the two.
        l.write = [](uint8_t, uint16_t length, uint8_t *frame) -> uint32_t {
            const Bytes pdu(frame + BTS_WRITE_HEADROOM, frame + BTS_WRITE_HEADROOM + length);
            std::lock_guard<std::mutex> guard(lock);
            world().sdpTransaction = be_at(pdu, 1);
            world().sdp.push_back(sdp_request_of(pdu, BtSConn[sdpIndex].req.context));
            return 0;
        };
        l.readyToSend = [](uint8_t) -> uint32_t { return 1; };
        // No data is delivered here: the pointer is kept until sdp_answer() copies a response to
        // it.
        l.read = [](uint8_t, uint16_t, uint8_t *buffer) { sdpReadBuffer = buffer; };
        l.outMtu = [](uint8_t) -> uint16_t { return BTS_MTU; };
        l.role = [](uint8_t) -> uint16_t { return 0; };
        l.sniffMode = [](const uint8_t *, uint32_t, uint32_t) {};
        l.setTimer = [](sup_timer_callback, uint32_t, uint32_t) -> int32_t { return 1; };
        l.clearTimer = [](int32_t) {};
        return l;
    }();
    return &sdp;
}

// Of the pairs, the second members whose first is dlci.
template <typename T> std::vector<T> on(const std::vector<std::pair<Dlci, T>> &all, Dlci dlci)
{
    std::vector<T> out;
    for (const auto &[d, v] : all)
        if (d == dlci)
            out.push_back(v);
    return out;
}

} // namespace

std::vector<SdpRequest> sdp_requests()
{
    // The opening is taken out under the lock, so it is reported once, and the callback runs
    // without the lock because the client may send its request from within it, through the write
    // function that takes the same lock.
    std::optional<uint32_t> opening;
    {
        std::lock_guard<std::mutex> guard(lock);
        opening = world().sdpOpening;
        world().sdpOpening.reset();
    }
    if (opening) {
        // Set before the callback, since a request written during it already uses this index.
        sdpIndex = *opening;
        BtS_L2CAP_OpeningResultCB(kSdpChannel, 0, *opening);
    }
    std::lock_guard<std::mutex> guard(lock);
    return world().sdp;
}

void sdp_answer(const std::vector<Bytes> &records)
{
    // Opens the channel if the client still waits for it, so that the request and its transaction
    // are there before the answer is built.
    sdp_requests();
    Bytes lists;
    for (const Bytes &r : records)
        lists.insert(lists.end(), r.begin(), r.end());
    // The 0x35 sequence header has a one-byte length, so the records together may take at most 255
    // bytes. Two records of 10 bytes give 0x35 0x14 and a list of 22 bytes.
    lists = azurn_testing::cat({{0x35, static_cast<uint8_t>(lists.size())}, lists});
    const Bytes parameters =
        azurn_testing::cat({be16(static_cast<uint16_t>(lists.size())), lists, {0x00}});
    // The parameters are the byte count, the lists and a zero continuation state, which marks the
    // answer as complete. For 22 bytes of lists the parameter length is 2 + 22 + 1 = 25.
    const Bytes pdu = azurn_testing::cat({{0x07},
                                          be16(world().sdpTransaction),
                                          be16(static_cast<uint16_t>(parameters.size())),
                                          parameters});
    ASSERT_NE(sdpReadBuffer, nullptr);
    // The bytes must be in place before the callback, which passes only their number.
    std::copy(pdu.begin(), pdu.end(), sdpReadBuffer);
    BtS_L2CAP_DataReadyCB(kSdpChannel, 0, static_cast<uint32_t>(pdu.size()), sdpIndex);
}

World &world()
{
    static World w;
    return w;
}

Bytes response(uint8_t code, const Bytes &headers)
{
    Bytes r{code};
    // The length counts the code and the length field itself, so a response without headers is 3
    // bytes long and says 3.
    const Bytes length = be16(static_cast<uint16_t>(3 + headers.size()));
    r.insert(r.end(), length.begin(), length.end());
    r.insert(r.end(), headers.begin(), headers.end());
    return r;
}

Bytes connect_response(uint8_t code, uint16_t mtu, const Bytes &headers)
{
    // A Connect response has a version, flags and the largest packet size before its headers. With
    // the prefix that makes 7 bytes, so the same skip of 7 is what headers_of() needs to reach the
    // headers.
    Bytes fields{0x10, 0x00};
    const Bytes m = be16(mtu);
    fields.insert(fields.end(), m.begin(), m.end());
    fields.insert(fields.end(), headers.begin(), headers.end());
    return response(code, fields);
}

Bytes connection_id(uint32_t id)
{
    // The top two bits of the header id mark a four-byte value, so no length follows: 0x01020304
    // goes out as CB 01 02 03 04.
    return {0xCB, static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
            static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
}

Bytes headers_of(const Bytes &request, size_t skip)
{
    return request.size() > skip ? Bytes(request.begin() + static_cast<long>(skip), request.end())
                                 : Bytes{};
}

void Client::SetUp()
{
    if (!alone())
        return;
    Rfcomm::SetUp();
    // A fatal failure in the base leaves only that function, so it is checked here before anything
    // is built on a bench that did not start.
    if (HasFatalFailure())
        return;
    {
        std::lock_guard<std::mutex> guard(lock);
        world() = World{};
    }
    users_.emplace(service_users());
    sdpReadBuffer = nullptr;
    sdp_.emplace(BtS_SetLower, BtS_GetLower, peer_sdp());
    BtS_Init();
    obex_bench::start_engine();
    BtO_JOB_Init();
    // Drops the calls recorded while the stack and engine started, so that a case sees only its
    // own.
    azurn_testing::clear_layer_calls();
}

void end_slots()
{
    // No job of the test may run once it is over: the queued ones are dropped, the running
    // one finished.
    for (uint16_t slot = 0; slot < BTO_MAX_CONN; slot++) {
        // The wait is repeated after the queue is cleared, because a worker may have taken another
        // job between the first wait and the clearing. Buffers and slot go only when no job can
        // still use them.
        EXPECT_TRUE(obex_bench::settle([&] { return !BtO_JOB_IsInProgress(slot); }));
        BtO_JOB_ClearJobs(slot);
        EXPECT_TRUE(obex_bench::settle([&] { return !BtO_JOB_IsInProgress(slot); }));
        BtO_BUFFER_DestroySlot(slot);
        BtO_CONN_Clear(slot);
    }
}

void Client::TearDown()
{
    if (!alone())
        return;
    // The sessions go first, so that the slots hear their links end before they are cleared;
    // the bench then finds every buffer back in the pools.
    for (uint16_t s = 0; s < BTR_MAX_CONN; ++s)
        if (BtRConn[s].l2capChannel != BTR_L2CAP_FREE)
            BtR_Remove_Conn(s);
    end_slots();
    sdp_.reset();
    users_.reset();
    Rfcomm::TearDown();
}

uint16_t Client::session() const
{
    return BtR_Find_Link(kPeer);
}

void Client::hear(const RfcommFrame &f)
{
    // Without an RFCOMM session what the peer reads is another channel's.
    const uint16_t s = session();
    if (s == BTR_NONE)
        return;
    if (!f.wellFormed) {
        ADD_FAILURE() << "the peer read a malformed frame";
        return;
    }
    World &w = world();
    const auto answer = [&](const Bytes &frame) { rx(frame, s); };
    if (f.dlci == 0) {
        if (f.control == BTR_SABM) {
            // The stack opens the session: its commands carry C/R 1, the peer's answers too.
            peer_ = azurn_testing::RfcommPeer(false);
            answer(peer_.ua(0));
        } else if (f.control == BTR_DISC) {
            answer(peer_.ua(0));
        } else if (f.control == BTR_UIH && f.mccCommand && f.mccType == BTR_MCC_PN &&
                   f.mccValues.size() >= 8) {
            // The first value holds the DLCI in its low six bits. The frame size is little-endian
            // in values 4 and 5, so 0x7F 0x02 is 639, and the peer accepts it unchanged.
            const Dlci dlci = f.mccValues[0] & 0x3F;
            w.negotiations.push_back(dlci);
            const uint16_t n1 = static_cast<uint16_t>(f.mccValues[4] | f.mccValues[5] << 8);
            answer(peer_.pn(false, dlci, 0xE0, n1, kPeerCredits));
        } else if (f.control == BTR_UIH && f.mccCommand && f.mccType == BTR_MCC_MSC &&
                   f.mccValues.size() >= 2) {
            // The DLCI sits above two flag bits: 0x2B gives 10. The signals are echoed, as the
            // answer to a modem status command requires.
            answer(peer_.msc(false, f.mccValues[0] >> 2, f.mccValues[1]));
        }
        return;
    }
    if (f.control == BTR_SABM) {
        // Only the latest opening is kept: a second SABM read before the first is answered
        // replaces it.
        w.opening = f.dlci;
    } else if (f.control == BTR_DISC) {
        w.discs.push_back(f.dlci);
    } else if (f.control == BTR_UIH) {
        if (f.hasCredits)
            w.credits.emplace_back(f.dlci, f.credits);
        if (f.payload.empty())
            return;
        // Counted after the empty-payload return because a frame that only carries credits uses up
        // none itself.
        ++w.owed[f.dlci];
        // The OBEX packets in the DLC's bytes, each as long as its prefix says.
        Bytes &p = w.partial[f.dlci];
        p.insert(p.end(), f.payload.begin(), f.payload.end());
        // Three bytes, the code and the length, are needed to know a packet's size. With a length
        // of 10, 6 bytes stay for the next frame, while 15 give one packet and leave 5 to be
        // looked at again.
        while (p.size() >= 3) {
            size_t length = be_at(p, 1);
            // A length of 0 would erase nothing and keep the loop going for ever, so a length
            // below the prefix's own size takes all the bytes held as one packet.
            if (length < 3)
                length = p.size();
            if (p.size() < length)
                break;
            w.packets.emplace_back(f.dlci, Bytes(p.begin(), p.begin() + static_cast<long>(length)));
            p.erase(p.begin(), p.begin() + static_cast<long>(length));
        }
    }
}

void Client::read_air()
{
    // Answers given in hear() can make the stack send more, so frames are taken until a round
    // brings none.
    for (std::vector<RfcommFrame> frames = take(); !frames.empty(); frames = take())
        for (const RfcommFrame &f : frames)
            hear(f);
}

bool Client::until(const std::function<bool()> &done)
{
    // The limit uses the host's clock, because the bench's time stands still and would never reach
    // it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        read_air();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        // The K7 mutex is let go during the pause so that stack threads waiting for it can make
        // progress.
        k7_released([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    }
}

void Client::accept_link()
{
    ASSERT_TRUE(until([] { return world().opening.has_value(); })) << "the stack opened no DLC";
    const Dlci dlci = *world().opening;
    world().opening.reset();
    // Clears the DLCI's old records before the UA goes out. Done later, it would also erase what
    // the stack sends in reply.
    begin_dlc(dlci);
    rx(peer_.ua(dlci), session());
    rx(peer_.msc(true, dlci, kSignals), session());
    read_air();
}

void Client::begin_dlc(Dlci dlci)
{
    World &w = world();
    // True for entries of this same DLCI, which are the ones erased. The negotiations are left
    // alone: the stack's PN was read before its SABM, and openings() still has to count it.
    const auto other = [dlci](const auto &entry) { return entry.first == dlci; };
    std::erase_if(w.packets, other);
    std::erase_if(w.credits, other);
    std::erase(w.discs, dlci);
    w.discsAnswered.erase(dlci);
    w.partial.erase(dlci);
    w.owed.erase(dlci);
    w.link = dlci;
    w.dlcs.insert(dlci);
}

void Client::refuse_link()
{
    ASSERT_TRUE(until([] { return world().opening.has_value(); })) << "the stack opened no DLC";
    const Dlci dlci = *world().opening;
    world().opening.reset();
    // The link is named without begin_dlc(), so queries for kLink mean the refused DLCI, but it
    // does not join the open DLCs and its earlier records stay.
    world().link = dlci;
    rx(peer_.dm(dlci), session());
    read_air();
}

Dlci Client::open_from_peer(uint8_t channel, Dlci named)
{
    if (session() == BTR_NONE) {
        peer_channel();
        // The peer opens this session, so its codec is rebuilt in the initiator's role before the
        // first frame.
        peer_ = azurn_testing::RfcommPeer(true);
        rx(peer_.sabm(0), session());
    }
    const uint16_t s = session();
    EXPECT_NE(s, BTR_NONE) << "the peer's session did not open";
    if (s == BTR_NONE)
        return 0;
    // The initiator of the session reaches the other side's channel on its even DLCI, the
    // other side the initiator's on the odd one.
    const Dlci dlci = named != kLink
                          ? named
                          : static_cast<Dlci>(channel * 2 + (BtRConn[s].initiator != 0 ? 1 : 0));
    begin_dlc(dlci);
    // The negotiation goes before the SABM because it settles the frame size and the first
    // credits. For channel 3 the DLCI is 7 if the stack opened the session and 6 if the peer did.
    rx(peer_.pn(true, dlci, 0xF0, BTR_N1_MAX, kPeerCredits), s);
    rx(peer_.sabm(dlci), s);
    rx(peer_.msc(true, dlci, kSignals), s);
    read_air();
    return dlci;
}

void Client::confirm_close(Dlci dlci)
{
    const Dlci d = dlci_of(dlci);
    const auto sent = [d] {
        return static_cast<size_t>(std::count(world().discs.begin(), world().discs.end(), d));
    };
    // Waits for a DISC beyond those already answered: with one sent and one answered, only a
    // second one ends the wait. The UA then counts for every DISC read so far.
    ASSERT_TRUE(until([&] { return sent() > world().discsAnswered[d]; }))
        << "the stack sent no DISC on DLCI " << int(d);
    world().discsAnswered[d] = sent();
    world().dlcs.erase(d);
    rx(peer_.ua(d), session());
    read_air();
}

void Client::peer_leaves(Dlci dlci)
{
    const Dlci d = dlci_of(dlci);
    const uint16_t s = session();
    ASSERT_NE(s, BTR_NONE) << "no session to leave";
    rx(peer_.disc(d), s);
    world().dlcs.erase(d);
    read_air();
    // The session is ended only after the last DLC, and only if the stack has not ended it already
    // in response. DLCI 0 is disconnected before the L2CAP channel under it closes.
    if (world().dlcs.empty() && session() == s) {
        rx(peer_.disc(0), s);
        read_air();
        peer_closes_channel(s);
        read_air();
    }
}

void Client::deliver(const Bytes &bytes, const std::vector<size_t> &frames, uint32_t dataEvent,
                     Dlci dlci)
{
    const Dlci d = dlci_of(dlci);
    std::vector<size_t> sizes = frames;
    size_t planned = 0;
    for (size_t s : sizes)
        planned += s;
    // Ten bytes with sizes {4} go out as 4 and 6; with no sizes they go as one frame, and no bytes
    // send nothing. The given sizes must not add up to more than the bytes.
    if (planned < bytes.size())
        sizes.push_back(bytes.size() - planned);
    size_t at = 0;
    for (size_t n : sizes) {
        const Bytes chunk(bytes.begin() + static_cast<long>(at),
                          bytes.begin() + static_cast<long>(at + n));
        at += n;
        // Read before every frame, so that data the stack sent after the previous one is credited
        // with this one.
        read_air();
        Bytes frame;
        if (dataEvent == BTR_DATA_IND) {
            // Takes the whole debt and leaves 0: three uncredited frames put 3 credits on this
            // frame.
            const unsigned owed = std::exchange(world().owed[d], 0);
            frame = peer_.uih(d, chunk, owed != 0 ? static_cast<int>(owed) : -1);
        } else {
            frame = peer_.uih(d, chunk);
            // The FCS is the last byte, so inverting it spoils the check and leaves the payload as
            // it was. Such a frame returns no credits; the debt stays for the next good one.
            frame.back() ^= 0xFF;
        }
        rx(frame, session());
    }
}

std::vector<Bytes> Client::written(Dlci dlci)
{
    read_air();
    return on(world().packets, dlci_of(dlci));
}

std::vector<unsigned> Client::credits(Dlci dlci)
{
    read_air();
    return on(world().credits, dlci_of(dlci));
}

unsigned Client::credits_total(Dlci dlci)
{
    unsigned n = 0;
    for (unsigned c : credits(dlci))
        n += c;
    return n;
}

void Client::forget_credits()
{
    read_air();
    world().credits.clear();
}

size_t Client::closes(Dlci dlci)
{
    read_air();
    return static_cast<size_t>(
        std::count(world().discs.begin(), world().discs.end(), dlci_of(dlci)));
}

size_t Client::openings(uint8_t channel)
{
    read_air();
    // The lowest bit of a DLCI is the direction, so 10 and 11 both count for channel 5.
    return static_cast<size_t>(std::count_if(world().negotiations.begin(),
                                             world().negotiations.end(),
                                             [channel](Dlci d) { return d >> 1 == channel; }));
}

::testing::AssertionResult Client::opened_for(uint16_t slot, uint8_t channel)
{
    if (!until([&] { return openings(channel) != 0; }))
        return ::testing::AssertionFailure() << "no DLC opened toward channel " << int(channel);
    if (openings(channel) != 1)
        return ::testing::AssertionFailure() << openings(channel) << " openings";
    const uint8_t *address = BtH_Users()->addressOf(BtOConn[slot].user);
    for (const BtR_Dlci &d : BtRDLCI) {
        // Passes over the control DLC, other channels and rows without a valid session, whose
        // index must not reach BtRConn.
        if (d.dlci == 0 || d.dlci >> 1 != channel || d.session >= BTR_MAX_CONN)
            continue;
        if (d.ulIdx != BtOConn[slot].rfcommUlId)
            return ::testing::AssertionFailure() << "the DLC of registration " << d.ulIdx;
        if (address == nullptr || memcmp(BtRConn[d.session].bdAddr, address, 6) != 0)
            return ::testing::AssertionFailure() << "the DLC toward another device";
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "RFCOMM holds no DLC toward channel " << int(channel);
}

bool Client::dlc_toward(uint8_t channel)
{
    for (const BtR_Dlci &d : BtRDLCI)
        if (d.dlci != 0 && d.dlci >> 1 == channel)
            return true;
    return false;
}

void Client::forget()
{
    // Read first, so that frames already on their way are forgotten too. Open DLCs, owed credits
    // and partial packets are kept, because the links go on.
    read_air();
    World &w = world();
    w.packets.clear();
    w.credits.clear();
    w.negotiations.clear();
    w.discs.clear();
    // Must be cleared together with the DISC list: with an old count of 1 left, confirm_close()
    // would ignore the next DISC and wait for a second.
    w.discsAnswered.clear();
}

BTR_CONN_IDX Client::rfcomm_index(Dlci dlci)
{
    const uint16_t s = session();
    const uint16_t slot = s != BTR_NONE ? BtR_dlci2idx(s, dlci_of(dlci)) : BTR_NONE;
    return slot != BTR_NONE ? BTR_CONN_IDX_MAKE(s, slot) : BTR_CONN_IDX_INVALID;
}

size_t obex_registrations()
{
    return static_cast<size_t>(
        std::count_if(std::begin(BtRRegisteredUl), std::end(BtRRegisteredUl),
                      [](const BtR_UpperLayer &r) { return r.eventCb == BtO_RFCOMM_CMCb; }));
}

uint16_t client(uint16_t uuid, uint32_t options)
{
    BtS_UUID_DESC desc{};
    desc.type = BTS_UUID16;
    desc.data = uuid;
    // Done before the allocation, so that its first event is kept. It relies on the allocator then
    // handing out the slot that is free now.
    obex_bench::heard().forget(BtO_CONN_GetFree());
    const uint16_t slot =
        BtO_CONN_AllocClientSlot(kUser, 16, &desc, 3, obex_bench::client_heard, 0);
    EXPECT_NE(slot, BTO_NONE);
    EXPECT_TRUE(obex_bench::settle([&] { return BtOConn[slot].state == BTO_SLOT_IN_USE; }));
    BtO_BUFFER_SetInMTU(slot, BTO_MTU_MAX);
    BtOConn[slot].options = options;
    BtOConn[slot].protocolMask = BTO_PROTOCOL_RFCOMM;
    return slot;
}

uint32_t Client::connect_on_rfcomm(uint16_t slot, uint16_t scn)
{
    BtOConn[slot].protocolMask = BtOConn[slot].protocolBit = BTO_PROTOCOL_RFCOMM;
    return BtO_CORE_Connect(slot, BTO_LL_RFCOMM, scn);
}

void Client::open_link(uint16_t slot, uint16_t scn)
{
    ASSERT_EQ(connect_on_rfcomm(slot, scn), 1u);
    accept_link();
    ASSERT_TRUE(obex_bench::settle([&] {
        const auto e = obex_bench::heard().of(slot);
        return !e.empty() && e.back().event == BTO_EVT_TRANSPORT_CONNECTED;
    }));
}

void Client::obex_connected(uint16_t slot, const Bytes &answer)
{
    ASSERT_EQ(BtO_CLIENT_Send_OP_Connect_Req(slot, packet(slot)), 1u);
    // Counted before the answer arrives, so that the event waited for is a new one.
    const size_t before = obex_bench::heard().of(slot).size();
    deliver(answer);
    ASSERT_TRUE(obex_bench::settle([&] { return obex_bench::heard().of(slot).size() > before; }));
    ASSERT_EQ(obex_bench::heard().of(slot).back().event, BTO_EVT_CONNECTED);
}

HeldPacket Client::packet(uint16_t slot)
{
    BTO_PACKET *p = nullptr;
    EXPECT_EQ(BtO_CORE_AllocPacketAndBuffer(slot, &p), 1u);
    // The braces build the result directly in the caller's object. A copy of a HeldPacket would
    // free the same reference twice.
    return {p};
}

std::vector<obex_bench::Event> Client::events(uint16_t slot, size_t n)
{
    // A failed wait does not stop the case, so the list returned may hold fewer than n events.
    EXPECT_TRUE(obex_bench::settle([&] { return obex_bench::heard().of(slot).size() >= n; }));
    return obex_bench::heard().of(slot);
}

std::vector<uint32_t> Client::numbers(uint16_t slot, size_t n)
{
    std::vector<uint32_t> out;
    for (const obex_bench::Event &e : events(slot, n))
        out.push_back(e.event);
    return out;
}

void Client::attempt_started(uint16_t slot, uint64_t agoMs)
{
    // Moves the attempt's start back instead of the clock forward, so that no timer ends because
    // of it.
    BtOConn[slot].attemptTime = static_cast<uint64_t>(sup_time_current()) - agoMs;
}

void Client::move_on_ms(int64_t ms)
{
    // The timer threads end their waits within a slice of the host's time, then run the
    // callbacks, which take the K7 mutex; what they sent reaches the peer.
    time().jump_to((now_ms() + ms) * 1000);
    k7_released([] {
        std::this_thread::sleep_for(
            std::chrono::microseconds(10 * testing_board::FakeTimeSource::jump_slice_us));
    });
    run();
    read_air();
}

bool Client::holds_after(int64_t ms, const std::function<bool()> &effect)
{
    move_on_ms(ms);
    return effect();
}

::testing::AssertionResult Client::ends_after(int64_t ms, const std::function<bool()> &effect)
{
    // For 5000 ms the effect is checked at 4999 and then at 5000, so the time has moved by ms in
    // total.
    if (holds_after(ms - 1, effect))
        return ::testing::AssertionFailure() << "the effect before " << ms << " ms";
    move_on_ms(1);
    if (!obex_bench::settle(effect))
        return ::testing::AssertionFailure() << "no effect after " << ms << " ms";
    return ::testing::AssertionSuccess();
}

size_t timeouts(uint16_t slot)
{
    char line[32];
    // Timeouts are counted by their log text, for slot 3 "[03]: Timeout Callback", so this depends
    // on the engine's wording.
    snprintf(line, sizeof line, "[%02u]: Timeout Callback", slot);
    size_t n = 0;
    for (const std::string &l : azurn_testing::log_lines("BT_OBEX"))
        n += l.find(line) != std::string::npos ? 1 : 0;
    return n;
}

::testing::AssertionResult Client::armed_for(uint16_t slot, int64_t ms, int64_t armedAgoMs)
{
    const size_t before = timeouts(slot);
    // Worked out before the time moves. At 10,000 ms, a 5000 ms timer armed 1000 ms ago ends at
    // 14,000; the time then moves by 3999 to 13,999.
    const int64_t endUs = (now_ms() - armedAgoMs + ms) * 1000;
    if (holds_after(ms - armedAgoMs - 1, [&] { return timeouts(slot) != before; }))
        return ::testing::AssertionFailure() << "the timeout before " << ms << " ms";
    if (!testing_board::eventually(
            [&] { return testing_board::FakeTimeSource::instance().waits_until(endUs); }))
        return ::testing::AssertionFailure() << "no timer ends at " << ms << " ms";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Client::times_out_after(uint16_t slot, int64_t ms, int64_t armedAgoMs)
{
    const size_t before = timeouts(slot);
    ::testing::AssertionResult armed = armed_for(slot, ms, armedAgoMs);
    if (!armed)
        return armed;
    // armed_for() stopped 1 ms before the end, so this step reaches it exactly.
    move_on_ms(1);
    if (!obex_bench::settle([&] { return timeouts(slot) > before; }))
        return ::testing::AssertionFailure() << "no timeout at " << ms << " ms";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Client::no_timer(uint16_t slot)
{
    const size_t before = timeouts(slot);
    if (holds_after(kWellPastMs, [&] { return timeouts(slot) != before; }))
        return ::testing::AssertionFailure() << "a timeout of the slot";
    return ::testing::AssertionSuccess();
}

} // namespace obex_client
