/*
 * Checks the Marvell driver's command layouts and its handling of replies, without a full
 * start-up. The tests call the driver directly, then compare the packets left in the bench's
 * queue, the output buffers or the logged text. Replies are played by calling the command-complete
 * handler by hand, which is also what moves a bulk read forward.
 */
#include "../../tests/hci_bench.h"
#include "bt_hci_marvell.h"
#include "bt_hci_vendors.h"

#include <cstring>
#include <string>

namespace
{

using azurn_testing::Bytes;
using hci_bench::queued;

class MarvellDriver : public hci_bench::HciBench
{
  protected:
    // Answers each queued register read, as the controller would, until none is left.
    std::vector<Bytes> drain_reads()
    {
        // Each pass compares the whole queue with the reads already answered; no growth means the
        // last answer brought no further read. The limit of ten passes ends the loop even if the
        // driver kept asking.
        std::vector<Bytes> reads;
        for (int i = 0; i < 10; ++i) {
            auto q = queued();
            if (q.size() <= reads.size())
                break;
            reads.push_back(q.back());
            const uint8_t r[4] = {1, 2, 3, 4};
            // In the queued packet, byte 0 is the packet type, bytes 1 and 2 the opcode, byte 3
            // the length and bytes 4 to 7 the address, so byte 8 is the count asked for. It serves
            // as the reply length and must stay within the four bytes of r.
            BtHMarvellSpecificCmdComplete(0xFC01, 0, r, q.back()[8]);
        }
        return reads;
    }
};

TEST_F(MarvellDriver, TheCalibrationTextGivesItsBytesAfterTheHeader)
{
    struct Case {
        const char *name;
        std::string text;
        Bytes data;
    };
    // A byte is stored when its separator comes, so an unfinished last one is lost: "0A 0B" gives
    // only 0A. A group that is not hex still takes its place, as FF.
    const Case cases[] = {
        {"two bytes", "0A 0B\n", {0x0A, 0x0B}},
        {"no separator after the last", "0A 0B", {0x0A}},
        {"not hex", "0A ZZ 1f ", {0x0A, 0xFF, 0x1F}},
        {"empty", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[BTH_MARVELL_CALIBRATION_BYTES];
        BtH_Marvell_ParseCalibration(c.text.data(), c.text.size(), out);
        // The four header bytes are there even for empty text, and the unused tail must be zero.
        Bytes want{0x00, 0x01, 0x02, 0xAC};
        want.insert(want.end(), c.data.begin(), c.data.end());
        want.resize(BTH_MARVELL_CALIBRATION_BYTES, 0);
        EXPECT_EQ(Bytes(out, out + sizeof out), want);
    }
    // Reading stops after byte 175.
    std::string full;
    // 200 groups are more than the 172 places from byte 4 to byte 175.
    for (int i = 0; i < 200; ++i)
        full += "7E ";
    uint8_t out[BTH_MARVELL_CALIBRATION_BYTES];
    BtH_Marvell_ParseCalibration(full.data(), full.size(), out);
    EXPECT_EQ(out[175], 0x7E);
}

TEST_F(MarvellDriver, TheFirmwareRevisionByLengthAndFormat)
{
    struct Case {
        const char *name;
        Bytes r;
        const char *text;
    };
    Bytes text10{'v', '1', '.', '2', '.', '3', '-', 'a', 'b', 0};
    Bytes unterminated10(10, 'x');
    // The 65 zero bytes end in a terminator, so only the length limit can reject them. The
    // eight-byte case gives 0x030201, which is 197121, after the ROM's 9.
    const Case cases[] = {
        {"text", text10, "v1.2.3-ab"},
        {"not text", unterminated10, "Unknown Firmware (Unknown Format - 10 bytes)"},
        {"eight bytes", {3, 2, 1, 4, 0x01, 0x02, 0x03, 9}, "1.2.3.p4   ROM : 9.197121"},
        {"none", {}, "Unknown Firmware (0 bytes)"},
        {"too long", Bytes(65, 0), "Unknown Firmware (65 bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty vector may give a null data pointer, which the handler refuses before it looks
        // at the length; a real byte with length 0 reaches the formatter.
        const uint8_t none = 0;
        BtHMarvellSpecificCmdComplete(0xFC0F, 0, c.r.empty() ? &none : c.r.data(),
                                      static_cast<uint32_t>(c.r.size()));
        EXPECT_STREQ(BtH_Marvell_GetFirmwareRevision(), c.text);
        EXPECT_TRUE(azurn_testing::logged("rt_post", std::string("Marvell FW : ") + c.text));
    }
}

// Ten bytes in chunks of four become 4, 4 and 2, at 0x1000, 0x1004 and 0x1008. Only the first read
// is queued by the call itself; the others come out as drain_reads answers.
TEST_F(MarvellDriver, ABulkReadGoesInChunksEachOnThePreviousResult)
{
    BtH_Marvell_ReadBulkRegister(0x1000, 4, 10);
    const auto reads = drain_reads();
    EXPECT_EQ(reads, (std::vector<Bytes>{{0x01, 0x01, 0xFC, 5, 0x00, 0x10, 0x00, 0x00, 4},
                                         {0x01, 0x01, 0xFC, 5, 0x04, 0x10, 0x00, 0x00, 4},
                                         {0x01, 0x01, 0xFC, 5, 0x08, 0x10, 0x00, 0x00, 2}}));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Register U32 value: 0x04030201"));
    // The last reply counts two bytes, 01 02, so the upper half of the value is zero.
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Register U32 value: 0x00000201"));
}

TEST_F(MarvellDriver, RegisterResultsAreLoggedByteByByte)
{
    const uint8_t r[2] = {0x34, 0x12};
    BtHMarvellSpecificCmdComplete(0xFC01, 0, r, 2);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Register U32 value: 0x00001234"));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "0x34"));
    // A valid pointer with length 0 is an empty result, while a null pointer with the same length
    // is an error.
    BtHMarvellSpecificCmdComplete(0xFC01, 0, r, 0);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Register value: EMPTY"));
    BtHMarvellSpecificCmdComplete(0xFC01, 0, nullptr, 0);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "Buffer is NULL)"));
}

TEST_F(MarvellDriver, AShortCalibrationReadBackCountsOnlyWhatCame)
{
    // Three bytes fill the first value and half of the second; the status at byte 20 is missing
    // and so reads as 0.
    const uint8_t r[3] = {0x34, 0x12, 0x56};
    BtHMarvellSpecificCmdComplete(0xFC60, 0, r, 3);
    EXPECT_TRUE(azurn_testing::logged("rt_post",
                                      "Ref class 2: 0x1234 / 0x0056 classe 1.5: 0x0000 / 0x0000"));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "Calibration Status: 0x00"));
}

