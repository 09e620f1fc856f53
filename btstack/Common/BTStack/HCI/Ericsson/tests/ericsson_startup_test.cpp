/*
 * Boots the stack against a fake controller and checks the Ericsson start-up by the commands that
 * controller received. A test fills an init record, boot() registers it and runs the start-up, and
 * the helpers then pick out the vendor commands and their parameters. The cases cover patch
 * splitting, the order of the steps, the two speed commands, a start with no record and a refused
 * patch block.
 */
#include "boot_bench.h"
#include "bt_hci_company.h"
#include "bt_hci_ericsson.h"
#include "fake_controller_vendors.h"
#include "stack_log.h"

#include "ozl/sup_uart.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::FakeController;
using azurn_testing::HciRecord;

constexpr uint32_t kFast = 921600;

class EricssonStartUp : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;

  protected:
    // Boots with the given manufacturer and, unless info is null, with the fixture's own copy of
    // the record, which lasts as long as the test.
    void boot(uint16_t manufacturer, const BtHEricssonInitInfo *info)
    {
        azurn_testing::ericsson_personality(*fake_, manufacturer);
        fake_->set_bd_addr({0x66, 0x55, 0x44, 0x33, 0x22, 0x11});
        if (info != nullptr) {
            record_ = *info;
            BtH_SetInitInfo(BTH_INITINFO_ERICSSON, &record_);
        }
        azurn_testing::boot(*fake_);
        // A failed ASSERT here leaves boot() alone; the calling test still goes on to its own
        // checks.
        ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_OK));
    }
    // The vendor commands and Read BD_ADDR, up to the first generic step.
    std::vector<uint16_t> vendor_part() const
    {
        // The first command in the list is left out of the result. The empty check keeps the begin
        // iterator from moving past the end.
        std::vector<uint16_t> v = azurn_testing::commands_until_generic(*fake_, 0x1001);
        return {v.begin() + (v.empty() ? 0 : 1), v.end()};
    }
    Bytes params(uint16_t opcode, size_t index = 0) const
    {
        const auto cmds = fake_->commands(opcode);
        // An absent command yields the single byte EE, so the comparison fails plainly instead of
        // reading out of range.
        return index < cmds.size() ? cmds[index].params : Bytes{0xEE};
    }

    BtHEricssonInitInfo record_{};
    std::unique_ptr<FakeController> fake_ = std::make_unique<FakeController>();
};

BtHEricssonInitInfo with_flags(uint32_t flags)
{
    BtHEricssonInitInfo r{};
    r.initialSpeed = SUP_UART_SPEED_115200;
    r.flags = flags;
    r.bdAddr[0] = 0x0201;
    r.bdAddr[1] = 0x0403;
    r.bdAddr[2] = 0x0605;
    r.hostSpeed = kFast;
    // Wider than 16 bits on purpose: the leading 1 must not appear in the command, which carries
    // 45 23.
    r.controllerSpeed = 0x12345;
    r.userSpeed[0] = 0x0102;
    r.userSpeed[1] = 0x0304;
    r.userSpeed[2] = 0x0506;
    // The high bytes 0A and 0B must be missing from the user speed command, as these two words are
    // sent as one byte each.
    r.userSpeed[3] = 0x0A07;
    r.userSpeed[4] = 0x0B08;
    return r;
}

// Two patches of these sizes and the blocks that go out, in order.
struct Block {
    int patch; // 0 first, 1 second
    uint8_t counter;
    uint32_t offset, bytes;
};
// One run: the sizes of both patches and each block expected on the wire.
struct PatchCase {
    uint32_t first, second;
    std::vector<Block> blocks;
};

class EricssonPatch : public EricssonStartUp, public ::testing::WithParamInterface<PatchCase>
{
};

// 600 bytes are enough for the largest size tested, 509.
uint8_t images[2][600];

TEST_P(EricssonPatch, GoesAsCountedBlocksOfAtMost254Bytes)
{
    for (size_t i = 0; i < sizeof images[0]; ++i) {
        // At any given offset the two images hold different bytes, so a block taken from the wrong
        // patch shows up.
        images[0][i] = static_cast<uint8_t>(i * 7 + 1);
        images[1][i] = static_cast<uint8_t>(i * 3 + 2);
    }
    const PatchCase &k = GetParam();
    BtHEricssonInitInfo r = with_flags(BTH_INITFLAG_ERICSSON_PATCH);
    r.patch = images[0];
    r.patchSize = k.first;
    r.secondPatch = images[1];
    r.secondPatchSize = k.second;
    boot(BTH_MANUFACTURER_ERICSSON, &r);
    const auto blocks = fake_->commands(0xFC2E);
    // The counts must match before the loop, which indexes the expected blocks by those received.
    ASSERT_EQ(blocks.size(), k.blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        const Block &b = k.blocks[i];
        Bytes want{b.counter};
        want.insert(want.end(), images[b.patch] + b.offset, images[b.patch] + b.offset + b.bytes);
        EXPECT_EQ(blocks[i].params, want);
    }
    // No address store without its flag: Read BD_ADDR follows.
    EXPECT_EQ(vendor_part().back(), 0x1009);
    EXPECT_TRUE(fake_->commands(0xFC22).empty());
}

