// The commands offered to applications and the results that are only logged: the bytes each
// sender puts on the line to the fake controller, and what each reading logs.
#include "bt_hci_cmd.h"
#include "bt_hci_cmd_results.h"
#include "bt_hci_conn.h"
#include "bt_hci_eir.h"
#include "bt_hci_evt.h"
#include "bt_hci_host.h"
#include "bt_hci_le_cmd.h"
#include "bt_hci_scan.h"
#include "eventually.h"
#include "hci_bench.h"
#include "stack_link.h"
#include "uart_bt.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::FakeController;

// The host running over the line to the fake, which answers as a standard controller.
class OfferedCommands : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;

  protected:
    // The link to the fake is started first; then the connection table is emptied, the host is
    // marked ready and its events are led to the real handler, so that the fake's answers are
    // processed as a controller's would be.
    void SetUp() override
    {
        azurn_testing::start_stack_link(fake_, UART_BT_RX_RUNNING);
        BtH_Init_ConnTable();
        BtHHost.mainState = BTH_MAINST_READY;
        BtHHost.BtHHC.eventHandler = BtH_Rx_Evt;
    }
    // The parameters of the n-th command of that opcode the fake received.
    Bytes received(uint16_t opcode, size_t n = 1)
    {
        // Commands travel over the line asynchronously, so this waits until the n-th has arrived,
        // counting from 1. On a time-out it returns the single byte 0xEE, which matches none of
        // the expected parameters, so the comparison fails and at() is not reached with a bad
        // index.
        if (!testing_board::eventually([&] { return fake_.commands(opcode).size() >= n; }))
            return {0xEE};
        return fake_.commands(opcode).at(n - 1).params;
    }
    // A failed assertion in the stack shows up as a log line, so a test can look for the text of
    // its condition.
    static bool asserted(const std::string &condition)
    {
        return testing_drivers::logged_containing("BT_LOG",
                                                  "Condition (" + condition + ") is FALSE");
    }

    FakeController fake_;
};

const uint8_t kPeer[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0xC6};

TEST_F(OfferedCommands, LowEnergySendersPutTheirParametersInOrder)
{
    // Each row pairs a sender with its opcode and the exact parameters. The address type is the
    // second argument of the white-list calls but the first byte on the line, and handles go low
    // byte first, so 0x0E41 is sent as 41 0E.
    const struct {
        const char *name;
        std::function<void()> send;
        uint16_t opcode;
        Bytes params;
    } cases[] = {
        {"ReadAdvChannelTxPower", [] { BtH_LE_ReadAdvChannelTxPower(); }, 0x2007, {}},
        {"ReadWhiteListSize", [] { BtH_LE_ReadWhiteListSize(); }, 0x200F, {}},
        {"ClearWhiteList", [] { BtH_LE_ClearWhiteList(); }, 0x2010, {}},
        {"AddDeviceToWhiteList",
         [] { BtH_LE_AddDeviceToWhiteList(kPeer, 1); },
         0x2011,
         {0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0xC6}},
        {"RemoveDeviceFromWhiteList",
         [] { BtH_LE_RemoveDeviceFromWhiteList(kPeer, 0); },
         0x2012,
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xC6}},
        {"ReadChannelMap", [] { BtH_LE_ReadChannelMap(0x0040); }, 0x2015, {0x40, 0x00}},
        {"ReadRemoteUsedFeatures",
         [] { BtH_LE_ReadRemoteUsedFeatures(0x0E41); },
         0x2016,
         {0x41, 0x0E}},
        {"ReadSupportedStates", [] { BtH_LE_ReadSupportedStates(); }, 0x201C, {}},
        {"ReceiverTest", [] { BtH_LE_ReceiverTest(39); }, 0x201D, {39}},
        {"TransmitterTest", [] { BtH_LE_TransmitterTest(19, 37, 2); }, 0x201E, {19, 37, 2}},
        {"TestEnd", [] { BtH_LE_TestEnd(); }, 0x201F, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.send();
        EXPECT_EQ(received(c.opcode), c.params);
    }
    // Without an address a white-list entry is refused, and nothing goes out.
    BtH_LE_AddDeviceToWhiteList(nullptr, 0);
    EXPECT_TRUE(asserted("address != NULL"));
    BtH_LE_RemoveDeviceFromWhiteList(nullptr, 0);
    EXPECT_TRUE(
        azurn_testing::logged("BT_HCI_4_0", "BtH_LE_RemoveDeviceFromWhiteList - bad parameters"));
    // A further command serves as a marker: once its second instance has arrived, a refused
    // command sent before it would have arrived too, so the counts of 1 below are final.
    BtH_LE_ClearWhiteList();
    EXPECT_EQ(received(0x2010, 2), Bytes{});
    EXPECT_EQ(fake_.commands(0x2011).size(), 1u);
    EXPECT_EQ(fake_.commands(0x2012).size(), 1u);
}

