/*
 * Checks the byte layout of the Broadcom vendor commands and the handling of their results,
 * without booting the stack. Each sender is called with arguments whose bytes differ, and the
 * command it queued is taken apart into opcode and parameters. Results go straight into the
 * command-complete handler, whose effect is seen in a callback or in the log. The command queue
 * and the log are shared, so they are cleared between checks that would otherwise see each other's
 * entries.
 */
#include "bt_hci_broadcom.h"
#include "../../tests/hci_bench.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

using azurn_testing::Bytes;
using hci_bench::HciEventBench;

// A queued command: its opcode and parameters.
struct Sent {
    uint16_t opcode;
    Bytes params;
    // The defaulted comparison lets whole lists of commands be compared in one expectation, order
    // included.
    bool operator==(const Sent &) const = default;
};

// Reads the queue without sending it. Bytes 1 and 2 of a buffer are the opcode, low byte first,
// and the parameters start at byte 4, so xx 0A FC 02 01 42 gives opcode 0xFC0A with 01 42. Bytes 0
// and 3 are not compared. A command without parameters is exactly 4 bytes long and gives an empty
// list.
std::vector<Sent> sent()
{
    std::vector<Sent> out;
    for (const Bytes &c : hci_bench::queued())
        out.push_back({static_cast<uint16_t>(c[1] | c[2] << 8), Bytes(c.begin() + 4, c.end())});
    return out;
}

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the same
// namespace as Sent.
void PrintTo(const Sent &s, std::ostream *os)
{
    *os << std::hex << s.opcode << ":" << ::testing::PrintToString(s.params);
}

using BroadcomCommands = HciEventBench;

// Most argument values count upwards in the order of the expected bytes, so a swapped field or a
// wrong byte order shows at once: 0x0302 must come out as 02 03.
TEST_F(BroadcomCommands, SendersLayOutTheirParameters)
{
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t features[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    const uint8_t data[3] = {0xA1, 0xA2, 0xA3};
    // For peek/poke the first argument also decides which others are sent: 1 sends the one-byte
    // argument, 2 adds the low byte of the value (0x88), 4 sends the four-byte address alone, and
    // 5 sends the address and the full value.
    struct Case {
        const char *name;
        std::function<void()> call;
        Sent want;
    } cases[] = {
        {"peek/poke 5",
         [] { EXPECT_EQ(BtH_Broadcom_Peek_Poke(5, 0, 0x11223344, 0x55667788), 1u); },
         {0xFC0A, {0x05, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}}},
        {"peek/poke 1",
         [] { BtH_Broadcom_Peek_Poke(1, 0x42, 0x11223344, 0x55667788); },
         {0xFC0A, {0x01, 0x42}}},
        {"peek/poke 2",
         [] { BtH_Broadcom_Peek_Poke(2, 0x42, 0x11223344, 0x55667788); },
         {0xFC0A, {0x02, 0x42, 0x88}}},
        {"peek/poke 4",
         [] { BtH_Broadcom_Peek_Poke(4, 0x42, 0x11223344, 0x55667788); },
         {0xFC0A, {0x04, 0x44, 0x33, 0x22, 0x11}}},
        {"FM/RDS write, no data",
         [] { BtH_Broadcom_FM_RDS_Write(0x20, 0, nullptr); },
         {0xFC15, {0x20, 0x00}}},
        {"FM/RDS write",
         [&] { BtH_Broadcom_FM_RDS_Write(0x21, 3, data); },
         {0xFC15, {0x21, 0x00, 0xA1, 0xA2, 0xA3}}},
        {"FM/RDS read", [] { BtH_Broadcom_FM_RDS_Read(0x22, 4); }, {0xFC15, {0x22, 0x01, 0x04}}},
        {"sleep mode",
         [] { BtH_Broadcom_Set_Sleep_Mode_Param(1, 2, 3, 4, 5, 6, 7, 8, 9, 10); },
         {0xFC27, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}},
        {"read sleep mode", [] { BtH_Broadcom_Read_Sleep_Mode_Param(); }, {0xFC28, {}}},
        {"collaboration",
         [] { BtH_Broadcom_Write_Collaboration_Mode(1, 0x04030201, 5, 6); },
         {0xFC41, {1, 1, 2, 3, 4, 5, 6}}},
        {"features",
         [&] { BtH_Broadcom_Set_Supported_Features(features); },
         {0xFC0B, {8, 7, 6, 5, 4, 3, 2, 1}}},
        {"IOP TX",
         [] { BtH_Broadcom_IOP_Test_TX(1, 0x0302, 4, 5, 6, 7, 8, 9, 0x0B0A); },
         {0xFC4A, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x0A, 0x0B}}},
        {"IOP RX, every field",
         [&] {
             // The six address bytes sit between the fourth argument and the next, and 0x09080706
             // follows low byte first.
             BtH_Broadcom_IOP_Test_RX(1, 0x0302, 4, address, 5, 0x09080706, 10, 11, 12, 13, 0x0F0E);
         },
         {0xFC4B, {1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0x0E, 0x0F}}},
        {"TX test",
         [&] { BtH_Broadcom_TX_Test(address, 7, 8, 9, 10, 11, 0x0D0C, 14); },
         {0xFC51, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}}},
        {"RX test",
         [&] { BtH_Broadcom_RX_Test(address, 0x0807, 9, 10, 11, 12, 0x0E0D); },
         {0xFC52, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}}},
        {"WBS modified",
         [] { BtH_Broadcom_EnableWBSModified(1, 0x0302, 0x0504); },
         {0xFD02, {1, 2, 3, 4, 5}}},
        {"H4IBSS",
         [] { BtH_Broadcom_Handle_Enable_H4IBSS(1, 2, 3, 4, 5, 6, 7); },
         {0xFCD7, {1, 2, 3, 4, 5, 6, 7}}},
        {"time slot", [] { BtH_Broadcom_WriteSCOTimeSlot(3); }, {0xFC22, {3}}},
        {"read PCM format", [] { BtH_Broadcom_ReadPCMDataFormatParam(); }, {0xFC1F, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each call must be judged alone, as the expectation is a list of exactly one command.
        BtH_ClearCommandQueue();
        c.call();
        EXPECT_EQ(sent(), std::vector<Sent>{c.want});
    }
}

