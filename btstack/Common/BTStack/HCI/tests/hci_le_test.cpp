/*
 * Checks the LE command senders from both ends: the bytes they leave in the host's command queue,
 * and the callbacks that fire when a Command Complete event comes back. Requests that return data
 * take an entry in a callback queue, and a completion fed through the event handler takes one out.
 * The callback writes each outcome as text into one static vector, which the fixture empties
 * before every test.
 */
#include "bt_hci_evt.h"
#include "bt_hci_le_cmd.h"
#include "hci_bench.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using hci_bench::Bytes;
using hci_bench::event;

class LeCommands : public hci_bench::HciEventBench
{
  public:
    static std::vector<std::string> results;
    // Writes "context status first-byte", so context a with status 0 and data starting at 10 gives
    // "a 0 10"; a null data pointer gives "-".
    static void result(void *context, uint8_t status, const uint8_t *r)
    {
        results.push_back(std::string(static_cast<const char *>(context)) + " " +
                          std::to_string(status) + " " +
                          (r != nullptr ? std::to_string(r[0]) : "-"));
    }

  protected:
    void SetUp() override
    {
        HciEventBench::SetUp();
        BtH_LE_CbQueue_Init();
        results.clear();
    }
    // Feeds a Command Complete whose length is 4 + size: the credit byte, two opcode bytes and the
    // status, then the data counting up from first. The credit byte is 0, so the event permits no
    // further command.
    static void complete(uint16_t opcode, uint8_t status, uint8_t first, size_t size)
    {
        Bytes e = {0x0E,
                   static_cast<uint8_t>(4 + size),
                   0x00,
                   static_cast<uint8_t>(opcode),
                   static_cast<uint8_t>(opcode >> 8),
                   status};
        for (size_t i = 0; i < size; ++i)
            e.push_back(static_cast<uint8_t>(first + i));
        BtH_Rx_Evt(event(e));
    }
};

std::vector<std::string> LeCommands::results;
char kA[] = "a", kB[] = "b", kC[] = "c";

TEST_F(LeCommands, AdvertisingDataIsPaddedAndBounded)
{
    Bytes full(31, 0x11);
    BtH_LE_SetAdvertisingData(31, full.data());
    auto q = hci_bench::queued();
    ASSERT_EQ(q.size(), 1u);
    // After the packet type and two opcode bytes comes the parameter length: one length byte plus
    // 31 data bytes makes 32.
    EXPECT_EQ(q[0][3], 32);
    EXPECT_EQ(q[0][4], 31);
    Bytes longer(32, 0x22);
    BtH_LE_SetAdvertisingData(32, longer.data());
    EXPECT_TRUE(azurn_testing::logged("BT_HCI_4_0", "BtH_LE_SetAdvertisingData - bad parameters"));
    const uint8_t three[3] = {1, 2, 3};
    BtH_LE_SetScanResponseData(3, three);
    q = hci_bench::queued();
    // Two entries, not three, show that the 32-byte request queued nothing.
    ASSERT_EQ(q.size(), 2u);
    Bytes expected = {0x01, 0x09, 0x20, 0x20, 0x03, 1, 2, 3};
    expected.resize(4 + 32, 0);
    EXPECT_EQ(q[1], expected);
    // A newer advertising data replaces the queued one.
    BtH_LE_SetAdvertisingData(3, three);
    EXPECT_EQ(hci_bench::queued_opcodes(), (std::vector<uint16_t>{0x2009, 0x2008}));
}

TEST_F(LeCommands, DirectedTypeIsRefusedAsUndirected)
{
    BtH_LE_SetUndirectedAdvertising(1, 0x20, 0x40, 7, 0, 0);
    EXPECT_TRUE(hci_bench::queued().empty());
    EXPECT_TRUE(
        azurn_testing::logged("BT_HCI_4_0", "BtH_LE_SetUndirectedAdvertising - bad parameters"));
    BtH_LE_SetUndirectedAdvertising(0, 0x20, 0x40, 7, 1, 0);
    // The channel map 7 is the fourth argument but goes second to last, behind the unused peer
    // address type and address.
    EXPECT_EQ(hci_bench::queued(),
              (std::vector<Bytes>{{0x01, 0x06, 0x20, 0x0F, 0x20, 0x00, 0x40, 0x00, 0x00, 0x01, 0, 0,
                                   0, 0, 0, 0, 0, 0x07, 0x00}}));
}

TEST_F(LeCommands, RandResultsComeInRequestOrderAndTheFifteenthIsRefused)
{
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(BtH_LE_Rand(result, i == 0 ? kA : kB), 1u);
    // The command queue holds 14: the fifteenth Rand is refused by the callback queue first.
    EXPECT_EQ(BtH_LE_Rand(result, kC), 0u);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI_4_0", "BtH_LE_CbQueue_Add -- queue full"));
    // Fourteen entries wait; two completions take the two oldest and leave 12.
    complete(0x2018, 0, 10, 8);
    complete(0x2018, 0, 20, 8);
    EXPECT_EQ(results, (std::vector<std::string>{"a 0 10", "b 0 20"}));
    EXPECT_EQ(BtH_LE_CbQueue_Count(), 12u);
}

TEST_F(LeCommands, ARandTheCommandQueueDropsLeavesNoEntry)
{
    // Fourteen commands fill the command queue while the callback queue is still empty, so the
    // refusal comes from the other queue this time.
    for (int i = 0; i < 14; ++i)
        BtH_Tx_Cmd(&BtHHost, 0x0C03, nullptr);
    EXPECT_EQ(BtH_LE_Rand(result, kA), 0u);
    EXPECT_EQ(BtH_LE_CbQueue_Count(), 0u);
    const uint8_t key[16] = {};
    EXPECT_EQ(BtH_LE_Encrypt(result, kB, key, key), 0u);
    EXPECT_EQ(BtH_LE_CbQueue_Count(), 0u);
}

TEST_F(LeCommands, InterleavedEncryptAndRandEachGetTheirOwn)
{
    const uint8_t key[16] = {};
    EXPECT_EQ(BtH_LE_Encrypt(result, kA, key, key), 1u);
    EXPECT_EQ(BtH_LE_Rand(result, kB), 1u);
    // The Rand completes first: it must not take the Encrypt's entry.
    complete(0x2018, 0, 7, 8);
    complete(0x2017, 0, 9, 16);
    EXPECT_EQ(results, (std::vector<std::string>{"b 0 7", "a 0 9"}));
    // A failed one reaches its requester without data; a completion nobody waits for is logged.
    BtH_LE_Rand(result, kC);
    // Status 0x1F is printed in decimal as 31.
    complete(0x2018, 0x1F, 0, 0);
    EXPECT_EQ(results.back(), "c 31 -");
    complete(0x2018, 0, 1, 8);
    EXPECT_TRUE(azurn_testing::logged("BT_HCI_4_0", "BtH_LE_CbQueue_Pop -- empty queue"));
}

} // namespace
