/*
 * Sends messages through the acquisition control's mailbox and handles them on the test's own
 * thread, so the effects can be checked as soon as the call returns. The effects are the headlight
 * command in the HAL, the charger fields of the context, the notifications in the behaviour
 * mailbox and the log. Reading the notifications empties that mailbox, so each check sees only
 * what came since the one before.
 */
#include "Sources/Leds/hal_smb1358.h"
#include "acqcon_fixture.h"
#include "fake_i2c.h"

namespace
{

class AcqconMessages : public Acqcon
{
  protected:
    // One turn: a message posted, then the mailbox emptied as thread "nimbral" does.
    void handle(int32_t id, std::vector<uint8_t> payload)
    {
        // An empty payload goes out as null with size 0, the accepted form of a message without
        // data.
        ACQCON_Post_Message(&c, id, payload.empty() ? nullptr : payload.data(),
                            static_cast<uint32_t>(payload.size()));
        ACQCON_Process_Messages(&c);
    }
    HAL_headlights_t &headlights() { return hal.HAL_command.headlights; }
};

// The expected values fit v * 64 / 255 rounded down: 128 gives 32.1, so 32; 4 gives 1.004, so 1; 3
// gives 0.75, so 0.
TEST_F(AcqconMessages, HeadlightIntensitiesScaleTo64)
{
    struct Case {
        uint8_t left, right, expected_left, expected_right;
    } cases[] = {{255, 128, 64, 32}, {0, 1, 0, 0}, {4, 3, 1, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << int(k.left) << "," << int(k.right));
        handle(ACQCON_MSG_ID_SET_HEADLIGHT, {k.left, k.right});
        EXPECT_EQ(headlights().brightness[0], k.expected_left);
        EXPECT_EQ(headlights().brightness[1], k.expected_right);
    }
    handle(ACQCON_MSG_ID_SET_HEADLIGHT, {200}); // one byte: refused, nothing read past it
    EXPECT_TRUE(testing_drivers::logged_containing("ACQCON_MESSAGES",
                                                   "Set HEADLIGHT cmd but data == NULL"));
    // Still the 1 left by the last case, {4, 3}: the refused message changed nothing.
    EXPECT_EQ(headlights().brightness[0], 1);
}

TEST_F(AcqconMessages, AStartOverARunningAnimationReportsItsStopFirst)
{
    // Animation 3 is put in the running state by hand, so that only the start of 2 posts
    // notifications.
    headlights().current_anim = 3;
    headlights().anims[3].running = 1;
    handle(ACQCON_MSG_ID_START_HEADLIGHT_ANIM, {2});
    auto posted = notifications();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].first, ACQCON_NOTIFY_HEADLIGHT_ANIM_STOPPED);
    // The stop caused by a new start carries the old number in four bytes, low byte first, while
    // the start carries a single byte.
    EXPECT_EQ(posted[0].second, (std::vector<uint8_t>{3, 0, 0, 0}));
    EXPECT_EQ(posted[1].first, ACQCON_NOTIFY_HEADLIGHT_ANIM_STARTED);
    EXPECT_EQ(posted[1].second, (std::vector<uint8_t>{2}));
    for (uint32_t i = 0; i < HAL_HEADLIGHTS_NB_ANIMS; i++)
        EXPECT_EQ(headlights().anims[i].running, i == 2 ? 1u : 0u) << i;
    EXPECT_EQ(headlights().current_anim, 2u);
    EXPECT_EQ(headlights().brightness[0], 64);

    handle(ACQCON_MSG_ID_STOP_HEADLIGHT_ANIM, {2, 0, 0, 0});
    posted = notifications();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].first, ACQCON_NOTIFY_HEADLIGHT_ANIM_STOPPED);
    // A stop that was asked for is reported in one byte, although the request had four.
    EXPECT_EQ(posted[0].second, (std::vector<uint8_t>{2}));
    EXPECT_EQ(headlights().anims[2].running, 0u);
    EXPECT_EQ(headlights().current_anim, 0u);
    EXPECT_EQ(headlights().brightness[1], 0);

    // current_anim is 0 after the stop, which is also a valid animation number. It is the cleared
    // running flag that shows nothing has to be stopped.
    handle(ACQCON_MSG_ID_START_HEADLIGHT_ANIM, {0}); // nothing runs: no stop reported
    posted = notifications();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].first, ACQCON_NOTIFY_HEADLIGHT_ANIM_STARTED);
}

