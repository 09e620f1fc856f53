// The camera bridge: its power, its firmware check after every update, and its set-up.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "context.h"
#include "etron/etron.h"
#include "flyer/gpio.h"
#include "flyer/process.h"
#include "kutils/sys_prop.h"
#include "ozl/ozl_board.h"

namespace
{

// Reacts to the camera bridge appearing and disappearing, and switches its power. camera_added
// points a fixed link at the new node, then either sets the registers up at once or first has
// etron-burner compare the firmware. A marker file carries the outcome between add events: while
// it exists, the check is skipped. After a burn the bridge is power-cycled, and the add event that
// follows finishes the set-up. Progress is published in the state.etron property.
constexpr const char *CAMERA_LINK = "/dev/vertical_camera";
constexpr const char *FIRMWARE = "/lib/firmware/etron/etron_latest.bin";
constexpr const char *MARKER = "/data/update/update.etron";
constexpr const char *TO_KERNEL_LOG = "> /dev/qlog_main 2>&1";

void sleep_ms(int ms)
{
    usleep(static_cast<useconds_t>(ms) * 1000);
}

void touch_marker()
{
    // Only the file's existence counts, as camera_added tests it with F_OK. If it cannot be
    // created, the next add event repeats the check.
    int fd = open(ozl::board_path(MARKER).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) {
        MLOG(LOG_WARN, "cannot touch file %s: %s\n", MARKER, strerror(errno));
        return;
    }
    close(fd);
}

// Check results that keep the bridge's firmware: equal, check error, bridge newer, file for
// another product.
bool keeps_firmware(int status)
{
    // Other statuses, such as 2, 3 or 5, make camera_added burn the EEPROM.
    return status == 0 || status == 1 || status == 4 || status == 6;
}

// The camera board's GPIO registers, written in this order.
void setup_registers(const char *node)
{
    static constexpr struct {
        uint8_t reg;
        uint8_t value;
    } gpio_regs[] = {{0x18, 4}, {0x1a, 2}, {0x20, 1}};
    MLOG(LOG_INFO, "setting up V4L device %s...\n", node);
    etron_dev *dev = nullptr;
    // Opens through the link, so replace_link must have run before; node serves the log only.
    int ret = etron_open(CAMERA_LINK, &dev);
    if (ret < 0) {
        MLOG(LOG_ERR, "etron_open() failed: %s\n", strerror(-ret));
    } else {
        for (const auto &r : gpio_regs) {
            ret = etron_write_asic(dev, r.reg, r.value, 0);
            if (ret < 0)
                MLOG(LOG_ERR, "cannot write register 0x%02x: %s\n", r.reg, strerror(-ret));
            else
                MLOG(LOG_INFO, "wrote etron gpio reg 0x%02x value 0x%02x\n", r.reg, r.value);
        }
        etron_close(&dev);
    }
    // Set whatever happened above: "ready" means the set-up has run, not that every register took
    // its value.
    sys_prop_set("state.etron", "ready");
}

void replace_link(const char *link, const char *target)
{
    const std::string host = ozl::board_path(link);
    // symlink() fails on an existing name, so the old link goes first. A missing one is fine,
    // hence the ignored result.
    unlink(host.c_str());
    if (symlink(target, host.c_str()) != 0)
        MLOG(LOG_ERR, "Failed to create symlink %s: %s", link, strerror(errno));
}

} // namespace

void camera_power_on(void)
{
    MLOG(LOG_INFO, "turning camera on\n");
    drone_gpio_out("HRESET_CAM", 1);
}

void camera_power_off(void)
{
    MLOG(LOG_INFO, "turning camera off\n");
    drone_gpio_out("HRESET_CAM", 0);
}

void camera_shutdown(void)
{
    // Announced before the wait, so that power is cut after vision reports "off". A timeout only
    // logs a warning and the power still goes.
    sys_prop_set("state.etron", "shutting-down");
    if (sys_prop_wait_value("state.vision", "off", mireld_durations.vision_stop_ms) != 0)
        MLOG(LOG_WARN, "Timed out while waiting for vision to shutdown.");
    camera_power_off();
}

void camera_added(const char *node)
{
    MLOG(LOG_NOTICE, "Camera added.");
    replace_link(CAMERA_LINK, node);
    if (access(ozl::board_path(MARKER).c_str(), F_OK) == 0) {
        sleep_ms(mireld_durations.camera_poll_ms);
        setup_registers(node);
        return;
    }
    MLOG(LOG_INFO, "checking etron firmware update state\n");
    int status = drone_system("etron-burner -d %s -C %s %s", CAMERA_LINK, FIRMWARE, TO_KERNEL_LOG);
    // Without a usable status nothing is marked or set up; the next add event checks again.
    if (status < 0)
        return;
    if (keeps_firmware(status)) {
        touch_marker();
        setup_registers(node);
        return;
    }
    MLOG(LOG_INFO, "updating etron EEPROM...\n");
    // A failed burn leaves no marker, so the next add event starts over with the check.
    if (drone_system("etron-burner -f %s %s", FIRMWARE, TO_KERNEL_LOG) != 0) {
        MLOG(LOG_ERR, "failed to update etron EEPROM\n");
        return;
    }
    // Must precede the power cycle: the add event it causes then finds the marker and goes
    // straight to the register set-up.
    touch_marker();
    // The bridge comes back with a new add event.
    camera_power_off();
    sleep_ms(mireld_durations.camera_restart_ms);
    camera_power_on();
}

void camera_removed(void)
{
    MLOG(LOG_NOTICE, "Camera removed.");
    sys_prop_set("state.etron", "off");
    unlink(ozl::board_path(CAMERA_LINK).c_str());
}
