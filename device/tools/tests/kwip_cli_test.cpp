/*
 * Exercises the kwip command line client as client, server and datagram peer over abstract Unix
 * sockets. Commands that end by themselves go through cli(), which returns their status and
 * output. Those that must stay alive while the test talks to them run on a thread inside Running,
 * with standard error sent to a file the test can poll. The other end is a fake LED daemon or a
 * kwip context driven by the test, which has to keep processing its events for messages to move.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "fake_led_daemon.h"
#include "kwip/kwip.h"
#include "kwip_cli.h"
#include "tool_run.h"

namespace
{

class KwipCli : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Abstract names belong to a network namespace, so a fresh one keeps them apart from the
        // host's and from those of earlier tests. Threads started later by this one inherit it.
        // Creating it needs privileges, hence the skip.
        if (unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "needs a private network namespace for its abstract socket names";
    }
    tool_testing::Run cli(const std::vector<std::string> &args)
    {
        return tool_testing::run_here(kwip_cli_main, "kwip-cli", args);
    }
    static sockaddr_un abstract(const char *name)
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The first byte stays zero, which marks the name as abstract, and the last one stays zero
        // too. Callers pass the size of the whole structure, so the zeros after the name are part
        // of it and both ends must use the same length.
        strncpy(a.sun_path + 1, name, sizeof a.sun_path - 2);
        return a;
    }
    static bool has(const std::string &text, const std::string &part)
    {
        return text.find(part) != std::string::npos;
    }
};

TEST_F(KwipCli, AMessageReachesTheLedServerAndTheClientEnds)
{
    // Has to exist before the client starts, and is created after SetUp so that it lives in the
    // same private namespace.
    sim_devices::FakeLedDaemon daemon;
    tool_testing::Run r = cli({"unix:@/com/vantor/led", "1", "%llu", "42"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "KWIPCLI: event_cb : event=0(connected)")) << r.err;
    std::vector<sim_devices::FakeLedDaemon::Request> seen;
    // The client may end before the daemon has handled the message, so the test polls for it.
    EXPECT_TRUE(testing_board::eventually([&] {
        seen = daemon.requests();
        return !seen.empty();
    }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].cookie, 42u);
}

TEST_F(KwipCli, NobodyListeningEndsWithATimeout)
{
    auto start = std::chrono::steady_clock::now();
    tool_testing::Run r = cli({"-t", "1", "unix:@nobody", "1"});
    // The timeout of 1 is in seconds. The steady clock keeps a change of the system time from
    // upsetting the comparison.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "KWIPCLI: Timeout !\n")) << r.err;
}

// The tool's standard error goes to a file the test can read while it runs.
class Running
{
  public:
    explicit Running(std::vector<std::string> args) : args_(std::move(args))
    {
        char name[] = "/tmp/kwip_cli_XXXXXX";
        fd_ = mkstemp(name);
        path_ = name;
        // Text still buffered belongs to the old standard error and must leave before descriptor 2
        // is switched.
        fflush(stderr);
        saved_ = dup(2);
        // From here until stop() the whole process writes to the file, not just the tool. This is
        // done before the thread starts so that its first line is caught.
        dup2(fd_, 2);
        thread_ = std::thread([this] {
            std::vector<char *> argv{const_cast<char *>("kwip-cli")};
            // The pointers lead into args_, a member, so they stay valid for as long as the thread
            // runs.
            for (std::string &a : args_)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            // getopt keeps its position in a global that earlier runs have moved. With glibc, zero
            // makes it start afresh.
            optind = 0;
            status_ = kwip_cli_main(static_cast<int>(argv.size()) - 1, argv.data());
            ended_ = true;
        });
    }
    ~Running()
    {
        // Covers a test left early by a failed assertion: destroying a thread that was not joined
        // would end the process, and standard error would stay redirected.
        if (thread_.joinable())
            stop(SIGTERM);
        unlink(path_.c_str());
    }
    std::string err() const
    {
        // Opens the file anew on each call, so it works during the run and also after stop(),
        // until the destructor removes the file.
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool ended() const { return ended_; }
    int stop(int signo)
    {
        // The signal goes to the tool's own thread, and the join then waits for the tool to
        // return. Signal 0 delivers nothing, so it suits a tool that has ended already.
        pthread_kill(thread_.native_handle(), signo);
        thread_.join();
        fflush(stderr);
        // Comes after the join, so that the tool's last lines still reach the file.
        dup2(saved_, 2);
        close(saved_);
        close(fd_);
        return status_;
    }

  private:
    std::vector<std::string> args_;
    std::string path_;
    int fd_ = -1, saved_ = -1;
    int status_ = -1;
    // Atomic because the test polls it while the thread is still running.
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

TEST_F(KwipCli, ADumpingServerPrintsEveryMessageUntilInterrupted)
{
    Running server({"-s", "-d", "unix:@kwip-cli-dump"});
    sockaddr_un addr = abstract("kwip-cli-dump");
    kwip_ctx *client = kwip_ctx_new(nullptr, nullptr);
    ASSERT_EQ(kwip_ctx_connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // The server starts on another thread and may not be listening yet. The send is repeated, with
    // up to 20 ms of event processing before each try, until it is accepted.
    ASSERT_TRUE(testing_board::eventually([&] {
        kwip_ctx_wait_and_process(client, 20);
        return kwip_ctx_send(client, 7, "%d", 1) == 0;
    }));
    ASSERT_EQ(kwip_ctx_send(client, 8, "%hhu", 2), 0);
    // Message 8 was sent last, so its line is awaited before the client is destroyed and the
    // server interrupted.
    EXPECT_TRUE(testing_board::eventually([&] { return has(server.err(), "KWIPCLI: MSG: id=8"); }));
    kwip_ctx_destroy(client);
    EXPECT_EQ(server.stop(SIGINT), 0);
    std::string err = server.err();
    // The %d argument 1 travels as four bytes, lowest first, and the %hhu argument 2 below as a
    // single byte.
    EXPECT_TRUE(has(err, "KWIPCLI: MSG: id=7 len=4 data=01 00 00 00\n")) << err;
    EXPECT_TRUE(has(err, "KWIPCLI: MSG: id=8 len=1 data=02\n")) << err;
    EXPECT_TRUE(has(err, "KWIPCLI: signal 2(Interrupt) received\n")) << err;
}

TEST_F(KwipCli, AWaitingClientEndsOnTheAwaitedMessage)
{
    sockaddr_un addr = abstract("kwip-cli-wait");
    kwip_ctx *server = kwip_ctx_new(nullptr, nullptr);
    ASSERT_EQ(kwip_ctx_listen(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    Running client({"-w", "9", "unix:@kwip-cli-wait", "3", "%s", "hello"});
    // Once this send is accepted the client is connected. Its id 4 is not the awaited 9, so it
    // must not end the client.
    ASSERT_TRUE(testing_board::eventually([&] {
        kwip_ctx_wait_and_process(server, 20);
        return kwip_ctx_send(server, 4, "%d", 0) == 0;
    }));
    kwip_ctx_send(server, 9, "%d", 0);
    EXPECT_TRUE(testing_board::eventually([&] { return client.ended(); }));
    kwip_ctx_destroy(server);
    EXPECT_EQ(client.stop(0), 0); // signal 0: it has ended by itself
    EXPECT_FALSE(has(client.err(), "signal")) << client.err();
}

TEST_F(KwipCli, AUdpPeerSendsToItsDestination)
{
    sockaddr_un to = abstract("kwip-cli-to");
    uint32_t got = 0;
    // Captures nothing, so it can be passed as a plain function pointer. The result travels
    // through the user data instead.
    kwip_ctx *peer = kwip_ctx_new(
        [](kwip_ctx *, int event, kwip_conn *, kwip_msg *msg, void *userdata) {
            if (event == KWIP_EVENT_MSG)
                *static_cast<uint32_t *>(userdata) = kwip_msg_get_id(msg);
        },
        &got);
    // The peer is bound before the tool runs, so that the destination exists when the message is
    // sent.
    ASSERT_EQ(kwip_ctx_bind(peer, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    // With -u the first address is the tool's own and the second is the destination. The message
    // id comes after both.
    tool_testing::Run r = cli({"-u", "unix:@kwip-cli-from", "unix:@kwip-cli-to", "12", "%d", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testing_board::eventually([&] {
        kwip_ctx_wait_and_process(peer, 20);
        return got == 12;
    }));
    kwip_ctx_destroy(peer);
}

TEST_F(KwipCli, BadCommandLinesSayWhatIsWrong)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *line;
    };
    // Each line is searched for as a part of standard error, where the help text goes too although
    // it ends with status 0. The last one stops after err=-2, the negated ENOENT, and so does not
    // depend on the error's wording.
    const Case cases[] = {
        {{"-h"},
         0,
         "usage: kwip-cli [<options>] <addr> [[<addrto>] <msgid> [<fmt> [<args>...]]]\n"},
        {{"--bogus"}, 1, "KWIPCLI: Unknown option: '--bogus'\n"},
        {{"-t"}, 1, "KWIPCLI: Missing timeout value\n"},
        {{"-w"}, 1, "KWIPCLI: Missing expected message id\n"},
        {{}, 1, "KWIPCLI: Missing address\n"},
        {{"tcp:1"}, 1, "KWIPCLI: Failed to parse address : tcp:1\n"},
        {{"-u", "unix:@a"}, 1, "KWIPCLI: Missing destination address\n"},
        {{"-u", "unix:@a", "nowhere", "1"}, 1, "KWIPCLI: Failed to parse address: nowhere\n"},
        {{"unix:@a"}, 1, "KWIPCLI: Missing message id\n"},
        {{"unix:@a", "one"}, 1, "KWIPCLI: Invalid message id: 'one'\n"},
        {{"-s", "unix:/no/such/folder/sock", "1"}, 1, "KWIPCLI: kwip_ctx_listen : err=-2("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        tool_testing::Run r = cli(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(has(r.err, c.line)) << r.err;
    }
}

} // namespace
