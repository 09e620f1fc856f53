/*
 * Drives the trace link from both ends. Bytes sent through HostLink are parsed and dispatched to
 * registered handlers, which append them to shared frame logs the test body waits on, while posted
 * frames are read back with next_frame. SetUp empties the logs of the two handlers, and sync
 * fences a stream so that a dropped frame can be told from a late one. Cases that change settings
 * for the whole process mostly run in a fresh one. The last case checks the lookup of message
 * names.
 */
#include "tqmx/msg_names.h"
#include "tqmx/trace_link.h"

#include "fresh_process.h"
#include "host_link.h"
#include "platform_threads.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

using namespace tqmx_test;

// Handlers are plain functions without a context argument, so what they record has to live outside
// the fixture.
FrameLog id2_frames;
FrameLog id6_frames;
void on_id2(uint8_t *frame)
{
    id2_frames.add(frame);
}
void on_id6(uint8_t *frame)
{
    id6_frames.add(frame);
}

// Dispatch id 2 sits in bits 6 to 9: h0 0x80, h1 0x00.
Bytes frame_for_id2(const Bytes &payload)
{
    // 2 << 6 is 0x80, which fits in h0 and leaves h1 zero. The handler sees both as 0x00 because
    // the dispatch bits are cleared.
    return host_frame(0x80, 0x00, payload);
}

class TraceLink : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        link_ = std::make_unique<HostLink>();
        UARTRT_Dispatch_Register(2, on_id2, "two");
        id2_frames.clear();
        id6_frames.clear();
    }
    // Sends a frame for id 2 and waits until it has arrived: what was sent before is done.
    void sync(uint8_t marker)
    {
        // The size is taken before sending, so the marker is expected at exactly that index. If a
        // frame thought dropped arrived after all, it would take that place and the comparison
        // would fail.
        const size_t before = id2_frames.size();
        link_->send(frame_for_id2({marker}));
        ASSERT_TRUE(id2_frames.wait_for(before + 1));
        ASSERT_EQ(id2_frames.at(before), (Bytes{0x00, 0x00, 1, marker, 0xE5, 0xF6}));
    }
    std::unique_ptr<HostLink> link_;
};

TEST_F(TraceLink, FindsTheStartPairOnEveryByte)
{
    // The first 0xD5 is followed by another 0xD5, not 0xE6, and that second byte must still count
    // as a possible start. The logged frame begins after the start pair.
    Bytes stream = {0x00, 0xD5, 0xD5, 0xE6, 0x80, 0x00, 2, 'h', 'i', 0xE5, 0xF6};
    link_->send(stream);
    ASSERT_TRUE(id2_frames.wait_for(1));
    EXPECT_EQ(id2_frames.at(0), (Bytes{0x00, 0x00, 2, 'h', 'i', 0xE5, 0xF6}));
}

TEST_F(TraceLink, LengthZeroBeforeTheEndPairIsAnEmptyFrame)
{
    // A zero length byte also introduces the long form, so the byte after it decides: 0xE5 of the
    // end pair here, a block count in the next case.
    link_->send(frame_for_id2({}));
    ASSERT_TRUE(id2_frames.wait_for(1));
    EXPECT_EQ(id2_frames.at(0), (Bytes{0x00, 0x00, 0, 0xE5, 0xF6}));
}

TEST_F(TraceLink, LongFormCompletesAtSevenAndOverflowsAtEight)
{
    // X = 7: X and 1,791 more bytes, then the end pair: 1,797 bytes after the start pair.
    Bytes seven = {0xD5, 0xE6, 0x80, 0x00, 0, 7};
    // X counts blocks of 256 bytes and is itself the first byte: 7 * 256 = 1792, so 1791 follow
    // it. With h0, h1, the zero and the end pair that makes 1797.
    seven.insert(seven.end(), 1791, 0x11);
    seven.push_back(0xE5);
    seven.push_back(0xF6);
    link_->send(seven);
    ASSERT_TRUE(id2_frames.wait_for(1));
    const Bytes got = id2_frames.at(0);
    ASSERT_EQ(got.size(), 1797u);
    EXPECT_EQ(got[3], 7);
    // Indices 0 to 2 hold h0, h1 and the zero, X is at 3 and the filler runs from 4 to 1794, so
    // the end pair starts at 1795.
    EXPECT_EQ(got[1795], 0xE5);

    Bytes eight = {0xD5, 0xE6, 0x80, 0x00, 0, 8};
    // 8 * 256 = 2048, again less X itself.
    eight.insert(eight.end(), 2047, 0x22);
    eight.push_back(0xE5);
    eight.push_back(0xF6);
    link_->send(eight);
    sync('n');
    // The two are the frame with X = 7 and the marker: the longer one never reached the handler,
    // and the receiver found the next start pair.
    EXPECT_EQ(id2_frames.size(), 2u);
    EXPECT_TRUE(was_logged("POS", "An excessively long frame has been received, unable to "
                                  "process it -> flushing it."));
}