TEST_F(BroadcomCommands, PeekPokeSubCommandsOutsideTheSetSendNothing)
{
    // These values lie around the accepted 1, 2, 4 and 5; the return value 0 tells the caller that
    // nothing was queued.
    for (uint8_t sub : {0, 3, 6, 255}) {
        SCOPED_TRACE(static_cast<int>(sub));
        EXPECT_EQ(BtH_Broadcom_Peek_Poke(sub, 1, 2, 3), 0u);
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(BroadcomCommands, ConfigurePcmSendsTheRoutingForTheBand)
{
    // Both bands send the same four commands in the same order and differ only in some values: for
    // instance, the second byte of 0xFC1C is 1 for argument 0 and 2 for argument 1.
    BtH_Broadcom_ConfigurePCM(0);
    EXPECT_EQ(sent(), (std::vector<Sent>{{0xFC6D, {0, 1, 0, 1}},
                                         {0xFC1C, {0, 1, 0, 1, 1}},
                                         {0xFC1E, {0, 0, 0, 3, 0}},
                                         {0xFC7E, {0, 3, 0}}}));
    BtH_ClearCommandQueue();
    BtH_Broadcom_ConfigurePCM(1);
    EXPECT_EQ(sent(), (std::vector<Sent>{{0xFC6D, {0, 1, 1, 2}},
                                         {0xFC1C, {0, 2, 0, 1, 1}},
                                         {0xFC1E, {0, 0, 0, 0, 0}},
                                         {0xFC7E, {1, 3, 0}}}));
}

TEST_F(BroadcomCommands, TheLePairBlockHas42Bytes)
{
    BtH_Broadcom_LE_SetMaxTxRxPair(4, 0x12345);
    Bytes want = {0x1B, 0x04, 0x00, 0x00, 0x55, 0x55, 0x55, 0x00};
    // The 8 leading bytes are padded with zeros up to offset 32, and the 10 tail bytes bring the
    // block to 42.
    want.resize(32, 0);
    const Bytes tail = {0x45, 0x23, 0x0A, 0x00, 0x03, 0x00, 0x65, 0x07, 0x04, 0x00};
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(sent(), (std::vector<Sent>{{0xFCBB, want}}));
    // The second argument is cut to 16 bits before use: 0x12345 is logged as 0x2345 and sent as 45
    // 23.
    EXPECT_TRUE(azurn_testing::logged("BT_HCI", "BtH_Broadcom_LE_SetMaxTxRxPair 4 (0x2345)"));
}

TEST_F(BroadcomCommands, LinkCommandsCarryTheAclHandleAndNeedALink)
{
    link(0x66, BTH_LINK_ACL, 0x0042, 0);
    BtH_Broadcom_Read_Raw_RSSI(peer(0x66));
    // Only the low byte of the power is sent, so 0x1F7 becomes F7 after the handle 42 00.
    BtH_Broadcom_Set_TX_Power(peer(0x66), 0x1F7);
    BtH_Broadcom_Write_High_Priority_Connection(peer(0x66), 1);
    EXPECT_EQ(sent(), (std::vector<Sent>{{0xFC48, {0x42, 0x00}},
                                         {0xFC26, {0x42, 0x00, 0xF7}},
                                         {0xFC57, {0x42, 0x00, 1}}}));
    BtH_ClearCommandQueue();
    azurn_testing::log_clear();
    // This peer has no link and therefore no handle to send, so all three calls must leave the
    // queue empty.
    BtH_Broadcom_Read_Raw_RSSI(peer(0x77));
    BtH_Broadcom_Set_TX_Power(peer(0x77), 1);
    BtH_Broadcom_Write_High_Priority_Connection(peer(0x77), 1);
    EXPECT_TRUE(sent().empty());
    // Two log lines for three calls: one of the senders gives up without a message here.
    EXPECT_EQ(azurn_testing::log_lines("BT_LOG").size(), 2u);
}

// The command-complete handler.
struct FmRdsCall {
    int calls = 0;
    uint8_t reg = 0, rw = 0, status = 0, length = 0;
    // The pointer is kept as received, so the test can see that the callback is given a place
    // inside the result buffer and not a copy.
    const uint8_t *data = nullptr;
};
// Global because the callback is a plain function without a context argument to carry the object.
FmRdsCall fm;

void on_fm_rds(uint8_t reg, uint8_t rw, uint8_t status, uint8_t length, const uint8_t *data)
{
    // The right-hand side is built in full before the assignment, so the old count is read before
    // it is replaced.
    fm = {fm.calls + 1, reg, rw, status, length, data};
}

TEST_F(BroadcomCommands, AnFmRdsResultReachesTheCallbackAndAShortOneIsSkipped)
{
    // The setter returns the callback that was installed before, which is null at first.
    EXPECT_EQ(BtH_Broadcom_Set_FM_RDS_Cmd_Complete_Cb(on_fm_rds), nullptr);
    const uint8_t four[4] = {0x20, 0x01, 0xAA, 0xBB};
    BtHBroadcomSpecificCmdComplete(0xFC15, 0, four, 4);
    EXPECT_EQ(fm.calls, 1);
    EXPECT_EQ(fm.reg, 0x20);
    EXPECT_EQ(fm.rw, 0x01);
    // The register and the read/write byte are taken off the front, so a 4-byte result leaves 2
    // data bytes, starting at four + 2.
    EXPECT_EQ(fm.length, 2);
    EXPECT_EQ(fm.data, four + 2);
    // One byte cannot hold both leading bytes, so the callback is not called and the count stays
    // at 1.
    BtHBroadcomSpecificCmdComplete(0xFC15, 0, four, 1);
    EXPECT_EQ(fm.calls, 1);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post",
                                                   "Broadcom result 0xFC15 too short (1 bytes)"));
    // Uninstalling the callback keeps it from receiving results in later tests, and the return
    // value confirms which one was in place.
    EXPECT_EQ(BtH_Broadcom_Set_FM_RDS_Cmd_Complete_Cb(nullptr), on_fm_rds);
}

