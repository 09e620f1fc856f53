/*
 * Checks what the command senders log and return while the network link is stopped. The fixture
 * builds a command context on a network that was never started, sets the remembered flying mode
 * and state, then empties the log. The cases call senders and count log lines: one text marks a
 * send that got as far as the link, others a skipped, unknown or ungenerated command. Counts add
 * up until the log is cleared, so the order of calls within a case matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "app_log.h"
#include "commands_context.h"
#include "commands_send.h"
#include "network.h"
#include "platform_threads.h"

namespace
{

// The senders with the link stopped: each send that gets as far as the link says so once.
class CommandsSend : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        testing_drivers::clear_log();
        sup_log_level_m(nullptr, SUP_LOG_DEBUG); // the stopped link's line is a debug one
        ozl_log_dyn_level_COMMANDS = SUP_LOG_DEBUG;
        QXSAL_Mutex_Init(&network.mutex);
        int error = 0;
        // A failed assertion below ends the set-up and skips the case, but TearDown still runs.
        commands = COMMANDS_New(nullptr, &network, &error, nullptr);
        ASSERT_NE(commands, nullptr);
        // The last flying mode and state are remembered for the whole process: the case starts
        // from their start values, as a fresh process does.
        COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged(commands, 3, 1);
        COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(commands, 0, 0);
        // The two sends above leave lines of their own, which would otherwise be added to the
        // case's counts.
        testing_drivers::clear_log();
    }
    void TearDown() override
    {
        COMMANDS_Delete(&commands);
        QXSAL_Mutex_Destroy(&network.mutex);
    }
    // Counts log lines, not occurrences: a line holding the text twice adds one.
    static int count(const std::string &part)
    {
        int n = 0;
        for (const auto &t : testing_drivers::logged("COMMANDS"))
            n += t.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    static int attempts() { return count("Command not sent: Network not started"); }

    NETWORK_context_t network{};
    COMMANDS_context_t *commands = nullptr;
};

TEST_F(CommandsSend, WithTheLinkStoppedNothingLeavesAndTheResultIsZero)
{
    EXPECT_EQ(COMMANDS_Common_CommonSendBatteryState(commands, 57), 0);
    EXPECT_EQ(attempts(), 1);
    EXPECT_TRUE(testing_drivers::logged_containing("COMMANDS", "Cmd Tx : battery level <57%>"));
    const uint8_t frame[2] = {1, 1};
    // A missing context, or a context without a network, is an error in the result, whereas a
    // stopped link still gives 0.
    EXPECT_EQ(COMMANDS_Send(nullptr, 14, frame, 2, nullptr, nullptr, 1), COMMANDS_ERROR_NULL);
    commands->network = nullptr;
    EXPECT_EQ(COMMANDS_Send(commands, 14, frame, 2, nullptr, nullptr, 1), COMMANDS_ERROR_NULL);
}

TEST_F(CommandsSend, AFlyingStateRepeatedFromTwoIsSkippedUnlessForced)
{
    struct Case {
        int force;
        int sent;
    } cases[] = {{0, 2}, {1, 4}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.force);
        testing_drivers::clear_log();
        COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(commands, 0, 0);
        testing_drivers::clear_log();
        // Unforced, two of the four sends reach the link and two are skipped; forced, all four go.
        // The state is logged four times either way.
        for (int32_t state : {2, 2, 3, 2})
            EXPECT_EQ(
                COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(commands, state, k.force), 0);
        EXPECT_EQ(attempts(), k.sent);
        EXPECT_EQ(count("flying state sending skipped"), 4 - k.sent);
        EXPECT_EQ(count("Cmd Tx : flying state <"), 4);
    }
}

TEST_F(CommandsSend, TheConvertiblesFlyingModeGoesOutOnlyWhenItChanges)
{
    COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged(commands, 3, 0); // the start value
    EXPECT_EQ(attempts(), 0);
    EXPECT_EQ(count("SoarelFlyingModeChanged"), 0);
    // Forcing sends 3 although it is the remembered mode. The change to 1 then goes out unforced
    // and its repeat does not, which makes two attempts.
    COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged(commands, 3, 1);
    COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged(commands, 1, 0);
    COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged(commands, 1, 0);
    EXPECT_EQ(attempts(), 2);
}

TEST_F(CommandsSend, AnUnknownChargerPhaseOrRateGoesOutAsMinusOne)
{
    COMMANDS_Common_ChargerSendChargingInfo(commands, 7, 3, 10, 25);
    EXPECT_EQ(count("Unknown enum"), 1);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "COMMANDS", "Cmd Tx :  Charge phase -1 - rate 3 - intensity 10 - fullChargingTime 25"));
    // The counts run on from the call above: this one takes the unknown values from 1 to 2 and is
    // sent all the same.
    COMMANDS_Common_ChargerSendChargingInfo(commands, 5, 4, 0, 0);
    EXPECT_EQ(count("Unknown enum"), 2);
    EXPECT_EQ(attempts(), 2);
}

TEST_F(CommandsSend, ATooLongCountryIsNotGeneratedAndNothingLeaves)
{
    // Sixteen letters are refused before the link is reached, hence a non-zero result without an
    // attempt.
    EXPECT_NE(COMMANDS_Common_SettingsSendCountry(commands, "ABCDEFGHIJKLMNOP"), 0);
    EXPECT_EQ(count("Country code command not generated"), 1);
    EXPECT_EQ(attempts(), 0);
    EXPECT_EQ(COMMANDS_Common_SettingsSendCountry(commands, "FR"), 0);
    EXPECT_EQ(attempts(), 1);
}

} // namespace
