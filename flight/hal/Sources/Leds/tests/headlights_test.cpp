/*
 * Checks the headlights driver against a fake I2C bus, from the bytes of the controller's bring-up
 * to the levels computed for the animations. The bus tests compare whole combined transfers, so
 * they fix the grouping and order of the messages as well as their content. The animation tests
 * read the computed levels directly and use real sleeps, so their margins are chosen around the 50
 * ms interval and the 150 ms burst.
 */
#include "Sources/Leds/hal_pca963n.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "fake_i2c.h"
#include "hal_command.h"
#include "Sources/Leds/hal_headlights_anim.h"
#include "tests/hal_test_env.h"

namespace
{

using testing_drivers::FakeI2cBus;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Each combined transfer from the first on as its messages' bytes, all addressed as stated.
std::vector<std::vector<Bytes>> sent(const FakeI2cBus &bus, uint16_t address, size_t first = 0)
{
    std::vector<std::vector<Bytes>> out;
    auto transfers = bus.combined_transfers();
    for (size_t i = first; i < transfers.size(); i++) {
        const auto &t = transfers[i];
        std::vector<Bytes> messages;
        for (const auto &m : t.messages) {
            // A non-fatal check, because googletest's fatal assertions cannot be used in a
            // function that returns a value.
            EXPECT_EQ(m.addr, address);
            messages.push_back(m.data);
        }
        out.push_back(messages);
    }
    return out;
}

// The command comes from make_unique and so starts zeroed; last_update is 0 until the first
// compute.
class Headlights : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hal_test::platform();
        bus.registers(PCA963N_RESET_ADDRESS);
        bus.registers(PCA963N_I2C_ADDRESS);
    }
    void TearDown() override { HAL_i2c_msg_close(&command->headlights.i2c); }
    // Drops the bring-up transfers, so that a test sees just those it causes itself.
    void init()
    {
        pca963n_init(&command->headlights, "/dev/i2c-0");
        bus.clear_transfers();
    }
    HAL_headlights_t &h() { return command->headlights; }

    FakeI2cBus bus{"/dev/i2c-0"};
    std::unique_ptr<HAL_command_t> command = std::make_unique<HAL_command_t>();
};

TEST_F(Headlights, InitResetsSetsUpAndTurnsBothOff)
{
    pca963n_init(&h(), "/dev/i2c-0");
    auto transfers = bus.combined_transfers();
    // One transfer each for the reset, the set-up table and the command that turns both headlights
    // off. The reset goes to its own address, so it is checked apart from the other two.
    ASSERT_EQ(transfers.size(), 3u);
    ASSERT_EQ(transfers[0].messages.size(), 1u);
    EXPECT_EQ(transfers[0].messages[0].addr, PCA963N_RESET_ADDRESS);
    EXPECT_EQ(transfers[0].messages[0].data, Bytes({0xA5, 0x5A}));
    // Register bytes carry the auto-increment bit: LEDOUT is 0x80 | 0x08 = 0x88. The second
    // transfer has no LEDOUT write, because mask 0xFF gives 0xAA again, the value already set.
    std::vector<std::vector<Bytes>> expected = {{{0x80, 0x00}, {0x81, 0x04}, {0x88, 0xAA}},
                                                {{0x82, 0x00}, {0x83, 0x00}}};
    EXPECT_EQ(sent(bus, PCA963N_I2C_ADDRESS, 1), expected);
    EXPECT_EQ(h().pca_state.leds, 0xFF);
    EXPECT_EQ(h().pca_state.ledout, 0xAA);
    EXPECT_TRUE(h().present);
    EXPECT_TRUE(h().enabled);
    EXPECT_EQ(h().min_interval, 50u);
    EXPECT_EQ(h().anims[4].mode, 4u);
    EXPECT_EQ(h().anims[4].duration, 150.0f);
    EXPECT_EQ(h().anims[1].value, 32);
}

TEST_F(Headlights, AFailedInitStillEnablesTheDriver)
{
    bus.fail_with(EREMOTEIO);
    pca963n_init(&h(), "/dev/i2c-0");
    // Opening still works with the failure set, so the send of the reset is the first step to
    // fail.
    EXPECT_TRUE(hal_test::logged("libHAL", "libHAL's pca963n_init() : error HAL_i2c_msg_send"));
    EXPECT_EQ(bus.combined_transfers().size(), 1u) << "the sequence ends at the first failure";
    EXPECT_TRUE(h().enabled);
    EXPECT_TRUE(h().present);
}

