/*
 * Boots the Bluetooth stack against a simulated Broadcom controller and checks which vendor
 * commands reach it, in what order and with which parameters. A case fills the shared start-up
 * record, opens the link to the fake, starts the module, waits for the init notification and then
 * reads the commands back from the fake's records. The driver writes to that record as it runs,
 * clearing the patch pointer after a load, so the record is reset before each case and refilled
 * wherever a patch must load again. Failure cases also check that the step counter, file
 * descriptor and UART hook are back at rest.
 */
#include "boot_bench.h"
#include "bt_hci_broadcom.h"
#include "bt_hci_init.h"
#include "byte_fields.h"
#include "fake_controller_broadcom.h"
#include "stack_log.h"

#include "ozl/sup_uart.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

using azurn_testing::BroadcomOptions;
using azurn_testing::Bytes;
using azurn_testing::FakeController;
using azurn_testing::HciRecord;
using azurn_testing::Script;

constexpr uint32_t kFast = 3000000;
constexpr uint32_t kPrePatch = 921600;
constexpr uint16_t kReadVersion = 0x1001;
constexpr uint16_t kPcmIntParam = 0xFC1C;
constexpr uint16_t kWriteRam = 0xFC4C;
// Loading a patch takes both flags: with the patch flag alone the driver skips the download, as
// APatchWithoutTheSpeedFlagIsNotLoaded shows.
constexpr uint32_t kSpeedAndPatch =
    BTH_INITFLAG_BROADCOM_CHANGE_SPEED | BTH_INITFLAG_BROADCOM_PATCH;
constexpr char kHcdName[] = "bcm.hcd";
constexpr char kHcdPath[] = "/data/azurnroot/bcm.hcd";

// The pattern repeats only after 256 bytes, so chunks cut 250 bytes apart start differently:
// offset 0 holds 0x01, offset 250 holds 0xD7 and offset 500 holds 0xAD. A chunk taken from the
// wrong offset therefore fails the comparison.
Bytes image(size_t size)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

// Least significant byte first, as the commands carry it: 0x85D00 becomes 00 5D 08 00.
Bytes le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

using azurn_testing::cat;

// Two zero bytes come before the little-endian speed, so 3000000 (0x2DC6C0) gives 00 00 C0 C6 2D
// 00.
Bytes speed_params(uint32_t speed)
{
    return cat({0, 0}, le32(speed));
}

class BroadcomStartUp : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;

  protected:
    void SetUp() override
    {
        // The record is static and outlives each case, so flags and patch pointers left by the
        // previous one must be wiped here.
        record_ = {};
        record_.initialSpeed = SUP_UART_SPEED_115200;
        record_.hostSpeed = kFast;
        record_.controllerSpeed = kFast;
        record_.hostSpeedBeforePatch = kPrePatch;
        record_.controllerSpeedBeforePatch = kPrePatch;
        // Each halfword holds its lower address byte first: 0x5566, 0x3344, 0x1122 stand for
        // 66:55:44:33:22:11, the order in which the driver logs and writes the address.
        record_.bdAddr[0] = 0x5566;
        record_.bdAddr[1] = 0x3344;
        record_.bdAddr[2] = 0x1122;
        BtH_SetInitInfo(BTH_INITINFO_BROADCOM, &record_);
    }
    // Only the pointer is stored, so the patch bytes must stay alive until the boot that reads
    // them has ended. For an HCD file the pointer is the file's name and the size is 0.
    void with_patch(uint32_t flags, const void *patch, uint32_t size)
    {
        record_.flags = flags;
        record_.patch = patch;
        record_.patchSize = size;
    }
    void open(BroadcomOptions options = {})
    {
        // The fake takes on its Broadcom behaviour before the link opens, so it is in place for
        // the first command.
        azurn_testing::become_broadcom(*fake_, options);
        azurn_testing::open_link(*fake_);
    }
    bool boot(uint32_t expected = MKNLEVT_INIT_OK, int timeout_ms = 10000)
    {
        azurn_testing::boot_module();
        return azurn_testing::reported(expected, timeout_ms);
    }
    // A later start-up, as the kernel layer reboots the controller.
    static bool reboot(uint32_t expected = MKNLEVT_INIT_OK)
    {
        // An INIT_OK left over from the first boot would otherwise satisfy the wait below at once.
        azurn_testing::clear_hci_notifications();
        sup_k7mutex_lock();
        BtK_RebootModule(BTK_BOOT_NORMAL);
        sup_k7mutex_unlock();
        return azurn_testing::reported(expected);
    }
    // The commands of the vendor phase: after Read Local Version, up to the SCO/PCM routing.
    std::vector<uint16_t> vendor_phase() const
    {
        // The first entry, Read Local Version itself, is dropped and the routing command is kept
        // as the last. If the routing was never sent, the whole list comes back, so a failed
        // comparison shows how far the boot got.
        std::vector<uint16_t> all = azurn_testing::commands_from(*fake_, kReadVersion);
        auto last = std::find(all.begin(), all.end(), kPcmIntParam);
        if (all.empty() || last == all.end())
            return all;
        return {all.begin() + 1, last + 1};
    }
    Bytes params_of(uint16_t opcode, size_t n) const
    {
        // With at(), a command that was sent fewer than n + 1 times throws and fails the test
        // instead of reading past the end.
        return fake_->commands(opcode).at(n).params;
    }
    static void write_hcd(const Bytes &content)
    {
        testing_drivers::platform_board().write(kHcdPath,
                                                std::string(content.begin(), content.end()));
    }
    // Collects, in the order sent, the raw writes of the legacy download, which do not appear
    // among the recorded commands.
    static std::vector<Bytes> raw_sent(const FakeController &fake)
    {
        std::vector<Bytes> out;
        for (const HciRecord &r : fake.records())
            if (azurn_testing::is_raw_sent(r))
                out.push_back(r.bytes);
        return out;
    }

    // The stack's threads may read the record as a test ends: it lives as long as the process.
    static inline BtHBroadcomInitInfo record_{};
    std::unique_ptr<FakeController> fake_ = std::make_unique<FakeController>();
};

