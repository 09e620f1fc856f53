// The taps of the RFCOMM tests and the fixture's one-turn helpers.
#include "rfcomm_taps.h"

#include "azurn_init.h"
#include "blm_buf_data.h"
#include "btk_buf.h"
#include "bt_l2cap.h"
#include "buffer_pools.h"
#include "bt_hci_conn.h"
#include "fake_layers.h"
#include "ram_users.h"
#include "stack_platform.h"
#include "ozl/supervis.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace rfcomm_test
{

// The taps below and the test cases share this one World, built on the first call and handed out
// by reference. SetUp assigns a fresh World over it, so a pointer to one of its timers or events
// must not be kept from one setup to the next.
World &world()
{
    static World w;
    return w;
}

// A param of 0xFFFFFFFF matches a timer with whatever param it was set. The first match in the
// order of setting wins. The pointer leads into the vector of timers, so setting or clearing a
// timer afterwards can leave it dangling.
const Timer *find_timer(sup_timer_callback callback, uint32_t param)
{
    for (const Timer &t : world().timers)
        if (t.callback == callback && (param == 0xFFFFFFFFu || t.param == param))
            return &t;
    return nullptr;
}

namespace
{

void on_event(BTR_CONN_IDX idx, uint32_t event, uint32_t)
{
    world().events.push_back({idx, event});
}

// The bytes are copied because RFCOMM can reuse the area behind the pointer for the next frame.
// The pointer itself is kept too, so that a test can compare the areas of two deliveries.
void on_data(BTR_CONN_IDX idx, uint8_t *data, uint16_t length, uint32_t dataEvent)
{
    Bytes bytes;
    if (data != nullptr)
        bytes.assign(data, data + length);
    world().data.push_back({idx, data, bytes, dataEvent});
}

// The chain is flattened into a copy and its area recorded as null. The tap neither keeps nor
// releases the buffer.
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

// From here to TearDown the case runs with the K7 mutex held, which keeps the stack's tasks out
// while it looks at their tables; settle() lets go of it for a moment. The tasks are started
// before the mutex is taken.
void Rfcomm::SetUp()
{
    start_stack_tasks();
    // A table of cases tears the world down and sets it up again within its case.
    if (sup_k7mutex_is_taken() == 0)
        sup_k7mutex_lock();
    world() = World{};
    // L2CAP's channel of the session waits for no security, as after its reset.
    BtLCOCh[kChannel].securityCb = nullptr;
    azurn_testing::users_reset();
    ASSERT_NE(azurn_testing::load_ram_user(kUser), nullptr);
    azurn_testing::set_user_address(kUser, kPeer);
    BtK_Buf_Init(nullptr);
    // The baseline for TearDown's leak check, counted once the pools are set up and before RFCOMM
    // or the case can take a buffer.
    freeNodes_ = azurn_testing::free_buffer_nodes();
    // This also stores the answers in world().l2cap, so it has to come after the fresh World is
    // assigned.
    answers(azurn_testing::ChannelAnswers{1013, 1013, 0, kChannel});
    azurn_testing::clear_deliveries();
    azurn_testing::clear_layer_calls();
    BtKAuthenticationDisabled = 0;
    BtR_Init();
    qosData = Bt_QOS_Data{};
}

// Sessions, DLC slots and recorded deliveries are cleared before the free nodes are counted, as a
// buffer still queued in a slot would otherwise count as a leak.
void Rfcomm::TearDown()
{
    for (uint16_t s = 0; s < BTR_MAX_CONN; ++s)
        if (BtRConn[s].l2capChannel != BTR_L2CAP_FREE)
            BtR_Remove_Conn(s);
    for (uint16_t slot = 0; slot < BTR_MAX_DLCI; ++slot)
        BtR_Reset_Dlci(slot);
    take_raw();
    EXPECT_EQ(azurn_testing::free_buffer_nodes(), freeNodes_) << "a buffer was left out";
    azurn_testing::users_reset();
    // Wake-ups of the sessions just removed are not for the next case.
    sup_undo_message(BTRTX, BTR_TX_WAKEUP, SUP_ANY_PARAM);
    if (sup_k7mutex_is_taken() != 0)
        sup_k7mutex_unlock();
}

// The ASSERTs return from this helper, not from the test that calls it, so a case goes on after a
// failure here.
void Rfcomm::rx(const Bytes &frame, uint16_t session)
{
    BLM_BUF *buf = BtK_Buf_AllocEx(static_cast<uint32_t>(frame.size()), 16);
    ASSERT_NE(buf, nullptr);
    ASSERT_EQ(BLM_Buf_CopyFromMemEx(buf, frame.data(), static_cast<uint32_t>(frame.size()), 0),
              static_cast<int32_t>(frame.size()));
    // As L2CAP does: the SDU in the session's slot, the callback, then its own release.
    BtRConn[session].rxBuf = buf;
    BtR_L2CAP_DataReadyCB(BtRConn[session].l2capChannel, 0, static_cast<uint32_t>(frame.size()),
                          session);
    BtK_Buf_FreeEx(buf);
    // The slot must not go on pointing at a buffer whose reference was just given back.
    BtRConn[session].rxBuf = nullptr;
}

// The tasks live as long as the process: the first SetUp starts the platform and then the modules
// on top of it, and later ones pass straight through.
void start_stack_tasks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        azurn_testing::start_stack_platform();
        ASSERT_EQ(sup_init_modules(AZURNModules, AZURN_MODULE_COUNT), 0);
    });
}

