#include <signal.h>

#include "flyer/kwip_client.h"
#include "iddy/iddy.h"
#include "mcuload/mcuload_standin.h"
#include "power_mcu_board.h"

namespace
{

using mireld_testing::PowerMcuBoard;
using mireld_testing::send_kernel_event;

// Compared field by field. The tests see state 0 for a plugged accessory and 1 for a removed one.
struct Announcement {
    int number, type, state;
    bool operator==(const Announcement &) const = default;
};

class Accessories : public PowerMcuBoard
{
  protected:
    void SetUp() override
    {
        PowerMcuBoard::SetUp();
        // The accessory's own thread answers: each byte gets the product's full wait.
        mireld_durations.accessory_read_ms = 2000;
        mcul_standin_reset();
    }
    void TearDown() override
    {
        drone_kwip_ctx_destroy(server_);
        PowerMcuBoard::TearDown();
        mcul_standin_reset();
    }

    void accessory_answers(std::vector<uint8_t> answer, int firmware_differs = 0)
    {
        mcul_standin_accessory how{1, {}, answer.size(), firmware_differs};
        std::copy(answer.begin(), answer.end(), how.answer);
        mcul_standin_set(0, &how);
    }
    void start_server()
    {
        drone_kwip_server_create(
            &server_, "@/com/vantor/accessories",
            [](kwip_ctx *, int event, kwip_conn *, kwip_msg *msg, void *self) {
                uint8_t number, type, state;
                // Only messages with id 1 that hold three readable bytes are kept; others are
                // dropped silently, so a malformed announcement shows up as a wait that times out.
                if (event == KWIP_EVENT_MSG && kwip_msg_get_id(msg) == 1 &&
                    kwip_msg_read(msg, "%hhu%hhu%hhu", &number, &type, &state) == 0)
                    static_cast<Accessories *>(self)->heard_.push_back({number, type, state});
            },
            this);
        ASSERT_NE(server_, nullptr);
    }
    // Turns the daemon and the server until the server heard count announcements.
    bool hear(size_t count)
    {
        return turn_until([&] { return serve() && heard_.size() >= count; }, connect_bound_ms);
    }
    // Handles what is waiting until the context reports nothing more. The result is constant so
    // that the call can stand in front of a condition inside turn_until.
    bool serve()
    {
        while (kwip_ctx_process_fd(server_) == 0) {
        }
        return true;
    }
    static void firmware_event(const char *action, const char *type)
    {
        // Named strings, because the event takes pointers into them. The 920 in PRODUCT is
        // USB_ACCESSORY_PRODUCT_ID, in hexadecimal without its leading zero as the kernel writes
        // it.
        std::string a = std::string("ACTION=") + action, t = std::string("DEVTYPE=") + type;
        send_kernel_event({a.c_str(), "DEVPATH=/devices/platform/ehci/usb1/1-3", "SUBSYSTEM=usb",
                           "PRODUCT=2f1a/920/100", t.c_str(), "DRIVER=cdc_acm"});
    }
    static std::string loader_calls()
    {
        char buffer[1024];
        mcul_standin_calls(buffer, sizeof buffer);
        return buffer;
    }

    // The client retries its connection on a timer of its own: a loaded machine delays it.
    static constexpr int connect_bound_ms = 20000;
    kwip_ctx *server_ = nullptr;
    std::vector<Announcement> heard_;
};

TEST_F(Accessories, OnePluggedWhileTheServerIsAwayIsAnnouncedWhenItConnects)
{
    accessory_answers({1, 0x12, 0x03});
    start_with_mcu();
    firmware_event("add", "usb_interface");
    // Gives the daemon 20 turns in which it could wrongly open the accessory before the server
    // exists.
    for (int i = 0; i < 20; i++)
        mireld_turn(ctx_, 10);
    EXPECT_EQ(loader_calls().find("mcul_open_device"), std::string::npos) << "waits for the server";
    start_server();
    ASSERT_TRUE(hear(1));
    EXPECT_EQ(heard_.front(), (Announcement{0, 1, 0}));
    EXPECT_EQ(count_logged("Accessory 0, type claw plugged"), 1);
}

TEST_F(Accessories, AnswersNameTheTypeOrLeaveTheAccessoryUnrecognised)
{
    struct Case {
        std::vector<uint8_t> answer;
        const char *logged;
        bool announced;
    };
    const Case cases[] = {
        {{0, 1, 1}, "Accessory 0, type light plugged", true},
        {{2, 1, 1}, "Accessory 0, type gun plugged", true},
        {{5, 1, 1}, "Accessory 0, type invalid plugged", true},
        {{5, 1}, "Accessory 0: read timeout", false},
    };
    start_with_mcu();
    start_server();
    // The connection comes first, so that each case measures only the accessory's answer and not
    // the wait for the server.
    ASSERT_TRUE(turn_until([&] { return serve() && ctx_->accessory_connected; }, connect_bound_ms));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        // Both records are emptied for each case: the log line must be counted exactly once, and
        // the announcements are counted from zero.
        heard_.clear();
        qlog_record_clear();
        accessory_answers(c.answer);
        firmware_event("add", "usb_interface");
        ASSERT_TRUE(turn_until([&] { return count_logged(c.logged) == 1; }));
        if (c.announced) {
            ASSERT_TRUE(hear(1));
            EXPECT_EQ(heard_.front(), (Announcement{0, c.answer[0], 0}));
        } else {
            EXPECT_EQ(count_logged("Ignoring unrecognized accessory 0"), 1);
        }
        firmware_event("remove", "usb_device");
        // A recognised accessory has already given one announcement, so its removal is the second;
        // for an unrecognised one the removal is the first. The removal carries type 0 whatever
        // was plugged, as the cases with types 2 and 5 show.
        ASSERT_TRUE(hear(c.announced ? 2 : 1));
        EXPECT_EQ(heard_.back(), (Announcement{0, 0, 1})) << "sent even for an unrecognised one";
    }
}

