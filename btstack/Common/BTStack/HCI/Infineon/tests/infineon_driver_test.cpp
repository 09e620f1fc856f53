/*
 * Drives the driver's steps, senders and event entry by hand and compares the queued command
 * bytes, the log and the shared state with fixed values. The fixture installs an init record for
 * an 8763 and takes it out again. Since the driver keeps its step, configuration and host data in
 * globals, a case that changes them sets its own start values or puts them back.
 */
#include "../../tests/hci_bench.h"
#include "bt_hci_infineon.h"
#include "azurn_msgs.h"
#include "bt_hci_vendors.h"

#include <array>
#include <cstring>

namespace
{

using azurn_testing::Bytes;
using hci_bench::queued;

constexpr uint16_t kMemoryWrite = 0xFC8E;

// The driver's steps run one at a time as command completions would run them; commands wait
// in the queue.
class InfineonDriver : public hci_bench::HciBench
{
  protected:
    void SetUp() override
    {
        HciBench::SetUp();
        record_.chip = BTH_INFINEON_CHIP_8763;
        // The driver keeps this pointer and writes into the record, so TearDown removes it before
        // the fixture goes away.
        BtH_SetInitInfo(BTH_INITINFO_INFINEON, &record_);
    }
    void TearDown() override
    {
        // The cases enter the download half-way: the driver's reset ends it.
        BtHInfineonSpecificInit(BTH_INITEVT_ABORT, 0, 0, nullptr);
        BtH_SetInitInfo(BTH_INITINFO_INFINEON, nullptr);
        HciBench::TearDown();
    }
    // Downloads the patch from step 4 until the driver leaves it, then runs the exit step.
    std::vector<Bytes> download(const std::vector<uint32_t> &patch)
    {
        // Copied into the fixture because the record holds just a pointer, which must stay valid
        // through the steps.
        patch_ = patch;
        record_.patch = patch_.data();
        record_.patchSize = static_cast<uint32_t>(patch_.size());
        BtHInfineonInitStep = 4;
        // The bound ends the loop if the driver should never leave step 4; the longest patch here
        // needs two writes.
        for (int i = 0; i < 10 && BtHInfineonInitStep == 4; ++i)
            BtHInfineonSpecificInit(BTH_INITEVT_STEP, kMemoryWrite, 0, nullptr);
        BtHInfineonSpecificInit(BTH_INITEVT_STEP, kMemoryWrite, 0, nullptr);
        return queued();
    }
    // Drops the packet type, the two opcode bytes and the length byte.
    static Bytes params(const Bytes &command) { return Bytes(command.begin() + 4, command.end()); }

    BtHInfineonInitInfo record_{};
    std::vector<uint32_t> patch_;
};

TEST_F(InfineonDriver, OneBlockAndTheEndMarkLeaveManufacturerModeWithThePatchEnabled)
{
    const auto sent = download({0x40000000, 4, 0xA1B2C3D4, BTH_INFINEON_PATCH_END});
    ASSERT_EQ(sent.size(), 2u);
    // Ten parameter bytes: the address low byte first, type 2, length 4, and the word 0xA1B2C3D4,
    // also low byte first.
    EXPECT_EQ(sent[0], (Bytes{0x01, 0x8E, 0xFC, 10, 0x00, 0x00, 0x00, 0x40, 0x02, 0x04, 0xD4, 0xC3,
                              0xB2, 0xA1}));
    // Leaving manufacturer mode is 0, and 2 enables the patch.
    EXPECT_EQ(sent[1], (Bytes{0x01, 0x11, 0xFC, 2, 0, 2}));
}

TEST_F(InfineonDriver, ABlockOf300BytesGoesAs244And56)
{
    std::vector<uint32_t> patch{0x00100000, 300};
    // 75 words are the 300 bytes named in the header.
    for (uint32_t i = 0; i < 75; ++i)
        patch.push_back(i);
    patch.push_back(BTH_INFINEON_PATCH_END);
    const auto sent = download(patch);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(params(sent[0]).size(), 6u + 244);
    const Bytes second = params(sent[1]);
    ASSERT_EQ(second.size(), 6u + 56);
    // The second write starts 244 bytes further on, at 0x001000F4.
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 6), (Bytes{0xF4, 0x00, 0x10, 0x00, 0x02, 56}));
    EXPECT_EQ(second[6], 61); // word 61 comes first
    EXPECT_EQ(params(sent[2]), (Bytes{0, 2}));
}