TEST_F(BroadcomStartUp, ARecordWithoutFlagsReadsTheAddressRoutesScoThenHandsBack)
{
    open();
    ASSERT_TRUE(boot());
    EXPECT_EQ(vendor_phase(), (std::vector<uint16_t>{0x1009, kPcmIntParam}));
    EXPECT_EQ(params_of(kPcmIntParam, 0), (Bytes{0, 1, 0, 1, 1}));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "BDAddr: 66:55:44:33:22:11"));
    // The generic sequence resumes at its step 2 once the 10 ms tick has passed (timers run to
    // the millisecond, the records to the microsecond).
    const auto routed = azurn_testing::first_at(*fake_, [](const HciRecord &r) {
        // Matches the Command Complete event for 0xFC1C. After the packet type, event code, length
        // and packet count, the opcode sits in bytes 4 and 5, low byte first; the size check keeps
        // both reads in range.
        return r.dir == HciRecord::Dir::FromController && r.kind == HciRecord::Kind::Event &&
               r.bytes.size() > 5 && r.bytes[4] == 0x1C && r.bytes[5] == 0xFC;
    });
    const auto generic = azurn_testing::first_at(
        *fake_, [](const HciRecord &r) { return azurn_testing::is_command(r, 0x0C23); });
    EXPECT_GE(generic - routed, std::chrono::milliseconds(9));
    // The step counter must be back at the entry, or a later start-up would begin in the middle of
    // the sequence.
    EXPECT_EQ(BtHBroadcomInitStep, BTH_BROADCOM_STEP_ENTRY);
}

TEST_F(BroadcomStartUp, AWriteRamPatchGoesOutIn250ByteChunksThenLaunchRam)
{
    const Bytes patch = image(600);
    with_patch(kSpeedAndPatch, patch.data(), 600);
    open();
    ASSERT_TRUE(boot());
    EXPECT_EQ(vendor_phase(),
              (std::vector<uint16_t>{0xFC18, 0xFC2E, kWriteRam, kWriteRam, kWriteRam, 0xFC4E,
                                     0xFC18, 0x1009, kPcmIntParam}));
    // 600 bytes split into two full chunks of 250 and a rest of 100.
    const size_t sizes[3] = {250, 250, 100};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Bytes chunk(patch.begin() + static_cast<long>(250 * i),
                          patch.begin() + static_cast<long>(250 * i + sizes[i]));
        // Each chunk is preceded by its own RAM address, which advances by the bytes already sent:
        // 0x85D00, 0x85DFA, 0x85EF4.
        EXPECT_EQ(params_of(kWriteRam, i),
                  cat(le32(0x85D00 + 250 * static_cast<uint32_t>(i)), chunk));
    }
    EXPECT_EQ(params_of(0xFC4E, 0), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // The speed command goes out twice, before the download and again after Launch RAM. Without
    // the pre-patch flag both carry the final speed.
    EXPECT_EQ(params_of(0xFC18, 0), speed_params(kFast));
    EXPECT_EQ(params_of(0xFC18, 1), speed_params(kFast));
    EXPECT_TRUE(fake_->commands(0xFC2E).at(0).params.empty());
    // Clearing the pointer marks the patch as loaded, and the next start-up relies on it to skip
    // the download.
    EXPECT_EQ(record_.patch, nullptr);
    EXPECT_EQ(record_.patchRamAddress, 0x85D00u);
    EXPECT_EQ(uart_bt_get_speed(), kFast);
}