TEST_F(Accessories, TheBootLoaderIsFlashedOnlyWhenItsFirmwareDiffers)
{
    start_with_mcu();
    for (int differs : {0, 1}) {
        SCOPED_TRACE(differs ? "differs" : "same firmware");
        // Without this the second pass would find the first pass's jump in the record and stop
        // waiting at once.
        mcul_standin_reset();
        accessory_answers({1, 1, 1}, differs);
        send_kernel_event({"ACTION=add", "DEVPATH=/devices/platform/ehci/usb1/1-3", "SUBSYSTEM=usb",
                           "PRODUCT=3eb/6124/110", "DEVTYPE=usb_interface", "DRIVER=cdc_acm"});
        // The jump is the last call of the sequence, so once it is recorded the whole list can be
        // compared. No server is started here: the boot loader is handled without one.
        ASSERT_TRUE(turn_until(
            [] { return loader_calls().find("mcul_jump_to_firmware 0") != std::string::npos; }));
        const std::string firmware = " 0 /lib/firmware/sam/samd11_accessory.bin\n";
        EXPECT_EQ(loader_calls(), "mcul_check_firmware_from" + firmware +
                                      (differs ? "mcul_flash_from" + firmware : "") +
                                      "mcul_jump_to_firmware 0\n");
    }
}

using PowerMcu = PowerMcuBoard;

TEST_F(PowerMcu, ReplayedInputLinksTheDeviceAndEventsBeforeReadyAreDropped)
{
    // A power-off asked during the wait is dropped with the wait's other events.
    start_with_mcu([] {
        // Once the wait's handler is in place.
        ASSERT_TRUE(testing_board::eventually([] {
            // Until a handler is installed, SIGUSR2 would end the test process, so its disposition
            // is polled first.
            struct sigaction current {
            };
            sigaction(SIGUSR2, nullptr, &current);
            return current.sa_handler != SIG_DFL;
        }));
        raise(SIGUSR2);
    });
    // readlink adds no terminator: the zeroed buffer and the byte held back supply it.
    char link[32] = {};
    EXPECT_GT(readlink(tree_->path("/dev/input/pm_mcu_event").c_str(), link, sizeof link - 1), 0);
    EXPECT_STREQ(link, "event3");
    EXPECT_STREQ(ctx_->pm_mcu_path, MCU_SYSFS);
    ASSERT_TRUE(turn_until([&] { return state_is(MIRELD_WORKING); }));
    EXPECT_EQ(prop("sys.ctl"), "");
}

TEST_F(PowerMcu, FirmwareUpdateAttempts)
{
    struct Case {
        const char *attempts;
        const char *last;
        bool triggered;
        const char *attempts_after;
        const char *last_after;
    };
    // Bundled version is 5. With last version 4, no count or 2 attempts lets the update start and
    // sets the count to 0; 3 attempts stop it for good with "all_failed". Last version 5 means
    // nothing to do, and the count stays as it was.
    const Case cases[] = {
        {"", "4", true, "0", "5"},
        {"2", "4", true, "0", "5"},
        {"3", "4", false, "all_failed", "5"},
        {"", "5", false, "", "5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("attempts '") + c.attempts + "', last " + c.last);
        set("ro.pm_mcu.bundled_version", "5");
        set("persist.pm_mcu.update_attempts", c.attempts);
        set("persist.pm_mcu.last_version", c.last);
        // Emptied for each case, so that a trigger written by the case before is not taken for
        // this one's.
        tree_->write(std::string(MCU_SYSFS) + "/device/fw_update", "");
        start_with_mcu();
        // The length is given because the text written includes its terminating zero byte, 3 bytes
        // in all.
        EXPECT_EQ(tree_->read(std::string(MCU_SYSFS) + "/device/fw_update"),
                  c.triggered ? std::string("1\n\0", 3) : std::string());
        EXPECT_EQ(prop("persist.pm_mcu.update_attempts"), c.attempts_after);
        EXPECT_EQ(prop("persist.pm_mcu.last_version"), c.last_after);
        mireld_finish(ctx_);
        // Each case runs a daemon of its own; a pointer left here would be finished again at
        // tear-down.
        ctx_ = nullptr;
    }
}

TEST_F(PowerMcu, WithoutTheDeviceSeenTheAttemptFailsAtOnceAndCounts)
{
    set("ro.pm_mcu.bundled_version", "5");
    set("persist.pm_mcu.last_version", "4");
    set("persist.pm_mcu.update_attempts", "1");
    ASSERT_EQ(idy_init(), 0);
    // A zeroed context holds no device path, so there is nowhere to write the trigger. The check
    // still returns 0, raises the count from 1 to 2 and keeps last version 4, which leaves the
    // update due for another try.
    mireld ctx{};
    EXPECT_EQ(mcu_firmware_check(&ctx), 0);
    EXPECT_EQ(prop("persist.pm_mcu.update_attempts"), "2");
    EXPECT_EQ(prop("persist.pm_mcu.last_version"), "4");
    EXPECT_EQ(count_logged("MCU update failed (-1)!\n"), 1);
    EXPECT_EQ(tree_->read(std::string(MCU_SYSFS) + "/device/fw_update"), "");
}

} // namespace
