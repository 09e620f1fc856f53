/*
 * Drives the Bluetooth UART's receive and send paths against a fake controller. Injected bytes are
 * framed by their H4 type into packets, which go to the receiver in force and end in recorders for
 * events, ACL data and errors. The framing runs on the UART's own task, so cases wait for an
 * effect with eventually before they compare, and shared recordings sit behind a mutex. A case
 * calls start first, as that opens the link and sets uart_. Later cases swap the receiver, hook
 * single bytes, drain the buffer pools, and check sent chains against the capture file.
 */
#include "azurn_hcidump.h"
#include "azurn_uart_ids.h"
#include "board_tree.h"
#include "bt_hci_host.h"
#include "btsnoop_records.h"
#include "bt_hci_conn.h"
#include "btk_buf.h"
#include "eventually.h"
#include "link_event_records.h"
#include "recorded_calls.h"
#include "scoped_record.h"
#include "stack_link.h"
#include "stack_log.h"
#include "uart_bt.h"
#include "uart_bt_hcidump.h"
#include "uart_bt_receiver.h"
#include "ozl/sup_time.h"
#include "ozl/uart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::FakeController;

// The stack's link to the fake, receiving in the given state; the ACL packets HCI hands to
// L2CAP are kept (l2cap_received).
class UartBt : public ::testing::Test
{
  protected:
    // Opens the link on the fake and keeps the UART's number, which the sending calls and the
    // expected log texts need.
    void start(uint32_t state) { uart_ = azurn_testing::start_stack_link(*fake_, state); }
    // Waits until n packets reached the HCI layer.
    bool received(size_t n)
    {
        return testing_board::eventually([&] { return azurn_testing::hci_received().size() >= n; });
    }
    // The error count is awaited first and the state read after it, so a true result means the
    // loss was reported and the receiver is off. It needs HCI's own handler in place, since a
    // replaced receiver leaves the count at 0.
    bool lost_sync(int errors = 1)
    {
        return testing_board::eventually([&] { return azurn_testing::uart_errors() >= errors; }) &&
               uart_bt_get_state() == UART_BT_RX_OFF;
    }
    static bool logged(const std::string &text)
    {
        return testing_drivers::logged_containing("rt_post", text);
    }

    // ACL data that HCI passes up ends in this tap, where l2cap_received reads it, instead of in
    // the real L2CAP layer.
    azurn_testing::ScopedRecord<BTH_LINK_EVENTS> l2cap_{BtH_RegisterLinkEvents, BtH_LinkEvents,
                                                        &azurn_testing::l2cap_receive_tap};
    std::unique_ptr<FakeController> fake_ = std::make_unique<FakeController>();
    // -1 until start has run.
    int uart_ = -1;
};

// A Command Complete for Reset, opcode 0x0C03 in little-endian order, so it also ends a search for
// synchronisation. Its credit of 7 tells it from the answers in the cases, which carry 1.
const Bytes kMark = {0x04, 0x0E, 0x04, 0x07, 0x03, 0x0C, 0x00}; // also a framed event

