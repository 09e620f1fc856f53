// The state senders on a running link: every frame checked byte for byte at a scripted UDP peer
// on the loopback, and what the status callbacks make of a peer that never acknowledges.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app_log.h"
#include "commands_context.h"
#include "commands_send.h"
#include "eventually.h"
#include "hex_bytes.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"
#include "loopback_link.h"
#include "network.h"
#include "phone_peer.h"
#include "platform_threads.h"
#include "program_buffers.h"

namespace
{

using qxnetwork_testing::Bytes;
using qxnetwork_testing::frame;

// Puts a COMMANDS context on a real UDP link without the network feature's own start: the loopback
// link supplies the manager and the fixture fills in the few fields of NETWORK_context_t by hand.
// A test calls a sender, reads the frame at the peer with next() and, on buffer 14, answers it
// with ack().
class CommandsLink : public PhonePeer
{
  protected:
    // The mutex belongs to the hand-built network context, so the fixture has to create it.
    // Constructor and destructor enclose SetUp and TearDown, which keeps it alive for as long as
    // the commands and the link exist.
    CommandsLink() { QXSAL_Mutex_Init(&network.mutex); }
    ~CommandsLink() override { QXSAL_Mutex_Destroy(&network.mutex); }

    /* The program's buffer tables, unpaced, with the test's ack time-out. */
    void SetUp() override
    {
        PhonePeer::SetUp();
        // googletest runs TearDown even after an early return here, so commands and loopback may
        // both still be null when it comes.
        if (!ready())
            return;
        loopback = std::make_unique<qxnetwork_testing::LoopbackLink>(NETWORK_SENDING_PORT,
                                                                     NETWORK_RECEIVING_PORT);
        // Copies, because the loop below changes the pacing and the time-out, and the shared
        // kOutputs table has to keep its own values.
        QXNETWORK_IOBufferParam_t outputs[] = {qxnetwork_testing::kOutputs[0],
                                               qxnetwork_testing::kOutputs[1]};
        for (auto &o : outputs) {
            o.sending_wait_ms = 0;
            // Read once, at this point: a derived fixture has to set the member before SetUp, and
            // a later change does not reach the link.
            o.ack_timeout_ms = ack_timeout_ms;
        }
        network.network_manager = loopback->start(outputs);
        ASSERT_NE(network.network_manager, nullptr);
        // Set by hand, since NETWORK_Start is not called here.
        network.link_state = NETWORK_LINK_RUNNING;
        int e = 0;
        // The behaviour is null: these tests only send, so no received command needs a place to
        // go.
        commands = COMMANDS_New(nullptr, &network, &e, nullptr);
        ASSERT_NE(commands, nullptr);
    }
    void TearDown() override
    {
        // The commands go first, while the link they send through still exists; the manager was
        // obtained from the loopback and goes with it, not by a call of its own.
        COMMANDS_Delete(&commands);
        loopback.reset();
    }

    // Gives the next frame at the peer, resends included, or nullopt when none comes within the
    // time-out. The tests use that empty result to show that nothing was sent.
    std::optional<Bytes> next(int timeout_ms = qxnetwork_testing::kFrameWaitMs)
    {
        return peer->next(timeout_ms);
    }
    void ack(const Bytes &sent) { peer->ack(sent); }

