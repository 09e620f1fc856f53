// The capture of a scripted LE exchange, read by a standard protocol analyser.
#include "azurn_hcidump.h"
#include "board_tree.h"
#include "bt_l2cap_sender.h"
#include "eventually.h"
#include "fixed_channel_recorders.h"
#include "l2cap_bench.h"
#include "le_peer.h"
#include "platform_threads.h"
#include "run_command.h"
#include "stack_link.h"
#include "uart_bt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

namespace
{

using l2cap_bench::buffer;

TEST(L2capCapture, TsharkDecodesEveryFrameOfAnLeExchange)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    azurn_testing::FakeController fake;
    azurn_testing::start_stack_link(fake, UART_BT_RX_RUNNING);
    const testing_board::BoardTree &tree = testing_drivers::platform_board();
    tree.mkdir("/data/azurnroot");
    BtH_Init_ConnTable();
    azurn_testing::start_le_host();
    // The peer's PDUs are only recorded: the stack's own frames are the four below.
    const azurn_testing::RecordedFixedChannels consumers;
    BtH_HC_CTX &hc = BtHHost.BtHHC;
    sup_mutex_lock(&hc.hciMutex);
    hc.lePktLength = 27;
    hc.leTotalPkts = 8;
    sup_mutex_unlock(&hc.hciMutex);
    const uint8_t peer_address[6] = {1, 2, 3, 4, 5, 6};
    azurn_testing::le_link_up(peer_address, 0x0040);
    const auto link =
        static_cast<uint8_t>(BtL_GetCidxFromConn(BtL_FindConn(peer_address, BTH_CTRLR_TYPE_LE)));
    ASSERT_EQ(Azurn_HciDump_Start(0, "/data/azurnroot/le.log"), 0);

    // The peer: an ATT Read By Group Type request, an SMP Pairing Request, a 40-byte ATT Write
    // Command in 27-byte fragments.
    azurn_testing::ScriptedLePeer peer(fake, 0x0040);
    peer.send(4, {0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}, 27);
    peer.send(6, {0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07}, 27);
    azurn_testing::Bytes write = {0x52, 0x03, 0x00};
    write.resize(40, 0xAB);
    peer.send(4, write, 27);
    // The stack: an ATT Read By Group Type response, an LE Connection Parameter Update
    // Request, an SMP Pairing Response, and a 60-byte ATT notification cut into three packets.
    const azurn_testing::Bytes frames[] = {
        {0x08, 0x00, 0x04, 0x00, 0x11, 0x06, 0x01, 0x00, 0x05, 0x00, 0x00, 0x18},
        {0x0C, 0x00, 0x05, 0x00, 0x12, 0x01, 0x08, 0x00, 0x18, 0x00, 0x28, 0x00, 0x00, 0x00, 0xF4,
         0x01},
        {0x07, 0x00, 0x06, 0x00, 0x02, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07},
    };
    ASSERT_EQ(BtL_Sender_AddLeATT(link, buffer(frames[0])), BTL_SENDER_QUEUED);
    ASSERT_EQ(BtL_Sender_AddLeSignaling(link, buffer(frames[1])), BTL_SENDER_QUEUED);
    ASSERT_EQ(BtL_Sender_AddLeSM(link, buffer(frames[2])), BTL_SENDER_QUEUED);
    azurn_testing::Bytes notification = {60, 0x00, 0x04, 0x00, 0x1B, 0x03, 0x00};
    notification.resize(4 + 60, 0xCD);
    ASSERT_EQ(BtL_Sender_AddLeATT(link, buffer(notification)), BTL_SENDER_QUEUED);
    ASSERT_TRUE(peer.wait_pdus(4, std::chrono::seconds(5)));
    std::vector<std::string> errors;
    EXPECT_EQ(peer.received(&errors).size(), 4u);
    EXPECT_TRUE(errors.empty());
    ASSERT_TRUE(testing_board::eventually([&] {
        size_t from_peer = 0;
        for (const azurn_testing::HciRecord &r : fake.records())
            from_peer += r.kind == azurn_testing::HciRecord::Kind::Acl &&
                         r.dir == azurn_testing::HciRecord::Dir::FromController;
        // The peer's three PDUs have come through HCI and L2CAP to their consumers.
        return from_peer == 4 && azurn_testing::deliveries().size() >= 3;
    }));
    ASSERT_EQ(Azurn_HciDump_Stop(0), 0);

    const std::string out = testing_board::run_command(
        "tshark -r '" + tree.path("/data/azurnroot/le.log") +
        "' -Y btl2cap -T fields -E separator=, -e btl2cap.cid -e _ws.malformed 2>/dev/null");
    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> cids;
    int malformed = 0;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        cids.push_back(line.substr(0, comma));
        malformed += comma != std::string::npos && comma + 1 < line.size();
    }
    // Four frames of the stack and three of the peer.
    EXPECT_EQ(cids.size(), 7u) << out;
    EXPECT_EQ(malformed, 0) << out;
    BtL_Remove_Conn(peer_address, BTH_CTRLR_TYPE_LE);
}

} // namespace
