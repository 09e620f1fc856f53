// The commands stream on the network feature's running link, fed by a UDP peer on the loopback:
// the golden frames reach the behaviour, and a Network Disconnect stops the link from the
// network's mailbox thread while "CmdsRecv" goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "behaviour.h"
#include "commands_context.h"
#include "eventually.h"
#include "hex_bytes.h"
#include "network.h"
#include "phone_peer.h"
#include "platform_threads.h"
#include "pcmd_timestamp.h"

namespace
{

using qxnetwork_testing::frame;

class CommandsOnTheLink : public PhonePeer
{
  protected:
    void SetUp() override
    {
        PhonePeer::SetUp();
        if (!ready())
            return;
        int error = -1;
        project.behaviour = BEHAVIOUR_New(&project, &error);
        ASSERT_EQ(error, 0);
        strcpy(options.host_address, "127.0.0.1");
        network = NETWORK_New(&project, &options, &error);
        ASSERT_EQ(error, 0);
        ASSERT_EQ(NETWORK_Start(network), 0);
        ASSERT_EQ(network->link_state, NETWORK_LINK_RUNNING);
    }
    void TearDown() override
    {
        if (network != nullptr) {
            NETWORK_Stop(network);
            NETWORK_Delete(&network);
        }
        if (project.behaviour != nullptr) {
            commands_posted();
            BEHAVIOUR_Delete(&project.behaviour);
        }
    }

    /* A command from the phone: piloting on buffer 10, the others acknowledged on 11. */
    void send(const char *command)
    {
        std::vector<uint8_t> bytes = hex(command);
        bool piloting = bytes[0] == 2 && bytes[1] == 3;
        peer->send(piloting ? frame(QXNETWORK_FRAME_TYPE_DATA, 10, seq10++, bytes)
                            : frame(QXNETWORK_FRAME_TYPE_DATA_WITH_ACK, 11, seq11++, bytes));
    }
    /* The commands' posts (sender 4 and the settings') so far, in order. */
    std::vector<int> commands_posted()
    {
        BEHAVIOUR_message_t m;
        while (sup_mbox2_tryget(project.behaviour->mailbox, &m) == 0) {
            if (m.sender == BEHAVIOUR_SENDER_COMMANDS || m.sender == BEHAVIOUR_SENDER_SETTINGS)
                ids.push_back(m.id);
            free(m.data);
        }
        return ids;
    }
    bool posted_in_the_end(const std::vector<int> &expected)
    {
        return testing_board::eventually([&] { return commands_posted() == expected; });
    }

    project_t project{};
    commandLine_data_t options{};
    NETWORK_context_t *network = nullptr;
    std::vector<int> ids;
    uint8_t seq10 = 1, seq11 = 1;
};

TEST_F(CommandsOnTheLink, GoldenFramesReachTheBehaviour)
{
    struct Case {
        const char *command;
        std::vector<int> ids;
    } cases[] = {
        {"02 03 01 0A EC 00 32 E8 03 00 00", {15}},                            // PCMD
        {"02 08 A6 FF", {22}},                                                 // Cap(-90)
        {"02 19 01 00 03 02 05 04", {114}},                                    // SetPairedRemote
        {"01 0D 76 E0 9C 11 A5 6D 48 40 A8 35 CD 3B 4E D1 02 40", {109, 110}}, // position
        {"01 02 32 30 31 37 2D 30 33 2D 32 32 00", {51}},                      // CurrentDate
        {"03 02 01 02 FF 00 00 00 00", {149}},                                 // MapAxisAction
    };
    PCMD_Timestamp().store(0);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.command);
        ids.clear();
        send(k.command);
        EXPECT_TRUE(posted_in_the_end(k.ids));
    }
    EXPECT_GT(PCMD_Timestamp().load(), 0);
}

TEST_F(CommandsOnTheLink, ANetworkDisconnectStopsTheLinkWithoutBlockingTheReceiver)
{
    COMMANDS_context_t *commands = network->commands;
    send("01 01");
    // The stop joins "CmdsRecv": it can only end once the callback has returned.
    EXPECT_TRUE(testing_board::eventually([&] {
        return network->link_state == NETWORK_LINK_READY &&
               commands->state.load() == COMMANDS_STATE_STOPPED;
    }));
    // The link's stop (135) may come before the callback's own post.
    std::vector<int> posted = commands_posted();
    std::sort(posted.begin(), posted.end());
    EXPECT_EQ(posted, (std::vector<int>{3, 135}));
    EXPECT_TRUE(testing_drivers::was_logged("COMMANDS", "Cmd Rx : Network disconnection"));
    EXPECT_TRUE(testing_drivers::was_logged("NETWORK", "Network stream stopped"));

    // The next link receives again.
    ASSERT_EQ(NETWORK_Mailbox_TryPost(network, NETWORK_MESSAGE_START_COM), 0);
    ASSERT_TRUE(
        testing_board::eventually([&] { return network->link_state == NETWORK_LINK_RUNNING; }));
    ids.clear();
    seq11 = 1;
    send("02 04"); // take off
    EXPECT_TRUE(posted_in_the_end({7}));
}

} // namespace
