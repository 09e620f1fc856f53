/*
 * Talks to the fake controller over its line and compares the bytes and records that result. The
 * fixture opens the line through the platform's UART calls, writes H4 packets and reads events
 * back by the length in their header, so a test can compare whole replies. A test that needs a
 * special answer scripts it before sending the command. Records are looked at after a reply or a
 * wait, because the fake works on the line apart from the test's thread. The last two tests build
 * fakes of their own, for the end of one and for its socket path.
 */
#include "fake_controller.h"
#include "le_peer.h"

#include "ozl/sup_uart.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>

#include <poll.h>

namespace azurn_testing
{
namespace
{

using namespace std::chrono_literals;

constexpr auto kWait = 5000ms; // generous: the machine may be loaded

// The stack's side: the platform's serial line to the fake.
class FakeControllerLine : public ::testing::Test
{
  protected:
    // A fatal failure here keeps the test body from running, so no test writes to a line that
    // failed to open or that the fake has not taken up.
    void SetUp() override
    {
        ASSERT_EQ(sup_uart_Init(&uart_, fake_.line().c_str(), SUP_UART_SPEED_115200, 0), 0);
        ASSERT_TRUE(fake_.wait_connected(kWait));
    }
    void TearDown() override { sup_uart_close(&uart_); }

