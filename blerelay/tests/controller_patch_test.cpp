// The controller's patch reaches a CSR part through the relay's init record. The chip maker's
// image is not shipped (empty, size 0: nothing is written); a synthetic one put in the same
// record while the stack waits for the controller is written to the controller record by
// record, before the platform's own.
#include "relay_bench.h"

#include "BLE_GAP.h"
#include "bt_hci_csr.h"
#include "bt_hci_init.h"
#include "csr_patch.h"
#include "fake_controller_csr.h"
#include "uart_bt.h"

#include "ozl/ozl_gpio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace
{

using azurn_testing::Bccmd;
using relay_testing::RelayBench;

// Two records: key 0x0212 = {0x1234}, key 0x0213 = {0xAAAA, 0xBBBB}.
const uint16_t kPatch[] = {0x0212, 1, 0x1234, 0x0213, 2, 0xAAAA, 0xBBBB};
constexpr uint16_t kPlatformPatchKey = 0x01FE;
constexpr uint16_t kBdAddrKey = 0x0001;
constexpr uint32_t kFast = 3000000;

constexpr uint16_t kVendorCommand = 0xFC00;

class RelayCsrPatch : public RelayBench
{
  protected:
    void SetUp() override
    {
        RelayBench::SetUp();
        if (!IsSkipped())
            csr_ = std::make_unique<azurn_testing::FakeCsr>(*fake_);
    }
    void TearDown() override
    {
        if (fake_ != nullptr)
            fake_->on_record(nullptr);
        RelayBench::TearDown();
    }

    // The relay's record gets the synthetic patch when its build id is asked of the controller:
    // the stack, waiting for the answer, has filled the record and reads its patch only after.
    void patch_the_record_on_the_build_id_request()
    {
        fake_->on_record([](const azurn_testing::HciRecord &r) {
            if (r.dir != azurn_testing::HciRecord::Dir::ToController ||
                r.kind != azurn_testing::HciRecord::Kind::Command || r.opcode != kVendorCommand)
                return;
            const Bccmd m = azurn_testing::decode_bccmd(azurn_testing::h4_params(r.bytes));
            if (m.type != CSR_BCCMD_GETREQ || m.varId != CSR_VARID_BUILD_ID)
                return;
            BtHCsrInitInfo *info = AppHardwareInitInfo();
            info->patchData = kPatch;
            info->patchSize = static_cast<uint32_t>(std::size(kPatch));
        });
    }

    // The relay's own start-up; the part restarts after the warm reset once the host's line is
    // at its new speed.
    void boot()
    {
        ASSERT_EQ(AppHardwareOpenController(), 0);
        AppMainStartStack();
        ASSERT_TRUE(testing_board::eventually([&] { return sent(CSR_VARID_WARM_RESET); }, 30000));
        ASSERT_TRUE(testing_board::eventually([] { return uart_bt_get_speed() == kFast; }, 10000));
        csr_->restarted();
        ASSERT_TRUE(relay_testing::relay_eventually_logged("Azurn started\n", 30000));
        wait_started();
    }
    bool sent(uint16_t varId) const
    {
        for (const Bccmd &m : csr_->messages())
            if (m.varId == varId)
                return true;
        return false;
    }
    // The persistent-store keys written, in order, each with its value words.
    std::vector<std::vector<uint16_t>> ps_writes() const
    {
        std::vector<std::vector<uint16_t>> writes;
        for (const Bccmd &m : csr_->messages())
            if (m.type == CSR_BCCMD_SETREQ && m.varId == CSR_VARID_PS && m.payload.size() >= 3) {
                std::vector<uint16_t> w = {m.payload[0]};
                w.insert(w.end(), m.payload.begin() + 3,
                         m.payload.begin() + 3 +
                             std::min<size_t>(m.payload[1], m.payload.size() - 3));
                writes.push_back(w);
            }
        return writes;
    }
    static std::vector<uint16_t> keys(const std::vector<std::vector<uint16_t>> &writes)
    {
        std::vector<uint16_t> k;
        for (const auto &w : writes)
            k.push_back(w[0]);
        return k;
    }

    std::unique_ptr<azurn_testing::FakeCsr> csr_;
};

TEST_F(RelayCsrPatch, TheMakersEmptyPatchWritesNothingAndTheRestOfTheRecordHolds)
{
    testing_board::in_fresh_process([&] {
        ASSERT_NO_FATAL_FAILURE(boot());
        const BtHCsrInitInfo *info = AppHardwareInitInfo();
        EXPECT_EQ(BtH_InitInfo[BTH_INITINFO_CSR], static_cast<const void *>(info));
        EXPECT_EQ(info->patchData, CSR8811A08MirelPatchData);
        EXPECT_EQ(info->patchSize, 0u);
        EXPECT_EQ(CSR8811A08MirelPatchDataSize, 0);
        EXPECT_EQ(info->flags,
                  CSR_INIT_SET_BDADDR | CSR_INIT_LOAD_PATCH | CSR_INIT_CHANGE_BAUDRATE);
        EXPECT_EQ(info->initialSpeed, 9u);
        EXPECT_EQ(info->hostSpeed, kFast);
        EXPECT_EQ(info->controllerBaudRate, kFast);
        EXPECT_EQ(info->chip, 3);

        const auto writes = ps_writes();
        // The platform's patch and the address (" 12:34:56:78:9A:BC\n"), nothing of the maker's.
        const auto k = keys(writes);
        EXPECT_EQ(std::count(k.begin(), k.end(), 0x0212) + std::count(k.begin(), k.end(), 0x0213),
                  0);
        EXPECT_NE(std::find(k.begin(), k.end(), kPlatformPatchKey), k.end());
        EXPECT_NE(std::find(writes.begin(), writes.end(),
                            std::vector<uint16_t>{kBdAddrKey, 0x0078, 0x9ABC, 0x0056, 0x1234}),
                  writes.end());

        // The reset callback pulsed the controller's reset line, GPIO 5: low, then high.
        std::vector<int32_t> levels;
        for (const auto &r : gpio_->requests())
            if (r.request == GPIO_WRITE && r.gpio == APP_RESET_GPIO)
                levels.push_back(r.value);
        EXPECT_EQ(gpio_->mode(APP_RESET_GPIO), 1);
        ASSERT_GE(levels.size(), 2u);
        EXPECT_EQ(levels[levels.size() - 2], 0);
        EXPECT_EQ(levels.back(), 1);
    });
}

TEST_F(RelayCsrPatch, ASyntheticPatchInTheRecordIsWrittenBeforeThePlatformsAndTheRelayAdvertises)
{
    testing_board::in_fresh_process([&] {
        patch_the_record_on_the_build_id_request();
        ASSERT_NO_FATAL_FAILURE(boot());
        EXPECT_EQ(AppHardwareInitInfo()->patchData, kPatch);
        const auto writes = ps_writes();
        ASSERT_GE(writes.size(), 3u);
        EXPECT_EQ(writes[0], (std::vector<uint16_t>{0x0212, 0x1234}));
        EXPECT_EQ(writes[1], (std::vector<uint16_t>{0x0213, 0xAAAA, 0xBBBB}));
        EXPECT_EQ(writes[2][0], kPlatformPatchKey);
        EXPECT_TRUE(relay_testing::relay_eventually_logged("Start Master&Slave\n", 10000));
        EXPECT_TRUE(testing_board::eventually([] { return BLE_GAP_IsAdvertising() == 1; }, 10000));
    });
}

} // namespace