TEST_F(InfineonDriver, BadPatchesLeaveThePatchDisabled)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> patch;
        size_t writes;
        const char *log;
    };
    // The first three fail at the header and write nothing: 6 is no multiple of 4, 12 bytes need
    // three words where one is left before the mark, and two words leave no room for a mark. The
    // fourth has a good block, so its write goes out before the last word is found wrong.
    const Case cases[] = {
        {"block length 6",
         {0x40000000, 6, 1, 2, BTH_INFINEON_PATCH_END},
         0,
         "Infineon Patch: bad block length -> Patch not enabled"},
        {"block past the end",
         {0x40000000, 12, 1, BTH_INFINEON_PATCH_END},
         0,
         "Infineon Patch: bad block length -> Patch not enabled"},
        {"header without end",
         {0x40000000, 4},
         0,
         "Infineon Patch: bad block length -> Patch not enabled"},
        {"bad end mark",
         {0x40000000, 4, 1, 0x12345678},
         1,
         "Infineon Patch: bad end -> Patch not enabled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Queue and log are shared by the cases, so they are emptied to count just this case's
        // commands and messages.
        BtH_ClearCommandQueue();
        azurn_testing::log_clear();
        const auto sent = download(c.patch);
        ASSERT_EQ(sent.size(), c.writes + 1);
        // The 1 leaves the patch disabled.
        EXPECT_EQ(params(sent.back()), (Bytes{0, 1}));
        EXPECT_TRUE(azurn_testing::logged("rt_post", c.log));
        BtHInfineonInitStep = 1;
    }
}

TEST_F(InfineonDriver, TheBdDataEditFor8763)
{
    uint8_t old[BTH_INFINEON_BD_DATA_BYTES];
    // All ones make each cleared bit visible. Byte 41 differs because its masks also have to show
    // which old bits are kept.
    memset(old, 0xFF, sizeof old);
    old[41] = 0xE3;
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    memcpy(BtHHost.localAddress, address, 6);
    record_.flags = BTH_INITFLAG_INFINEON_SET_BYTE39 | BTH_INITFLAG_INFINEON_RF_VALUE;
    record_.bdByte39 = 0x39;
    record_.rfValue = 2;
    memcpy(record_.bdBytes28, "\x28\x29\x30\x31", 4);
    // Bits 0 and 2 (26 MHz from bit 1, RF in the configuration), no low power.
    BtH_Infineon_SetBluetoothConfig(1, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(BtHInfineonConfig, 0x07u);
    uint8_t out[BTH_INFINEON_BD_DATA_BYTES];
    BtH_InfineonEDR_BuildBDData(&record_, old, out);
    EXPECT_EQ(Bytes(out, out + 6), Bytes(address, address + 6));
    // Configuration bit 0 is set, so bit 3 is cleared.
    EXPECT_EQ(out[8], 0xF7);
    EXPECT_EQ(Bytes(out + 10, out + 14), (Bytes{0x80, 0xBA, 0x8C, 0x01}));
    EXPECT_EQ(out[16], 0x7F);
    // Byte 19 already has the bits that the 8763 branch sets, the next two take its fixed values,
    // and byte 22 is 0x10 without low power.
    EXPECT_EQ(Bytes(out + 19, out + 23), (Bytes{0xFF, 0x79, 0x83, 0x10}));
    EXPECT_EQ(Bytes(out + 28, out + 32), (Bytes{0x28, 0x29, 0x30, 0x31}));
    EXPECT_EQ(out[35], 0x12);
    EXPECT_EQ(out[39], 0x39);
    // 0xFF loses bit 6 and keeps bit 5.
    EXPECT_EQ(out[40], 0xBF);
    // Old bit 4 is 0, so the result is 0x09.
    EXPECT_EQ(out[41], (0xE3 & 0x10) | 1 | (2 << 2));
    // Bit 0 clear, clear bytes 19 to 21, bit 2 clear with the record's RF value.
    record_.flags = BTH_INITFLAG_INFINEON_CLEAR_BYTES19_21 | BTH_INITFLAG_INFINEON_RF_VALUE;
    // The last two arguments are inverted, so these values clear all seven low bits.
    BtH_Infineon_SetBluetoothConfig(0, 0, 0, 0, 0, 1, 1);
    BtH_InfineonEDR_BuildBDData(&record_, old, out);
    EXPECT_EQ(out[8], 0xFF);
    // With configuration bit 0 clear the frequency bytes stay as they were.
    EXPECT_EQ(Bytes(out + 10, out + 14), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // The clear flag is tested before the chip, so the 8763 values do not appear.
    EXPECT_EQ(Bytes(out + 19, out + 23), (Bytes{0xF9, 0x00, 0x00, 0x10}));
    EXPECT_EQ(out[39], 0xFF);
    // Bits 0 and 1 of 0xE3 survive here, which gives 0x0B.
    EXPECT_EQ(out[41], (0xE3 & 0x13) | (2 << 2));
}

TEST_F(InfineonDriver, TheConfigurationWordKeepsItsHigherBits)
{
    BtHInfineonConfig = 0x180;
    // 3 counts as 1, the 0 in sixth place sets bit 5, and the 7 in last place leaves bit 6 clear.
    // Bits 7 and 8 of 0x180 must survive, so the word becomes 0x1B5.
    BtH_Infineon_SetBluetoothConfig(3, 0, 1, 0, 1, 0, 7);
    EXPECT_EQ(BtHInfineonConfig, 0x180u | 0x01 | 0x04 | 0x10 | 0x20);
    EXPECT_EQ(BtHInfineonConfigured, 1);
}

std::array<uint8_t, 9> seen;
// The driver passes 0 or 1, so 2 shows that the callback has not run.
uint32_t seen_failed = 2;
void version_cb(uint32_t failed, const uint8_t *version)
{
    seen_failed = failed;
    // The bytes belong to the caller and are gone after the call, hence the copy.
    memcpy(seen.data(), version, seen.size());
}

TEST_F(InfineonDriver, TheVersionReadNeedsItsNineBytes)
{
    BtH_Infineon_ReadHwSw(version_cb);
    EXPECT_EQ(queued(), (std::vector<Bytes>{{0x01, 0x05, 0xFC, 0x00}}));
    const uint8_t r[9] = {0x34, 0x12, 0x24, 4, 5, 6, 7, 8, 9};
    // Five of nine bytes: a warning is logged and the callback stays silent.
    BtHInfineonSpecificCmdComplete(0xFC05, 0, r, 5);
    EXPECT_EQ(seen_failed, 2u);
    EXPECT_TRUE(testing_drivers::logged_containing("rt_post",
                                                   "INFINEON_READ_SW_VERSION: 5 bytes, too short"));
    BtHInfineonSpecificCmdComplete(0xFC05, 0, r, 9);
    EXPECT_EQ(seen_failed, 0u);
    EXPECT_EQ(seen[8], 9);
    // The first two bytes, 0x34 and 0x12, read low byte first.
    EXPECT_EQ(BtHHost.localVersion.hciRevision, 0x1234);
    EXPECT_EQ(BtHHost.manufacturer, 9);
    // The host record is shared with other cases, so the manufacturer is put back to 0.
    BtHHost.manufacturer = 0;
}

TEST_F(InfineonDriver, ShortVendorEventsAreLoggedAndSkipped)
{
    BtHHost.mainState = BTH_MAINST_INIT;
    // An arbitrary step in the middle of the start-up; finding it unchanged below shows that no
    // short event moved the driver on.
    BtHInfineonInitStep = 9;
    for (uint8_t code : {BTH_INFINEON_EVT_DEFAULT_BD_DATA, BTH_INFINEON_EVT_BAUDRATE_COMPLETE,
                         BTH_INFINEON_EVT_WRITE_BD_DATA_COMPLETE}) {
        SCOPED_TRACE(code);
        azurn_testing::log_clear();
        BtHInfineonSpecificEvent(code, 0, nullptr);
        EXPECT_TRUE(testing_drivers::logged_containing("rt_post", "bytes, too short"));
    }
    EXPECT_EQ(BtHInfineonInitStep, 9u);
    // This event needs no data, so zero bytes are enough for its handler to run.
    BtHInfineonSpecificEvent(BTH_INFINEON_EVT_LM_ERROR, 0, nullptr);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "** LM ERROR **"));
    BtHHost.mainState = BTH_MAINST_IDLE;
    BtHInfineonInitStep = 1;
}