TEST_F(Headlights, GenericCommandSetsLedOutputsAndRegisters)
{
    init();
    // The cases run in order and each starts from the LEDOUT its predecessor left. The second
    // changes 0xAA to 0x5A and so adds a write to 0x88; the third keeps mask 0x3 and adds none.
    // Its reg_mask 0x30 picks bits 4 and 5, hence registers 0x86 and 0x87 with values 5 and 6. The
    // last writes no register but LEDOUT.
    struct Case {
        uint8_t led_mask, reg_mask;
        std::vector<Bytes> messages;
        uint8_t ledout;
    } cases[] = {
        {0xFF, 0x3, {{0x82, 1}, {0x83, 2}}, 0xAA},
        {0x3, 0x1, {{0x82, 1}, {0x88, 0x5A}}, 0x5A},
        {0x3, 0x30, {{0x86, 5}, {0x87, 6}}, 0x5A},
        {0x0, 0x0, {{0x88, 0x55}}, 0x55},
    };
    const uint8_t values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const auto &c : cases) {
        bus.clear_transfers();
        HAL_preparesend_genericcmd_pca963n(&h().i2c, &h().pca_state, c.led_mask, c.reg_mask,
                                           values);
        ASSERT_EQ(HAL_i2c_msg_send(&h().i2c), 0);
        auto got = sent(bus, PCA963N_I2C_ADDRESS);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.messages) << int(c.led_mask);
        EXPECT_EQ(h().pca_state.ledout, c.ledout);
        EXPECT_EQ(h().pca_state.leds, c.led_mask);
    }
}

TEST_F(Headlights, WritesCloserThanTheIntervalComputeOnceAndAnEqualPairIsSentOnce)
{
    init();
    h().brightness[0] = 10;
    h().brightness[1] = 20;
    HAL_leds_mirel_Headlights_write(command.get());
    h().brightness[0] = 30;
    h().brightness[1] = 30;
    // A long interval stands for a write that comes soon after: a loaded machine cannot stretch it.
    h().min_interval = 10000;
    HAL_leds_mirel_Headlights_write(command.get());
    // Only the first pair went out; the 30/30 set afterwards is still waiting for its interval.
    std::vector<std::vector<Bytes>> expected = {{{0x82, 10}, {0x83, 20}}};
    EXPECT_EQ(sent(bus, PCA963N_I2C_ADDRESS), expected);

    h().min_interval = 50;
    // Longer than the 50 ms interval, so both of the following writes are due. The first sends
    // 30/30 and the second finds the same pair and sends nothing.
    std::this_thread::sleep_for(60ms);
    HAL_leds_mirel_Headlights_write(command.get());
    std::this_thread::sleep_for(60ms);
    HAL_leds_mirel_Headlights_write(command.get());
    expected.push_back({{0x82, 30}, {0x83, 30}});
    EXPECT_EQ(sent(bus, PCA963N_I2C_ADDRESS), expected);
}

TEST_F(Headlights, BreathingAtZeroBrightnessStaysWithinItsAmplitude)
{
    init();
    h().anims[1].enable = 1;
    h().current_anim = 1;
    uint8_t lowest = 255, highest = 0;
    for (int i = 0; i < 40; i++) {
        // Makes each compute due at once, although the samples are only 25 ms apart.
        h().last_update = 0;
        // 99 lies above the amplitude of 32, so a level left unwritten would fail the check on
        // highest.
        uint8_t out[2] = {99, 99};
        ASSERT_EQ(HAL_leds_mirel_Headlights_compute(&h(), out), 1);
        EXPECT_EQ(out[0], out[1]);
        lowest = std::min(lowest, out[0]);
        highest = std::max(highest, out[0]);
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_LE(highest, 32);
    EXPECT_LT(lowest, highest) << "the level moves";
    EXPECT_EQ(h().anims[1].running, 1u);
}

TEST_F(Headlights, ABurstBlinksThenTurnsItselfOff)
{
    init();
    h().brightness[0] = h().brightness[1] = 64;
    h().anims[4].enable = 1;
    h().current_anim = 4;
    uint8_t out[2] = {};
    ASSERT_EQ(HAL_leds_mirel_Headlights_compute(&h(), out), 1);
    EXPECT_EQ(out[0], 64) << "lit at the start of the period";
    EXPECT_EQ(h().anims[4].running, 1u);
    // Outlasts both the 150 ms burst and the 50 ms interval, so the next compute is due and finds
    // the burst over.
    std::this_thread::sleep_for(170ms);
    out[0] = out[1] = 99;
    ASSERT_EQ(HAL_leds_mirel_Headlights_compute(&h(), out), 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(h().anims[4].enable, 0);
    EXPECT_EQ(h().brightness[0], 0);
    // Ending the burst clears its enable flag; it takes one more compute to see the flag and
    // return to animation 0.
    h().last_update = 0;
    ASSERT_EQ(HAL_leds_mirel_Headlights_compute(&h(), out), 1);
    EXPECT_EQ(h().current_anim, 0u) << "disabled: back to the constant level";
}

TEST_F(Headlights, ComputeWaitsForTheInterval)
{
    init();
    uint8_t out[2];
    EXPECT_EQ(HAL_leds_mirel_Headlights_compute(&h(), out), 1);
    // Follows at once, well inside the 50 ms interval, so nothing is computed.
    EXPECT_EQ(HAL_leds_mirel_Headlights_compute(&h(), out), 0);
}

} // namespace
