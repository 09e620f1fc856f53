// The driver with its thread, on the relay's kwip socket played by the test.
#include "rc_driver.h"

#include <sched.h>

#include <atomic>
#include <future>

#include "eventually.h"
#include "kwip/kwip.h"
#include "pcmd_timestamp.h"
#include "platform_threads.h"
#include "pumped_server.h"
#include "rc_fixture.h"
#include "rc_driver_context.h"

namespace
{

using testing_board::eventually;

// The relay's side of "@/com/vantor/padlorx".
class FakeRelay
{
  public:
    FakeRelay()
        : server_(DRONE_PADLO_SOCKET, [this](int event, kwip_msg *msg) { on_event(event, msg); })
    {
    }
    bool connected() const { return connected_; }
    // LED and vibration bytes received, in order.
    std::vector<std::pair<int, int>> leds()
    {
        return server_.locked([this] { return leds_; });
    }
    template <typename... Bytes> void send(uint32_t id, const char *format, Bytes... bytes)
    {
        server_.send(id, format, bytes...);
    }
    void frame(uint8_t level)
    {
        send(DRONE_PADLO_SERVER_ID_DATA, DRONE_PADLO_TX_FRAME_FORMAT, level, 0, 0, 128, 128, 128,
             128);
    }

  private:
    void on_event(int event, kwip_msg *msg)
    {
        if (event == KWIP_EVENT_CONNECTED)
            connected_ = true;
        if (event != KWIP_EVENT_MSG || kwip_msg_get_id(msg) != DRONE_PADLO_CLIENT_ID_RX_FRAME)
            return;
        uint8_t led = 0, vibration = 0;
        if (kwip_msg_read(msg, DRONE_PADLO_RX_FRAME_FORMAT, &led, &vibration) == 0)
            leds_.push_back({led, vibration});
    }
    std::atomic<bool> connected_{false};
    std::vector<std::pair<int, int>> leds_;
    testing_kwip::PumpedServer server_; // last: it stops before the fields it fills go
};

class RcDriver : public testing_rc::RcFixture
{
  protected:
    void SetUp() override
    {
        // The relay's socket name is fixed: a network namespace of this case's own.
        if (unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "needs a private network namespace";
        testing_drivers::start_platform_threads();
        RcFixture::SetUp();
        // The driver's thread joins the "others" control group of the board in use, which is
        // this case's own once an earlier case has ended.
        tree_.write("/dev/cpuctl/others/tasks", "");
        hardware("zephyxvkm4board");
        mapping_file("quadMod-mapping", "mapping = { buttons = (); axes = (); };");
    }
    void TearDown() override
    {
        if (driver_ != nullptr) {
            RC_Driver_Stop(driver_);
            RC_Driver_Delete(&driver_);
        }
        if (behaviour_ != nullptr)
            RcFixture::TearDown();
    }
    void start()
    {
        ASSERT_EQ(RC_Driver_New(&driver_, behaviour_), 0);
        ASSERT_EQ(RC_Driver_Start(driver_), 0);
    }
    // Waits until the driver has handled every message sent so far: a frame's watchdog refresh.
    std::vector<int> posted_ids_within(size_t count)
    {
        std::vector<int> got;
        eventually([&] {
            for (int id : ids())
                got.push_back(id);
            return got.size() >= count;
        });
        return got;
    }
    RC_DriverContext *driver_ = nullptr;
};

// The relay may come after the program: the driver is made anyway and links up later.
TEST_F(RcDriver, ARelayStartedLaterStillConnects)
{
    start();
    FakeRelay relay;
    ASSERT_TRUE(eventually([&] { return relay.connected(); }));
    relay.send(DRONE_PADLO_SERVER_ID_CONNECTED, "");
    EXPECT_EQ(posted_ids_within(4), (std::vector<int>{4, 54, 135, 11}));
    EXPECT_TRUE(eventually([&] { return RC_Driver_Remote_Connected(driver_) == 1; }));
}

TEST_F(RcDriver, AlertStatesReachTheRemoteWithTheNextFrame)
{
    FakeRelay relay;
    start();
    ASSERT_TRUE(eventually([&] { return relay.connected(); }));
    auto after_frame = [&](size_t count) {
        EXPECT_TRUE(eventually([&] { return relay.leds().size() >= count; }));
        return relay.leds();
    };
    using Leds = std::vector<std::pair<int, int>>;
    RC_Driver_Set_Alert_State(driver_, 4);
    relay.frame(100);
    EXPECT_EQ(after_frame(1), (Leds{{199, 209}}));
    RC_Driver_Set_Alert_State(driver_, 1);
    RC_Driver_Set_Alert_State(driver_, 2);
    relay.frame(100);
    RC_Driver_Set_Alert_State(driver_, 0);
    relay.frame(100);
    EXPECT_EQ(after_frame(2), (Leds{{199, 209}, {167, 0}}));
    // A low level on the remote lights its alert once.
    relay.frame(10);
    EXPECT_EQ(after_frame(3), (Leds{{199, 209}, {167, 0}, {199, 0}}));
    PCMD_Timestamp().store(0);
    relay.frame(3);
    ASSERT_TRUE(eventually([] { return PCMD_Timestamp().load() != 0; })) << "frame handled";
    RC_Driver_Set_Alert_State(driver_, 3);
    relay.frame(100);
    EXPECT_EQ(after_frame(4), (Leds{{199, 209}, {167, 0}, {199, 0}, {199, 209}}));
}

TEST_F(RcDriver, AShortDataMessageIsDropped)
{
    FakeRelay relay;
    start();
    ASSERT_TRUE(eventually([&] { return relay.connected(); }));
    relay.send(DRONE_PADLO_SERVER_ID_DATA, "%hhu%hhu%hhu%hhu%hhu%hhu", 1, 0, 0, 0, 0, 0);
    EXPECT_TRUE(eventually([] { return testing_rc::logged_containing("bad data message"); }));
    EXPECT_TRUE(posted().empty());
}

TEST_F(RcDriver, StopEndsTheThreadPromptly)
{
    start();
    ASSERT_TRUE(eventually([&] { return driver_->thread_state == RC_THREAD_RUNNING; }));
    EXPECT_EQ(RC_Driver_Stop(driver_), 0);
    EXPECT_EQ(driver_->thread_state, RC_THREAD_STOPPED);
    RC_Driver_Delete(&driver_);
    EXPECT_EQ(driver_, nullptr);
    EXPECT_EQ(RC_Driver_New(&driver_, nullptr), RC_DRIVER_ERR_PARAM);
    EXPECT_EQ(driver_, nullptr);
}

// A stop right after the start can come before the thread first runs: the thread must end.
TEST_F(RcDriver, AStopAskedBeforeTheThreadFirstRanEndsIt)
{
    ASSERT_EQ(RC_Driver_New(&driver_, behaviour_), 0);
    driver_->thread_state = RC_THREAD_STOP_REQUESTED;
    auto body = std::async(std::launch::async, [this] { RC_Driver_ThreadHandler(driver_); });
    ASSERT_EQ(body.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the thread overrode the stop";
    EXPECT_EQ(driver_->thread_state, RC_THREAD_STOPPED);
    // The feature's own thread then runs and stops as usual.
    ASSERT_EQ(RC_Driver_Start(driver_), 0);
}

} // namespace
