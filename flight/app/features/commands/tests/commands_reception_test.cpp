/*
 * Feeds command bytes straight into COMMANDS_Decode, with no link, and checks what arrives in the
 * behaviour's mailbox, the log and the piloting timestamp. receive() turns a hex text into bytes,
 * decodes them on the test's own thread and empties the mailbox, so its result is what that one
 * command posted. Other tests call the acknowledgement callbacks, the receiving thread's handler
 * and the start, stop and delete functions directly. The log and the counter behind the piloting
 * line outlast a single test, so the fixture brings both to a known state first.
 */
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_log.h"
#include "behaviour.h"
#include "board_tree.h"
#include "commands_context.h"
#include "commands_status.h"
#include "fake_time_source.h"
#include "hex_bytes.h"
#include "network.h"
#include "pcmd_timestamp.h"
#include "platform_threads.h"
#include "project.h"
#include "settings.h"

// Handed to BEHAVIOUR_New in each test. It has static storage and so starts zeroed, and it stands
// outside the unnamed namespace, which gives it external linkage.
project_t project;

namespace
{

// A message taken from the mailbox, with its own copy of the payload, so it stays valid after the
// original is freed.
struct Posted {
    int sender, id;
    std::vector<uint8_t> data;
};

// Reads a field by copying its bytes, because an offset in the payload need not be aligned for T.
// The size is not checked: offset + sizeof(T) must lie within data.
template <typename T> T at(const std::vector<uint8_t> &data, size_t offset)
{
    T value;
    memcpy(&value, data.data() + offset, sizeof value);
    return value;
}

class CommandsReception : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        // Cleared after the threads are up, so that their start leaves no lines for a test to trip
        // over.
        testing_drivers::clear_log();
        int error = 0;
        behaviour = BEHAVIOUR_New(&project, &error);
        ASSERT_NE(behaviour, nullptr);
        // No network is given; a test that needs one sets commands->network itself.
        commands = COMMANDS_New(behaviour, nullptr, &error, nullptr);
        ASSERT_NE(commands, nullptr);
        ASSERT_EQ(error, 0);
        start_the_piloting_count();
        // Has to follow the piloting count, whose commands stamp the time as well; the tests then
        // read a value above 0 as proof of a new stamp.
        PCMD_Timestamp().store(0);
    }
    // The piloting line comes once per 51 commands, counted for the whole process: the case
    // starts right after one, as a fresh process does.
    void start_the_piloting_count()
    {
        // Wherever the counter stands, one of 51 commands in a row brings the line, and the loop
        // stops right after it. The next line is then exactly 51 commands away.
        for (int n = 0; n < 51 && !testing_drivers::logged_containing("COMMANDS", "Cmd Rx : PCMD");
             n++)
            receive("02 03 01 00 00 00 00 00 00 00 00");
        ASSERT_TRUE(testing_drivers::logged_containing("COMMANDS", "Cmd Rx : PCMD"));
        // Removes the line just provoked, so a test sees only its own.
        testing_drivers::clear_log();
    }
    void TearDown() override
    {
        COMMANDS_Delete(&commands);
        // Empties the mailbox while the behaviour still exists, since payloads on the heap are
        // freed only by whoever takes the message.
        posted();
        BEHAVIOUR_Delete(&behaviour);
    }
    // One turn: a command's bytes decoded as "CmdsRecv" does, and what reached the behaviour.
    std::vector<Posted> receive(const std::string &frame)
    {
        std::vector<uint8_t> bytes = hex(frame);
        COMMANDS_Decode(commands, bytes.data(), static_cast<int32_t>(bytes.size()));
        return posted();
    }
    std::vector<Posted> posted()
    {
        std::vector<Posted> out;
        BEHAVIOUR_message_t m;
        // A non-zero result means the mailbox is empty, which ends the loop.
        while (sup_mbox2_tryget(behaviour->mailbox, &m) == 0) {
            // A payload travels either in a heap block or inside the message itself; a null
            // pointer means the second.
            const uint8_t *data =
                m.data != nullptr ? static_cast<uint8_t *>(m.data) : m.inline_data;
            // Copied before the block is freed and before the next turn overwrites m.
            out.push_back({m.sender, m.id, std::vector<uint8_t>(data, data + m.size)});
            if (m.data != nullptr)
                free(m.data);
        }
        return out;
    }

    BEHAVIOUR_context_t *behaviour = nullptr;
    COMMANDS_context_t *commands = nullptr;
};