TEST_F(MarvellDriver, SlotRequestsAreRefusedInThisStack)
{
    EXPECT_EQ(BtH_Marvell_ConnectSlot(1, 0, nullptr), 0u);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "Already one Sco connected"));
    EXPECT_EQ(BtH_Marvell_DisconnectSlot(nullptr), 0u);
    EXPECT_TRUE(
        testing_drivers::logged_containing("rt_post", "Another request is already on going"));
    // A refused request must leave nothing in the queue.
    EXPECT_TRUE(queued().empty());
}

TEST_F(MarvellDriver, SendersLayOutTheirParameters)
{
    BtH_Marvell_WriteRegister(0x8000A738, 0x1448);
    BtH_Marvell_WriteRegister16(0x11223344, 0x5566);
    // The 16-bit arguments are chosen so that their little-endian bytes count up with the single
    // ones, 1 to 14; a swapped or misplaced field breaks the run.
    BtH_Marvell_SetCoexParams(1, 2, 0x0403, 0x0605, 0x0807, 0x0A09, 0x0C0B, 13, 14);
    BtH_Marvell_TestMode(1, 2, 3, 4, 5, 6, 0x0807, 9);
    // Both register writes share opcode 0xFC02 and differ in length: eight parameter bytes for a
    // 32-bit value, six for a 16-bit one. The test mode command puts four 0x80 bytes before its
    // arguments.
    EXPECT_EQ(queued(),
              (std::vector<Bytes>{
                  {0x01, 0x02, 0xFC, 8, 0x38, 0xA7, 0x00, 0x80, 0x48, 0x14, 0, 0},
                  {0x01, 0x02, 0xFC, 6, 0x44, 0x33, 0x22, 0x11, 0x66, 0x55},
                  {0x01, 0x4E, 0xFC, 14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
                  {0x01, 0x19, 0xFC, 13, 0x80, 0x80, 0x80, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9}}));
    EXPECT_TRUE(
        azurn_testing::logged("rt_post", "Set Marvell Register  0x8000a738 = 0x00001448 (32bit)"));
}

} // namespace