TEST_F(BroadcomStartUp, ThePrePatchSpeedsServeOnlyWhileThePatchIsPendingAndTheRecordsAddressIsKept)
{
    const Bytes patch = image(10);
    with_patch(kSpeedAndPatch | BTH_INITFLAG_BROADCOM_PREPATCH_SPEED |
                   BTH_INITFLAG_BROADCOM_KEEP_RAM_ADDRESS,
               patch.data(), 10);
    record_.patchRamAddress = 0x12345678;
    open();
    ASSERT_TRUE(boot());
    // The first speed command comes while the patch is still pending and carries 921600; the
    // second follows the launch and carries 3000000.
    EXPECT_EQ(params_of(0xFC18, 0), speed_params(kPrePatch));
    EXPECT_EQ(params_of(0xFC18, 1), speed_params(kFast));
    EXPECT_EQ(params_of(kWriteRam, 0), cat(le32(0x12345678), patch));
}

TEST_F(BroadcomStartUp, TheAddressIsWrittenAndTheMaskedFeaturesWrittenBack)
{
    record_.flags = BTH_INITFLAG_BROADCOM_WRITE_BDADDR | BTH_INITFLAG_BROADCOM_MASK_FEATURES;
    // A bit set in the mask is clear in the features written back: 0x01 turns byte 0 into FE, and
    // bits 0x40 and 0x80 are gone from bytes 4 and 7 (9B and 07).
    const uint8_t mask[8] = {0x01, 0, 0, 0, 0x40, 0, 0, 0x80};
    memcpy(record_.featureMask, mask, sizeof mask);
    open();
    ASSERT_TRUE(boot());
    // The address is written before 0x1009 reads it, and the features are read with 0x1003 before
    // 0xFC0B writes the masked set.
    EXPECT_EQ(vendor_phase(),
              (std::vector<uint16_t>{0xFC01, 0x1009, 0x1003, 0xFC0B, kPcmIntParam}));
    EXPECT_EQ(params_of(0xFC01, 0), (Bytes{0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(params_of(0xFC0B, 0), (Bytes{0xFE, 0xFF, 0x8F, 0xFE, 0x9B, 0xFF, 0x5B, 0x07}));
}

TEST_F(BroadcomStartUp, AnHcdFileIsReplayedRecordByRecord)
{
    // Records: opcode (little-endian), length, parameters; the last one is Launch_RAM.
    const Bytes file = {0x4C, 0xFC, 0x06, 0x00, 0x5D, 0x08, 0x00, 0xAA, 0xBB, // Write_RAM
                        0x27, 0xFC, 0x00,                                     // no parameters
                        0x4E, 0xFC, 0x04, 0xFF, 0xFF, 0xFF, 0xFF};            // Launch_RAM
    with_patch(kSpeedAndPatch | BTH_INITFLAG_BROADCOM_HCD_FILE, kHcdName, 0);
    open();
    write_hcd(file);
    ASSERT_TRUE(boot());
    // Launch_RAM appears once, from the file's own last record; the driver adds none of its own in
    // this mode.
    EXPECT_EQ(vendor_phase(), (std::vector<uint16_t>{0xFC18, 0xFC2E, kWriteRam, 0xFC27, 0xFC4E,
                                                     0xFC18, 0x1009, kPcmIntParam}));
    EXPECT_EQ(params_of(kWriteRam, 0), (Bytes{0x00, 0x5D, 0x08, 0x00, 0xAA, 0xBB}));
    EXPECT_TRUE(params_of(0xFC27, 0).empty());
    EXPECT_EQ(params_of(0xFC4E, 0), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_STREQ(hcdfile_path, "/data/azurnroot/bcm.hcd");
    EXPECT_EQ(hcdfile_fd, -1);
}

TEST_F(BroadcomStartUp, APatchWithoutTheSpeedFlagIsNotLoaded)
{
    const Bytes patch = image(20);
    with_patch(BTH_INITFLAG_BROADCOM_PATCH, patch.data(), 20);
    open();
    ASSERT_TRUE(boot());
    EXPECT_EQ(vendor_phase(), (std::vector<uint16_t>{0x1009, kPcmIntParam}));
    // The pointer is untouched because nothing was loaded.
    EXPECT_EQ(record_.patch, patch.data());
}

TEST_F(BroadcomStartUp, ASecondStartUpWithTheSameRecordLoadsNoPatch)
{
    const Bytes patch = image(300);
    with_patch(kSpeedAndPatch, patch.data(), 300);
    open();
    ASSERT_TRUE(boot());
    // 300 bytes make one chunk of 250 and one of 50.
    EXPECT_EQ(fake_->commands(kWriteRam).size(), 2u);
    // Without this, the first boot's commands would still be in the records and vendor_phase would
    // start from them.
    fake_->clear_records();
    ASSERT_TRUE(reboot());
    EXPECT_EQ(vendor_phase(), (std::vector<uint16_t>{0xFC18, 0x1009, kPcmIntParam}));
}

// However the first start-up ended inside the loop, the next one writes the image from offset 0.
TEST_F(BroadcomStartUp, AStartUpEndedInsideTheWriteRamLoopLeavesNothingForTheNext)
{
    struct Case {
        const char *name;
        uint8_t refusal; // the second chunk's status; 0: no answer, then a UART error
    } cases[] = {
        {"aborted on a UART error", 0},
        {"a chunk refused", 0x0C},
    };
    const Bytes patch = image(600);
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The successful reboot at the end of the previous case cleared the patch pointer, so the
        // record is filled again.
        with_patch(kSpeedAndPatch, patch.data(), 600);
        fake_->clear_records();
        // The counter is shared because the script keeps its own copy of the handler; it lets the
        // handler single out the second chunk.
        auto chunks = std::make_shared<int>(0);
        const uint8_t refusal = c.refusal;
        fake_->script(kWriteRam,
                      Script::handle([chunks, refusal](FakeController &f,
                                                       const azurn_testing::HciCommand &cmd) {
                          if (++*chunks != 2)
                              f.complete(cmd.opcode, 0);
                          else if (refusal != 0)
                              f.complete(cmd.opcode, refusal);
                      }));
        azurn_testing::clear_hci_notifications();
        // The reboot is spelled out here because reboot() would wait for the notification, while
        // this case has to act in the middle of the download.
        sup_k7mutex_lock();
        BtK_RebootModule(BTK_BOOT_NORMAL);
        sup_k7mutex_unlock();
        ASSERT_TRUE(fake_->wait_command(kWriteRam, std::chrono::seconds(10)));
        // Two chunks and no third means the driver is now stopped inside the loop, waiting for an
        // answer or refused one.
        ASSERT_TRUE(
            testing_board::eventually([&] { return fake_->commands(kWriteRam).size() == 2; }));
        if (c.refusal == 0) {
            sup_k7mutex_lock();
            BtH_HandleUartError(&BtHHost);
            sup_k7mutex_unlock();
        }
        ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_ERROR));
        fake_->script(kWriteRam, Script::complete());
        fake_->clear_records();
        // The record is not refilled: the failed load left the patch pointer in place, so this
        // start-up must send the image again.
        ASSERT_TRUE(reboot());
        const auto chunks_sent = fake_->commands(kWriteRam);
        ASSERT_EQ(chunks_sent.size(), 3u);
        // A kept offset would show here, since a continued download would start at 0x85EF4 and not
        // at 0x85D00.
        EXPECT_EQ(Bytes(chunks_sent[0].params.begin(), chunks_sent[0].params.begin() + 4),
                  le32(0x85D00));
        // Four address bytes and the last 100 bytes of the image.
        EXPECT_EQ(chunks_sent[2].params.size(), 104u);
    }
}

TEST_F(BroadcomStartUp, TheLegacyDownloadSendsTheMiniDriverThenThePatchThroughTheUartHook)
{
    static const char kMiniDriver[] = ":020000040000FA\r\n:00000001FF\r\n";
    static const char kPatchText[] = "@0102AB\r\n@0304CD\r\nZ";
    // The size leaves out the terminating zero, which is not part of the text.
    BtHBroadcomSetMiniDriver(kMiniDriver, sizeof kMiniDriver - 1);
    with_patch(kSpeedAndPatch | BTH_INITFLAG_BROADCOM_LEGACY_DOWNLOAD, kPatchText,
               sizeof kPatchText - 1);
    open({.legacy = true});
    ASSERT_TRUE(boot());
    const auto text = [](const char *s) { return Bytes(s, s + strlen(s)); };
    // Each line goes out as its own write without its CR LF, and the final Z is sent although no
    // line end follows it.
    EXPECT_EQ(raw_sent(*fake_), (std::vector<Bytes>{text(":020000040000FA"), text(":00000001FF"),
                                                    text("@0102AB"), text("@0304CD"), text("Z")}));
    // The patch travels as raw text, so neither Write RAM nor Launch RAM shows up between 0xFC2E
    // and the second speed command.
    EXPECT_EQ(vendor_phase(),
              (std::vector<uint16_t>{0xFC18, 0xFC2E, 0xFC18, 0x1009, kPcmIntParam}));
    EXPECT_EQ(uart_btm_hook, nullptr);
    EXPECT_EQ(record_.patch, nullptr);
}

// A patch that cannot be loaded ends the boot instead of leaving it waiting.
TEST_F(BroadcomStartUp, AnHcdPatchThatCannotBeReadEndsTheBoot)
{
    // The truncated record promises 6 parameter bytes and has 2. In the last case a whole record
    // is followed by a header that lacks its length byte.
    struct Case {
        const char *name;
        bool present;
        Bytes file;
    } cases[] = {
        {"missing file", false, {}},
        {"truncated record", true, {0x4C, 0xFC, 0x06, 0x00, 0x5D}},
        {"two-byte header", true, {0x27, 0xFC, 0x00, 0x4C, 0xFC}},
    };
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        with_patch(kSpeedAndPatch | BTH_INITFLAG_BROADCOM_HCD_FILE, kHcdName, 0);
        if (c.present)
            write_hcd(c.file);
        else
            std::remove(testing_drivers::platform_board().path(kHcdPath).c_str());
        azurn_testing::log_clear();
        ASSERT_TRUE(reboot(MKNLEVT_INIT_ERROR));
        // Only the missing file gives this message; the malformed ones open normally and fail
        // while being read.
        EXPECT_EQ(azurn_testing::logged("BT_HCI", "Can't open Broadcom hcd patch file"),
                  !c.present);
        EXPECT_EQ(hcdfile_fd, -1);
        EXPECT_EQ(BtHBroadcomInitStep, BTH_BROADCOM_STEP_ENTRY);
        // The patch stays pending after a failure, in contrast to a completed load.
        EXPECT_NE(record_.patch, nullptr);
    }
}

TEST_F(BroadcomStartUp, ARefusedLegacyPatchLineEndsTheBootOnceTheDownloadStalls)
{
    static const char kMiniDriver[] = ":00000001FF\r\n";
    static const char kPatchText[] = "@0102AB\r\nZ";
    BtHBroadcomSetMiniDriver(kMiniDriver, sizeof kMiniDriver - 1);
    with_patch(kSpeedAndPatch | BTH_INITFLAG_BROADCOM_LEGACY_DOWNLOAD, kPatchText,
               sizeof kPatchText - 1);
    // The fake answers patch lines with '0', which the driver logs as a NACK.
    open({.legacy = true, .patchAck = '0'});
    // The error is reported only after the download has stalled, so the wait is longer than the
    // default 10 seconds.
    ASSERT_TRUE(boot(MKNLEVT_INIT_ERROR, 15000));
    EXPECT_TRUE(azurn_testing::logged("rt_post", "NACK!"));
    EXPECT_EQ(uart_btm_hook, nullptr);
    EXPECT_EQ(BtHBroadcomLegacyDLState, BTH_BROADCOM_LEGACY_STOPPED);
}

} // namespace
