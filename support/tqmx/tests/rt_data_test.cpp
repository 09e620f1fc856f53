/*
 * Tests the data channels that run over the trace link, with the case playing the host. Channel 0
 * carries short text commands and answers, the other channels carry blocks protected by a CRC and
 * answered with "+" or "-" and the handle. Calls that block on the device side run in std::async
 * while the test thread supplies the answers. Whether such a call is already waiting cannot be
 * seen from here, so several cases repeat a command until it is accepted, and use a command with a
 * known answer to tell silence from delay.
 */
#include "tqmx/rt_data.h"

#include "host_link.h"
#include "platform_threads.h"

#include "ozl/sup_thread.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace
{

using namespace tqmx_test;

// The expected CRC comes from zlib's crc32 over the data alone, so it is independent of the
// device's own calculation.
uint32_t oracle_crc(const Bytes &b)
{
    return static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(b.size())));
}

// The CRC goes over the line low byte first.
Bytes le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// A host data frame: dispatch id 9, the channel in the low five bits.
Bytes data_frame(int channel, const Bytes &data, bool with_crc, uint32_t crc_xor = 0)
{
    // With h1 = 2 the dispatch id is 2 * 4 plus the 1 from the top bits of h0, which is 9. Bit
    // 0x20 announces the CRC.
    const auto h0 = static_cast<uint8_t>(0x40 | (with_crc ? 0x20 : 0) | channel);
    // A sequence byte, always 0 here, precedes the data and is not covered by the CRC.
    Bytes body = {0};
    body.insert(body.end(), data.begin(), data.end());
    if (with_crc) {
        const Bytes crc = le32(oracle_crc(data) ^ crc_xor);
        body.insert(body.end(), crc.begin(), crc.end());
    }
    if (body.size() <= 255)
        return host_frame(h0, 0x02, body);
    // The long form: L = 0, then X, then 256 * X - 1 bytes.
    const auto x = static_cast<uint8_t>((body.size() + 1) / 256);
    EXPECT_EQ(256u * x - 1, body.size());
    Bytes f = {0xD5, 0xE6, h0, 0x02, 0, x};
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(0xE5);
    f.push_back(0xF6);
    return f;
}

Bytes text_bytes(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

Bytes control(const std::string &text)
{
    return data_frame(0, text_bytes(text), false);
}

struct DeviceFrame {
    int handle = -1;
    bool crc = false;
    Bytes data;
    // Commands from the device may end in a zero byte, which is removed so that they compare equal
    // to plain text.
    std::string text() const
    {
        std::string t(data.begin(), data.end());
        if (!t.empty() && t.back() == '\0')
            t.pop_back();
        return t;
    }
};

size_t count_logged(const std::string &part)
{
    const auto texts = testing_drivers::logged("POS");
    return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [&](const auto &t) {
        return t.find(part) != std::string::npos;
    }));
}

