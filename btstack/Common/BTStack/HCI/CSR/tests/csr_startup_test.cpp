#include "boot_bench.h"
#include "bt_hci_csr.h"
#include "bt_hci_init.h"
#include "fake_controller_csr.h"
#include "stack_log.h"

#include "ozl/sup_uart.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using azurn_testing::Bccmd;
using azurn_testing::FakeController;
using azurn_testing::FakeCsr;
using azurn_testing::HciRecord;
using std::chrono::milliseconds;

constexpr uint32_t kFast = 3000000;

// Two records of a synthetic patch: 0x0212 = 0x1234, 0x0213 = 0xAAAA, 0xBBBB.
const uint16_t kPatch[] = {0x0212, 1, 0x1234, 0x0213, 2, 0xAAAA, 0xBBBB};

int resets;
uint32_t pulse_reset()
{
    ++resets;
    return 0;
}

// The relay's record: chip 8811, address 11:22:33:44:55:66, both speeds 3,000,000.
BtHCsrInitInfo relay_record(uint32_t flags)
{
    BtHCsrInitInfo r = {};
    r.initialSpeed = SUP_UART_SPEED_115200;
    r.flags = flags;
    r.patchData = kPatch;
    r.patchSize = std::size(kPatch);
    r.bdAddr[0] = 0x5566;
    r.bdAddr[1] = 0x3344;
    r.bdAddr[2] = 0x1122;
    r.hostSpeed = kFast;
    r.controllerBaudRate = kFast;
    r.resetCallback = pulse_reset;
    r.chip = CSR_CHIP_8811;
    return r;
}

// What one message should be: variable and payload (PS writes: key, length, store, value).
struct Expected {
    uint16_t type;
    uint16_t varId;
    std::vector<uint16_t> payload;
};

std::vector<uint16_t> ps(uint16_t key, std::vector<uint16_t> value)
{
    std::vector<uint16_t> p{key, static_cast<uint16_t>(value.size()), 0};
    p.insert(p.end(), value.begin(), value.end());
    return p;
}

void expect_messages(const std::vector<Bccmd> &got, const std::vector<Expected> &want)
{
    ASSERT_GE(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].channel, CSR_DESC_BCCMD);
        EXPECT_EQ(got[i].type, want[i].type);
        EXPECT_EQ(got[i].varId, want[i].varId);
        std::vector<uint16_t> payload(got[i].payload.begin(),
                                      got[i].payload.begin() +
                                          std::min(got[i].payload.size(), want[i].payload.size()));
        EXPECT_EQ(payload, want[i].payload);
    }
}

class CsrStartUp : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;

  protected:
    // The driver idle, as at load.
    void SetUp() override { BtHCsrInitStep = CSR_STEP_IDLE; }
    void boot(uint32_t flags)
    {
        fake_->set_bd_addr({0x66, 0x55, 0x44, 0x33, 0x22, 0x11});
        record_ = relay_record(flags);
        BtH_SetInitInfo(BTH_INITINFO_CSR, &record_);
        azurn_testing::boot(*fake_);
    }
    // Waits for the warm reset, and once the host is at its speed, the controller restarts.
    void restart_after_warm_reset(uint32_t speed)
    {
        ASSERT_TRUE(testing_board::eventually([&] { return has(CSR_VARID_WARM_RESET); }, 10000));
        ASSERT_TRUE(testing_board::eventually([&] { return uart_bt_get_speed() == speed; }));
        csr_->restarted();
    }
    bool has(uint16_t varId) const
    {
        for (const Bccmd &m : csr_->messages())
            if (m.varId == varId)
                return true;
        return false;
    }

    // The boot's threads and timers may still use the record as the test ends: it lives as long
    // as the process.
    static inline BtHCsrInitInfo record_{};
    std::unique_ptr<FakeController> fake_ = std::make_unique<FakeController>();
    std::unique_ptr<FakeCsr> csr_ = std::make_unique<FakeCsr>(*fake_);
};

