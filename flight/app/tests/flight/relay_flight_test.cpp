// The phone flies the drone through BLErelay: the property daemon, the relay on the phone's
// radio (the fake controller and the scripted LE central on a unix: H4 line, bridged to the
// scripted phone) and tamber-prog, all on the simulated board. Once with a CSR controller,
// once with a manufacturer that no vendor driver claims.
#include "board_flight.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "h4_radio.h"

namespace
{

const char *const relay_script = R"(flattrim
takeoff
hover 3
land
wait landed
)";

class RelayFlight : public BoardFlight, public ::testing::WithParamInterface<bool>
{
  protected:
    void TearDown() override
    {
        BoardFlight::TearDown();
        if (!radio_dir_.empty())
            std::filesystem::remove_all(radio_dir_);
    }
    std::string radio_dir_;
};

TEST_P(RelayFlight, ThePhoneTakesOffHoversAndLandsThroughTheRelay)
{
    // In the run's temporary folder, which a stopped run removes with the rest.
    std::string dir = (std::filesystem::temp_directory_path() / "relay-flight-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    radio_dir_ = dir;
    sim_h4::RadioOptions radio_options;
    radio_options.program = SIM_H4_PHONE_PATH;
    radio_options.dir = radio_dir_;
    radio_options.csr = GetParam();
    sim_h4::H4Radio radio(radio_options);
    const std::string line = radio.line();
    ASSERT_EQ(line, "unix:" + radio_dir_ + "/hci.sock");
    ASSERT_LE(line.size(), 86u) << "the relay reads its line into 92 bytes";
    ASSERT_TRUE(sim_phone::set_board_property(tree_.root(), "ro.btusb-syspath", line));
    ASSERT_TRUE(sim_phone::set_board_property(tree_.root(), "ro.btaddress", "A0:14:3D:00:00:01"));
    relay_ = BLERELAY_PATH;
    startProgram();
    // The CSR part has been through its driver's boot, warm reset included.
    if (radio_options.csr) {
        ASSERT_EQ(radio.line(), "restarted");
    }
    // The relay advertises with an address of its own.
    EXPECT_EQ(radio.line().rfind("address ", 0), 0u);
    // Connected, MTU exchanged, command services discovered and every notification subscribed.
    ASSERT_EQ(radio.line(), "ready");

    options_.relay_reported_phone = [this] { return program_->relay_reported_phone(); };
    options_.link_port = radio_options.listen_port;
    options_.phone_port = radio_options.app_port;
    ASSERT_NO_FATAL_FAILURE(fly(relay_script));
    int status = program_->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Every flying state reached the phone as a notification of 0xFB0E, the program's
    // acknowledged buffer 14; every command the phone sent with an acknowledgement got it.
    EXPECT_EQ(states(), (std::vector<int>{kLanded, kTakingOff, kHovering, kLanding, kLanded}))
        << sim_phone::summary(report_);
    EXPECT_GT(report_.acked_sent, 0);
    EXPECT_EQ(report_.acked, report_.acked_sent);
    EXPECT_NEAR(step("hover 3").settled_height_m, options_.takeoff_height_m, 0.15);
}

INSTANTIATE_TEST_SUITE_P(Controllers, RelayFlight, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Csr" : "UnclaimedManufacturer";
                         });

} // namespace
