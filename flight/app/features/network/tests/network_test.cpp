#include "network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

#include "behaviour.h"
#include "eventually.h"
#include "kwip/kwip.h"
#include "network_ble.h"
#include "platform_threads.h"
#include "private_loopback.h"
#include "pumped_server.h"

namespace
{

using testing_board::eventually;
using Message = std::pair<int, int>; /* sender, id */

/* The relay's end of the control channel. */
class Relay
{
  public:
    // The callback adds to ids_ as the server handles events, so received copies the list under
    // the server's lock.
    Relay()
        : server_(BLE_PIPE_SOCKET, [this](int event, kwip_msg *msg) {
              if (event == KWIP_EVENT_MSG)
                  ids_.push_back(kwip_msg_get_id(msg));
          })
    {
    }
    void send(uint32_t id) { server_.send(id, "%s", ""); }
    std::vector<uint32_t> received()
    {
        return server_.locked([this] { return ids_; });
    }

  private:
    std::vector<uint32_t> ids_;
    testing_kwip::PumpedServer server_; // last: it stops before ids_ goes
};

class Network : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        QXNETWORK_PRIVATE_LOOPBACK_OR_SKIP();
        testing_drivers::start_platform_threads();
        testing_drivers::clear_log();
        int error = -1;
        project_.behaviour = BEHAVIOUR_New(&project_, &error);
        ASSERT_EQ(error, 0);
        // Takes the place of the link's far end: bound to loopback port 4000, it receives what the
        // link sends there.
        peer_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(NETWORK_SENDING_PORT);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(peer_, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    }
    // GoogleTest calls this even if SetUp failed or skipped half-way, hence the checks on network_
    // and peer_. The network goes first because its threads use the relay's channel and post to
    // the behaviour.
    void TearDown() override
    {
        if (network_ != nullptr) {
            NETWORK_Stop(network_);
            NETWORK_Delete(&network_);
        }
        relay_.reset();
        BEHAVIOUR_Delete(&project_.behaviour);
        if (peer_ >= 0)
            close(peer_);
    }

    void start(const char *address = "")
    {
        strcpy(options_.host_address, address);
        int error = -1;
        network_ = NETWORK_New(&project_, &options_, &error);
        ASSERT_EQ(error, 0);
        ASSERT_EQ(NETWORK_Start(network_), 0);
    }

    /* Everything posted to the behaviour since the last call. */
    std::vector<Message> posted()
    {
        BEHAVIOUR_message_t m;
        while (sup_mbox2_tryget(project_.behaviour->mailbox, &m) == 0)
            posted_.push_back({m.sender, m.id});
        // posted_ is not cleared, so messages taken out by earlier calls are returned too. Tests
        // can thus look for several messages in any order and count them at the end.
        return posted_;
    }
    bool was_posted(Message m)
    {
        return eventually([&] {
            auto all = posted();
            return std::find(all.begin(), all.end(), m) != all.end();
        });
    }

    /* A ping of the link reached the relay's UDP port. */
    bool pinged(int timeout_ms = 2000)
    {
        pollfd p{peer_, POLLIN, 0};
        uint8_t buf[64];
        // Looks at one datagram only. A time-out ends the expression before recv, which would
        // otherwise block, and the length check makes sure that buf[1], the buffer id, was really
        // received.
        return poll(&p, 1, timeout_ms) == 1 && recv(peer_, buf, sizeof(buf), 0) >= 2 &&
               buf[1] == QXNETWORK_PING_BUFFER;
    }
    bool link_running()
    {
        return eventually([&] { return network_->link_state == NETWORK_LINK_RUNNING; });
    }
    int starts()
    {
        // Counts managers created since SetUp cleared the log, one for each start of the link.
        int n = 0;
        for (const auto &line : testing_drivers::logged("NETWORK"))
            n += line == "call QXNETWORK_Manager_New";
        return n;
    }
    void connect_phone()
    {
        // The first message shows that the client is connected and has asked for the state, so the
        // report sent next has someone to reach.
        ASSERT_TRUE(eventually([&] { return !relay_->received().empty(); }));
        relay_->send(BLE_PIPE_SERVER_ID_CONNECTED);
        ASSERT_TRUE(link_running());
    }

    project_t project_{};
    commandLine_data_t options_{};
    NETWORK_context_t *network_ = nullptr;
    std::unique_ptr<Relay> relay_;
    std::vector<Message> posted_;
    int peer_ = -1;
};

TEST_F(Network, WithoutAnAddressTheLinkWaitsForThePhoneOnTheControlChannel)
{
    relay_ = std::make_unique<Relay>();
    start();
    EXPECT_TRUE(was_posted({BEHAVIOUR_SENDER_NETWORK, NETWORK_BEHAVIOUR_READY}));
    EXPECT_TRUE(eventually(
        [&] { return relay_->received() == std::vector<uint32_t>{BLE_PIPE_CLIENT_ID_ASK_STATE}; }));
    EXPECT_EQ(network_->link_state, NETWORK_LINK_READY);
    // Gives a link started too early 300 ms to show itself.
    EXPECT_FALSE(pinged(300));
    connect_phone();
    EXPECT_STREQ(network_->link_address, "127.0.0.1");
    EXPECT_TRUE(pinged());
    EXPECT_TRUE(was_posted({BEHAVIOUR_SENDER_NETWORK, NETWORK_BEHAVIOUR_STREAM_STARTED}));
}