// The command part of the golden frames (after the link's 7-byte header).
TEST_F(CommandsReception, GoldenFramesPostTheirMessages)
{
    auto p = receive("02 03 01 0A EC 00 32 E8 03 00 00"); // PCMD(1, 10, -20, 0, 50, 1000)
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].sender, BEHAVIOUR_SENDER_COMMANDS);
    EXPECT_EQ(p[0].id, 15);
    ASSERT_EQ(p[0].data.size(), 24u);
    EXPECT_EQ(p[0].data[0], 1);
    // The phone's percentages become fractions: 10 gives 0.1, and EC, which is -20 as a signed
    // byte, gives 0.2 once the sign is turned.
    EXPECT_EQ(at<float>(p[0].data, 4), 0.1f);
    EXPECT_EQ(at<float>(p[0].data, 8), 0.2f); // the phone's pitch negated
    EXPECT_EQ(at<float>(p[0].data, 12), 0.0f);
    EXPECT_EQ(at<float>(p[0].data, 16), 0.5f);
    // The 1000 at the end of the command does not travel on: this last word is 0.
    EXPECT_EQ(at<uint32_t>(p[0].data, 20), 0u);
    // The gap between the one-byte flag and the first float has to be zero, not leftover memory.
    EXPECT_EQ(p[0].data[1] | p[0].data[2] | p[0].data[3], 0);
    EXPECT_GT(PCMD_Timestamp().load(), 0);

    p = receive("02 08 A6 FF"); // Cap(-90)
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].id, 22);
    // A6 FF is -90 as a signed 16-bit number of degrees, and the message holds radians: minus half
    // of pi.
    EXPECT_EQ(at<float>(p[0].data, 0), -1.5707964f);

    p = receive("02 19 01 00 03 02 05 04"); // SetPairedRemote
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].sender, BEHAVIOUR_SENDER_SETTINGS);
    EXPECT_EQ(p[0].id, 114);
    ASSERT_EQ(p[0].data.size(), 92u);
    // The address comes as three 16-bit words, low byte first: 01 00, 03 02 and 05 04 are 0x0001,
    // 0x0203 and 0x0405, printed high byte first.
    EXPECT_STREQ(reinterpret_cast<const char *>(p[0].data.data()), "00:01:02:03:04:05");
    // The text takes 17 characters; the remaining 75 bytes, its NUL among them, must be zero.
    EXPECT_EQ(std::count(p[0].data.begin() + 17, p[0].data.end(), 0), 92 - 17);

    p = receive("03 02 01 02 FF 00 00 00 00"); // MapAxisAction
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].id, 149);
    // Four 32-bit words, in another order than on the wire: the command's second argument, 02,
    // comes last. FF fills one byte of its word and is not extended to -1.
    EXPECT_EQ(p[0].data, hex("01 00 00 00 FF 00 00 00 00 00 00 00 02 00 00 00 "));
}

TEST_F(CommandsReception, CommonGoldenFramesPostTheirMessages)
{
    auto p = receive("01 0D 76 E0 9C 11 A5 6D 48 40 A8 35 CD 3B 4E D1 02 40"); // position
    // One command gives two messages, latitude first. Exact comparison works because the eight
    // bytes of each double are passed on unchanged.
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].id, 109);
    EXPECT_EQ(at<double>(p[0].data, 0), 48.8566);
    EXPECT_EQ(p[1].id, 110);
    EXPECT_EQ(at<double>(p[1].data, 0), 2.3522);

    p = receive("01 02 32 30 31 37 2D 30 33 2D 32 32 00"); // CurrentDate "2017-03-22"
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].id, 51);
    // Ten characters and the NUL; the log line counts the ten alone.
    EXPECT_EQ(p[0].data.size(), 11u);
    EXPECT_TRUE(testing_drivers::logged_containing("COMMANDS",
                                                   "Cmd Rx : Set current date : 2017-03-22 (10)"));

    p = receive("01 0E 10 FF"); // headlights
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].id, 136);
    EXPECT_EQ(p[0].data, hex("10 FF "));
}