TEST_F(UartBt, SynchronisesOnTheResetAnswer)
{
    start(UART_BT_RX_SYNC);
    // Each stream is fed to a receiver that is still searching, and events lists what it should
    // deliver. In the broken sequence the third byte, 0x05, does not fit, so the search starts
    // again at the following 0x04. The final 0x12 shows that the status byte may have any value
    // here.
    struct Case {
        const char *name;
        Bytes stream;
        std::vector<Bytes> events;
    } cases[] = {
        {"garbage, then the reset answer",
         {0x55, 0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00},
         {{0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}}},
        {"a broken sequence, then a whole one",
         {0x04, 0x0E, 0x05, 0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x12},
         {{0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x12}}},
        {"vendor event B with a sub-code above 2", {0x04, 0xFF, 0x02, 0x05, 0x03}, {}},
        {"vendor event B", {0x04, 0xFF, 0x02, 0x05, 0x02}, {{0x04, 0xFF, 0x02, 0x05, 0x02}}},
        {"vendor event A", {0x04, 0xFF, 0x01, 0x00}, {{0x04, 0xFF, 0x01, 0x00}}},
        {"another opcode", {0x04, 0x0E, 0x04, 0x01, 0x01, 0x10, 0x00}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        azurn_testing::clear_hci_received();
        // The pass before left the receiver running, so the search has to be switched on again for
        // each case.
        uart_bt_set_state(UART_BT_RX_SYNC);
        fake_->inject(c.stream);
        // Streams that deliver nothing give no sign to wait for. The mark follows them and is
        // delivered in any case, so its arrival shows that the stream before it has been dealt
        // with.
        fake_->inject(kMark);
        std::vector<Bytes> expected = c.events;
        expected.push_back(kMark);
        ASSERT_TRUE(received(expected.size()));
        EXPECT_EQ(azurn_testing::hci_received(), expected);
        EXPECT_EQ(uart_bt_get_state(), UART_BT_RX_RUNNING);
    }
    EXPECT_EQ(azurn_testing::uart_errors(), 0);
}

TEST_F(UartBt, FramesPacketsByType)
{
    start(UART_BT_RX_RUNNING);
    BtH_Init_ConnTable();
    const uint8_t peer[6] = {1, 2, 3, 4, 5, 6};
    // Gives a connection the handle that the ACL packet below carries.
    BtHConn[BtH_Alloc_Conn(peer, BTH_LINK_ACL)].ConnHnd = 0x0042;
    azurn_testing::clear_l2cap_received();
    // 1100 bytes is the longest ACL payload accepted; the next case sends 1101.
    const Bytes full(1100, 0xA5);
    fake_->inject_acl(0x0042, full);
    fake_->inject({0x02, 0x43, 0x00, 0x00, 0x00}); // an empty ACL packet
    fake_->inject({0x03, 0x44, 0x00, 0x00});       // an empty SCO packet
    fake_->inject_sco(0x0044, {1, 2, 3});
    fake_->inject_event(0x13, {0x01, 0x42, 0x00, 0x01, 0x00});
    // The event was injected last, so its arrival shows that the framing came through the four
    // packets before it, the two empty ones included.
    ASSERT_TRUE(received(1));
    EXPECT_EQ(azurn_testing::hci_received(),
              (std::vector<Bytes>{{0x04, 0x13, 0x05, 0x01, 0x42, 0x00, 0x01, 0x00}}));
    const auto acl = azurn_testing::l2cap_received();
    // One packet and not two: the empty ACL packet is logged and goes no further.
    ASSERT_EQ(acl.size(), 1u);
    EXPECT_EQ(acl[0].handle, 0x0042);
    EXPECT_EQ(acl[0].data, full);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_HCI", "Sco packet discarded"));
    EXPECT_TRUE(logged("Empty ACL packet received"));
    EXPECT_TRUE(logged("Empty SCO packet"));
    EXPECT_EQ(azurn_testing::uart_errors(), 0);
    EXPECT_EQ(uart_bt_get_state(), UART_BT_RX_RUNNING);
    EXPECT_EQ(blm_pool_counter(BtKPoolBufLarge.p_free),
              blm_pool_counter(BtKPoolBufLarge.p_total)); // every packet freed
}

TEST_F(UartBt, AnAclPacketOverTheLimitLosesSynchronisation)
{
    start(UART_BT_RX_RUNNING);
    // One byte over the limit. The length in the header is enough to reject the packet, and the
    // receiver stops instead of skipping the payload.
    fake_->inject_acl(0x0042, Bytes(1101, 0x11));
    ASSERT_TRUE(lost_sync());
    EXPECT_TRUE(logged("Invalid length in ACL received packet"));
    EXPECT_TRUE(logged("ERROR: Uart " + std::to_string(uart_) + " desynchronized"));
    EXPECT_TRUE(azurn_testing::hci_received().empty());
}

TEST_F(UartBt, ACommandFromTheControllerLosesSynchronisationSilently)
{
    start(UART_BT_RX_RUNNING);
    fake_->inject({0x01});
    ASSERT_TRUE(lost_sync());
    // 0x01 is the H4 type for commands, which travel from host to controller. The stream is lost
    // as with an unknown type, but without that message.
    EXPECT_FALSE(logged("Unknown HCI packet"));
}

TEST_F(UartBt, AnUnknownTypeLosesSynchronisationWithItsMessage)
{
    start(UART_BT_RX_RUNNING);
    // A single byte is enough, because the type is judged before any header is read.
    fake_->inject({0x05});
    ASSERT_TRUE(lost_sync());
    EXPECT_TRUE(
        logged("Unknown HCI packet (0x5), UART " + std::to_string(uart_) + " desynchronized"));
}

TEST_F(UartBt, APacketCutShortDeliversNothing)
{
    start(UART_BT_RX_RUNNING);
    fake_->inject({0x04, 0x0E, 0x05, 0x01, 0x03}); // 2 of 5 parameter bytes
    // The payload read waits for the rest (its buffer taken, the two bytes read); stopping
    // the line cuts it.
    ASSERT_TRUE(testing_board::eventually([&] {
        // Exactly one Tiny buffer is out and the fake has no bytes left unread, so the read is
        // waiting inside the payload. Stopping the line sooner could cut it elsewhere, and the log
        // would not say 2 of 5.
        return blm_pool_counter(BtKPoolBufTiny.p_free) + 1 ==
                   blm_pool_counter(BtKPoolBufTiny.p_total) &&
               fake_->all_read();
    }));
    UART_Stop_UART(uart_);
    ASSERT_TRUE(lost_sync());
    EXPECT_TRUE(logged("Wrong length in EVT payload UART_Read (2 of 5)"));
    EXPECT_TRUE(azurn_testing::hci_received().empty());
    EXPECT_EQ(blm_pool_counter(BtKPoolBufTiny.p_free),
              blm_pool_counter(BtKPoolBufTiny.p_total)); // the packet freed
}

// A receiver in HCI's place: what it was handed, in order, as "acl <bytes>", "sco <bytes>",
// "event <bytes>" and "lost"; the buffers are freed.
std::mutex handed_lock;
// Filled on the UART's task and read by the test, so it is touched under handed_lock only. It
// outlives a case, which is why the user clears it first.
std::vector<std::string> handed_calls;

// The receiver owns the buffer it is handed, so it is freed here once its bytes have been turned
// into text. A null buffer stands for an event without a packet, such as a lost stream. The lock
// covers just the append.
void hand(const char *what, BLM_BUF *buf)
{
    std::string call = what;
    if (buf != nullptr) {
        const Bytes bytes = azurn_testing::chain_bytes(buf);
        call += " " + azurn_testing::hex_text(bytes.data(), bytes.size());
        BtK_Buf_FreeEx(buf);
    }
    std::lock_guard<std::mutex> guard(handed_lock);
    handed_calls.push_back(call);
}

// Returns a copy, so the caller can compare it without holding the lock while the UART's task may
// still append.
std::vector<std::string> handed()
{
    std::lock_guard<std::mutex> guard(handed_lock);
    return handed_calls;
}

const UART_BT_RECEIVER kRecordingReceiver = {
    .acl = [](BLM_BUF *buf, BtHHostCtx *) { hand("acl", buf); },
    .sco = [](BLM_BUF *buf, BtHHostCtx *) { hand("sco", buf); },
    .event = [](BLM_BUF *buf, BtHHostCtx *) { hand("event", buf); },
    .stream_lost = [](BtHHostCtx *) { hand("lost", nullptr); },
};

TEST_F(UartBt, PacketsAndALostStreamGoToTheReceiverInForce)
{
    start(UART_BT_RX_RUNNING);
    {
        std::lock_guard<std::mutex> guard(handed_lock);
        handed_calls.clear();
    }
    // From here the recording receiver is in force, so packets and the loss bypass HCI's handlers.
    const azurn_testing::ScopedRecord<UART_BT_RECEIVER> hci(
        UART_Bluetooth_RegisterReceiver, UART_Bluetooth_Receiver, &kRecordingReceiver);
    fake_->inject_acl(0x0042, {0xA1, 0xA2});
    fake_->inject_sco(0x0044, {1, 2, 3});
    fake_->inject_event(0x13, {0x01, 0x42, 0x00, 0x01, 0x00});
    // A command type from the controller, which loses the stream and so gives the fourth call.
    fake_->inject({0x01});
    ASSERT_TRUE(testing_board::eventually([] { return handed().size() >= 4; }));
    // The buffers begin after the H4 type byte. In the first, 4200 is handle 0x0042 and 0200 the
    // length 2, both little-endian, then come the two data bytes. SCO has a one-byte length, hence
    // 4400 and 03.
    EXPECT_EQ(handed(), (std::vector<std::string>{"acl 42000200a1a2", "sco 440003010203",
                                                  "event 13050142000100", "lost"}));
    EXPECT_TRUE(azurn_testing::hci_received().empty()) << "the context's handler not called";
    EXPECT_EQ(uart_bt_get_state(), UART_BT_RX_OFF);
    EXPECT_EQ(azurn_testing::uart_errors(), 0) << "HCI's own handler not called";
}

TEST_F(UartBt, WithNoReceiverPacketsAreFreedAndALostStreamOnlyLogged)
{
    start(UART_BT_RX_RUNNING);
    // With a null receiver nobody takes the packets over, so the UART's side has to free them
    // itself.
    const azurn_testing::ScopedRecord<UART_BT_RECEIVER> none(UART_Bluetooth_RegisterReceiver,
                                                             UART_Bluetooth_Receiver, nullptr);
    azurn_testing::clear_l2cap_received();
    azurn_testing::clear_hci_received();
    fake_->inject_acl(0x0042, {0xA1, 0xA2});
    fake_->inject_sco(0x0044, {1, 2, 3});
    fake_->inject_event(0x13, {0x01, 0x42, 0x00, 0x01, 0x00});
    fake_->inject({0x01});
    // The UART's task turns its receiver off before it logs the loss.
    const std::string lost = "ERROR: Uart " + std::to_string(uart_) + " desynchronized";
    ASSERT_TRUE(testing_board::eventually([&] { return logged(lost); }));
    EXPECT_EQ(uart_bt_get_state(), UART_BT_RX_OFF);
    EXPECT_EQ(azurn_testing::uart_errors(), 0);
    EXPECT_TRUE(azurn_testing::l2cap_received().empty());
    EXPECT_TRUE(azurn_testing::hci_received().empty());
    // The loss came after the three packets in the stream, so by now they have been handled, and a
    // buffer not given back would show as a difference here.
    EXPECT_EQ(blm_pool_counter(BtKPoolBufTiny.p_free), blm_pool_counter(BtKPoolBufTiny.p_total));
}

// The hook runs on the UART's task: what it kept is read under its lock.
std::mutex hooked_lock;
std::vector<uint8_t> hooked_bytes;
// A copy taken under the lock, as with handed().
std::vector<uint8_t> hooked()
{
    std::lock_guard<std::mutex> guard(hooked_lock);
    return hooked_bytes;
}
// Called on the UART's task for injected bytes, and on the test's own thread where a case calls
// the receive callback directly.
void keep_byte(uint8_t byte)
{
    std::lock_guard<std::mutex> guard(hooked_lock);
    hooked_bytes.push_back(byte);
}
// keep_byte has released hooked_lock by the time the hook is removed, so the lock is not held
// across the call into the UART code.
void remove_after_first(uint8_t byte)
{
    keep_byte(byte);
    UART_Bluetooth_SetHook(nullptr);
}

TEST_F(UartBt, TheHookTakesBytesUntilItRemovesItself)
{
    start(UART_BT_RX_RUNNING);
    // SetHook returns the hook it replaces: none here, and keep_byte further down.
    EXPECT_EQ(UART_Bluetooth_SetHook(keep_byte), nullptr);
    fake_->inject(azurn_testing::h4_event(0x0E, {0x01, 0x03, 0x0C, 0x00}));
    // Seven bytes: the H4 type, the event code, the length and four parameters. The hook takes
    // them all, so the framing sees nothing and no event reaches HCI.
    ASSERT_TRUE(testing_board::eventually([&] { return hooked().size() == 7; }));
    EXPECT_TRUE(azurn_testing::hci_received().empty());

    // Off: the hook is not called.
    {
        std::lock_guard<std::mutex> guard(hooked_lock);
        hooked_bytes.clear();
    }
    uart_bt_set_state(UART_BT_RX_OFF);
    uint8_t chunk[2] = {0xAA, 0x01};
    // Called directly, the callback does its work on this thread, so the result can be checked at
    // once without waiting.
    UART_Bluetooth_Receive_cb(uart_, chunk, 2, &BtHHost);
    EXPECT_TRUE(hooked().empty());

    // A hook removing itself lets the rest of the chunk reach the framing: 0x01 loses it.
    uart_bt_set_state(UART_BT_RX_RUNNING);
    EXPECT_EQ(UART_Bluetooth_SetHook(remove_after_first), keep_byte);
    // The hook takes 0xAA and removes itself. 0x01 then goes to the framing, which reads it as a
    // command type and loses synchronisation.
    UART_Bluetooth_Receive_cb(uart_, chunk, 2, &BtHHost);
    EXPECT_EQ(hooked(), (std::vector<uint8_t>{0xAA}));
    ASSERT_TRUE(lost_sync());
}

TEST_F(UartBt, WithNoBufferFreeThePacketIsDroppedAndFramingHolds)
{
    start(UART_BT_RX_RUNNING);
    std::vector<BLM_BUF *> held;
    // All four pools are emptied, so a packet cannot be served from a larger pool when the Tiny
    // one has run out.
    for (BLM_POOL *pool : {&BtKPoolBufTiny, &BtKPoolBufSmall, &BtKPoolBufMedium, &BtKPoolBufLarge})
        while (BLM_BUF *b = BLM_Buf_TryAllocEx(pool, 0))
            held.push_back(b);
    fake_->inject_event(0x0E, {0x01, 0x03, 0x0C, 0x00});
    // The buffers go back after the failure has been logged. Returned earlier, they could still
    // serve the first event and the case would prove nothing.
    ASSERT_TRUE(testing_board::eventually(
        [&] { return logged("Can't allocate buffer, try to increase the size of pool"); }));
    for (BLM_BUF *b : held)
        BtK_Buf_FreeEx(b);
    // Opcode 0x0C05 instead of 0x0C03 tells this event from the dropped one. It arrives whole
    // because the payload of the dropped packet was still taken off the stream; left there, its
    // bytes would be read as the next packet's type.
    fake_->inject_event(0x0E, {0x01, 0x05, 0x0C, 0x00});
    ASSERT_TRUE(received(1));
    EXPECT_EQ(azurn_testing::hci_received()[0],
              azurn_testing::h4_event(0x0E, {0x01, 0x05, 0x0C, 0x00}));
    EXPECT_EQ(azurn_testing::uart_errors(), 0);
}

// A packet of pieces nodes: its H4 bytes spread over a chain of Tiny nodes, 2 bytes each.
BLM_BUF *chain_of(const Bytes &packet, size_t pieces)
{
    // The caller gets a chain it owns, and uart_bt_send_message frees it after the write. The
    // packet needs at least 2 * (pieces - 1) bytes, or the unsigned subtraction for the last node
    // wraps round.
    BLM_BUF *head = nullptr;
    size_t at = 0;
    for (size_t i = 0; i < pieces; ++i) {
        BLM_BUF *b = BLM_Buf_AllocEx(&BtKPoolBufTiny, 0, 0);
        // The last node takes whatever is left. A packet of 21 bytes in 10 pieces gives nine nodes
        // of 2 and one of 3.
        const size_t n = i + 1 == pieces ? packet.size() - at : 2;
        memcpy(b->b_datap, packet.data() + at, n);
        b->b_datalen = static_cast<uint32_t>(n);
        at += n;
        if (head == nullptr)
            head = b;
        else
            BLM_Buf_Append(head, b);
    }
    return head;
}

TEST_F(UartBt, SendsAChainInOneWriteCapturedAndFreed)
{
    start(UART_BT_RX_RUNNING);
    // The platform's own tree: its threads find their groups there.
    const testing_board::BoardTree &tree = testing_drivers::platform_board();
    tree.mkdir("/data/azurnroot");
    ASSERT_EQ(Azurn_HciDump_Start(0, "/data/azurnroot/send.log"), 0);
    // Read before the chains are built, so the check after sending shows that each node went back
    // to the pool.
    const uint32_t free_before = blm_pool_counter(BtKPoolBufTiny.p_free);
    std::vector<Bytes> sent;
    for (size_t pieces : {10u, 11u}) {
        SCOPED_TRACE(pieces);
        // Sized so that the last node holds 3 bytes. An H4 ACL header is 5 bytes, so 10 pieces
        // give 16 data bytes and a packet of 21, and 11 pieces give 18 and 23.
        Bytes data(2 * pieces - 5 + 1, static_cast<uint8_t>(pieces));
        const Bytes packet = azurn_testing::h4_acl(0x0001, data);
        BLM_BUF *chain = chain_of(packet, pieces);
        ASSERT_EQ(nbVecNeeded(chain), pieces);
        // The return value counts the bytes of the whole chain, not those of its first node.
        EXPECT_EQ(uart_bt_send_message(static_cast<uint32_t>(uart_), chain),
                  static_cast<int32_t>(packet.size()));
        sent.push_back(packet);
    }
    EXPECT_EQ(blm_pool_counter(BtKPoolBufTiny.p_free), free_before);
    ASSERT_TRUE(testing_board::eventually([&] { return fake_->records().size() >= 2; }));
    const auto records = fake_->records();
    // One record per message with all its bytes: the nodes reached the controller joined and in
    // order.
    EXPECT_EQ(records[0].bytes, sent[0]);
    EXPECT_EQ(records[1].bytes, sent[1]);
    ASSERT_EQ(Azurn_HciDump_Stop(0), 0);
    const std::string capture = tree.read("/data/azurnroot/send.log");
    // A btsnoop file has a 16-byte header and 24 bytes before each record's data, here 16 + 48 +
    // 21 + 23 = 108. The first packet therefore starts at offset 40.
    ASSERT_EQ(capture.size(), 16 + 2 * 24 + sent[0].size() + sent[1].size());
    EXPECT_EQ(capture.substr(16 + 24, sent[0].size()), std::string(sent[0].begin(), sent[0].end()));
    EXPECT_EQ(nbVecNeeded(nullptr), 0);
}

// Lets every record through, a sent one a millisecond late: the sender is held up at the
// capture, as a preempted sender is.
int32_t late_for_sent(BLM_BUF *, uint32_t received)
{
    // The pause gives a prompt answer time to arrive while its command is still being recorded. If
    // the answer could be captured meanwhile, it would land ahead of the command.
    if (received == 0)
        sup_thread_udelay(1000);
    return 1;
}

// A scripted exchange: each command the controller answers at once. In the capture every answer
// follows the command it answers, and the time stamps count microseconds.
TEST_F(UartBt, ACommandIsCapturedBeforeItsAnswer)
{
    start(UART_BT_RX_RUNNING);
    const testing_board::BoardTree &tree = testing_drivers::platform_board();
    tree.mkdir("/data/azurnroot");
    // Started through the lower call because that one takes the filter, which Azurn_HciDump_Start
    // has no argument for.
    UART_Bt_Hcidump_Init(1, "/data/azurnroot/order.log", nullptr, late_for_sent, nullptr);
    ASSERT_EQ(Azurn_HciDump_isStarted(0), 1);
    constexpr size_t kExchanges = 300;
    const Bytes reset = {0x01, 0x03, 0x0C, 0x00};
    // The loop does not wait for answers, so sending and receiving overlap and compete for the
    // capture. Reset fits into one node of 4 bytes.
    for (size_t i = 0; i < kExchanges; ++i)
        ASSERT_EQ(uart_bt_send_message(static_cast<uint32_t>(uart_), chain_of(reset, 1)), 4);
    // Capture must run until the last answer is in, or the record count below falls short. The
    // longer limit allows for 300 sends held up by at least a millisecond each.
    ASSERT_TRUE(testing_board::eventually(
        [&] { return azurn_testing::hci_received().size() >= kExchanges; }, 30000));
    ASSERT_EQ(Azurn_HciDump_Stop(0), 0);
    const auto records = azurn_testing::btsnoop_records(tree.read("/data/azurnroot/order.log"));
    ASSERT_EQ(records.size(), 2 * kExchanges);
    size_t commands = 0, answers = 0, sub_millisecond = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const auto &r = records[i];
        // Bit 0 of a btsnoop record's flags gives the direction: clear for sent, set for received.
        if ((r.flags & 1) == 0) {
            EXPECT_EQ(r.data, std::string(reset.begin(), reset.end()));
            ++commands;
        } else {
            EXPECT_EQ(static_cast<uint8_t>(r.data[0]), 0x04);
            ++answers;
            // Counts up to this record are compared, so a second answer after just one command
            // fails at once. Commands may run ahead, since the sender does not wait.
            EXPECT_LE(answers, commands) << "answer " << answers << " captured before its command";
        }
        if (i > 0) {
            EXPECT_GE(r.stamp, records[i - 1].stamp);
        }
        // Counts the stamps that are not whole milliseconds.
        sub_millisecond += r.stamp % 1000 != 0 ? 1 : 0;
    }
    EXPECT_EQ(answers, kExchanges);
    // Whole milliseconds would leave each stamp a multiple of 1000.
    EXPECT_GT(sub_millisecond, kExchanges);
}

} // namespace