TEST_F(Network, AnAddressOptionLinksAtOnce)
{
    start("127.0.0.1");
    // Read without waiting: with an address, the link must be running by the time NETWORK_Start
    // returns.
    EXPECT_EQ(network_->link_state, NETWORK_LINK_RUNNING);
    EXPECT_EQ(network_->sending_port, 4000);
    EXPECT_EQ(network_->receiving_port, 6000);
    EXPECT_TRUE(pinged());
    // A second start of a running link has to be refused.
    EXPECT_EQ(NETWORK_Start_Com(network_), NETWORK_ERROR);
}

TEST_F(Network, APhoneReportedAgainRestartsTheRunningLink)
{
    relay_ = std::make_unique<Relay>();
    start();
    connect_phone();
    // The phone is already known, so this report only logs the warning. The next two take the
    // state to NO_PHONE and back, which requests the link a second time: two starts in all.
    relay_->send(BLE_PIPE_SERVER_ID_CONNECTED);
    relay_->send(BLE_PIPE_SERVER_ID_DISCONNECTED);
    relay_->send(BLE_PIPE_SERVER_ID_CONNECTED);
    EXPECT_TRUE(was_posted({BEHAVIOUR_SENDER_NETWORK, NETWORK_BEHAVIOUR_RECONNECTED}));
    EXPECT_TRUE(eventually([&] { return starts() == 2; }));
    EXPECT_TRUE(link_running());
    EXPECT_TRUE(testing_drivers::was_logged("NETWORK_BLE",
                                            "Connection from BLERelay while already connected..."));
    auto all = posted();
    EXPECT_EQ(std::count(all.begin(), all.end(), Message{BEHAVIOUR_SENDER_COMMANDS, 135}), 1);
    // One, not two or three: the first report answers the initial question, the second is dropped,
    // and only the last follows a disconnection.
    EXPECT_EQ(std::count(all.begin(), all.end(),
                         Message{BEHAVIOUR_SENDER_NETWORK, NETWORK_BEHAVIOUR_RECONNECTED}),
              1);
}

TEST_F(Network, ALossStopsTheLinkAndAsksTheRelayToDropAndAdvertise)
{
    relay_ = std::make_unique<Relay>();
    start();
    connect_phone();
    // Calls the disconnect handler by hand instead of waiting for the link to notice a loss.
    NETWORK_OnDisconnect(network_->network_manager, network_->link_manager, network_);
    EXPECT_TRUE(eventually([&] {
        // Comparing the whole list also checks the order, and that nothing else was sent.
        return relay_->received() == std::vector<uint32_t>{BLE_PIPE_CLIENT_ID_ASK_STATE,
                                                           BLE_PIPE_CLIENT_ID_DISCONNECTION_REQ,
                                                           BLE_PIPE_CLIENT_ID_DISCOVERABLE};
    }));
    // Not polled, so the link must already be stopped when the last request reaches the relay.
    EXPECT_EQ(network_->link_state, NETWORK_LINK_READY);
    EXPECT_TRUE(was_posted({BEHAVIOUR_SENDER_NETWORK, NETWORK_BEHAVIOUR_DISCONNECTED}));
    EXPECT_TRUE(was_posted({BEHAVIOUR_SENDER_COMMANDS, 135}));
}

TEST_F(Network, ARelayStartedLateIsAskedForTheState)
{
    start();
    EXPECT_EQ(network_BLE_send_friendlyName("drone", network_), NETWORK_BLE_ERROR_DISCONNECTED);
    // Leaves the client without a server for a while, so that it has to connect later by itself.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    relay_ = std::make_unique<Relay>();
    EXPECT_TRUE(eventually(
        [&] { return relay_->received() == std::vector<uint32_t>{BLE_PIPE_CLIENT_ID_ASK_STATE}; }));
    // Polling ends at the first success, so exactly one name is sent.
    EXPECT_TRUE(eventually([&] { return network_BLE_send_friendlyName("", network_) == 0; }));
    // The channel is up now, so the check gets as far as the name; nothing is sent, and the list
    // below holds a single name.
    EXPECT_EQ(network_BLE_send_friendlyName(nullptr, network_), NETWORK_BLE_ERROR_NAME);
    EXPECT_TRUE(eventually([&] {
        return relay_->received() == std::vector<uint32_t>{BLE_PIPE_CLIENT_ID_ASK_STATE,
                                                           BLE_PIPE_CLIENT_ID_FRIENDLY_NAME};
    }));
}

TEST_F(Network, DeleteReturnsWithinAboutASecond)
{
    start();
    auto begin = std::chrono::steady_clock::now();
    // Deletes without a NETWORK_Stop before it. The BLE thread may be up to 1000 ms into its poll,
    // and the 2500 ms limit leaves room for the rest. The pointer comes back null, so TearDown
    // does not delete again.
    NETWORK_Delete(&network_);
    EXPECT_EQ(network_, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2500));
}

} // namespace