TEST_F(TraceLink, WrongEndPairIsDroppedAndTheNextFrameArrives)
{
    // The length matches the single byte of payload; only the last byte, 0xF7 instead of 0xF6, is
    // wrong.
    link_->send({0xD5, 0xE6, 0x80, 0x00, 1, 'x', 0xE5, 0xF7});
    sync('n');
    EXPECT_EQ(id2_frames.size(), 1u);
    EXPECT_TRUE(was_logged("POS", "A frame has been received but is malformed (size invalid) "
                                  "-> flushing it."));
}

// Dispatch 6 is the remote UI's once a process started it, and no registration undoes another.
TEST_F(TraceLink, HandlerSeesItsBitsClearedOrTheDefaultSeesThemAll)
{
    testing_board::in_fresh_process([this] {
        // 0x86 0x01: dispatch id 6, opcode 6.
        const size_t before = default_frames().size();
        // 6 << 6 is 0x180: the low byte 0x80 joined with opcode 6 gives 0x86, and the high byte is
        // 0x01.
        link_->send(host_frame(0x86, 0x01, {}));
        ASSERT_TRUE(default_frames().wait_for(before + 1));
        EXPECT_EQ(default_frames().at(before), (Bytes{0x86, 0x01, 0, 0xE5, 0xF6}));
        EXPECT_TRUE(was_logged("POS", "Please register the Dispatch 6\n"));

        UARTRT_Dispatch_Register(6, on_id6, "six");
        EXPECT_TRUE(was_logged("POS", "Register the Dispatch ID=6 as six\n"));
        link_->send(host_frame(0x86, 0x01, {}));
        ASSERT_TRUE(id6_frames.wait_for(1));
        // With a handler registered the dispatch bits are gone, so 0x86 0x01 becomes 0x06 0x00 and
        // just the opcode is left.
        EXPECT_EQ(id6_frames.at(0), (Bytes{0x06, 0x00, 0, 0xE5, 0xF6}));
    });
}

TEST_F(TraceLink, RegistrationRefusesNullAndUnknownIds)
{
    UARTRT_Dispatch_Register(3, nullptr, "null");
    EXPECT_TRUE(was_logged("POS", "The callback is NULL\n"));
    // The callback is valid here, so the id alone causes the refusal.
    UARTRT_Dispatch_Register(17, on_id2, "seventeen");
    EXPECT_TRUE(was_logged("POS", "There is no this ID\n"));
}

TEST_F(TraceLink, ColourBytesOfZeroAreSentAsOne)
{
    ASSERT_EQ(RT_Post_Color_Printf(0x00FF00, "%s", "ok"), 0);
    EXPECT_EQ(link_->next_frame(),
              (Bytes{0xD5, 0xE6, 0x24, 0x01, 0xFF, 0x01, 0x02, 2, 'o', 'k', 0xE5, 0xF6}));
    // A colour of 0 as a whole selects the plain frame, without 0x24 and its three bytes, instead
    // of a colour sent as 1, 1, 1.
    ASSERT_EQ(RT_Post_Color_Printf(0, "n=%d", 7), 0);
    EXPECT_EQ(link_->next_frame(), (Bytes{0xD5, 0xE6, 0x02, 3, 'n', '=', '7', 0xE5, 0xF6}));
}

TEST_F(TraceLink, LongTextsAreCutToTheFrame)
{
    const std::string text(300, 'a');
    ASSERT_EQ(RT_Post_Color_Printf(0, "%s", text.c_str()), 0);
    Bytes plain = link_->next_frame();
    // Both forms stop at 255 bytes. Plain: 4 before the text, 249 of text, 2 for the end pair.
    // Coloured: 8 before the text, which leaves 245.
    ASSERT_EQ(plain.size(), 255u);
    EXPECT_EQ(plain[3], 249);
    ASSERT_EQ(RT_Post_Color_Printf(0x123456, "%s", text.c_str()), 0);
    Bytes coloured = link_->next_frame();
    ASSERT_EQ(coloured.size(), 255u);
    EXPECT_EQ(coloured[7], 245);
    // An empty text sends nothing: the next frame is the marker.
    EXPECT_EQ(RT_Post_Color_Printf(0, "%s", ""), 0);
    ASSERT_EQ(RT_Post_Color_Printf(0, "m"), 0);
    EXPECT_EQ(link_->next_frame(), (Bytes{0xD5, 0xE6, 0x02, 1, 'm', 0xE5, 0xF6}));
}