// Call it with the K7 mutex held; it returns with the mutex held on both ways out. With nothing
// queued it returns at once and never lets go.
void settle(uint32_t module)
{
    // A limit of 30 seconds turns a stuck task into a failed test instead of a hang.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sup_peek_message_count(module) != 0) {
        // The module's task takes the K7 mutex before its next message and keeps it to the end
        // of its handler: once the test holds it again with nothing queued, all were handled.
        sup_k7mutex_unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sup_k7mutex_lock();
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "the messages of module " << module << " were not handled";
            return;
        }
    }
}

void Rfcomm::run()
{
    settle(BTRTX);
}

// Only what went to L2CAP's write is returned, but the deliveries to other consumers are cleared
// along with it. A second call straight away gives an empty list.
std::vector<Bytes> Rfcomm::take_raw()
{
    std::vector<Bytes> out;
    for (const azurn_testing::Delivery &d : azurn_testing::deliveries())
        if (d.consumer == "BtL_SP_WriteBuf")
            out.push_back(d.bytes);
    azurn_testing::clear_deliveries();
    return out;
}

void Rfcomm::answers(const azurn_testing::ChannelAnswers &a)
{
    world().l2cap = a;
    azurn_testing::set_channel_answers(a);
}

uint32_t Rfcomm::connects() const
{
    uint32_t n = 0;
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    for (const std::string &c : azurn_testing::layer_calls())
        n += c.rfind("BtL_SP_Connect", 0) == 0 ? 1 : 0;
    return n;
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

uint16_t Rfcomm::register_ul(uint16_t channel, bool buffers)
{
    return buffers ? BtR_API_RegisterBlmBufUL(on_event, on_buf, on_accept, channel, 0, 0)
                   : BtR_API_RegisterUL(on_event, on_data, on_accept, channel, 0, 0);
}

// The peer opens the L2CAP channel and then the multiplexer with a SABM on DLCI 0. The final
// take() throws away the replies, so a case sees just the frames it causes itself.
void Rfcomm::peer_session()
{
    void *settings = nullptr;
    ASSERT_EQ(BtR_L2CAP_ConnectCB(kChannel, &settings, nullptr), 1u);
    ASSERT_EQ(settings, &BtR_L2CAP_Settings);
    BtR_L2CAP_OpeningResultCB(kChannel, 0, BtR_L2CAP_Settings.blob);
    rx(peer_.sabm(0));
    take();
}

// The DLCI is twice the channel plus one, so channel 5 gives 11. The parameters go before the SABM
// and the modem status is exchanged after it. Replies up to that point are dropped before run()
// handles the wake-ups.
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

// Here our side opens, so the peer answers in the order of the requests: channel result, UA for
// DLCI 0, parameters, UA for the DLC, modem status. The DLCI is twice the channel: channel 1 gives
// 2 and channel 2 gives 4.
BTR_CONN_IDX Rfcomm::local_dlc(uint16_t ul, uint8_t channel, uint8_t k, uint16_t n1)
{
    const BTR_CONN_IDX idx = BtR_API_Open(kUser, channel, ul);
    if (idx == BTR_CONN_IDX_INVALID)
        return idx;
    const uint16_t s = BTR_CONN_SESSION(idx);
    BtR_L2CAP_OpeningResultCB(kChannel, 0, s);
    // The peer is replaced before it builds its first answer, and frames a case builds later come
    // from this one as well.
    peer_ = RfcommPeer(false);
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

using rfcomm_test::world;

extern "C" {

// The linker's wrap option sends calls of the plain name to these __wrap_ functions, and C linkage
// keeps their names matching. This one just notes the channel; a test that needs the close
// reported has to call RFCOMM's callback itself.
void __wrap_BtL_SP_Disconnect(uint8_t channel)
{
    world().disconnects.push_back(channel);
}

BLM_BUF *__wrap_BtL_SP_AllocBuffer(uint8_t, uint16_t header, uint32_t total)
{
    // A total of 40 asks for 42 bytes, of which 2 stay reserved as footer, and the data length is
    // set back to 40.
    BLM_BUF *b = BtK_Buf_AllocEx(total + 2, header + 14u);
    if (b == nullptr)
        return nullptr;
    BLM_Buf_ReserveFooterSpace(b, 2);
    b->b_datalen = total;
    return b;
}

const uint8_t *__wrap_BtL_SP_GetRemBdaddr(uint8_t)
{
    return rfcomm_test::kPeer;
}

uint32_t __wrap_BtH_IsSecLevelOK(const uint8_t *, uint8_t)
{
    return world().secLevelOk;
}

// The request is counted and nothing completes it.
void __wrap_BtK_RequestSecuredLink(const uint8_t *, uint8_t, uint8_t)
{
    ++world().securityRequests;
}

// Timers are recorded and do not fire by themselves: a test finds one with find_timer and calls
// its callback. Ids count up, so none comes twice within one World.
int __wrap_sup_set_timer(sup_timer_callback callback, uint64_t delay, uint32_t param, int32_t *id,
                         uint32_t flags)
{
    const int32_t timer = world().nextTimerId++;
    world().timers.push_back({callback, delay, param, flags, timer});
    if (id != nullptr)
        *id = timer;
    return 0;
}

void __wrap_sup_clear_timer(int32_t id)
{
    auto &t = world().timers;
    t.erase(
        std::remove_if(t.begin(), t.end(), [&](const rfcomm_test::Timer &x) { return x.id == id; }),
        t.end());
}

// The param must match exactly here; 0xFFFFFFFF is no wildcard as it is in find_timer.
void __wrap_sup_clear_timers_by_callback(sup_timer_callback callback, uint32_t param)
{
    auto &t = world().timers;
    t.erase(std::remove_if(t.begin(), t.end(),
                           [&](const rfcomm_test::Timer &x) {
                               return x.callback == callback && x.param == param;
                           }),
            t.end());
}
}