TEST_F(CommandsReception, ANetworkDisconnectLeavesTheStopToTheNetworkMailbox)
{
    sup_mbox2 mailbox;
    ASSERT_EQ(sup_mbox2_create(&mailbox, sizeof(int32_t), 4), 0);
    NETWORK_context_t network{};
    network.mailbox = &mailbox;
    commands->network = &network;
    // Decoding must only post the request. Stopping the link joins the receiving thread, which is
    // the thread that runs this callback on a live link, so a stop made from here would wait for
    // itself.
    auto p = receive("01 01");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].id, 3);
    EXPECT_TRUE(p[0].data.empty());
    int32_t id = 0;
    ASSERT_EQ(sup_mbox2_tryget(&mailbox, &id), 0);
    EXPECT_EQ(id, NETWORK_MESSAGE_STOP_COM);
    sup_mbox2_destroy(&mailbox);
}

TEST_F(CommandsReception, ASettingsResetRunsOnlyAfterAChange)
{
    SETTINGS_context_t settings{};
    settings.settings_modified = 1; // as created
    commands->settings = &settings;
    auto p = receive("01 07");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].sender, BEHAVIOUR_SENDER_COMMANDS);
    EXPECT_EQ(p[0].id, 79);
    EXPECT_TRUE(testing_drivers::was_logged("COMMANDS", "Cmd Rx :  reset settings"));
    // Cleared by hand, as no one handles the posted reset here.
    settings.settings_modified = 0; // what the reset leaves
    p = receive("01 07");
    ASSERT_EQ(p.size(), 1u);
    // With nothing changed there is nothing to reset, so the settings' own message comes at once;
    // the sender tells the two outcomes apart as well as the id.
    EXPECT_EQ(p[0].sender, BEHAVIOUR_SENDER_SETTINGS);
    EXPECT_EQ(p[0].id, 3);
    EXPECT_TRUE(p[0].data.empty());
}

// Calls the callbacks directly with each status. By the lines they log, 1 is an acknowledgement, 2
// a time-out and 3 a cancel; an answer of 1 asks for another sending and 0 gives up.
TEST_F(CommandsReception, TheAckPolicyRetriesOnlyWhatMustArrive)
{
    using Status = eQXNETWORK_CALLBACK_STATUS;
    int retry = 1;
    struct Case {
        int (*callback)(int32_t, uint8_t *, void *, Status);
        void *flag;
        int status, answer;
        const char *line;
    } cases[] = {
        {COMMANDS_Common_SettingsStateAnyChangedCallback, &retry, 2, 1,
         "  Setting ACK timeout : retry"},
        {COMMANDS_Common_CommonStateAnyChangedCallback, nullptr, 2, 0, "  State ACK timeout"},
        {COMMANDS_Common_CommonStateAnyChangedCallback, nullptr, 3, 0, ": cause : CANCEL "},
        // An unknown status, still within what the enumeration's type holds.
        {COMMANDS_Common_SettingsStateAnyChangedCallback, nullptr, 7, 0, "UNKNOWN cause !"},
        {COMMANDS_Common_CommonStateAnyChangedCallback, &retry, 1, 0, nullptr},
        {COMMANDS_EndOfSettingsCmdCallback, &retry, 1, 0,
         "Command \"EndOfSettingsCmd\" ACK received "},
        {COMMANDS_AllStatesCmdCallback, &retry, 2, 1, "Command \"AllStatesCmd\" TIMEOUT => RETRY"},
        {COMMANDS_DisconnectionCmdCallback, &retry, 3, 0, "Command \"DisconnectionCmd\" CANCEL"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.status << " " << (k.line ? k.line : "-"));
        testing_drivers::clear_log();
        EXPECT_EQ(k.callback(14, nullptr, k.flag, static_cast<Status>(k.status)), k.answer);
        // A null line means the callback has to stay silent, as for a plain state that was
        // acknowledged.
        if (k.line != nullptr)
            EXPECT_TRUE(testing_drivers::logged_containing("COMMANDS", k.line));
        else
            EXPECT_TRUE(testing_drivers::logged("COMMANDS").empty());
    }
}