TEST_F(OfferedCommands, DiscoverabilityWritesTheAccessCodesThenTheClass)
{
    BtHLocalCoD = 0x3E0408;
    BtH_SetDiscoverability(1);
    // Two access codes are written, 0x9E8B33 (general) and 0x9E8B00 (limited), each low byte first
    // after the count.
    EXPECT_EQ(received(0x0C3A), (Bytes{0x02, 0x33, 0x8B, 0x9E, 0x00, 0x8B, 0x9E}));
    // The class 0x3E0408 is sent with the limited-discoverable bit 0x2000 added: its middle byte
    // goes from 0x04 to 0x24.
    EXPECT_EQ(received(0x0C24), (Bytes{0x08, 0x24, 0x3E}));
    BtH_SetDiscoverability(0);
    EXPECT_EQ(received(0x0C3A, 2), (Bytes{0x01, 0x33, 0x8B, 0x9E}));
    EXPECT_EQ(received(0x0C24, 2), (Bytes{0x08, 0x04, 0x3E}));
    // The bit is added just to the value sent; the stored class stays as it was, which is why
    // turning discoverability off can send it unchanged.
    EXPECT_EQ(BtHLocalCoD, 0x3E0408u);
    // The codes before the class, each time.
    const auto sent = fake_.commands();
    std::vector<uint16_t> order;
    for (uint16_t opcode : sent)
        if (opcode == 0x0C3A || opcode == 0x0C24)
            order.push_back(opcode);
    EXPECT_EQ(order, (std::vector<uint16_t>{0x0C3A, 0x0C24, 0x0C3A, 0x0C24}));
}

// One link of each kind: only the BR/EDR ACL links being set up are cancelled.
TEST_F(OfferedCommands, OnlyPendingAclLinksAreCancelled)
{
    const uint8_t pending[6] = {1, 2, 3, 4, 5, 6}, sco[6] = {7, 2, 3, 4, 5, 6},
                  up[6] = {8, 2, 3, 4, 5, 6}, second[6] = {9, 2, 3, 4, 5, 6};
    // The records take indexes 0 to 3 in this order. A new record counts as pending until it has a
    // handle, so setting 0x0021 is what makes the third one established.
    BtHConn[BtH_Alloc_Conn(pending, BTH_LINK_ACL)].linkType = BTH_LINK_ACL;
    BtHConn[BtH_Alloc_Conn(sco, BTH_LINK_SCO)].linkType = BTH_LINK_SCO;
    BtHConnRec &established = BtHConn[BtH_Alloc_Conn(up, BTH_LINK_ACL)];
    established.linkType = BTH_LINK_ACL;
    established.ConnHnd = 0x0021;
    BtHConn[BtH_Alloc_Conn(second, BTH_LINK_ACL)].linkType = BTH_LINK_ACL;
    BtH_CancelAllACLPendingConn();
    EXPECT_EQ(received(0x0408), Bytes(pending, pending + 6));
    EXPECT_EQ(received(0x0408, 2), Bytes(second, second + 6));
    const auto lines = azurn_testing::log_lines("BT_HCI");
    // The numbers logged are table indexes: 0 and 3 are the pending ACL links, while 1 is SCO and
    // 2 is up.
    EXPECT_TRUE(
        hci_bench::in_order(lines, {"BtH_CancelAllACLPendingConn", "cancel 0", "cancel 3"}));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.rfind("cancel ", 0) == 0; }),
              2);
    // Nothing more follows the two.
    BtH_LE_TestEnd();
    // Once this later command has arrived, a third cancel would have arrived as well.
    ASSERT_TRUE(fake_.wait_command(0x201F, std::chrono::seconds(10)));
    EXPECT_EQ(fake_.commands(0x0408).size(), 2u);
}