TEST_F(CsrStartUp, TheRelaysSequenceAfterAnUnansweredFirstReset)
{
    boot(CSR_INIT_SET_BDADDR | CSR_INIT_LOAD_PATCH | CSR_INIT_CHANGE_BAUDRATE);
    restart_after_warm_reset(kFast);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(record_.fwVersion, CSR_FIRWMARE_A08);
    const std::vector<Expected> want = {
        {CSR_BCCMD_GETREQ, 0x2819, {0}},
        {CSR_BCCMD_SETREQ, 0x7003, ps(0x0212, {0x1234})},
        {CSR_BCCMD_SETREQ, 0x7003, ps(0x0213, {0xAAAA, 0xBBBB})},
        {CSR_BCCMD_SETREQ, 0x7003, ps(0x01FE, {0x6590})},
        {CSR_BCCMD_SETREQ, 0x7003, ps(0x01AB, {0x0000})},
        {CSR_BCCMD_GETREQ, 0x7003, {0x00EF, 4, 0, 0, 0, 0, 0}},
        {CSR_BCCMD_SETREQ, 0x7003, ps(0x00EF, {0xFFFE, 0x8FFE, 0xD8FF, 0x5B87})},
        {CSR_BCCMD_SETREQ, 0x7003, ps(0x01F9, {3})},
        {CSR_BCCMD_SETREQ, 0x7003, ps(0x01EA, {0x002D, 0xC6C0})},
        {CSR_BCCMD_SETREQ, 0x7003, ps(0x0001, {0x0044, 0x5566, 0x0033, 0x1122})},
        {CSR_BCCMD_SETREQ, 0x4002, {}},
        {CSR_BCCMD_SETREQ, 0x4876, {1}},
        {CSR_BCCMD_SETREQ, 0x505A, {1, 0, 0}},
        {CSR_BCCMD_SETREQ, 0x505B, {1, 0, 0}},
        // The fake answers with the request's first word: source and sink are stream 1.
    };
    const std::vector<Bccmd> got = csr_->messages();
    expect_messages(got, want);
    // The build request is padded to 18 bytes (length field 9).
    EXPECT_EQ(got[0].bytes, 18u);
    EXPECT_EQ(got[0].words, 9u);
    // 15 audio messages, the last one mapping SCO to PCM; then the driver's own commands.
    ASSERT_EQ(got.size(), want.size() - 3 + 15);
    EXPECT_EQ(got.back().varId, 0x506A);
    EXPECT_EQ(got[14].payload, (std::vector<uint16_t>{0x0001, 0x0101, 0x0003, 0xE800}));
    const auto after = azurn_testing::commands_from(*fake_, 0x1009);
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[1], 0x0C23);
    // The fast synchronisation went raw, after the first Reset's 500 ms.
    const auto sync = azurn_testing::first_at(*fake_, azurn_testing::is_raw_sent);
    ASSERT_NE(sync, std::chrono::microseconds::max());
    EXPECT_EQ(BtHHost.localAddress[5], 0x11);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "BDAddr: 11:22:33:44:55:66"));
}

TEST_F(CsrStartUp, TheHostMovesToTheFastSpeed100MsAfterTheWarmReset)
{
    boot(CSR_INIT_SET_BDADDR | CSR_INIT_LOAD_PATCH | CSR_INIT_CHANGE_BAUDRATE);
    // The fake's restart follows the change at once: its record bounds the change from above.
    restart_after_warm_reset(kFast);
    const auto warm = azurn_testing::first_at(*fake_, [](const HciRecord &r) {
        return azurn_testing::is_command(r, 0xFC00) &&
               azurn_testing::decode_bccmd(azurn_testing::h4_params(r.bytes)).varId ==
                   CSR_VARID_WARM_RESET;
    });
    // The fake may read the warm reset late on a loaded machine; the answer the host sent it in
    // reply to is a sound lower bound of when the host sent it and armed its timer.
    std::chrono::microseconds answered{0};
    for (const HciRecord &r : fake_->records())
        if (r.dir == HciRecord::Dir::FromController && r.at < warm)
            answered = r.at;
    const auto restart = azurn_testing::first_at(*fake_, [warm](const HciRecord &r) {
        return r.dir == HciRecord::Dir::FromController && r.at > warm;
    });
    ASSERT_GT(answered.count(), 0);
    // The timer counts whole milliseconds, so it may fire up to 1 ms short of its 100 ms.
    EXPECT_GE(restart - answered, milliseconds(99));
}