TEST_F(CommandsReception, PilotingWithFlagZeroKeepsOnlyYawAndGaz)
{
    // Flag 0 drops the two 50s, while F6 (-10) and 64 (100) still arrive as -0.1 and 1.0.
    auto p = receive("02 03 00 32 32 F6 64 00 00 00 00"); // flag 0, 50, 50, -10, 100
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(at<float>(p[0].data, 4), 0.0f);
    EXPECT_EQ(at<float>(p[0].data, 8), 0.0f);
    EXPECT_EQ(at<float>(p[0].data, 12), -0.1f);
    EXPECT_EQ(at<float>(p[0].data, 16), 1.0f);
    EXPECT_GT(PCMD_Timestamp().load(), 0) << "flag 0 stamps the watchdog too";
    p = receive("02 03 01 00 64 00 00 00 00 00 00");
    // The full pitch of 100 with flag 1 gives -1.0, the other end of the range.
    EXPECT_EQ(at<float>(p[0].data, 8), -1.0f);
}

TEST_F(CommandsReception, ThePilotingLineComesOncePer51Commands)
{
    int lines = 0;
    for (int n = 1; n <= 102; n++) {
        receive("02 03 01 01 02 03 04 00 00 00 00");
        int now = 0;
        for (const auto &t : testing_drivers::logged("COMMANDS"))
            now += t.find("Cmd Rx : PCMD <fl 1><rl 1><pch 2><yaw 3><gaz 4>") != std::string::npos;
        // A change in the count marks the very command that brought a line, which may only be the
        // 51st or the 102nd.
        if (now != lines) {
            SCOPED_TRACE(n);
            EXPECT_TRUE(n == 51 || n == 102);
            lines = now;
        }
    }
    EXPECT_EQ(lines, 2);
}

TEST_F(CommandsReception, ThePilotingCounterRunsOnWhileItsLineIsFilteredOut)
{
    const auto level = ozl_log_dyn_level_COMMANDS;
    // Hides the line due at the 51st command. The level is global, so it is put back before the
    // rest of the test.
    ozl_log_dyn_level_COMMANDS = SUP_LOG_WARN;
    for (int n = 1; n <= 51; n++)
        receive("02 03 01 01 02 03 04 00 00 00 00");
    ozl_log_dyn_level_COMMANDS = level;
    // The next line is due at command 102: these fifty, 52 to 101, must stay silent and the single
    // one after them must log.
    for (int n = 52; n <= 101; n++)
        receive("02 03 01 01 02 03 04 00 00 00 00");
    EXPECT_FALSE(testing_drivers::logged_containing("COMMANDS", "Cmd Rx : PCMD"));
    receive("02 03 01 01 02 03 04 00 00 00 00");
    EXPECT_TRUE(testing_drivers::logged_containing("COMMANDS", "Cmd Rx : PCMD"));
}

TEST_F(CommandsReception, ACapOfHalfATurnIsTheFloatNearestPi)
{
    auto p = receive("02 08 B4 00");
    ASSERT_EQ(p.size(), 1u);
    // B4 00 is 180 degrees. The comparison is exact, so a conversion that rounds to a neighbouring
    // float fails.
    EXPECT_EQ(at<float>(p[0].data, 0), std::numbers::pi_v<float>);
}

TEST_F(CommandsReception, NonFiniteSettingsAndPositionsPostNothing)
{
    struct Case {
        const char *frame, *what;
    } cases[] = {
        {"02 0C 00 00 C0 7F", "max tilt"},              // NaN
        {"02 0B 00 00 80 7F", "max altitude"},          // +inf
        {"02 0D 00 00 80 FF", "max vertical speed"},    // -inf
        {"02 17 00 00 00 00 00 00 F8 7F", "latitude"},  // NaN
        {"02 18 00 00 00 00 00 00 F0 7F", "longitude"}, // +inf
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        testing_drivers::clear_log();
        EXPECT_TRUE(receive(k.frame).empty());
        EXPECT_TRUE(testing_drivers::logged_containing(
            "COMMANDS", std::string("Cmd Rx : ") + k.what + " refused: not a finite value"));
    }
    auto p = receive("02 0C 00 00 70 41"); // 15.0 passes on
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].id, 62);
    EXPECT_EQ(at<float>(p[0].data, 0), 15.0f);
}

TEST_F(CommandsReception, ADecodingErrorIsLoggedAndNothingPosted)
{
    // Cut off after the flag: a whole piloting command has 11 bytes, this one 3.
    EXPECT_TRUE(receive("02 03 01").empty());
    EXPECT_TRUE(testing_drivers::logged_containing("COMMANDS", "COMMANDS_Receive_ReadData: "));
    EXPECT_TRUE(testing_drivers::logged_containing("COMMANDS", "while decoding command"));
    EXPECT_EQ(receive("02 01").size(), 1u); // the next frame is handled
}