    // Long enough for the peer to answer before a resend; CommandsNeverAcked shortens it.
    int32_t ack_timeout_ms = 500;
    std::unique_ptr<qxnetwork_testing::LoopbackLink> loopback;
    NETWORK_context_t network{};
    COMMANDS_context_t *commands = nullptr;
};

// One row per sender call: what to call, which buffer the frame must leave on, and the bytes it
// must carry. The order of the rows matters, because it fixes the sequence numbers.
struct Golden {
    const char *name;
    std::function<int(COMMANDS_context_t *)> send;
    uint8_t buffer;
    // Without the link's 7-byte header, which frame() adds in the test.
    const char *command; /* project, command, arguments little-endian */
};

// Written from the protocol's tables: projects 1 Common, 2 Flitter, 3 MapperFlit, commands
// numbered in their listing order; i32 enums, f32 and texts with their NUL.
const Golden golden[] = {
    // Buffer 15 first: the battery level is its tenth frame.
    {"QXLibsVersion",
     [](auto c) { return COMMANDS_Common_QXLibsVersionsSendDeviceLibQXCommandsVersion(c, "4.1"); },
     15, "01 20 34 2E 31 00"},
    {"Headlights", [](auto c) { return COMMANDS_Common_HeadlightsSendIntensity(c, 16, 255); }, 15,
     "01 25 10 FF"},
    {"ProductModel", [](auto c) { return COMMANDS_Common_CommonSendProductModel(c, 5); }, 15,
     "01 26 05 00 00 00"},
    {"AnimationStarted", [](auto c) { return COMMANDS_Common_AnimationsSendStateList(c, 1, 1, 0); },
     15, "01 27 01 00 00 00 01 00 00 00 00 00 00 00"},
    {"AnimationError", [](auto c) { return COMMANDS_Common_AnimationsSendStateList(c, 2, 0, 1); },
     15, "01 27 02 00 00 00 00 00 00 00 01 00 00 00"},
    {"AccessoryList",
     [](auto c) { return COMMANDS_Common_AccessorySendSupportedAccessoriesList(c, 2); }, 15,
     "01 28 02 00 00 00"},
    {"AccessoryConfig",
     [](auto c) { return COMMANDS_Common_AccessorySendAccessoryConfig(c, 2, 0); }, 15,
     "01 29 02 00 00 00 00 00 00 00"},
    {"ChargingInfo",
     [](auto c) { return COMMANDS_Common_ChargerSendChargingInfo(c, 1, 2, 30, 90); }, 15,
     "01 2A 01 00 00 00 02 00 00 00 1E 5A"},
    {"ChargingInfoUnknownPhase",
     [](auto c) { return COMMANDS_Common_ChargerSendChargingInfo(c, 7, 3, 0, 0); }, 15,
     "01 2A FF FF FF FF 03 00 00 00 00 00"},
    {"BatteryState", [](auto c) { return COMMANDS_Common_CommonSendBatteryState(c, 57); }, 15,
     "01 1F 39"},
    // Buffer 14: the flying state is its fourth frame.
    {"FlyingMode",
     [](auto c) { return COMMANDS_Flitter_SendPilotingStateSoarelFlyingModeChanged(c, 1, 0); }, 14,
     "02 1A 01 00 00 00"},
    {"GearBox",
     [](auto c) { return COMMANDS_Flitter_SendPilotingStateSoarelPlaneGearBoxChanged(c, 2); }, 14,
     "02 1B 02 00 00 00"},
    {"FlatTrim", [](auto c) { return COMMANDS_Flitter_SendPilotingStateFlatTrimChanged(c); }, 14,
     "02 1C"},
    {"FlyingState",
     [](auto c) { return COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(c, 2, 0); }, 14,
     "02 29 02 00 00 00"},
    {"AutoTakeOff",
     [](auto c) { return COMMANDS_Flitter_SendPilotingStateAutoTakeOffModeChanged(c, 1); }, 14,
     "02 1D 01"},
    {"PictureState",
     [](auto c) { return COMMANDS_Flitter_SendMediaRecordStatePictureStateChanged(c, 2, 5); }, 14,
     "02 1E 02 00 00 00 05"},
    {"PictureStateV2",
     [](auto c) { return COMMANDS_Flitter_SendMediaRecordStatePictureStateChangedV2(c, 2, 1); }, 14,
     "02 1F 02 00 00 00 01 00 00 00"},
    {"PictureEvent",
     [](auto c) { return COMMANDS_Flitter_SendMediaRecordEventPictureEventChanged(c, 0, 3); }, 14,
     "02 20 00 00 00 00 03 00 00 00"},
    {"MaxAltitude",
     [](auto c) { return COMMANDS_Flitter_SendPilotingSettingsStateMaxAltitudeChanged(c, 10.0f); },
     14, "02 21 00 00 20 41 00 00 00 40 00 00 C8 41"},
    {"MaxTilt",
     [](auto c) { return COMMANDS_Flitter_SendPilotingSettingsStateMaxTiltChanged(c, 15.0f); }, 14,
     "02 22 00 00 70 41 00 00 A0 40 00 00 C8 41"},
    {"MaxPlaneRotationSpeed",
     [](auto c) {
         // The caller gives just the current value and the sender adds the bounds: 00 00 48 43 is
         // 200.0, then 50.0 as minimum and 360.0 as maximum.
         return COMMANDS_Flitter_SendSpeedSettingsStateMaxPlaneModeRotationSpeedChanged(c, 200.0f);
     },
     14, "02 23 00 00 48 43 00 00 48 42 00 00 B4 43"},
    {"MaxVerticalSpeed",
     [](auto c) { return COMMANDS_Flitter_SendSpeedSettingsStateMaxVerticalSpeedChanged(c, 1.0f); },
     14, "02 24 00 00 80 3F 00 00 00 3F 00 00 00 40"},
    {"MaxRotationSpeed",
     [](auto c) {
         // The second argument is the upper bound and travels last: 150.0, then the sender's own
         // minimum 50.0, then 200.0.
         return COMMANDS_Flitter_SendSpeedSettingsStateMaxRotationSpeedChanged(c, 150.0f, 200.0f);
     },
     14, "02 25 00 00 16 43 00 00 48 42 00 00 48 43"},
    {"MaxHorizontalSpeed",
     [](auto c) {
         // Current value 3.0, then the bounds 0.0 and 100.0.
         return COMMANDS_Flitter_SendSpeedSettingsStateMaxHorizontalSpeedChanged(c, 3.0f);
     },
     14, "02 26 00 00 40 40 00 00 00 00 00 00 C8 42"},
    {"CutOut", [](auto c) { return COMMANDS_Flitter_SendSettingsStateCutOutModeChanged(c, 1); }, 14,
     "02 27 01"},
    {"BankedTurn",
     [](auto c) { return COMMANDS_Flitter_SendPilotingSettingsStateBankedTurnChanged(c, 0); }, 14,
     "02 28 00"},
    {"AlertState", [](auto c) { return COMMANDS_Flitter_SendPilotingStateAlertStateChanged(c, 4); },
     14, "02 2A 04 00 00 00"},
    {"ButtonMappingItem",
     [](auto c) {
         // The widths show in the bytes: 0x0102 takes two, low byte first, 3 and 4 take one each,
         // and 0x80000001 takes four as 01 00 00 80, so its top bit must survive.
         return COMMANDS_MapperFlit_SendButtonMappingItem(c, 0x0102, 3, 4, 0x80000001u, 0x0A);
     },
     14, "03 04 02 01 03 04 01 00 00 80 0A"},
    {"AxisMappingItem",
     [](auto c) { return COMMANDS_MapperFlit_SendAxisMappingItem(c, 7, 3, 5, -1, 0x10, 0x03); }, 14,
     "03 05 07 00 03 05 FF 10 00 00 00 03"},
    {"EventDisconnection",
     [](auto c) { return COMMANDS_Common_NetworkSendEventDisconnection(c, 0); }, 14,
     "01 14 00 00 00 00"},
    {"CurrentDate", [](auto c) { return COMMANDS_Common_CommonSendCurrentDate(c, "2017-03-22"); },
     14, "01 15 32 30 31 37 2D 30 33 2D 32 32 00"},
    {"CurrentTime", [](auto c) { return COMMANDS_Common_CommonSendCurrentTime(c, "T101500+0100"); },
     14, "01 16 54 31 30 31 35 30 30 2B 30 31 30 30 00"},
    {"ProductName", [](auto c) { return COMMANDS_Common_SettingsSendProductName(c, "Tamber"); }, 14,
     "01 17 54 61 6D 62 65 72 00"},
    {"Country", [](auto c) { return COMMANDS_Common_SettingsSendCountry(c, "FR"); }, 14,
     "01 18 46 52 00"},
    {"AutoCountry", [](auto c) { return COMMANDS_Common_SettingsSendAutoCountry(c, 1); }, 14,
     "01 19 01"},
    {"SerialHigh", [](auto c) { return COMMANDS_Common_SettingsSendProductSerialHigh(c, "PI040"); },
     14, "01 1A 50 49 30 34 30 00"},
    {"SerialLow", [](auto c) { return COMMANDS_Common_SettingsSendProductSerialLow(c, "4167"); },
     14, "01 1B 34 31 36 37 00"},
    // Hardware first in the call, software first on the wire.
    {"ProductVersion",
     [](auto c) { return COMMANDS_Common_SettingsSendProductVersion(c, "HW_01", "1.2.3"); }, 14,
     "01 1C 31 2E 32 2E 33 00 48 57 5F 30 31 00"},
    {"ResetChanged", [](auto c) { return COMMANDS_Common_SettingsSendResetChanged(c); }, 14,
     "01 1D"},
    {"AllSettingsChanged", [](auto c) { return COMMANDS_Common_SettingsSendAllSettingsChanged(c); },
     14, "01 1E"},
    {"AllStatesChanged", [](auto c) { return COMMANDS_Common_CommonSendAllStatesChanged(c); }, 14,
     "01 21"},
    {"MassStorageState",
     [](auto c) { return COMMANDS_Common_CommonSendMassStorageState(c, 0, "internal"); }, 14,
     "01 22 00 69 6E 74 65 72 6E 61 6C 00"},
    {"MassStorageInfo",
     [](auto c) {
         // The storage id takes one byte, the sizes four each (1000 is E8 03 00 00, 250 is FA 00
         // 00 00), and the three flags one each.
         return COMMANDS_Common_CommonSendMassStorageInfoState(c, 0, 1000, 250, 1, 0, 1);
     },
     14, "01 23 00 E8 03 00 00 FA 00 00 00 01 00 01"},
    {"SensorsState", [](auto c) { return COMMANDS_Common_CommonSendSensorsState(c, 2, 1); }, 14,
     "01 24 02 00 00 00 01"},
    {"RunId", [](auto c) { return COMMANDS_Common_RunSendRunId(c, "A1B2C3"); }, 14,
     "01 2B 41 31 42 32 43 33 00"},
    {"MassStorageContent",
     [](auto c) { return COMMANDS_Common_CommonSendMassStorageContent(c, 0, 12, 3, 0, 0); }, 14,
     "01 2C 00 0C 00 03 00 00 00 00 00"},
    {"MassStorageContentForCurrentRun",
     [](auto c) {
         // The storage id takes one byte and the three counts two bytes each, so 2, 1 and 4 become
         // 02 00, 01 00 and 04 00.
         return COMMANDS_Common_CommonSendMassStorageContentForCurrentRun(c, 0, 2, 1, 4);
     },
     14, "01 2D 00 02 00 01 00 04 00"},
};

// Sends the table row by row over a single link and reads one frame after each call. A missing,
// doubled or resent frame would therefore also upset the rows after it.
TEST_F(CommandsLink, EveryStateCommandLeavesWithItsGoldenBytes)
{
    // A buffer's first lookup creates its counter at 0, which is the number the link gives the
    // first frame.
    std::map<uint8_t, uint8_t> seq; // per buffer, from 0
    std::map<std::string, Bytes> sent;
    for (const Golden &g : golden) {
        SCOPED_TRACE(g.name);
        // Fatal, as a refused send leaves no frame to read and the numbering of the later rows
        // would no longer hold.
        ASSERT_EQ(g.send(commands), 0);
        uint8_t type =
            g.buffer == 14 ? QXNETWORK_FRAME_TYPE_DATA_WITH_ACK : QXNETWORK_FRAME_TYPE_DATA;
        std::optional<Bytes> d = next();
        ASSERT_TRUE(d.has_value());
        // Compares the header as well as the command: type, buffer, sequence number and size. The
        // counter moves on by one for each frame.
        EXPECT_EQ(*d, frame(type, g.buffer, seq[g.buffer]++, hex(g.command)));
        // Has to happen before the next send: left unanswered for 500 ms, the frame would be sent
        // again and be read in place of the next row's.
        if (type == QXNETWORK_FRAME_TYPE_DATA_WITH_ACK)
            ack(*d);
        sent[g.name] = *d;
    }
    // Written out in full so that the check does not rest on frame() alone: type 4, buffer 14,
    // number 3 for the fourth frame, and size 13, which is the 7 header bytes plus 6 of command.
    EXPECT_EQ(sent["FlyingState"], hex("04 0E 03 0D 00 00 00 02 29 02 00 00 00 "));
    // The tenth frame on buffer 15 has number 9, and its size is 7 + 3 = 10.
    EXPECT_EQ(sent["BatteryState"], hex("02 0F 09 0A 00 00 00 01 1F 39 "));
    EXPECT_FALSE(testing_drivers::logged_containing("COMMANDS", "not generated"));
}

TEST_F(CommandsLink, TheConvertiblesMaxTiltBoundIs45)
{
    // The property has to be in place before idy_init, and the assert on 7 makes sure the board
    // was recognised before the bound is looked at.
    ASSERT_EQ(sys_prop_set("ro.hardware", "soarelboard"), 0);
    ASSERT_EQ(idy_init(), 0);
    ASSERT_EQ(idy_get_hardware(), 7);
    ASSERT_EQ(COMMANDS_Flitter_SendPilotingSettingsStateMaxTiltChanged(commands, 15.0f), 0);
    // The last float, 00 00 34 42, is 45.0, where the golden row for the same call ends in 25.0.
    // The link is new for each test, so the number is 0 again.
    EXPECT_EQ(next(), frame(4, 14, 0, hex("02 22 00 00 70 41 00 00 A0 40 00 00 34 42 ")));
}

// The three long texts would each make a command of 19 bytes, one more than the 18 bytes of the
// name that is accepted at the end.
TEST_F(CommandsLink, TextsThatDoNotFitAreRefusedAndNothingLeaves)
{
    struct Case {
        const char *name, *line;
        std::function<int(COMMANDS_context_t *)> send;
    } cases[] = {
        {"product name", "Product Name command not generated",
         [](auto c) { return COMMANDS_Common_SettingsSendProductName(c, "ABCDEFGHIJKLMNOP"); }},
        {"version", "Product Version command not generated",
         [](auto c) {
             // Both texts count, each with its NUL: 2 + 11 for the software version + 6 for the
             // hardware version = 19 bytes.
             return COMMANDS_Common_SettingsSendProductVersion(c, "HW_01", "1.2.3-rc10");
         }},
        {"storage", "Mass storage state command not generated",
         [](auto c) {
             // The storage id takes a byte too, so 15 letters are already too many here: 2 + 1 +
             // 15 + 1 = 19.
             return COMMANDS_Common_CommonSendMassStorageState(c, 0, "ABCDEFGHIJKLMNO");
         }},
        {"null run id", "Run ID command null parameters",
         [](auto c) { return COMMANDS_Common_RunSendRunId(c, nullptr); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Otherwise a line left by an earlier case could satisfy this one.
        testing_drivers::clear_log();
        EXPECT_NE(k.send(commands), 0);
        EXPECT_TRUE(testing_drivers::was_logged("COMMANDS", k.line));
    }
    // One wait covers the four cases, since a frame from any of them would be the next to arrive.
    EXPECT_EQ(next(300), std::nullopt);
    // A text that just fits still goes out.
    ASSERT_EQ(COMMANDS_Common_SettingsSendProductName(commands, "ABCDEFGHIJKLMNO"), 0);
    std::optional<Bytes> d = next();
    ASSERT_TRUE(d.has_value());
    // The 7 header bytes, then 2 for project and command, 15 letters and the NUL.
    EXPECT_EQ(d->size(), 7u + 18u);
}

class CommandsNeverAcked : public CommandsLink
{
  protected:
    // Done in the constructor because SetUp copies the value into the link's parameters. At 30 ms
    // the time-outs and retries come quickly.
    CommandsNeverAcked() { ack_timeout_ms = 30; }
    bool eventually_logged(const std::string &line)
    {
        // Polls, because the time-out happens on the link's side while the test goes on.
        return testing_board::eventually(
            [&] { return testing_drivers::was_logged("COMMANDS", line); });
    }
};

// Three frames on buffer 14 show three outcomes: the flying state is dropped at its first
// time-out, the country is resent and at last cancelled, and the end marker is acknowledged. The
// battery level on buffer 15 then shows a frame that waits for no answer.
TEST_F(CommandsNeverAcked, ASettingIsSentAgainAStateGivenUpAndAnAckedEndReported)
{
    ASSERT_EQ(COMMANDS_Flitter_SendPilotingStateFlyingStateChanged(commands, 1, 0), 0);
    std::optional<Bytes> flying = next();
    ASSERT_TRUE(flying.has_value());
    EXPECT_TRUE(eventually_logged("  State ACK timeout"));

    ASSERT_EQ(COMMANDS_Common_SettingsSendCountry(commands, "FR"), 0);
    std::optional<Bytes> country = next();
    ASSERT_TRUE(country.has_value());
    EXPECT_NE(*country, *flying) << "the given-up state is not sent again";
    // Equal in every byte, so a resend keeps the sequence number of the first sending.
    EXPECT_EQ(next(), country) << "the country is";
    EXPECT_TRUE(eventually_logged("  Setting ACK timeout : retry"));

    // Queued behind the country until its retries are spent.
    ASSERT_EQ(COMMANDS_Common_SettingsSendAllSettingsChanged(commands), 0);
    // Skips the country's remaining resends; the loop ends at the first different frame, or at
    // silence, which the assert below reports.
    std::optional<Bytes> end;
    do
        end = next();
    while (end.has_value() && end == country);
    ASSERT_TRUE(end.has_value());
    // The first 7 bytes are the header; 01 1E is the end marker's project and command.
    EXPECT_EQ(Bytes(end->begin() + 7, end->end()), hex("01 1E "));
    EXPECT_TRUE(eventually_logged(" Setting cmd : CANCEL "));
    ack(*end);
    EXPECT_TRUE(eventually_logged("Command \"EndOfSettingsCmd\" ACK received "));

    // Buffer 15 is never acknowledged: no time-out comes of it.
    testing_drivers::clear_log();
    ASSERT_EQ(COMMANDS_Common_CommonSendBatteryState(commands, 57), 0);
    // The end marker may still be resent on 14 where the ack came late.
    auto next_on_15 = [&](int timeout_ms) {
        // Byte 1 of a frame is its buffer, so this drops whatever is not from buffer 15 and
        // returns nullopt once the line is quiet.
        std::optional<Bytes> d;
        do
            d = next(timeout_ms);
        while (d.has_value() && (*d)[1] != 15);
        return d;
    };
    // Number 0: buffer 15 counts for itself and has sent nothing before.
    EXPECT_EQ(next_on_15(2000), frame(2, 15, 0, hex("01 1F 39 ")));
    // 200 ms is more than six of the 30 ms time-outs, so a resend would have shown up by now.
    EXPECT_EQ(next_on_15(200), std::nullopt);
    EXPECT_FALSE(testing_drivers::logged_containing("COMMANDS", "ACK timeout"));
}

} // namespace