TEST_F(OfferedCommands, CompletedPacketsGoOutAtOnceWithoutACredit)
{
    // As a controller does, the fake does not answer it.
    fake_.script(0x0C35, azurn_testing::Script::silence());
    const uint16_t handles[2] = {0x0040, 0x0E41}, counts[2] = {3, 0x0102};
    // Taken before the call to compare the flow control afterwards: this command gets no Command
    // Complete, so if it used a credit or started the command timer, nothing would give the credit
    // back or stop the timer.
    const hci_bench::Flow before = hci_bench::flow();
    BtH_NumberOfCompletedPackets(2, handles, counts);
    // Handles and counts come in as two arrays but go out as pairs, after a byte with the number
    // of handles: 0x0040 with 3, then 0x0E41 with 0x0102.
    EXPECT_EQ(received(0x0C35), (Bytes{0x02, 0x40, 0x00, 0x03, 0x00, 0x41, 0x0E, 0x02, 0x01}));
    const hci_bench::Flow after = hci_bench::flow();
    EXPECT_EQ(after.NumCmdPkts, before.NumCmdPkts);
    EXPECT_EQ(after.NumPendingCommands, before.NumPendingCommands);
    EXPECT_EQ(after.timerID, before.timerID);
    // Seven handles, or a missing array, send nothing.
    const uint16_t seven[7] = {};
    // Seven is above BTH_MAX_CONN, so the call is refused before a list is built.
    BtH_NumberOfCompletedPackets(7, seven, seven);
    EXPECT_TRUE(asserted("numberOfConnectionHandle <= BTH_MAX_CONN"));
    BtH_NumberOfCompletedPackets(1, nullptr, counts);
    EXPECT_TRUE(asserted("connectionHandle != NULL"));
    BtH_NumberOfCompletedPackets(1, handles, nullptr);
    EXPECT_TRUE(asserted("numberOfCompletedPacket != NULL"));
    BtH_LE_TestEnd();
    ASSERT_TRUE(fake_.wait_command(0x201F, std::chrono::seconds(10)));
    EXPECT_EQ(fake_.commands(0x0C35).size(), 1u);
}

using LinkLookUp = hci_bench::HciEventBench;

TEST_F(LinkLookUp, APendingLinkIsFoundByItsPhysicalLinkOffBrEdrOnly)
{
    const struct {
        uint16_t handle;
        uint32_t type;
        uint16_t phys;
    } links[] = {
        {BTH_CONN_PENDING, BTH_CTRLR_TYPE_BREDR, 0x12}, // BR/EDR: never
        {0x0E01, BTH_CTRLR_TYPE_80211, 0x12},           // established
        {BTH_CONN_PENDING, BTH_CTRLR_TYPE_80211, 0x13}, // another physical link
        {BTH_CONN_PENDING, BTH_CTRLR_TYPE_80211, 0x12}, // this one
        {BTH_CONN_PENDING, BTH_CTRLR_TYPE_80211, 0x12}, // a later one
    };
    // The records are filled in directly, so the search is tested without any connection being
    // made.
    for (size_t i = 0; i < std::size(links); ++i) {
        BtHConn[i].ConnHnd = links[i].handle;
        BtHConn[i].type = links[i].type;
        BtHConn[i].physLinkHandle = links[i].phys;
    }
    // Records 3 and 4 both match and the lower index wins; 0 and 1 carry the same physical link
    // but fail on type and on handle.
    EXPECT_EQ(BtH_Find_PNDLink_ConnHnd(0x12), 3);
    EXPECT_EQ(BtH_Find_PNDLink_ConnHnd(0x13), 2);
    EXPECT_EQ(BtH_Find_PNDLink_ConnHnd(0x14), BTH_INVALID_IDX);
}