// A phone's flood of undecodable commands: one line per error, the counts every 10 s while
// they go on and when the receiving thread ends.
TEST_F(CommandsReception, DecodingErrorsAreLoggedOnceByErrorAndSummedUp)
{
    auto &time = testing_board::FakeTimeSource::instance();
    // The fake clock counts in microseconds, so this is 1000 s, and the steps below add whole
    // seconds to it.
    const int64_t t0 = 1000 * 1000 * 1000;
    time.install(t0);
    const auto count = [](const std::string &part) {
        size_t n = 0;
        for (const std::string &line : testing_drivers::logged("COMMANDS"))
            n += line.find(part) != std::string::npos;
        return n;
    };
    // In total 100 + 1 + 1 = 102 errors of -3 and 50 + 1 = 51 of -4. The step at 9 s lies just
    // inside the ten seconds and must bring no summary.
    const struct Step {
        int64_t at_s;
        const char *frame;
        int times;
    } steps[] = {
        {0, "ff ff", 100},   // unknown command: -3
        {0, "02 03 01", 50}, // a piloting command cut short: -4
        {9, "ff ff", 1},     {10, "ff ff", 1}, {10, "02 03 01", 1},
    };
    for (const Step &s : steps) {
        time.jump_to(t0 + s.at_s * 1000 * 1000);
        for (int i = 0; i < s.times; i++)
            EXPECT_TRUE(receive(s.frame).empty());
    }
    // Matches the end of a line, which singles out the first report of an error: the summaries go
    // on after the same words with a count.
    const auto first_lines = [](const std::string &end) {
        size_t n = 0;
        for (const std::string &line : testing_drivers::logged("COMMANDS"))
            n += line.size() >= end.size() &&
                 line.compare(line.size() - end.size(), end.size(), end) == 0;
        return n;
    };
    EXPECT_EQ(first_lines("Error -3 while decoding command"), 1u);
    EXPECT_EQ(first_lines("Error -4 while decoding command"), 1u);
    // Due with the first error of the eleventh second, which is counted before.
    EXPECT_EQ(count("Error -3 while decoding command: 102 so far"), 1u);
    // Still 50, because the summary came with the unknown command at 10 s, before the last short
    // piloting command was decoded.
    EXPECT_EQ(count("Error -4 while decoding command: 50 so far"), 1u);
    EXPECT_EQ(count("so far"), 2u);
    EXPECT_EQ(count("in all"), 0u);
    time.remove();

    // With the state already at stopping, the handler called on the test's own thread returns
    // after logging its final counts.
    commands->state.store(COMMANDS_STATE_STOPPING);
    COMMANDS_Receive_ThreadHandler(commands);
    commands->state.store(COMMANDS_STATE_STOPPED);
    EXPECT_EQ(count("Error -3 while decoding command: 102 in all"), 1u);
    EXPECT_EQ(count("Error -4 while decoding command: 51 in all"), 1u);
    EXPECT_EQ(count("in all"), 2u);
    // Two first reports, two running counts and two final ones: none of the other errors got a
    // line.
    EXPECT_EQ(count("while decoding command"), 6u);
}

TEST_F(CommandsReception, DeleteLeavesTheNetworkManagersDescriptorOpen)
{
    // An eventfd stands in for the manager's descriptor. The commands only borrow input_fd, so
    // deleting them must not close it.
    int input = eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(input, 0);
    commands->input_fd = input;
    COMMANDS_Delete(&commands);
    EXPECT_EQ(commands, nullptr);
    // F_GETFD fails with -1 on a closed descriptor, so any other result shows it is still open;
    // the test then closes it itself.
    EXPECT_NE(fcntl(input, F_GETFD), -1);
    close(input);
}

TEST_F(CommandsReception, AStartWithoutLinkFailsAndLeavesNoThread)
{
    // The fixture gave no network, so the start has to fail and leave the context as it was:
    // stopped and without a thread handle. A stop after that still succeeds.
    EXPECT_NE(COMMANDS_Start(commands), 0);
    EXPECT_EQ(commands->state.load(), COMMANDS_STATE_STOPPED);
    EXPECT_EQ(commands->recv_handle, nullptr);
    EXPECT_EQ(COMMANDS_Stop(commands), 0);
    EXPECT_EQ(COMMANDS_Start(nullptr), COMMANDS_ERROR_NULL);
}

} // namespace