class DataChannels : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        link_ = std::make_unique<HostLink>();
        // Repeated by every case; InitRunsOncePerProcess checks that the repeats change nothing.
        rt_data_init();
    }
    DeviceFrame next()
    {
        DeviceFrame d;
        const Bytes f = link_->next_frame();
        // Eight bytes are the least: start pair, kind, flags with handle, length, sequence byte
        // and end pair. The data therefore begins at 6, while the length byte also counts the
        // sequence byte.
        EXPECT_GE(f.size(), 8u);
        if (f.size() < 8)
            return d;
        EXPECT_EQ(f[2], 0xE9);
        EXPECT_EQ(f[4], f.size() - 7);
        d.handle = f[3] & 0x1F;
        d.crc = (f[3] & 0x20) != 0;
        d.data.assign(f.begin() + 6, f.end() - 2);
        if (d.crc) {
            EXPECT_GE(d.data.size(), 4u);
            if (d.data.size() < 4)
                return d;
            // The last four data bytes are the CRC; they are cut off before the rest is checked
            // against them, so a case sees the bare data.
            const Bytes crc(d.data.end() - 4, d.data.end());
            d.data.resize(d.data.size() - 4);
            EXPECT_EQ(crc, le32(oracle_crc(d.data)));
        }
        return d;
    }
    // The text of the next answer or command on the control channel.
    std::string next_control()
    {
        const DeviceFrame d = next();
        EXPECT_EQ(d.handle, 0);
        return d.text();
    }
    int open(const char *name)
    {
        // The open returns without waiting for the host, but its command must be read here or it
        // would be taken for a later answer. A null argument travels as the text "(null)".
        const int h = rt_data_open(name, nullptr, RT_DATA_MODE_ACK);
        EXPECT_GT(h, 0);
        EXPECT_EQ(next_control(), "O " + std::to_string(h) + " " + name + " (null)");
        return h;
    }
    // Sends a block until a waiting read takes it (a block that finds no read is refused).
    void deliver(int h, const Bytes &block)
    {
        for (int i = 0; i < 500; ++i) {
            const size_t refused = count_logged("no room for channel");
            // No channel has this name, so the command is answered with "- 0 " in either case. If
            // that is the first answer, the block was taken; if "- " and the handle come first, it
            // was refused.
            link_->send(data_frame(h, block, true));
            // A taken block gets no answer: the next control text shows which it was.
            link_->send(control("A no-such-channel"));
            const std::string text = next_control();
            if (text == "- 0 ")
                return;
            EXPECT_EQ(text, "- " + std::to_string(h));
            EXPECT_GT(count_logged("no room for channel"), refused);
            // The marker's own answer is still on its way after a refusal and has to be read
            // before the next round.
            EXPECT_EQ(next_control(), "- 0 ");
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no read took the block";
    }
    std::unique_ptr<HostLink> link_;
};

TEST_F(DataChannels, WriteGoesOutInAcknowledgedFragments)
{
    const int h = rt_data_open("out", "arg", RT_DATA_MODE_ACK);
    ASSERT_GT(h, 0);
    const DeviceFrame command = next();
    EXPECT_EQ(command.handle, 0);
    EXPECT_FALSE(command.crc);
    EXPECT_EQ(command.data,
              text_bytes("O " + std::to_string(h) + " out arg" + std::string(1, '\0')));

    Bytes data(600);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i % 200);
    // The write returns only when its fragments are answered, so it needs a thread of its own
    // while this one plays the host.
    auto write = std::async(std::launch::async, [&] { return rt_data_write(h, data.data(), 600); });
    size_t offset = 0;
    // 600 bytes split into 250, 250 and the remaining 100.
    for (size_t size : {250u, 250u, 100u}) {
        SCOPED_TRACE(size);
        const DeviceFrame f = next();
        EXPECT_EQ(f.handle, h);
        EXPECT_TRUE(f.crc);
        EXPECT_EQ(f.data, Bytes(data.begin() + offset, data.begin() + offset + size));
        offset += size;
        // offset already includes the first fragment, so this runs once, before that fragment is
        // answered. Nothing more may arrive within 200 ms.
        if (offset == 250) {
            EXPECT_TRUE(link_->next_frame(200ms).empty()); // waits for the answer
        }
        link_->send(control("+ " + std::to_string(h)));
    }
    EXPECT_EQ(write.get(), 600);
}

TEST_F(DataChannels, FragmentEndsAfterAnEndPairByte)
{
    const int h = open("pair");
    Bytes data(20, 0x11);
    // The two bytes are the end pair of a frame. The fragment stops after index 10, giving 11 and
    // 9 bytes, so the pair never stands together inside one frame.
    data[10] = 0xE5;
    data[11] = 0xF6;
    auto write = std::async(std::launch::async, [&] { return rt_data_write(h, data.data(), 20); });
    EXPECT_EQ(next().data, Bytes(data.begin(), data.begin() + 11));
    link_->send(control("+ " + std::to_string(h)));
    EXPECT_EQ(next().data, Bytes(data.begin() + 11, data.end()));
    link_->send(control("+ " + std::to_string(h)));
    EXPECT_EQ(write.get(), 20);
}

TEST_F(DataChannels, SixRefusalsEndTheWrite)
{
    const int h = open("refused");
    Bytes data(300, 0x22);
    auto write = std::async(std::launch::async, [&] { return rt_data_write(h, data.data(), 300); });
    EXPECT_EQ(next().data.size(), 250u);
    link_->send(control("+ " + std::to_string(h)));
    // The second fragment of 300 - 250 = 50 bytes is sent six times. After the sixth refusal the
    // write gives up and reports only the 250 bytes that were acknowledged.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(next().data.size(), 50u);
        link_->send(control("- " + std::to_string(h)));
    }
    EXPECT_EQ(write.get(), 250);
}