TEST_F(CsrStartUp, WithoutTheBaudFlagTheSpeedStays)
{
    boot(CSR_INIT_SET_BDADDR | CSR_INIT_LOAD_PATCH);
    const uint32_t speed = uart_bt_get_speed();
    restart_after_warm_reset(speed);
    // The restarted controller's signal brings the audio configuration.
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    int baud_writes = 0;
    for (const Bccmd &m : csr_->messages()) {
        if (m.varId == 0x7003 && m.payload.size() == 5 && m.payload[0] == 0x01EA) {
            ++baud_writes;
            EXPECT_EQ(std::vector<uint16_t>(m.payload.begin() + 3, m.payload.end()),
                      (std::vector<uint16_t>{0x0001, 0xC200}));
        }
    }
    EXPECT_EQ(baud_writes, 1);
    EXPECT_EQ(uart_bt_get_speed(), speed);
}

TEST_F(CsrStartUp, APatchedControllerGetsOnlyResetAndReadBdAddr)
{
    csr_.reset();
    azurn_testing::CsrOptions options;
    options.inH4 = true;
    csr_ = std::make_unique<FakeCsr>(*fake_, options);
    boot(CSR_INIT_SET_BDADDR | CSR_INIT_LOAD_PATCH | CSR_INIT_CHANGE_BAUDRATE);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    const auto all = fake_->commands();
    EXPECT_EQ(std::vector<uint16_t>(all.begin(), all.begin() + 5),
              (std::vector<uint16_t>{0x0C03, 0x1001, 0x0C03, 0x1009, 0x0C23}));
    EXPECT_TRUE(csr_->messages().empty());
}

TEST_F(CsrStartUp, ARefusedRequestAbandonsTheVendorStartUp)
{
    csr_->set_status(0x7003, 1);
    boot(CSR_INIT_SET_BDADDR | CSR_INIT_LOAD_PATCH | CSR_INIT_CHANGE_BAUDRATE);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_ERROR));
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_CSR", "Status not OK (NO_SUCH_VARID) for varid 0x7003"));
    EXPECT_EQ(csr_->messages().size(), 2u);
    EXPECT_EQ(BtHCsrInitStep, CSR_STEP_IDLE);
}

TEST_F(CsrStartUp, ARecordTooLongForAPsWriteEndsTheBoot)
{
    static uint16_t big[2 + 61] = {0x0300, 61};
    record_ = relay_record(CSR_INIT_LOAD_PATCH);
    record_.patchData = big;
    record_.patchSize = std::size(big);
    BtH_SetInitInfo(BTH_INITINFO_CSR, &record_);
    azurn_testing::boot(*fake_);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_ERROR));
    EXPECT_TRUE(testing_drivers::logged_containing("BT_CSR", "CSR : Set PSKEY value too big!"));
    EXPECT_EQ(csr_->messages().size(), 1u);
}

TEST_F(CsrStartUp, AStartAfterABootAbandonedInThePatchSendsThePatchFromItsFirstRecord)
{
    // The first record is written, the second is too long for a PS write: the boot ends there.
    static uint16_t half[3 + 2 + 61] = {0x0212, 1, 0x1234, 0x0300, 61};
    record_ = relay_record(CSR_INIT_LOAD_PATCH);
    record_.patchData = half;
    record_.patchSize = std::size(half);
    BtH_SetInitInfo(BTH_INITINFO_CSR, &record_);
    azurn_testing::boot(*fake_);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_ERROR));
    ASSERT_EQ(csr_->messages().size(), 2u);

    // A new controller on the line, started with the relay's patch.
    csr_.reset();
    fake_ = std::make_unique<FakeController>();
    csr_ = std::make_unique<FakeCsr>(*fake_);
    boot(CSR_INIT_LOAD_PATCH);
    ASSERT_TRUE(testing_board::eventually([&] { return csr_->messages().size() >= 3; }, 10000));
    expect_messages(csr_->messages(), {{CSR_BCCMD_GETREQ, 0x2819, {0}},
                                       {CSR_BCCMD_SETREQ, 0x7003, ps(0x0212, {0x1234})},
                                       {CSR_BCCMD_SETREQ, 0x7003, ps(0x0213, {0xAAAA, 0xBBBB})}});
}

} // namespace