    // A failed ASSERT leaves this helper alone; the calling test goes on with its next statement.
    void send(const Bytes &bytes)
    {
        ASSERT_EQ(sup_uart_Send(&uart_, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    }
    // Exactly n bytes, or what came within the wait.
    Bytes read(size_t n)
    {
        Bytes out;
        while (out.size() < n) {
            pollfd p{uart_.fd, POLLIN, 0};
            // The wait applies to each poll and starts anew after each chunk, so bytes that
            // trickle in can take longer than kWait in total.
            if (poll(&p, 1, static_cast<int>(kWait.count())) != 1)
                break;
            uint8_t chunk[512];
            // Capped at what is still missing, so that the start of the next event stays on the
            // line: with 2 of 3 bytes read, 1 is asked for.
            uint32_t len = static_cast<uint32_t>(std::min(sizeof chunk, n - out.size()));
            if (sup_uart_Read_partial(&uart_, chunk, &len) != 0)
                break;
            out.insert(out.end(), chunk, chunk + len);
        }
        return out;
    }
    // A whole event: its header tells its length.
    Bytes read_event()
    {
        // The three bytes are the H4 packet type, the event code and the parameter length. For the
        // Reset reply they are 0x04, 0x0E, 0x04, so four more bytes are read and the event has
        // seven.
        Bytes head = read(3);
        if (head.size() < 3)
            return head;
        Bytes rest = read(head[2]);
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    }

    // TearDown closes uart_ before the members are destroyed, so here the fake ends with its line
    // already closed; FakeControllerEnd tries the opposite order.
    FakeController fake_;
    sup_uart uart_{};
};

// Command Complete with four parameter bytes: one command credit, the opcode 0x0C03 low byte
// first, and status 0.
const Bytes kResetReply = {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};

TEST_F(FakeControllerLine, ResetIsCompleted)
{
    send(h4_command(0x0C03));
    EXPECT_EQ(read_event(), kResetReply);
    EXPECT_EQ(fake_.commands(), std::vector<uint16_t>{0x0C03});
}

TEST_F(FakeControllerLine, CommandWrittenByteByByteIsFramed)
{
    // Type, opcode, length and 20 parameters make 24 bytes, each sent by itself. The fake may see
    // the packet in pieces and must still record one command.
    const Bytes cmd = h4_command(0x0C13, Bytes(20, 'n'));
    for (uint8_t byte : cmd)
        send({byte});
    ASSERT_TRUE(fake_.wait_command(0x0C13, kWait));
    const auto received = fake_.commands(0x0C13);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].params, Bytes(20, 'n'));
    EXPECT_EQ(read_event(), (Bytes{0x04, 0x0E, 0x04, 0x01, 0x13, 0x0C, 0x00}));
}

TEST_F(FakeControllerLine, VersionCarriesTheChosenManufacturer)
{
    for (uint16_t claimed : {0, 48, 0xFFFF, 15, 10, 9, 72, 13})
        EXPECT_NE(kFakeManufacturer, claimed);
    const uint16_t cases[] = {kFakeManufacturer, 10};
    for (uint16_t manufacturer : cases) {
        SCOPED_TRACE(manufacturer);
        // The first pass leaves the manufacturer unset to see the default, so kFakeManufacturer
        // has to stay first in cases; once set_manufacturer has run, the default is no longer what
        // is tested.
        if (manufacturer != kFakeManufacturer)
            fake_.set_manufacturer(manufacturer);
        send(h4_command(0x1001));
        const Bytes reply = read_event();
        ASSERT_EQ(reply.size(), 15u);
        // Seven bytes precede the version fields: three of header, one credit, two of opcode, one
        // status. The manufacturer follows the HCI version (1), HCI revision (2) and LMP version
        // (1), hence offsets 4 and 5, low byte first.
        const Bytes returns(reply.begin() + 7, reply.end()); // after the status byte
        EXPECT_EQ(reply[6], 0x00);
        EXPECT_EQ(returns[4] | (returns[5] << 8), manufacturer);
    }
}

TEST_F(FakeControllerLine, OpcodeOutsideTheTableGetsUnknownCommandStatus)
{
    send(h4_command(0x0405, Bytes(13, 0)));
    // Command Status puts the status before the credit and the opcode, unlike Command Complete:
    // status 0x01 (unknown command), one credit, then 0x0405.
    EXPECT_EQ(read_event(), (Bytes{0x04, 0x0F, 0x04, 0x01, 0x01, 0x05, 0x04}));
}

TEST_F(FakeControllerLine, SilentOpcodeGetsNothing)
{
    fake_.script(0x0C14, Script::silence());
    send(h4_command(0x0C14));
    // Reset serves as a marker: its answer arriving first proves the silence without waiting for a
    // timeout.
    send(h4_command(0x0C03));
    EXPECT_EQ(read_event(), kResetReply); // the first answer is Reset's
    EXPECT_EQ(fake_.commands(), (std::vector<uint16_t>{0x0C14, 0x0C03}));
}

TEST_F(FakeControllerLine, ScriptedAnswers)
{
    struct Case {
        const char *name;
        uint16_t opcode;
        Bytes params;
        Script script;
        Bytes reply;
    };
    // A failure repeats the handle or address that opens the parameters, so the length varies: 4 +
    // 2 = 6 for a handle, 4 + 6 = 0x0A for an address, whose two extra bytes 9, 9 are dropped.
    // Reset has nothing to repeat and stays at 4. With three credits the credit byte is 0x03
    // instead of 0x01, and the chosen status 0x0C stands ahead of the returned 0xAB, 0xCD.
    const Case cases[] = {
        {"failure echoes the handle",
         0x1405,
         {0x40, 0x00},
         Script::fail(0x02),
         {0x04, 0x0E, 0x06, 0x01, 0x05, 0x14, 0x02, 0x40, 0x00}},
        {"failure echoes the address",
         0x040B,
         {1, 2, 3, 4, 5, 6, 9, 9},
         Script::fail(0x12),
         {0x04, 0x0E, 0x0A, 0x01, 0x0B, 0x04, 0x12, 1, 2, 3, 4, 5, 6}},
        {"failure alone",
         0x0C03,
         {},
         Script::fail(0x03),
         {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x03}},
        {"status and credits",
         0x0401,
         {0x33, 0x8B, 0x9E, 8, 0},
         Script::command_status(0).with_credits(3),
         {0x04, 0x0F, 0x04, 0x00, 0x03, 0x01, 0x04}},
        {"returns",
         0xFC00,
         {},
         Script::complete({0xAB, 0xCD}).with_status(0x0C),
         {0x04, 0x0E, 0x06, 0x01, 0x00, 0xFC, 0x0C, 0xAB, 0xCD}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_.script(c.opcode, c.script);
        send(h4_command(c.opcode, c.params));
        EXPECT_EQ(read_event(), c.reply);
        fake_.unscript(c.opcode);
    }
}

TEST_F(FakeControllerLine, DelayedAnswerAndHandler)
{
    fake_.script(0x0C03, Script::complete().after(50ms));
    // Taken before the send, so a slow machine can only lengthen the measured time; the lower
    // bound of 50 ms holds under load.
    const auto asked = std::chrono::steady_clock::now();
    send(h4_command(0x0C03));
    EXPECT_EQ(read_event(), kResetReply);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 50ms);

    // The handler answers by itself: a Command Status, then a Disconnection Complete whose handle
    // is copied from the first two parameters, 0x40 and 0x00. The two must arrive in the order of
    // the calls.
    fake_.script(0x0406, Script::handle([](FakeController &f, const HciCommand &cmd) {
                     f.command_status(cmd.opcode, 0);
                     f.inject_event(0x05, {0x00, cmd.params[0], cmd.params[1], 0x16});
                 }));
    send(h4_command(0x0406, {0x40, 0x00, 0x13}));
    EXPECT_EQ(read_event(), (Bytes{0x04, 0x0F, 0x04, 0x00, 0x01, 0x06, 0x04}));
    EXPECT_EQ(read_event(), (Bytes{0x04, 0x05, 0x04, 0x00, 0x40, 0x00, 0x16}));
}

TEST_F(FakeControllerLine, WhatATestInjectsOnSeeingACommandFollowsTheCommandsAnswer)
{
    // The raw bytes sent with the command hold the fake's reader until the test has injected
    // its event: the command's answer must be on its way before anyone sees the command.
    std::promise<void> injected;
    // Shared because the handler is copied into a callable, and a plain future cannot be copied.
    // The wait in the handler has a limit, so the fake's reader is let go even if the test stops
    // early.
    std::shared_future<void> done = injected.get_future().share();
    fake_.on_raw([done](FakeController &, const Bytes &) { done.wait_for(kWait); });
    fake_.script(0x0401, Script::command_status(0));
    Bytes line = h4_command(0x0401, Bytes(5, 0));
    // 0xC0 is no H4 packet type, so this byte reaches the raw handler. It travels in the same send
    // as the command, which is what holds the reader right behind it.
    line.push_back(0xC0);
    send(line);
    ASSERT_TRUE(fake_.wait_command(0x0401, kWait));
    fake_.inject_event(0x01, {0x00});
    injected.set_value();
    EXPECT_EQ(read_event(), (Bytes{0x04, 0x0F, 0x04, 0x00, 0x01, 0x01, 0x04}));
    EXPECT_EQ(read_event(), (Bytes{0x04, 0x01, 0x01, 0x00}));
}

TEST_F(FakeControllerLine, RawBytesAreRecordedRaw)
{
    send({0xC0, 0x00, 0x41, 0xC0});
    send(h4_command(0x0C03));
    EXPECT_EQ(read_event(), kResetReply);
    const auto records = fake_.records();
    // A lower bound, since records also holds what the fake sends, such as the answer to Reset.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].kind, HciRecord::Kind::Raw);
    EXPECT_EQ(records[0].bytes, (Bytes{0xC0, 0x00, 0x41, 0xC0}));
    EXPECT_EQ(records[1].kind, HciRecord::Kind::Command);
    EXPECT_EQ(records[1].opcode, 0x0C03);
    EXPECT_LE(records[0].at, records[1].at);
}

TEST_F(FakeControllerLine, InjectedBytesArriveUnchangedAndInOrder)
{
    const Bytes late = h4_event(0x10, {0x01});
    const Bytes garbage = {0xFE, 0x99};
    // The header announces four parameter bytes and one follows: inject must pass bytes on as
    // given, without completing or checking a packet.
    const Bytes truncated = {0x04, 0x0E, 0x04, 0x01};
    fake_.inject(garbage);
    fake_.inject_acl(0x2040, {1, 2, 3});
    fake_.inject_sco(0x0041, {9, 8});
    fake_.inject_completed(0x0040, 2);
    fake_.inject(truncated);
    // Armed after the others: however late the host runs this thread, it cannot overtake them.
    fake_.inject(late, 40ms);
    Bytes expected = garbage;
    // The completed-packets event for inject_completed(0x0040, 2) holds one handle entry, the
    // handle as 0x40, 0x00 and the count as 2, 0.
    for (const Bytes &b : {h4_acl(0x2040, {1, 2, 3}), h4_sco(0x0041, {9, 8}),
                           h4_event(0x13, {1, 0x40, 0x00, 2, 0}), truncated, late})
        expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(read(expected.size()), expected);
    const auto records = fake_.records();
    // One record for each of the six inject calls, in sending order: index 1 is the ACL packet
    // after the garbage, index 5 the delayed event.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[1].kind, HciRecord::Kind::Acl);
    EXPECT_EQ(records[5].dir, HciRecord::Dir::FromController);
}

// The packets the fake reported sent on handle before it answered a Reset sent last: a report
// for a packet is queued as the packet is read, before the answer to any command after it.
uint16_t completed_before_reset(uint16_t handle, const std::function<Bytes()> &next_event)
{
    uint16_t total = 0;
    for (;;) {
        const Bytes event = next_event();
        // An event shorter than its header means the line stayed quiet; the loop then ends with
        // the sum so far instead of waiting for an answer that does not come.
        if (event == kResetReply || event.size() < 3)
            return total;
        EXPECT_EQ(event.size(), 8u);
        EXPECT_EQ(event[1], 0x13) << "only Number Of Completed Packets before the answer";
        // With one entry the event has 8 bytes: three of header, the entry count at 3, the handle
        // at 4 and 5, the packet count at 6 and 7. Counts are summed, so it does not matter
        // whether three packets are reported in one event or in three.
        if (event.size() == 8 && event[1] == 0x13 && event[3] == 1 &&
            (event[4] | event[5] << 8) == handle)
            total = static_cast<uint16_t>(total + (event[6] | event[7] << 8));
    }
}

TEST_F(FakeControllerLine, AclPacketsOfACompletedHandleAreReportedSentAsTheyArrive)
{
    struct Case {
        const char *name;
        int starts;
        int stops;
        uint16_t reported; // of the three packets on 0x0040
    };
    // Requests are counted for each handle: two starts and one stop leave one, and the packets are
    // still reported. The count must not fall below zero in effect, so a surplus stop reports
    // nothing.
    const Case cases[] = {
        {"never asked", 0, 0, 0},
        {"asked", 1, 0, 3},
        {"asked twice, stopped once", 2, 1, 3},
        {"asked and stopped", 1, 1, 0},
        {"stopped more often than asked", 1, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < c.starts; ++i)
            fake_.complete_acl(0x0040);
        for (int i = 0; i < c.stops; ++i)
            fake_.stop_completing_acl(0x0040);
        // Flags in the handle field, and another handle between them.
        Bytes line;
        for (const Bytes &b : {h4_acl(0x2040, {4, 0, 4, 0, 1}), h4_acl(0x0041, {9}),
                               h4_acl(0x1040, {2, 3}), h4_acl(0x1040, {4})})
            line.insert(line.end(), b.begin(), b.end());
        send(line);
        send(h4_command(0x0C03));
        EXPECT_EQ(completed_before_reset(0x0040, [&] { return read_event(); }), c.reported);
        // Takes back the requests the case left open, so that the next case starts from none:
        // "asked" leaves 1 - 0 = 1. Where the stops equal or exceed the starts, the loop does not
        // run.
        for (int i = c.stops; i < c.starts; ++i)
            fake_.stop_completing_acl(0x0040);
    }
}

TEST_F(FakeControllerLine, TheScriptedCentralsPacketsAreReportedSentWhileItLives)
{
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    // The low 12 bits of 0x2040 are the handle 0x040, the upper ones flags. The payload is an
    // L2CAP header, length 1 and channel 4 (ATT), followed by the one-byte PDU 0x0A.
    const Bytes packet = h4_acl(0x2040, {1, 0, 4, 0, 0x0A});
    {
        ScriptedLeCentral central(fake_, 0x0040, address);
        // Nobody looks at what the stack sent: the buffers come back all the same.
        send(packet);
        send(packet);
        send(h4_command(0x0C03));
        EXPECT_EQ(completed_before_reset(0x0040, [&] { return read_event(); }), 2);
        // A look finds the PDUs and gives nothing back twice.
        EXPECT_EQ(central.att_received(), (std::vector<Bytes>{{0x0A}, {0x0A}}));
        // A report repeated by the look at the PDUs would be read before this answer and fail the
        // comparison.
        send(h4_command(0x0C03));
        EXPECT_EQ(read_event(), kResetReply);
    }
    send(packet);
    send(h4_command(0x0C03));
    EXPECT_EQ(read_event(), kResetReply) << "nothing reported once the central is gone";
}

TEST_F(FakeControllerLine, LineSettingsDoNothingOnTheSocket)
{
    EXPECT_EQ(sup_uart_Change_Speed(&uart_, 3000000), 0);
    EXPECT_EQ(sup_uart_Flush(&uart_, SUP_UART_FLUSH_ALL), 0);
    sup_uart_RTS_Manage(&uart_, 1);
    sup_uart_RTS_Manage(&uart_, 0);
    // Shows that the line still carries a command and its answer after the calls above.
    send(h4_command(0x0C03));
    EXPECT_EQ(read_event(), kResetReply);
}

TEST_F(FakeControllerLine, StandardReturnsAndSeededRand)
{
    fake_.set_bd_addr({6, 5, 4, 3, 2, 1});
    fake_.seed_rand(7);
    send(h4_command(0x1009));
    EXPECT_EQ(read_event(), (Bytes{0x04, 0x0E, 0x0A, 0x01, 0x09, 0x10, 0x00, 6, 5, 4, 3, 2, 1}));
    send(h4_command(0x2018));
    const Bytes first = read_event();
    // Seeding again with 7 restarts the sequence, so the second LE Rand must return the same eight
    // bytes; without it the generator would simply go on.
    fake_.seed_rand(7);
    send(h4_command(0x2018));
    EXPECT_EQ(read_event(), first);
    ASSERT_EQ(first.size(), 15u);
    send(h4_command(0x1005));
    // Read Buffer Size returns an ACL length of 0x03FD = 1021, a SCO length of 64, then 8 ACL and
    // 8 SCO packets, each packet count in two bytes.
    EXPECT_EQ(read_event(),
              (Bytes{0x04, 0x0E, 0x0B, 0x01, 0x05, 0x10, 0x00, 0xFD, 0x03, 64, 8, 0, 8, 0}));
    EXPECT_EQ(fake_.commands(), (std::vector<uint16_t>{0x1009, 0x2018, 0x2018, 0x1005}));
}

// A stack that stopped reading (its receive task blocked, or ended before the fake) leaves the
// fake's writer in a send that cannot finish: the fake's end must not wait for it.
TEST(FakeControllerEnd, AnAnswerTheLineNeverReadsDoesNotHoldTheEnd)
{
    auto fake = std::make_unique<FakeController>();
    sup_uart uart{};
    ASSERT_EQ(sup_uart_Init(&uart, fake->line().c_str(), SUP_UART_SPEED_115200, 0), 0);
    ASSERT_TRUE(fake->wait_connected(kWait));
    // Far more than the socket holds; the writer records each packet as it starts its send.
    for (int i = 0; i < 64; ++i)
        fake->inject(Bytes(64 * 1024, 0x04));
    // The injected packets are 64 KiB each, 4 MiB together, and a record of more than one byte
    // shows that the writer has begun to send them. Ending the fake earlier might miss the blocked
    // send.
    ASSERT_TRUE(fake->wait_record([](const HciRecord &r) { return r.bytes.size() > 1; }, kWait));
    auto ended = std::async(std::launch::async, [&fake] { fake.reset(); });
    // Read before the line is closed, because the close itself releases a blocked send and would
    // hide that the end had been waiting.
    const bool in_time = ended.wait_for(kWait) == std::future_status::ready;
    // Closing the line ends a send still under way, so that a failing case ends too.
    sup_uart_close(&uart);
    ended.wait();
    EXPECT_TRUE(in_time) << "the fake's end waited for a send the line never read";
}

TEST(FakeControllerPath, SocketSitsInTheGivenFolderUnderTheLimit)
{
    // 5 + 110 = 115 characters for the folder alone, more than the 108 bytes a Unix socket address
    // has for its path; the constructor must throw.
    const std::string too_long = "/tmp/" + std::string(110, 'x');
    EXPECT_THROW(FakeController{too_long}, std::runtime_error);
    FakeController fake;
    // Below 108, not equal to it, which leaves room for the terminating zero.
    EXPECT_LT(fake.path().size(), 108u);
    EXPECT_EQ(fake.line(), "unix:" + fake.path());
}

} // namespace
} // namespace azurn_testing
