// The stream on a real network manager fed datagrams directly, as its receiving thread would.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "behaviour.h"
#include "commands_context.h"
#include "eventually.h"
#include "network.h"
#include "ozl/ozl_priority.h"
#include "platform_threads.h"
#include "program_buffers.h"
#include "qxnetworkal/qxnetworkal.h"

extern project_t project;

namespace
{

/* Threads of the process with this name. */
int threads_named(const std::string &name)
{
    int n = 0;
    DIR *tasks = opendir("/proc/self/task");
    while (dirent *task = tasks != nullptr ? readdir(tasks) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string line;
        n += std::getline(comm, line) && line == name;
    }
    if (tasks != nullptr)
        closedir(tasks);
    return n;
}

class CommandsStream : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        testing_drivers::start_platform_threads();
        int error = 0;
        behaviour = BEHAVIOUR_New(&project, &error);
        ASSERT_NE(behaviour, nullptr);
        link = QXNETWORKAL_Manager_New(nullptr);
        ASSERT_NE(link, nullptr);
        eQXNETWORK_ERROR e;
        network.network_manager =
            QXNETWORK_Manager_New(link, 2, qxnetwork_testing::kOutputs, 3,
                                  qxnetwork_testing::kInputs, -1, nullptr, nullptr, &e);
        ASSERT_NE(network.network_manager, nullptr);
        commands = COMMANDS_New(behaviour, &network, &error, nullptr);
        ASSERT_NE(commands, nullptr);
    }
    void TearDown() override
    {
        COMMANDS_Stop(commands);
        COMMANDS_Delete(&commands);
        QXNETWORK_Manager_Delete(&network.network_manager);
        QXNETWORKAL_Manager_Delete(&link);
        BEHAVIOUR_message_t m;
        while (sup_mbox2_tryget(behaviour->mailbox, &m) == 0)
            free(m.data);
        BEHAVIOUR_Delete(&behaviour);
    }
    // A data frame (type 2) on a received buffer, one command without arguments.
    void feed(uint8_t buffer, uint8_t sequence, uint8_t project_id, uint8_t command)
    {
        const uint8_t datagram[] = {2, buffer, sequence, 9, 0, 0, 0, project_id, command};
        QXNETWORK_Manager_ReceiveDatagram(network.network_manager, datagram, sizeof datagram);
    }
    std::vector<int> posted()
    {
        std::vector<int> ids;
        BEHAVIOUR_message_t m;
        while (sup_mbox2_tryget(behaviour->mailbox, &m) == 0) {
            ids.push_back(m.id);
            free(m.data);
        }
        return ids;
    }

    BEHAVIOUR_context_t *behaviour = nullptr;
    QXNETWORKAL_Manager_t *link = nullptr;
    NETWORK_context_t network{};
    COMMANDS_context_t *commands = nullptr;
};

TEST_F(CommandsStream, ARestartAfterAnUnreadStopStillDeliversCommands)
{
    uint64_t stale = COMMANDS_STOP_VALUE; // a stop the receiving thread never read
    ASSERT_EQ(write(commands->stop_fd, &stale, sizeof stale), 8);
    ASSERT_EQ(COMMANDS_Start(commands), 0);
    feed(11, 1, 2, 4); // take off
    std::vector<int> ids;
    EXPECT_TRUE(testing_board::eventually([&] {
        for (int id : posted())
            ids.push_back(id);
        return !ids.empty();
    }));
    EXPECT_EQ(ids, std::vector<int>{7});
    EXPECT_EQ(COMMANDS_Stop(commands), 0);
    EXPECT_EQ(commands->state.load(), COMMANDS_STATE_STOPPED);
    EXPECT_EQ(COMMANDS_Stop(commands), 0); // stopping a stopped stream does nothing
}

TEST_F(CommandsStream, AFailedThreadCreationLeavesNoThreadAndTheNextStartWorks)
{
    // A priority past the lowest makes that thread's creation fail.
    for (const char *map : {"CmdsSend,99,\n", "CmdsRecv,99,\n"}) {
        SCOPED_TRACE(map);
        testing_drivers::platform_board().write("/etc/OZL/priority.map", map);
        ASSERT_EQ(ozl_priority_init(), 0);
        EXPECT_NE(COMMANDS_Start(commands), 0);
        EXPECT_EQ(commands->state.load(), COMMANDS_STATE_STOPPED);
        EXPECT_EQ(commands->send_handle, nullptr);
        EXPECT_EQ(commands->recv_handle, nullptr);
    }
    testing_drivers::platform_board().write("/etc/OZL/priority.map", "# every thread lowest\n");
    ASSERT_EQ(ozl_priority_init(), 0);
    ASSERT_EQ(COMMANDS_Start(commands), 0);
    feed(11, 1, 2, 4); // take off
    EXPECT_TRUE(testing_board::eventually([&] { return posted() == std::vector<int>{7}; }));
    // A thread of the failed starts, had one been left, would have its name by now.
    EXPECT_EQ(threads_named("CmdsRecv"), 1);
}

TEST_F(CommandsStream, WaitingFramesAreReadTwelveElevenTen)
{
    feed(10, 1, 2, 1);                                 // flat trim: 6
    feed(11, 1, 2, 4);                                 // take off: 7
    feed(11, 2, 2, 6);                                 // landing: 12
    feed(12, 1, 2, 2);                                 // emergency: 13
    EXPECT_EQ(COMMANDS_Receive_ReadData(commands), 0); // one frame of each buffer
    EXPECT_EQ(posted(), (std::vector<int>{13, 7, 6}));
    feed(12, 2, 2, 22); // picture: 49, ahead of the landing still waiting
    while (COMMANDS_Receive_ReadData(commands) == 0) {
    }
    EXPECT_EQ(posted(), (std::vector<int>{49, 12}));
    EXPECT_EQ(COMMANDS_Receive_ReadData(commands), -1);
}

} // namespace