TEST_F(DataChannels, OneWriterAtATime)
{
    const int h = open("first");
    const int other = open("second");
    uint8_t byte = 7;
    auto write = std::async(std::launch::async, [&] { return rt_data_write(h, &byte, 1); });
    EXPECT_EQ(next().data, Bytes{7});
    // The first write is still waiting for its answer, so a write returns 0 at once, even on a
    // different channel.
    EXPECT_EQ(rt_data_write(other, &byte, 1), 0);
    link_->send(control("+ " + std::to_string(h)));
    EXPECT_EQ(write.get(), 1);
}

TEST_F(DataChannels, BadCrcIsRefusedOnlyOnNamedChannels)
{
    const int h = open("crc");
    Bytes block = {1, 2, 3};
    Bytes got(16);
    auto read = std::async(std::launch::async, [&] {
        return rt_data_read(h, got.data(), static_cast<uint32_t>(got.size()));
    });
    // Until the read waits, blocks find no room; once it does, a bad CRC is what refuses it.
    bool refused_for_crc = false;
    for (int i = 0; i < 500 && !refused_for_crc; ++i) {
        const size_t no_room = count_logged("no room for channel");
        // The last argument flips one bit of the CRC, which leaves the frame otherwise correct.
        link_->send(data_frame(h, block, true, 0x1));
        EXPECT_EQ(next_control(), "- " + std::to_string(h));
        // Both refusals look the same on the line. Only the missing "no room" message tells that a
        // read was waiting and the CRC was the reason.
        refused_for_crc = count_logged("no room for channel") == no_room;
        if (!refused_for_crc)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(refused_for_crc);
    // The bad block must not have ended the read, which the good block then completes.
    EXPECT_EQ(read.wait_for(0ms), std::future_status::timeout);
    deliver(h, block);
    EXPECT_EQ(read.get(), 3);
    // The fourth byte, still 0, shows that neither the CRC nor anything else was written past the
    // block.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{1, 2, 3, 0}));

    // On the control channel a bad block is dropped without an answer.
    link_->send(data_frame(0, text_bytes("R"), true, 0x1));
    // Since the bad block leaves no answer, the first thing to arrive must be the answer to this
    // command.
    link_->send(control("A nothing"));
    EXPECT_EQ(next_control(), "- 0 ");
    EXPECT_TRUE(wait_logged("POS", "no channel nothing\n"));
}

TEST_F(DataChannels, ResetEndsReadsAndListens)
{
    const int h = open("reader");
    uint8_t buffer[8];
    auto read = std::async(std::launch::async, [&] { return rt_data_read(h, buffer, 8); });
    auto listen = std::async(std::launch::async, [&] {
        char argument[8];
        return rt_data_listen("listener", argument, sizeof argument);
    });
    // A reset affects only calls that are already waiting, so it is repeated until both threads
    // have come back. After it, the read returns 0 and the listen -1.
    for (int i = 0; i < 500 && (read.wait_for(0ms) != std::future_status::ready ||
                                listen.wait_for(0ms) != std::future_status::ready);
         ++i) {
        link_->send(control("R"));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(read.wait_for(0ms), std::future_status::ready);
    ASSERT_EQ(listen.wait_for(0ms), std::future_status::ready);
    EXPECT_EQ(read.get(), 0);
    EXPECT_EQ(listen.get(), -1);
}

TEST_F(DataChannels, HostOpenOfAReadingChannelClosesIt)
{
    const int h = open("busy");
    uint8_t buffer[8];
    auto read = std::async(std::launch::async, [&] { return rt_data_read(h, buffer, 8); });
    for (int i = 0; i < 500 && read.wait_for(0ms) != std::future_status::ready; ++i) {
        // While the channel is not yet being read the command does not end the read, so it is
        // repeated. Once it hits the waiting read, the result is -1, unlike the 0 after a reset.
        link_->send(control("O busy x"));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(read.wait_for(0ms), std::future_status::ready);
    EXPECT_EQ(read.get(), -1);
    EXPECT_TRUE(was_logged("POS", "channel busy in STATE_READING state. Closing it\n"));
}

TEST_F(DataChannels, ListenTakesTheHostArgument)
{
    auto listen = std::async(std::launch::async, [&] {
        char argument[4];
        const int h = rt_data_listen("in", argument, sizeof argument);
        return std::make_pair(h, std::string(argument));
    });
    // Until the listen waits, the host's open is refused; an accepted one gets no answer.
    link_->send(control("O in abcdef"));
    for (int i = 0; i < 1000 && listen.wait_for(0ms) != std::future_status::ready; ++i) {
        // A refusal is the sign to try again. Silence may mean acceptance, so the loop then only
        // checks the listen and sends no second open.
        if (const Bytes refused = link_->next_frame(10ms); !refused.empty())
            link_->send(control("O in abcdef"));
    }
    const auto [h, argument] = listen.get();
    EXPECT_GT(h, 0);
    // The four-byte buffer cuts "abcdef" to three characters and the terminator.
    EXPECT_EQ(argument, "abc");
}

TEST_F(DataChannels, DuplicateOpenIsRefused)
{
    open("twice");
    EXPECT_EQ(rt_data_open("twice", nullptr, RT_DATA_MODE_ACK), -1);
    EXPECT_TRUE(was_logged("POS", "A channel twice already exists\n"));
}

TEST_F(DataChannels, AnswerHandlesOutsideTheTableAreGarbage)
{
    // Handles 99 and -3 lie outside the table, "+" has no handle and "?" is no command, and all
    // get the same message. Handle 31 below is within the table, so it is refused for its state
    // instead.
    for (const char *text : {"+ 99", "- -3", "+", "?"}) {
        SCOPED_TRACE(text);
        link_->send(control(text));
        EXPECT_TRUE(
            wait_logged("POS", "garbage '" + std::string(text) + "'  on control channel\n"));
    }
    link_->send(control("+ 31"));
    EXPECT_TRUE(wait_logged("POS", "channel 31 is not in STATE_ACK state (67)\n"));
}

TEST_F(DataChannels, FramesShorterThanTheirHeaderAreDropped)
{
    const int h = open("short");
    // With the CRC flag five bytes are the least (sequence and CRC); without, one.
    link_->send(host_frame(static_cast<uint8_t>(0x60 | h), 0x02, {0, 1, 2}));
    link_->send(host_frame(0x40, 0x02, {}));
    // Frames are handled in order, so the answer to this command shows that both short frames have
    // been dealt with and their messages logged.
    link_->send(control("A nothing"));
    EXPECT_EQ(next_control(), "- 0 ");
    EXPECT_TRUE(was_logged("POS", "channel " + std::to_string(h) +
                                      ": malformed frame of 3 bytes, dropped\n"));
    EXPECT_TRUE(was_logged("POS", "channel 0: malformed frame of 0 bytes, dropped\n"));
}

// Global because sup_thread_foreach takes a plain function, which has nowhere else to keep a
// count; it is set to 0 before each walk.
int control_threads;
void count_control(sup_thread *thread)
{
    if (std::strcmp(thread->name, "Control handler") == 0)
        ++control_threads;
}

void no_client(uint8_t, const uint8_t *, uint32_t) {}

TEST_F(DataChannels, InitRunsOncePerProcess)
{
    rt_data_init();
    rt_bridge_init(no_client);
    // Threads join the platform's list once they run.
    for (int i = 0; i < 1000; ++i) {
        control_threads = 0;
        sup_thread_foreach(count_control);
        if (control_threads != 0)
            break;
        std::this_thread::sleep_for(10ms);
    }
    // The wait gives a second control thread, if one had been started, the time to appear in the
    // list before the final count.
    std::this_thread::sleep_for(100ms);
    control_threads = 0;
    sup_thread_foreach(count_control);
    EXPECT_EQ(control_threads, 1);
    EXPECT_EQ(count_logged("Register the Dispatch ID=9 as Data"), 1u);
}

TEST_F(DataChannels, HostPushesAFile)
{
    const auto &board = testing_drivers::platform_board();
    board.mkdir("/tmp");
    board.mkdir("/data");
    int h = -1;
    for (int i = 0; i < 500 && h < 0; ++i) {
        // "- 0 " means that nobody listens for host2target yet, so the open is repeated until an
        // answer names the handle. std::stoi stops at the blank after the number.
        link_->send(control("O host2target /data/pushed.bin"));
        const std::string answer = next_control();
        if (answer != "- 0 ") {
            ASSERT_EQ(answer.substr(0, 2), "+ ");
            h = std::stoi(answer.substr(2));
            EXPECT_EQ(answer, "+ " + std::to_string(h) + " host2target 1024");
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_GT(h, 0);

    Bytes first(506), second(100, 0x5A);
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<uint8_t>(i * 7);
    const std::string ack = "+ " + std::to_string(h);
    for (const Bytes *block : {&first, &second}) {
        std::string answer;
        // A block is refused while no read waits for it, so it is sent again until acknowledged. A
        // refused block must leave nothing behind, as the file is compared byte by byte at the
        // end.
        for (int i = 0; i < 500 && answer != ack; ++i) {
            link_->send(data_frame(h, *block, true)); // the first one in the long form
            answer = next_control();
            if (answer != ack) {
                ASSERT_EQ(answer, "- " + std::to_string(h));
                std::this_thread::sleep_for(10ms);
            }
        }
        ASSERT_EQ(answer, ack);
    }
    // The host closes the channel; while no read waits it only gets "+ 0 ".
    std::string answer;
    for (int i = 0; i < 500; ++i) {
        link_->send(control("C host2target"));
        answer = next_control();
        if (answer != "+ 0 ")
            break;
        std::this_thread::sleep_for(10ms);
    }
    // The acknowledged close is the point after which the file must be complete, so it is read
    // back only now.
    EXPECT_EQ(answer, ack + " host2target");
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    const std::string content = board.read("/data/pushed.bin");
    EXPECT_EQ(Bytes(content.begin(), content.end()), expected);
}

// The client may be called on another thread than the test's, so the messages are kept under a
// lock and announced through the condition variable.
std::mutex bridged_lock;
std::condition_variable bridged_changed;
std::vector<Bytes> bridged;
void bridge_client(uint8_t type, const uint8_t *data, uint32_t length)
{
    std::lock_guard<std::mutex> guard(bridged_lock);
    Bytes m = {type};
    m.insert(m.end(), data, data + length);
    bridged.push_back(m);
    bridged_changed.notify_all();
}

TEST_F(DataChannels, BridgeRelaysBothWays)
{
    rt_bridge_init(bridge_client);
    int in = -1;
    for (int i = 0; i < 500 && in < 0; ++i) {
        link_->send(control("O socket-to-target x"));
        const std::string answer = next_control();
        if (answer != "- 0 ")
            in = std::stoi(answer.substr(2));
        else
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(in, 0);
    // Once the host has opened its direction, the device opens the opposite one itself, and its
    // handle is taken from that command.
    const std::string open_out = next_control();
    ASSERT_EQ(open_out.substr(0, 2), "O ");
    const int out = std::stoi(open_out.substr(2));
    EXPECT_EQ(open_out, "O " + std::to_string(out) + " target-to-socket (null)");

    std::string answer;
    for (int i = 0; i < 500 && answer != "+ " + std::to_string(in); ++i) {
        // The first byte of a block is the message type, so the client must get type 9 with the
        // two bytes "hi".
        link_->send(data_frame(in, {9, 'h', 'i'}, true));
        answer = next_control();
        std::this_thread::sleep_for(answer == "+ " + std::to_string(in) ? 0ms : 10ms);
    }
    {
        std::unique_lock<std::mutex> guard(bridged_lock);
        ASSERT_TRUE(bridged_changed.wait_for(guard, 10s, [] { return !bridged.empty(); }));
        EXPECT_EQ(bridged[0], (Bytes{9, 'h', 'i'}));
    }

    // The send waits for the host's acknowledgement, so it runs apart from the thread that gives
    // it. The type 4 goes in front of the two data bytes.
    auto send = std::async(std::launch::async, [] { rt_bridge_send(4, "ok", 2); });
    const DeviceFrame message = next();
    EXPECT_EQ(message.handle, out);
    EXPECT_EQ(message.data, (Bytes{4, 'o', 'k'}));
    link_->send(control("+ " + std::to_string(out)));
    send.get();
}

} // namespace