TEST_F(TraceLink, BinaryAndDialogFrames)
{
    const uint8_t data[] = {1, 2, 3};
    ASSERT_EQ(RT_Post_Color_Bin(0, 0x40, data, 3), 0);
    EXPECT_EQ(link_->next_frame(), (Bytes{0xD5, 0xE6, 0x40, 1, 2, 3, 0xE5, 0xF6}));
    ASSERT_EQ(RT_Post_Color_Bin(0x010203, 0x40, data, 3), 0);
    EXPECT_EQ(link_->next_frame(), (Bytes{0xD5, 0xE6, 0x24, 1, 2, 3, 0x40, 1, 2, 3, 0xE5, 0xF6}));
    ASSERT_EQ(RT_Post_Dialog(26, data, 3), 0);
    EXPECT_EQ(link_->next_frame(), (Bytes{0xD5, 0xE6, 0x23, 26, 3, 1, 2, 3, 0xE5, 0xF6}));
    const uint8_t grey[] = {0xA0, 0xA0, 0xA0};
    // The %d arrives as two characters: that argument is sent as text and is not expanded as a
    // format.
    ASSERT_EQ(rt_post_str_extended(nullptr, grey, "%d", "%s"), 0);
    EXPECT_EQ(link_->next_frame(),
              (Bytes{0xD5, 0xE6, 0x24, 0xA0, 0xA0, 0xA0, 0x02, 2, '%', 'd', 0xE5, 0xF6}));
}

TEST_F(TraceLink, SinkDataNeverHoldsTheEndPair)
{
    ASSERT_EQ(RT_Conf_Sink(4, "c", 1), 0);
    EXPECT_EQ(link_->next_frame(), (Bytes{0xD5, 0xE6, 0xA2, 4, 1, 255, 'c', 0xE5, 0xF6}));
    const uint8_t data[] = {0x41, 0xE5, 0xF6, 0x42};
    // The cut falls between 0xE5 and 0xF6, since together they would end the frame early. The byte
    // before the data numbers the pieces, 0 then 1.
    RT_Post_Sink(4, data, 4);
    EXPECT_EQ(link_->next_frame(), (Bytes{0xD5, 0xE6, 0xA3, 4, 2, 0, 0x41, 0xE5, 0xE5, 0xF6}));
    EXPECT_EQ(link_->next_frame(), (Bytes{0xD5, 0xE6, 0xA3, 4, 2, 1, 0xF6, 0x42, 0xE5, 0xF6}));
}

TEST_F(TraceLink, SwitchingTransmissionOffSendsNothing)
{
    EXPECT_EQ(UARTRT_SwitchTransmission(), 1);
    EXPECT_EQ(uart_rt_notransport(), 1);
    EXPECT_EQ(RT_Post_Color_Printf(0, "lost"), 1);
    EXPECT_EQ(RT_Post_Dialog(1, nullptr, 0), 1);
    // Each call flips the state and returns 1 for off, 0 for on. Without this second call, later
    // cases in the same process would find transmission off.
    EXPECT_EQ(UARTRT_SwitchTransmission(), 0);
    ASSERT_EQ(RT_Post_Color_Printf(0, "m"), 0);
    EXPECT_EQ(link_->next_frame(), (Bytes{0xD5, 0xE6, 0x02, 1, 'm', 0xE5, 0xF6}));
}

// The link is configured once a process, and stays so.
TEST(TraceLinkAlone, NothingGoesOutBeforeConfiguration)
{
    testing_board::in_fresh_process([] {
        EXPECT_EQ(UARTRT_GetUartId(), -1);
        EXPECT_EQ(uart_rt_notransport(), 1);
        EXPECT_EQ(RT_Post_Color_Printf(0, "x"), 1);
        EXPECT_EQ(RT_Post_Dialog(1, nullptr, 0), 1);
        EXPECT_EQ(RT_Post_Color_Bin(0, 1, "x", 1), 1);
    });
}

// Likewise: the state is read at the process's first configuration.
TEST(TraceLinkAlone, DisabledLibraryMakesTheLocksOnly)
{
    testing_board::in_fresh_process([] {
        TQMX_SetTQMXState(0);
        EXPECT_EQ(TQMX_GetTQMXState(), 0);
        TQMX_Configure(0, 5, on_id2);
        EXPECT_EQ(UARTRT_GetUartId(), -1);
        EXPECT_EQ(uart_rt_notransport(), 1);
        // The locks exist: a frame can still be sent in pieces by hand.
        rt_tx_lock();
        // Nothing is asserted here; the case relies on both calls returning.
        rt_tx_unlock();
    });
}