// 5 is the first number refused. The log is cleared for each id, so the line from the start cannot
// satisfy the check for the stop.
TEST_F(AcqconMessages, AnAnimationAboveFourIsRefused)
{
    for (int32_t id : {ACQCON_MSG_ID_START_HEADLIGHT_ANIM, ACQCON_MSG_ID_STOP_HEADLIGHT_ANIM}) {
        SCOPED_TRACE(id);
        testing_drivers::clear_log();
        handle(id, {5});
        EXPECT_TRUE(
            testing_drivers::logged_containing("ACQCON_MESSAGES", "Headlight animation 5 refused"));
        EXPECT_TRUE(notifications().empty());
    }
}

TEST_F(AcqconMessages, TheChargerSourceGivesTheRateAndTheChargingTime)
{
    testing_drivers::FakeI2cBus bus{"/dev/i2c-0"};
    ASSERT_EQ(HAL_smb1358_Init(&hal.charger_bus, "/dev/i2c-0"), 0);
    // The third case expects this 20 as its intensity index; the first two expect 4 and 16
    // whatever the file holds.
    tree->write("/data/lastChargeIntensity.txt", "20");
    struct Case {
        uint8_t source;
        const char *line;
        int rate;
        int intensity;
        int full_time;
    } cases[] = {
        {0x10, "SDP charger detected", 1, HAL_smb1358_get_charge_intensity(4),
         HAL_smb1358_get_full_charging_time(4)},
        {0x80, "CDP charger detected", 2, HAL_smb1358_get_charge_intensity(16),
         HAL_smb1358_get_full_charging_time(16)},
        {0x01, "Other charger detected", 3, HAL_smb1358_get_charge_intensity(20), 25},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.line);
        testing_drivers::clear_log();
        // Back to 0 each time, so the 5 expected below must come from this message.
        c.charger_phase = 0;
        bus.set_register(SMB1358_I2C_ADDRESS, SMB1358_REG_SOURCE_DETECTED, k.source);
        handle(ACQCON_MSG_ID_SMB1358_GET_CHARGE_INFO, {});
        EXPECT_TRUE(testing_drivers::logged_containing("ACQCON_MESSAGES_PLATFORM", k.line));
        EXPECT_EQ(c.charger_rate, k.rate);
        EXPECT_EQ(c.charger_intensity, k.intensity);
        EXPECT_EQ(c.full_charging_time, k.full_time);
        EXPECT_EQ(c.charger_phase, 5);
        auto posted = notifications();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].first, ACQCON_NOTIFY_CHARGER_INFO);
    }

    bus.fail_with(EREMOTEIO); // unreadable: nothing changes, nothing is posted
    // The cases above left 5 here; from 0, an unwanted update would show.
    c.charger_phase = 0;
    handle(ACQCON_MSG_ID_SMB1358_GET_CHARGE_INFO, {});
    EXPECT_TRUE(testing_drivers::logged_containing(
        "ACQCON_MESSAGES_PLATFORM",
        "fill_charger_type: Error reading SMB1358_REG_SOURCE_DETECTED reg"));
    EXPECT_EQ(c.charger_phase, 0);
    EXPECT_TRUE(notifications().empty());
    HAL_i2c_msg_close(&hal.charger_bus);
}

// Nothing empties the mailbox during the loop, so exactly ACQCON_MAILBOX_CAPACITY messages fit
// without a log line and the next one is discarded.
TEST_F(AcqconMessages, AFullMailboxDropsTheNewMessageWithItsId)
{
    const uint8_t bytes[2] = {255, 255};
    for (int i = 0; i < ACQCON_MAILBOX_CAPACITY; i++)
        ACQCON_Post_Message(&c, ACQCON_MSG_ID_SET_HEADLIGHT, bytes, 2);
    EXPECT_FALSE(testing_drivers::logged_containing("ACQCON_MESSAGES", "mailbox full"));
    ACQCON_Post_Message(&c, 77, bytes, 2); // its copy is freed: the leak check would tell
    EXPECT_TRUE(testing_drivers::logged_containing("ACQCON_MESSAGES",
                                                   "ACQCON mailbox full - discarding msg 77"));
    // Data and size must agree: null with 2 bytes and a pointer with 0 bytes are both refused.
    // Each logs the data error, hence the count of 2.
    ACQCON_Post_Message(&c, 10, nullptr, 2);
    ACQCON_Post_Message(&c, 10, bytes, 0);
    EXPECT_EQ(count_logged("ACQCON_MESSAGES", "Context or data error"), 2);
    // The messages queued before the overflow are still handled.
    ACQCON_Process_Messages(&c);
    EXPECT_EQ(headlights().brightness[0], 64);
}

} // namespace