TEST_F(InfineonDriver, AnAnnouncementOnceStartedReportsAnError)
{
    azurn_testing::clear_hci_notifications();
    // Outside the init state an announcement means that the controller has started again, and the
    // handler reports an error instead of driving the start-up.
    BtHHost.mainState = BTH_MAINST_READY;
    BtHInfineonSpecificEvent(BTH_INFINEON_EVT_STARTUP, 0, nullptr);
    EXPECT_EQ(azurn_testing::hci_notifications(), (std::vector<std::pair<uint32_t, uint32_t>>{
                                                      {MKNLEVT_ERROR, BtHHost.BtHHC.transportId}}));
    BtHHost.mainState = BTH_MAINST_IDLE;
}

TEST_F(InfineonDriver, SendersLayOutTheirParameters)
{
    const uint8_t data[3] = {7, 8, 9};
    BtH_Infineon_SignalProcConfig(0x0102, 0x1C00, 0x1000);
    BtH_Infineon_MemoryWrite(0x11223344, 2, 3, data);
    // Null data is refused before sending, so three commands are expected from four calls.
    BtH_Infineon_MemoryWrite(0, 2, 3, nullptr);
    BtH_Infineon_TestMode(1, 2, 3, 4, 5, 6, 7, 0x0908);
    EXPECT_EQ(queued(),
              (std::vector<Bytes>{{0x01, 0x2C, 0xFC, 6, 0x02, 0x01, 0x00, 0x1C, 0x00, 0x10},
                                  {0x01, 0x8E, 0xFC, 9, 0x44, 0x33, 0x22, 0x11, 2, 3, 7, 8, 9},
                                  {0x01, 0x1A, 0xFC, 9, 1, 2, 3, 4, 5, 6, 7, 0x08, 0x09}}));
}

} // namespace
