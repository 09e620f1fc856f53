// The relay over an H4 line served by another process: sim-h4-phone plays the controller and
// the phone, and bridges the phone application's datagrams to characteristic writes and the
// notifications back.
#include "relay_bench.h"

#include "app_network.h"

#include "kutils/sys_prop.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

extern char **environ;

namespace
{

using azurn_testing::Bytes;
using relay_testing::RelayBench;

constexpr int kBridgePort = 5000, kAppPort = 5001;

// sim-h4-phone as a child process; its printed lines read in turn.
class H4Phone
{
  public:
    explicit H4Phone(const std::string &dir)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string listen = std::to_string(kBridgePort), app = std::to_string(kAppPort);
        char *const argv[] = {const_cast<char *>(SIM_H4_PHONE_PATH), const_cast<char *>("--dir"),
                              const_cast<char *>(dir.c_str()), const_cast<char *>("--listen"),
                              const_cast<char *>(listen.c_str()), const_cast<char *>("--app"),
                              const_cast<char *>(app.c_str()), nullptr};
        if (posix_spawn(&pid_, SIM_H4_PHONE_PATH, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        lines_ = out[0];
    }
    ~H4Phone()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (lines_ >= 0)
            close(lines_);
    }
    H4Phone(const H4Phone &) = delete;
    H4Phone &operator=(const H4Phone &) = delete;

    // The next line printed, without its newline; what came when the program ended or
    // printed nothing more for timeout_ms.
    std::string line(int timeout_ms = 120000)
    {
        std::string s;
        char c = 0;
        pollfd p{lines_, POLLIN, 0};
        while (lines_ >= 0 && poll(&p, 1, timeout_ms) == 1 && read(lines_, &c, 1) == 1 && c != '\n')
            s.push_back(c);
        return s;
    }

  private:
    pid_t pid_ = -1;
    int lines_ = -1;
};

class RelayH4Line : public RelayBench
{
};

TEST_F(RelayH4Line, PhoneOfAnotherProcessReachesTheFlightProgramAndBack)
{
    char dir_template[] = "/tmp/relay-h4-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    {
        H4Phone radio(dir);
        const std::string line = radio.line();
        ASSERT_EQ(line, "unix:" + dir + "/hci.sock");
        ASSERT_LE(line.size(), 86u) << "the relay reads the line into 92 bytes";
        ASSERT_EQ(sys_prop_set("ro.btusb-syspath", line.c_str()), 0);
        qxnetwork_testing::UdpPeer flight(APP_UDP_PEER_PORT, APP_UDP_LOCAL_PORT);
        qxnetwork_testing::UdpPeer app(kAppPort, kBridgePort);
        ASSERT_TRUE(flight.bound());
        ASSERT_TRUE(app.bound());
        ASSERT_EQ(AppHardwareOpenController(), 0);
        AppMainStartStack();
        ASSERT_EQ(radio.line(), "ready");
        ASSERT_EQ(APP_GetConnectionType(), APP_CONNECTION_PHONE);

        using qxnetwork_testing::frame;
        app.send(frame(2, 10, 5, {0x02, 0x03, 0x01, 0x0A}));
        EXPECT_EQ(flight.next(10000), frame(2, 10, 5, {0x02, 0x03, 0x01, 0x0A}));
        flight.send(frame(4, 14, 3, {0x02, 0x29, 0x02, 0x00, 0x00, 0x00}));
        EXPECT_EQ(app.next(10000), frame(4, 14, 3, {0x02, 0x29, 0x02, 0x00, 0x00, 0x00}));
    }
    std::filesystem::remove_all(dir);
}

} // namespace