// The checks read this right after each post without waiting, so they depend on the callback
// having run before the post returns.
std::vector<Bytes> parallel_seen;
void on_parallel(const uint8_t *data, uint32_t len)
{
    parallel_seen.emplace_back(data, data + len);
}

// Neither the receive task nor the parallel traces come back once set so.
TEST(TraceLinkAlone, ParallelTracesWithoutTheReceiveTask)
{
    testing_board::in_fresh_process([] {
        UARTRT_Disable_Task();
        RT_ParallelTraces_SetCallback(on_parallel);
        EXPECT_EQ(uart_rt_notransport(), 0);
        ASSERT_EQ(RT_Post_Color_Printf(0, "a"), 0);
        EXPECT_TRUE(parallel_seen.empty()); // not in full mode yet
        // Outside full mode a partial message reaches the callback, although the posted frame
        // before it did not.
        uart_rt_send_message_partial("p", 1);
        ASSERT_EQ(parallel_seen.size(), 1u);
        RT_ParallelTraces_EnableFullMode(1);
        ASSERT_EQ(RT_Post_Color_Printf(0, "a"), 0);
        ASSERT_EQ(parallel_seen.size(), 2u);
        EXPECT_EQ(parallel_seen[1], (Bytes{0xD5, 0xE6, 0x02, 1, 'a', 0xE5, 0xF6}));
        const TQMX_CHUNK pieces[] = {{"ab", 2}, {"", 0}, {"c", 1}};
        EXPECT_EQ(uart_rt_send_chunks(pieces, 3), 0); // the UART stays silent without the task
        // Two entries were there already, and "ab" and "c" add one each; the empty chunk causes no
        // call.
        EXPECT_EQ(parallel_seen.size(), 4u);
    });
}

TEST(TraceLinkDeathTest, DialogOver120BytesIsFatal)
{
    // One byte over the limit. EXPECT_DEATH runs the post in a child process, so the test itself
    // survives.
    uint8_t data[121] = {};
    UARTRT_SwitchTransmission();
    EXPECT_DEATH(RT_Post_Dialog(1, data, 121), "");
}

TEST(TraceLinkAlone, OpenRefusesTcpBesideTheDaemonSocket)
{
    start_platform();
    const auto &board = testing_drivers::platform_board();
    board.mkdir("/tmp");
    const std::string path = board.path("/tmp/tqmx_socket");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, so that the zeroed address keeps a terminating null after the copied path.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::copy(path.begin(), path.end(), addr.sun_path);
    // Binding creates the socket file. Nothing listens on it, so its presence is enough for the
    // open to be refused.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    EXPECT_EQ(TQMX_Open("tcp:1", 9), -1);
    close(fd);
    // Closing the descriptor leaves the file behind, and a later bind to the same path would fail.
    unlink(path.c_str());
}

TEST(MessageNames, TablesAreConsecutiveAndTheNewestWins)
{
    start_platform();
    static const TQMX_MSG_ENTRY gap[] = {
        {5, "five", {0, 0}}, {6, "six", {0, 0}}, {8, "eight", {0, 0}}};
    EXPECT_EQ(TQMX_RegisterMsgs(gap, 3), nullptr);
    EXPECT_TRUE(was_logged("POS", "TQMX_RegisterMsgs: bad table format"));
    // Id 6 comes before the gap, yet it is unknown too: a bad table is refused whole.
    EXPECT_EQ(TQMX_GetMsgString(6), nullptr);
    EXPECT_EQ(TQMX_RegisterMsgs(nullptr, 3), nullptr);
    EXPECT_EQ(TQMX_RegisterMsgs(gap, 0), nullptr);

    // Id 11 is in both tables, so the later registration answers for it, while 10 is still found
    // in the older one. 9 and 13 lie just outside.
    static const TQMX_MSG_ENTRY old_table[] = {{10, "ten", {0, 0}}, {11, "eleven", {0, 0}}};
    static const TQMX_MSG_ENTRY new_table[] = {{11, "ELEVEN", {0, 0}}, {12, "twelve", {0, 0}}};
    ASSERT_NE(TQMX_RegisterMsgs(old_table, 2), nullptr);
    ASSERT_NE(TQMX_RegisterMsgs(new_table, 2), nullptr);
    EXPECT_STREQ(TQMX_GetMsgString(10), "ten");
    EXPECT_STREQ(TQMX_GetMsgString(11), "ELEVEN");
    EXPECT_STREQ(TQMX_GetMsgString(12), "twelve");
    EXPECT_EQ(TQMX_GetMsgString(13), nullptr);
    EXPECT_EQ(TQMX_GetMsgString(9), nullptr);
}

} // namespace