// 254 fits one block exactly, 255 spills a single byte into a second, and 509 needs 254 + 254 + 1
// with counters 0, 1 and 2. A size of 0 still gives one block with no data, and the second patch
// counts from 0 again.
INSTANTIATE_TEST_SUITE_P(
    Patches, EricssonPatch,
    ::testing::Values(
        PatchCase{254, 0, {{0, 0, 0, 254}, {1, 0, 0, 0}}},
        PatchCase{255, 0, {{0, 0, 0, 254}, {0, 1, 254, 1}, {1, 0, 0, 0}}},
        PatchCase{0, 0, {{0, 0, 0, 0}, {1, 0, 0, 0}}},
        PatchCase{0, 509, {{0, 0, 0, 0}, {1, 0, 0, 254}, {1, 1, 254, 254}, {1, 2, 508, 1}}}),
    [](const ::testing::TestParamInfo<PatchCase> &info) {
        // Gives names such as Sizes254And0, since test names may hold only letters, digits and
        // underscores.
        return "Sizes" + std::to_string(info.param.first) + "And" +
               std::to_string(info.param.second);
    });

TEST_F(EricssonStartUp, WithoutARecordReadBdAddrThenTheGenericStepsAfter10Ms)
{
    boot(BTH_MANUFACTURER_ST_MICRO, nullptr);
    EXPECT_EQ(vendor_part(), std::vector<uint16_t>{0x1009});
    // The address is kept least significant byte first, while the log prints it the other way
    // round.
    EXPECT_EQ(BtHHost.localAddress[0], 0x66);
    EXPECT_TRUE(azurn_testing::logged("rt_post", "BDAddr: 11:22:33:44:55:66"));
    // Finds the answer to Read BD_ADDR: bytes 4 and 5 of the event hold opcode 0x1009, low byte
    // first, and the size test guards those reads.
    const auto answered = azurn_testing::first_at(*fake_, [](const HciRecord &r) {
        return r.dir == HciRecord::Dir::FromController && r.kind == HciRecord::Kind::Event &&
               r.bytes.size() > 5 && r.bytes[4] == 0x09 && r.bytes[5] == 0x10;
    });
    const auto generic = azurn_testing::first_at(
        *fake_, [](const HciRecord &r) { return azurn_testing::is_command(r, 0x0C23); });
    // The timer counts whole milliseconds, so it may fire up to 1 ms short of its 10 ms.
    EXPECT_GE(generic - answered, std::chrono::milliseconds(9));
    EXPECT_EQ(BtHEricssonInitStep, 0u);
}

TEST_F(EricssonStartUp, TheMakersOwnPartsClearParkBeforeHandingBack)
{
    // No record is needed for this step: it depends on the manufacturer, not on a flag.
    boot(BTH_MANUFACTURER_VANTOR, nullptr);
    EXPECT_EQ(vendor_part(), (std::vector<uint16_t>{0x1009, 0xFC47}));
    EXPECT_EQ(params(0xFC47), (Bytes{1, 0, 0}));
}

TEST_F(EricssonStartUp, EveryFlagInOrder)
{
    // The user baud rate flag is left out because it would replace 0xFC09 with 0xFCF2. No patch
    // images are set, so the two 0xFC2E commands are blocks holding just a counter.
    const BtHEricssonInitInfo r =
        with_flags(BTH_INITFLAG_ERICSSON_WRITE_BDADDR | BTH_INITFLAG_ERICSSON_PATCH |
                   BTH_INITFLAG_ERICSSON_CHANGE_SPEED | BTH_INITFLAG_ERICSSON_WRITE_REGISTER);
    boot(BTH_MANUFACTURER_ERICSSON, &r);
    EXPECT_EQ(vendor_part(),
              (std::vector<uint16_t>{0xFC2E, 0xFC2E, 0xFC22, 0xFC04, 0xFC09, 0x1009}));
    EXPECT_EQ(params(0xFC22), (Bytes{0xFE, 0x06, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));
    EXPECT_EQ(params(0xFC04), (Bytes{0x35, 0x00, 0x04}));
    EXPECT_EQ(params(0xFC09), (Bytes{0x45, 0x23}));
    // The host's UART must have followed the controller to the record's hostSpeed.
    EXPECT_EQ(uart_bt_get_speed(), kFast);
}

TEST_F(EricssonStartUp, TheUserBaudRateCommandCarriesThreeWordsAndTwoBytes)
{
    const BtHEricssonInitInfo r =
        with_flags(BTH_INITFLAG_ERICSSON_CHANGE_SPEED | BTH_INITFLAG_ERICSSON_USER_BAUD_RATE);
    boot(BTH_MANUFACTURER_ERICSSON, &r);
    EXPECT_EQ(vendor_part(), (std::vector<uint16_t>{0xFCF2, 0x1009}));
    EXPECT_EQ(params(0xFCF2), (Bytes{0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x07, 0x08}));
}

TEST_F(EricssonStartUp, ARefusedBlockEndsTheBoot)
{
    // Set up by hand because boot() insists on a successful start, and this one must fail.
    fake_->set_bd_addr({1, 2, 3, 4, 5, 6});
    azurn_testing::ericsson_personality(*fake_, BTH_MANUFACTURER_ERICSSON);
    fake_->script(0xFC2E, azurn_testing::Script::fail(0x12));
    record_ = with_flags(BTH_INITFLAG_ERICSSON_PATCH);
    BtH_SetInitInfo(BTH_INITINFO_ERICSSON, &record_);
    azurn_testing::boot(*fake_);
    ASSERT_TRUE(azurn_testing::reported(MKNLEVT_INIT_ERROR));
    // Two blocks would go out if all went well, one for each empty patch, so a count of 1 shows
    // that the start stopped at the refusal.
    EXPECT_EQ(fake_->commands(0xFC2E).size(), 1u);
}

} // namespace