using LoggedReadings = hci_bench::HciEventBench;

TEST_F(LoggedReadings, EachSettingReadBackIsLogged)
{
    // The returned bytes follow the status, low byte first, and intervals are logged in
    // hexadecimal: 00 08 is 0x0800 and appears as 800.
    const struct {
        uint16_t opcode;
        Bytes returns;
        const char *log;
    } cases[] = {
        {0x0C19, {0x03}, "BTH_OC_READ_SCAN_ENABLE 3"},
        {0x0C1B, {0x00, 0x08, 0x12, 0x00}, "Page_Scan_Interval 800, Page_Scan_Window 12"},
        {0x0C1D, {0x00, 0x10, 0x24, 0x00}, "Inquiry_Scan_Interval 1000, Inquiry_Scan_Window 24"},
        {0x0C42, {0x00}, "Inquiry_Scan_Type : Standard"},
        {0x0C42, {0x01}, "Inquiry_Scan_Type : Interlaced"},
        {0x0C44, {0x02}, "Inquiry mode is 2"},
        {0x0C46, {0x00}, "Page_Scan_Type : Standard"},
        {0x0C46, {0x01}, "Page_Scan_Type : Interlaced"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log);
        // Cleared for every case, so that a line from an earlier one cannot satisfy the check.
        azurn_testing::log_clear();
        Bytes e = {0x0E,
                   static_cast<uint8_t>(4 + c.returns.size()),
                   0x01,
                   static_cast<uint8_t>(c.opcode),
                   static_cast<uint8_t>(c.opcode >> 8),
                   0x00};
        e.insert(e.end(), c.returns.begin(), c.returns.end());
        BtH_Rx_Evt(hci_bench::event(e));
        EXPECT_TRUE(azurn_testing::logged("BT_HCI", c.log));
    }
    // A failed reading logs nothing of it.
    azurn_testing::log_clear();
    // Length 4 leaves room for the credit byte, the opcode and the status 0x0C, with no setting
    // behind them.
    BtH_Rx_Evt(hci_bench::event({0x0E, 0x04, 0x01, 0x19, 0x0C, 0x0C}));
    EXPECT_FALSE(testing_drivers::logged_containing("BT_HCI", "BTH_OC_READ_SCAN_ENABLE"));
}

using OfferedCompletions = hci_bench::HciEventBench;

// The offered LE commands' completions are taken and need nothing more; Read Remote Used
// Features is answered by a Command Status, its features by an LE event.
TEST_F(OfferedCompletions, AreTakenWithNothingMoreToDo)
{
    const uint8_t returns[8] = {};
    for (uint16_t opcode :
         {0x2007, 0x200F, 0x2010, 0x2011, 0x2012, 0x2015, 0x201C, 0x201D, 0x201E, 0x201F}) {
        SCOPED_TRACE(opcode);
        azurn_testing::clear_layer_calls();
        // A result of 1 means that the opcode was recognised as an LE completion, and the empty
        // call list shows that no other layer was told.
        EXPECT_EQ(BtH_Process_LE_Cmd_Complete(opcode, 0, returns, sizeof returns), 1);
        EXPECT_TRUE(azurn_testing::layer_calls().empty());
    }
    // Not recognised as a completion, hence 0.
    EXPECT_EQ(BtH_Process_LE_Cmd_Complete(0x2016, 0, returns, sizeof returns), 0);
}

} // namespace