TEST_F(BroadcomCommands, ReadResultsAreLoggedWhenTheyAreWhole)
{
    const uint8_t r[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct Case {
        uint16_t opcode;
        // The shortest length at which the result is logged in full; one byte less must give a
        // single "too short" line and no values.
        uint32_t whole;
        // Multi-byte fields are read low byte first and printed in hexadecimal: bytes 2 3 4 5 give
        // priorities 5040302, and bytes 1 2 give connection handle 201.
        std::vector<std::string> lines;
    } cases[] = {
        {0xFC0A, 1, {"0x0001 "}},
        {0xFC1D, 5, {"READ_SCO_PCM_INT_PARAM 1 2 3 4 5"}},
        {0xFC1F, 5, {"READ_PCM_DATA_FORMAT_PARAM 1 2 3 4 5"}},
        {0xFC23, 1, {"READ_SCO_TIME_SLOT 1"}},
        {0xFC28,
         10,
         {"BROADCOM_READ_SLEEP_MODE_PARAM", "sleepmode = 1", "idlethresholdhost = 2",
          "idlethresholdhc = 3", "gpio0activemode = 4", "gpio3activemode = 5",
          "allowhostsleepduringsco = 6", "combinesleepmodeandlpm = 7",
          "enabletristatecontrolofuarttxline = 8", "activeconnectionhandlingonsuspend = 9",
          "resumetimeout = 10"}},
        {0xFC40,
         7,
         {"BROADCOM_READ_COLLABORATION_MODE", "Collaboration mode 1", "Priorities 5040302",
          "Channel ID 6", "Number Bypassed 7"}},
        {0xFC48, 3, {"ConnHnd: 201, RSSI: 3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.opcode);
        azurn_testing::log_clear();
        BtHBroadcomSpecificCmdComplete(c.opcode, 0, r, c.whole);
        EXPECT_EQ(azurn_testing::log_lines("rt_post"), c.lines);
        azurn_testing::log_clear();
        BtHBroadcomSpecificCmdComplete(c.opcode, 0, r, c.whole - 1);
        const auto lines = azurn_testing::log_lines("rt_post");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("too short"), std::string::npos);
    }
    azurn_testing::log_clear();
    // Neither opcode has a result to log, so even an empty one must not cause a "too short"
    // message.
    BtHBroadcomSpecificCmdComplete(0xFC01, 0, r, 0);
    BtHBroadcomSpecificCmdComplete(0x0C03, 0, r, 10);
    EXPECT_TRUE(azurn_testing::log_lines("rt_post").empty());
}

} // namespace
