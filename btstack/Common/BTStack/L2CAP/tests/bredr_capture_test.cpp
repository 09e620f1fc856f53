// The capture of a BR/EDR channel opened and closed by a scripted peer, read by a standard
// protocol analyser.
#include "azurn_hcidump.h"
#include "board_tree.h"
#include "bredr_bench.h"
#include "eventually.h"
#include "le_peer.h"
#include "run_command.h"
#include "stack_link.h"
#include "uart_bt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace
{

using bredr_bench::Bytes;
using bredr_bench::cat;
using bredr_bench::u16;

// Has to be the handle of both the HCI link record and the scripted peer, or the stack could not
// match the peer's packets to the link.
constexpr uint16_t kCaptureHandle = 0x0042;

// Plays the peer's side of a channel's life against the stack while the HCI dump runs, then has
// tshark count the signalling commands in the dump and flag malformed ones.
TEST(BrEdrCapture, TsharkDecodesAChannelOpenedAndClosed)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    azurn_testing::FakeController fake;
    ASSERT_GE(azurn_testing::start_le_stack(fake), 0);
    const testing_board::BoardTree &tree = testing_drivers::platform_board();
    tree.mkdir("/data/azurnroot");
    azurn_testing::set_l2cap_neighbours({});
    BtL_PSMsettings[2].connectCb = bredr_bench::accept;
    BtL_PSMsettings[2].securityLevel = 0;
    azurn_testing::controller_buffers(16, 8);
    // Started before the link is reported, so that the stack's first request is in the capture
    // too.
    ASSERT_EQ(Azurn_HciDump_Start(0, "/data/azurnroot/bredr.log"), 0);

    BtHConnRec &l = BtHConn[BtH_Alloc_Conn(bredr_bench::kPeer, BTH_LINK_ACL)];
    l.linkType = BTH_LINK_ACL;
    l.type = BTH_CTRLR_TYPE_BREDR;
    l.ConnHnd = kCaptureHandle;
    BtL_LP_ConnectInd(&l);
    azurn_testing::ScriptedLePeer peer(fake, kCaptureHandle);
    // n is the total since the peer was set up, not the number still to come.
    const auto ours = [&](size_t n) {
        EXPECT_TRUE(peer.wait_pdus(n, std::chrono::seconds(5)));
        return peer.received();
    };
    const auto say = [&](uint8_t code, uint8_t id, const Bytes &payload) {
        peer.send(1, cat({{code, id}, u16(static_cast<uint16_t>(payload.size())), payload}), 64);
    };
    // Information exchange, the peer's connection request, configuration both ways, and the
    // peer's disconnection request.
    say(0x0B, ours(1)[0].payload[1], cat({u16(2), u16(0), {0x00, 0, 0, 0}}));
    say(0x02, 0x10, cat({u16(0x5401), u16(0x0070)}));
    ours(3);
    // Asks for an MTU of 672 (option type 1, length 2) on CID 0x0040, the stack's end of channel
    // 0.
    say(0x04, 0x11, cat({u16(0x0040), u16(0), {1, 2}, u16(672)}));
    const auto five = ours(5);
    // A response must repeat the identifier of its request, here taken from the stack's fifth PDU.
    say(0x05, five[4].payload[1], cat({u16(0x0040), u16(0), u16(0)}));
    // The state is read under the k7 lock because the stack's threads change it; disconnecting
    // waits until both directions are configured.
    ASSERT_TRUE(testing_board::eventually(
        [] { return azurn_testing::k7_locked([] { return BtLCOCh[0].state == BTL_ST_OPEN; }); }));
    say(0x06, 0x12, cat({u16(0x0040), u16(0x0070)}));
    const auto all = ours(6);
    EXPECT_EQ(all[5].payload[0], 0x07);
    // Stopping the dump early could cut off the end: first the peer's five commands, one packet
    // each, must be on record and the channel idle again.
    ASSERT_TRUE(testing_board::eventually([&] {
        size_t from_peer = 0;
        for (const azurn_testing::HciRecord &r : fake.records())
            from_peer += r.kind == azurn_testing::HciRecord::Kind::Acl &&
                         r.dir == azurn_testing::HciRecord::Dir::FromController;
        return from_peer == 5 &&
               azurn_testing::k7_locked([] { return BtLCOCh[0].state == BTL_ST_IDLE; });
    }));
    ASSERT_EQ(Azurn_HciDump_Stop(0), 0);

    const std::string out = testing_board::run_command(
        "tshark -r '" + tree.path("/data/azurnroot/bredr.log") +
        "' -Y btl2cap -T fields -E separator=, -e btl2cap.cmd_code -e _ws.malformed 2>/dev/null");
    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> codes;
    int malformed = 0;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        codes.push_back(line.substr(0, comma));
        // A line reads "code,malformed"; text after the comma means tshark could not parse that
        // frame, while a trailing comma alone counts as none.
        malformed += comma != std::string::npos && comma + 1 < line.size();
    }
    // Six commands of the stack and five of the peer.
    EXPECT_EQ(codes.size(), 11u) << out;
    EXPECT_EQ(malformed, 0) << out;
    BtL_Remove_Conn(bredr_bench::kPeer, BTH_CTRLR_TYPE_BREDR);
}

} // namespace
