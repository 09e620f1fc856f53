// The power microcontroller's firmware: installed at start-up when the system image bundles
// another version than the last installed one, with three attempts per version.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "context.h"
#include "flyer/files.h"
#include "flyer/process.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"
#include "ozl/ozl_board.h"

namespace
{

// Decides from three system properties whether to flash, and keeps the outcome in two of them for
// later starts. mcu_firmware_check counts the attempt before it begins, then hands over to
// flash_over_spi or trigger_in_driver according to the hardware number. Success records the
// bundled version as the last one and resets the count. Failures are only logged: the check
// returns 0 on every path, so they do not show in its result.
constexpr const char *BUNDLED = "ro.pm_mcu.bundled_version";
constexpr const char *LAST = "persist.pm_mcu.last_version";
constexpr const char *ATTEMPTS = "persist.pm_mcu.update_attempts";
// Compared with > against the attempts already made: the count goes 1, 2, 3, and the start that
// finds 3 gives up.
constexpr int MAX_ATTEMPTS = 2;

void set_int(const char *name, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    sys_prop_set(name, text);
}

// Hardware 5: the flasher over SPI, with the pins switched to programming meanwhile.
int flash_over_spi()
{
    const char *pinmux = "/sys/devices/platform/dynamic_pinmux.0/pic_programming";
    drone_write_line(pinmux, "1");
    int result = drone_system("attiny-burner -r %s -u %s", "/dev/spidev2.0",
                              "/lib/firmware/pm_mcu/firmware.bin");
    // The pins are switched back whether or not the flasher succeeded.
    drone_write_line(pinmux, "0");
    return result;
}

// Hardware 6 and 7: the microcontroller's driver takes the update itself.
int trigger_in_driver(const mireld *ctx)
{
    if (ctx->pm_mcu_path[0] == '\0') {
        // No input device seen: the trigger file's folder is unknown, the attempt fails.
        MLOG(LOG_ERR, "Failed to trigger MCU firmware update: %s", "no power-MCU device seen");
        return -1;
    }
    char path[160];
    // The path fits: at most 127 characters, 17 for the suffix and the terminator make 145 of 160.
    snprintf(path, sizeof path, "%s/device/fw_update", ctx->pm_mcu_path);
    MLOG(LOG_DEBUG, "Triggering update through %s", path);
    int fd = open(ozl::board_path(path).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        MLOG(LOG_ERR, "Failed to trigger MCU firmware update: %s", strerror(errno));
        return -1;
    }
    static const char trigger[3] = {'1', '\n', '\0'};
    // The descriptor is non-blocking, and EAGAIN is not counted as a failure.
    bool failed = write(fd, trigger, sizeof trigger) < 0 && errno != EAGAIN;
    if (failed)
        MLOG(LOG_ERR, "MCU firmware update failed: %s", strerror(errno));
    close(fd);
    if (failed)
        return -1;
    MLOG(LOG_NOTICE, "MCU firmware update successful.");
    return 0;
}

} // namespace

int mcu_firmware_check(mireld *ctx)
{
    int bundled = int_prop(BUNDLED);
    int attempts = -1;
    if (bundled != -1) {
        int last = int_prop(LAST);
        attempts = int_prop(ATTEMPTS);
        if ((bundled != last || last == -1) && attempts > MAX_ATTEMPTS) {
            MLOG(
                LOG_ERR,
                "Maximum number of failed MCU update attempts exceeded. Skipping this update until "
                "next MCU FW version or factory reset.");
            // Recording the version as installed ends the attempts for it. "all_failed" is not
            // numeric, so int_prop reads it as -1 and the next version starts again at attempt 1.
            set_int(LAST, bundled);
            sys_prop_set(ATTEMPTS, "all_failed");
        }
    }
    // Read again because the block above may just have changed the last version, which turns this
    // into the "no need" case.
    bundled = int_prop(BUNDLED);
    if (bundled == -1 || bundled == int_prop(LAST)) {
        MLOG(LOG_NOTICE, "No need to perform MCU update.");
        return 0;
    }
    MLOG(LOG_NOTICE, "Performing MCU update.");
    set_int(ATTEMPTS, attempts == -1 ? 1 : attempts + 1);
    // Puts the count on storage before flashing, so that an attempt cut short by a reset is still
    // counted.
    sync();
    int result;
    switch (idy_get_hardware()) {
    case 5:
        result = flash_over_spi();
        break;
    case 6:
    case 7:
        result = trigger_in_driver(ctx);
        break;
    default:
        // The attempt has already been counted, so this ends after three starts too.
        MLOG(LOG_ERR, "MCU update isn't supported for this model.");
        MLOG(LOG_ERR, "MCU update failed (%i)!\n", -1);
        return 0;
    }
    if (result != 0) {
        MLOG(LOG_ERR, "MCU update failed (%i)!\n", result);
        return 0;
    }
    char version[SYS_PROP_VALUE_MAX];
    sys_prop_get(BUNDLED, version, "");
    sys_prop_set(LAST, version);
    sys_prop_set(ATTEMPTS, "0");
    sync();
    MLOG(LOG_NOTICE, "MCU successfully updated to version %s.", version);
    return 0;
}
