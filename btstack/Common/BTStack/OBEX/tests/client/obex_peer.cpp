// The taps of the OBEX client's world and the peer's OBEX codec.
#include "obex_peer.h"

#include "bt_sdp_client.h"
#include "bt_sdp_conn.h"
#include "byte_fields.h"
#include "bto_client.h"
#include "bto_lifecycle.h"
#include "bto_timer.h"
#include "blt_pum_user_policy.h"
#include "bto_transport.h"
#include "ozl/sup_time.h"
#include "ozl/sup_timer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace obex_client
{

namespace
{

std::mutex lock;
using obex_bench::be16;

// The time of the first case, in microseconds, and the gap before each next one.
constexpr int64_t kStartUs = 1000000000;
constexpr int64_t kCaseGapUs = 3600000000;
// Beyond every timer of a slot or a warning.
constexpr int64_t kWellPastMs = 2 * BTO_TIMEOUT_CONNECT_LL_DEFAULT_MS;

int64_t now_ms()
{
    return testing_board::FakeTimeSource::instance().now() / 1000;
}

// Moves the time on by ms and gives the timer threads several slices to run; a K7 mutex the
// test holds is let go meanwhile.
void move_on_ms(int64_t ms)
{
    testing_board::FakeTimeSource::instance().jump_to((now_ms() + ms) * 1000);
    const bool held = sup_k7mutex_is_taken() != 0;
    if (held)
        sup_k7mutex_unlock();
    std::this_thread::sleep_for(
        std::chrono::microseconds(10 * testing_board::FakeTimeSource::jump_slice_us));
    if (held)
        sup_k7mutex_lock();
}

void accept_service(uint32_t serviceClass, uint32_t user, uint8_t ref)
{
    std::function<void(uint32_t, uint32_t, uint8_t)> accept;
    {
        std::lock_guard<std::mutex> guard(lock);
        accept = world().acceptService;
    }
    if (accept)
        accept(serviceClass, user, ref);
}

void cancel_service(uint16_t user, uint32_t serviceClass)
{
    azurn_testing::record_call("BLT_PUM_ServiceManagerCancel %u %u", user, serviceClass);
}

// The user manager's own record but for its service decisions.
const BTH_USER_POLICY *service_users()
{
    static const BTH_USER_POLICY users = [] {
        BTH_USER_POLICY u = *BLT_PUM_UserPolicy();
        u.acceptService = accept_service;
        u.cancelService = cancel_service;
        return u;
    }();
    return &users;
}

// RFCOMM's own transport but for its send chains, which need no DLC open.
const BTO_TRANSPORT *peer_rfcomm()
{
    static const BTO_TRANSPORT rfcomm = [] {
        BTO_TRANSPORT t = *BtO_RfcommTransport();
        t.alloc_buffer = azurn_testing::obex_rfcomm_alloc;
        t.footer_space = azurn_testing::obex_rfcomm_footer;
        return t;
    }();
    return &rfcomm;
}

// The big-endian field at `at`, 0 when the bytes end before it.
uint16_t be_at(const Bytes &b, size_t at)
{
    return b.size() >= at + 2 ? static_cast<uint16_t>(b[at] << 8 | b[at + 1]) : 0;
}

// A service search attribute request PDU: its UUID pattern and attribute id list, each a
// sequence with a 16-bit length, between them the most bytes the answer may hold.
SdpRequest sdp_request_of(const Bytes &pdu, uint32_t context)
{
    SdpRequest r{0, {}, context};
    size_t at = 5;
    const size_t pattern = be_at(pdu, at + 1);
    if (pdu.size() > at + 3 && pdu[at + 3] == 0x19)
        r.uuid = be_at(pdu, at + 4);
    at += 3 + pattern + 2;
    const size_t ids = be_at(pdu, at + 1);
    for (size_t p = at + 3; p + 3 <= at + 3 + ids && p + 3 <= pdu.size(); p += 3)
        r.attributes.push_back(be_at(pdu, p + 1));
    return r;
}

// The buffer the SDP client reads the channel's next PDU into.
uint8_t *sdpReadBuffer = nullptr;
uint32_t sdpIndex = 0;

// SDP's lower layer of the stack but for the peer's L2CAP channel and for timers of its own,
// which never end: the lookups' time-outs are OBEX's.
const BtS_Lower *peer_sdp()
{
    static const BtS_Lower sdp = [] {
        BtS_Lower l = *BtS_GetLower();
        l.forceConnect = [](const uint8_t *, uint16_t, const void *settings) -> uint8_t {
            std::lock_guard<std::mutex> guard(lock);
            world().sdpOpening = static_cast<const BtS_ULSettings *>(settings)->blob;
            return kSdpChannel;
        };
        l.disconnect = [](uint8_t) {};
        l.write = [](uint8_t, uint16_t length, uint8_t *frame) -> uint32_t {
            const Bytes pdu(frame + BTS_WRITE_HEADROOM, frame + BTS_WRITE_HEADROOM + length);
            std::lock_guard<std::mutex> guard(lock);
            world().sdpTransaction = be_at(pdu, 1);
            world().sdp.push_back(sdp_request_of(pdu, BtSConn[sdpIndex].req.context));
            return 0;
        };
        l.readyToSend = [](uint8_t) -> uint32_t { return 1; };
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

} // namespace

std::vector<SdpRequest> sdp_requests()
{
    std::optional<uint32_t> opening;
    {
        std::lock_guard<std::mutex> guard(lock);
        opening = world().sdpOpening;
        world().sdpOpening.reset();
    }
    if (opening) {
        sdpIndex = *opening;
        BtS_L2CAP_OpeningResultCB(kSdpChannel, 0, *opening);
    }
    std::lock_guard<std::mutex> guard(lock);
    return world().sdp;
}

void sdp_answer(const std::vector<Bytes> &records)
{
    sdp_requests();
    Bytes lists;
    for (const Bytes &r : records)
        lists.insert(lists.end(), r.begin(), r.end());
    lists = azurn_testing::cat({{0x35, static_cast<uint8_t>(lists.size())}, lists});
    const Bytes parameters =
        azurn_testing::cat({be16(static_cast<uint16_t>(lists.size())), lists, {0x00}});
    const Bytes pdu = azurn_testing::cat({{0x07},
                                          be16(world().sdpTransaction),
                                          be16(static_cast<uint16_t>(parameters.size())),
                                          parameters});
    ASSERT_NE(sdpReadBuffer, nullptr);
    std::copy(pdu.begin(), pdu.end(), sdpReadBuffer);
    BtS_L2CAP_DataReadyCB(kSdpChannel, 0, static_cast<uint32_t>(pdu.size()), sdpIndex);
}

World &world()
{
    static World w;
    return w;
}

unsigned credits_total()
{
    unsigned n = 0;
    for (unsigned c : world().credits)
        n += c;
    return n;
}

Bytes response(uint8_t code, const Bytes &headers)
{
    Bytes r{code};
    const Bytes length = be16(static_cast<uint16_t>(3 + headers.size()));
    r.insert(r.end(), length.begin(), length.end());
    r.insert(r.end(), headers.begin(), headers.end());
    return r;
}

Bytes connect_response(uint8_t code, uint16_t mtu, const Bytes &headers)
{
    Bytes fields{0x10, 0x00};
    const Bytes m = be16(mtu);
    fields.insert(fields.end(), m.begin(), m.end());
    fields.insert(fields.end(), headers.begin(), headers.end());
    return response(code, fields);
}

Bytes connection_id(uint32_t id)
{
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
    Bench::SetUp();
    sup_clear_all_timers();
    time().install(std::max(kStartUs, time().now() + kCaseGapUs));
    {
        std::lock_guard<std::mutex> guard(lock);
        world() = World{};
    }
    users_.emplace(service_users());
    rfcomm_.emplace(BtO_RegisterRfcommTransport, BtO_RfcommTransport, peer_rfcomm());
    sdpReadBuffer = nullptr;
    sdp_.emplace(BtS_SetLower, BtS_GetLower, peer_sdp());
    BtS_Init();
    azurn_testing::load_ram_user(kUser);
    BtO_JOB_Init();
    freeNodes_ = azurn_testing::free_buffer_nodes();
}

void end_slots()
{
    // No job of the test may run once it is over: the queued ones are dropped, the running
    // one finished.
    for (uint16_t slot = 0; slot < BTO_MAX_CONN; slot++) {
        EXPECT_TRUE(obex_bench::settle([&] { return !BtO_JOB_IsInProgress(slot); }));
        BtO_JOB_ClearJobs(slot);
        EXPECT_TRUE(obex_bench::settle([&] { return !BtO_JOB_IsInProgress(slot); }));
        BtO_BUFFER_DestroySlot(slot);
        BtO_CONN_Clear(slot);
    }
}

void Client::TearDown()
{
    end_slots();
    EXPECT_TRUE(
        obex_bench::settle([&] { return azurn_testing::free_buffer_nodes() == freeNodes_; }));
    sdp_.reset();
    rfcomm_.reset();
    users_.reset();
    sup_clear_all_timers();
    time().remove();
    Bench::TearDown();
}

uint16_t client(uint16_t uuid, uint32_t options)
{
    BtS_UUID_DESC desc{};
    desc.type = BTS_UUID16;
    desc.data = uuid;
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
    BtO_RFCOMM_CMCb(kLink, BTR_CM_CONNECT_CFM, 0);
    ASSERT_TRUE(obex_bench::settle([&] {
        const auto e = obex_bench::heard().of(slot);
        return !e.empty() && e.back().event == BTO_EVT_TRANSPORT_CONNECTED;
    }));
}

void Client::obex_connected(uint16_t slot, const Bytes &answer)
{
    ASSERT_EQ(BtO_CLIENT_Send_OP_Connect_Req(slot, packet(slot)), 1u);
    const size_t before = obex_bench::heard().of(slot).size();
    deliver(answer);
    ASSERT_TRUE(obex_bench::settle([&] { return obex_bench::heard().of(slot).size() > before; }));
    ASSERT_EQ(obex_bench::heard().of(slot).back().event, BTO_EVT_CONNECTED);
}

void Client::deliver(const Bytes &bytes, const std::vector<size_t> &frames, uint32_t dataEvent,
                     BTR_CONN_IDX link)
{
    size_t at = 0;
    std::vector<size_t> sizes = frames;
    size_t planned = 0;
    for (size_t s : sizes)
        planned += s;
    if (planned < bytes.size())
        sizes.push_back(bytes.size() - planned);
    for (size_t s : sizes) {
        BLM_BUF *b = obex_bench::buffer_of(Bytes(bytes.begin() + static_cast<long>(at),
                                                 bytes.begin() + static_cast<long>(at + s)));
        at += s;
        BtO_RFCOMM_RdBufCb(link, b, dataEvent);
        BLM_Buf_FreeChainEx(b);
    }
}

HeldPacket Client::packet(uint16_t slot)
{
    BTO_PACKET *p = nullptr;
    EXPECT_EQ(BtO_CORE_AllocPacketAndBuffer(slot, &p), 1u);
    return {p};
}

std::vector<obex_bench::Event> Client::events(uint16_t slot, size_t n)
{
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
    BtOConn[slot].attemptTime = static_cast<uint64_t>(sup_time_current()) - agoMs;
}

bool holds_after(int64_t ms, const std::function<bool()> &effect)
{
    move_on_ms(ms);
    return effect();
}

::testing::AssertionResult ends_after(int64_t ms, const std::function<bool()> &effect)
{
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
    snprintf(line, sizeof line, "[%02u]: Timeout Callback", slot);
    size_t n = 0;
    for (const std::string &l : azurn_testing::log_lines("BT_OBEX"))
        n += l.find(line) != std::string::npos ? 1 : 0;
    return n;
}

::testing::AssertionResult armed_for(uint16_t slot, int64_t ms, int64_t armedAgoMs)
{
    const size_t before = timeouts(slot);
    const int64_t endUs = (now_ms() - armedAgoMs + ms) * 1000;
    if (holds_after(ms - armedAgoMs - 1, [&] { return timeouts(slot) != before; }))
        return ::testing::AssertionFailure() << "the timeout before " << ms << " ms";
    if (!testing_board::eventually(
            [&] { return testing_board::FakeTimeSource::instance().waits_until(endUs); }))
        return ::testing::AssertionFailure() << "no timer ends at " << ms << " ms";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult times_out_after(uint16_t slot, int64_t ms, int64_t armedAgoMs)
{
    const size_t before = timeouts(slot);
    ::testing::AssertionResult armed = armed_for(slot, ms, armedAgoMs);
    if (!armed)
        return armed;
    move_on_ms(1);
    if (!obex_bench::settle([&] { return timeouts(slot) > before; }))
        return ::testing::AssertionFailure() << "no timeout at " << ms << " ms";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult no_timer(uint16_t slot)
{
    const size_t before = timeouts(slot);
    if (holds_after(kWellPastMs, [&] { return timeouts(slot) != before; }))
        return ::testing::AssertionFailure() << "a timeout of the slot";
    return ::testing::AssertionSuccess();
}

} // namespace obex_client

using obex_client::world;

extern "C" {

uint16_t __wrap_BtR_API_RegisterBlmBufUL(BtR_EventCb, BtR_BufDataCb, BtR_AcceptCb, uint16_t channel,
                                         uint32_t secLevel, uint32_t service)
{
    azurn_testing::record_call("BtR_API_RegisterBlmBufUL 0x%x %u %u", channel, secLevel, service);
    return world().registerAnswer;
}

uint16_t __wrap_BtR_API_UnRegisterUL(uint16_t ulIdx)
{
    azurn_testing::record_call("BtR_API_UnRegisterUL %u", ulIdx);
    return ulIdx;
}

BTR_CONN_IDX __wrap_BtR_API_Open(uint16_t user, uint8_t channel, uint16_t ulIdx)
{
    azurn_testing::record_call("BtR_API_Open %u %u %u", user, channel, ulIdx);
    return world().openAnswer;
}

uint32_t __wrap_BtR_API_Close(BTR_CONN_IDX idx)
{
    azurn_testing::record_call("BtR_API_Close 0x%x", idx);
    return 1;
}

uint16_t __wrap_BtR_API_WriteBuf(BTR_CONN_IDX, BLM_BUF *buf)
{
    {
        std::lock_guard<std::mutex> guard(obex_client::lock);
        world().written.push_back(azurn_testing::chain_bytes(buf));
    }
    BLM_Buf_FreeChainEx(buf);
    return world().writeAnswer;
}

uint16_t __wrap_BtR_API_Write(BTR_CONN_IDX, const uint8_t *data, uint32_t length)
{
    world().refusals.emplace_back(data, data + length);
    return static_cast<uint16_t>(length);
}

void __wrap_BtR_API_SendCredit(BTR_CONN_IDX, uint8_t credits)
{
    world().credits.push_back(credits);
}

uint16_t __wrap_BtR_API_GetLocalSCN(BTR_CONN_IDX)
{
    return 3;
}

const uint8_t *__wrap_BtR_API_GetBdaddr(BTR_CONN_IDX)
{
    return obex_client::kPeer;
}

uint8_t __wrap_BtR_API_GetDLCI(BTR_CONN_IDX)
{
    return 10;
}

} // extern "C"
