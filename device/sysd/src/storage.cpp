// USB storage mode: the two images handed to the USB gadget, their access feedback and the
// inactivity time-out.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

#include "context.h"
#include "flyer/gpio.h"
#include "flyer/led.h"
#include "flyer/process.h"
#include "flyer/service.h"
#include "flyer/storage.h"
#include "flyer/watch.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"
#include "ozl/ozl_board.h"
#include "ozl/ozl_dev.h"
#include "storage_release.h"
#include "usb_ids.h"

namespace
{

// Makes the two disk images, loads the USB gadget driver and gives the images to the host through
// the gadget's sysfs files. enter_storage() goes in a fixed order: images, watches on them, USB
// switch, driver, then the LUNs; leave_storage() stops the watches and unloads the mass-storage
// drivers, also after a failed entry. In between, storage_access() turns what the watches report
// into LED feedback and restarts the inactivity timer, and storage_idle() ejects the images and
// posts STORAGE_TIMEOUT. The descriptors live in ctx->pollfds, with -1 for a closed slot.
constexpr int64_t MIB = 1048576;
constexpr const char *USER_IMAGE = "/data/usb_disk.img";
constexpr const char *DEBUG_IMAGE = "/data/usb_debug_disk.img";
constexpr uint32_t ACCESS_MASK = IN_ACCESS | IN_MODIFY;

struct image_spec {
    const char *file;
    const char *loop;
    const char *label;
    const char *what;
    int64_t size;
};

std::string lun_file(unsigned lun)
{
    // The fixed text takes 49 characters and the largest 32-bit number 10, so 96 bytes always hold
    // the path.
    char path[96];
    snprintf(path, sizeof path, "/sys/devices/platform/rv9i-ehci.0/gadget/lun%u/file", lun);
    return path;
}

int lun_load(unsigned lun, const char *image)
{
    int fd = ozl_dev_open(lun_file(lun).c_str(), O_WRONLY | O_CLOEXEC);
    bool ok =
        fd >= 0 && ozl_dev_write(fd, image, strlen(image)) == static_cast<ssize_t>(strlen(image));
    if (fd >= 0)
        ozl_dev_close(fd);
    if (!ok) {
        MLOG(LOG_INFO, "could not load LUN %u with %s\n", lun, image);
        return -1;
    }
    MLOG(LOG_INFO, "gadget LUN %u loaded\n", lun);
    return 0;
}

// Writing an empty line asks the gadget to let go of the image. The write's result is not used:
// what the file reads afterwards decides, since the driver keeps the name while the host locks the
// medium.
int lun_eject(unsigned lun)
{
    const std::string path = lun_file(lun);
    // The question mark stands until a read replaces it, so a LUN file that cannot be opened
    // counts as not ejected.
    char line[256] = "?";
    int fd = ozl_dev_open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        ozl_dev_write(fd, "\n", 1);
        ozl_dev_close(fd);
    }
    fd = ozl_dev_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = ozl_dev_read(fd, line, sizeof line - 1);
        line[n > 0 ? n : 0] = '\0';
        ozl_dev_close(fd);
    }
    if (line[0] != '\0' && line[0] != '\n') {
        MLOG(LOG_WARN, "could not eject LUN %u, we are probably locked\n", lun);
        return -1;
    }
    MLOG(LOG_INFO, "gadget LUN %u ejected\n", lun);
    return 0;
}

// Returns 0 when the file already has the right size, 1 when it was resized and formatted, which
// loses any content, and -1 on failure. A file just created has size 0 and so is formatted too.
int prepare_image(const image_spec &spec)
{
    const std::string host = ozl::board_path(spec.file);
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        MLOG(LOG_ERR, "Failed to open/create image file %s: %s", spec.file, strerror(errno));
        return -1;
    }
    off_t size = lseek(fd, 0, SEEK_END);
    int result = 0;
    if (size < 0) {
        MLOG(LOG_ERR, "Failed to determine size of image file %s: %s", spec.file, strerror(errno));
        result = -1;
    } else if (size == spec.size) {
        MLOG(LOG_DEBUG, "Image file %s has the expected size (%li bytes).", spec.file,
             static_cast<long>(size));
    } else if (ftruncate(fd, spec.size) != 0) {
        MLOG(LOG_ERR, "ftruncate() on image file %s failed: %s", spec.file, strerror(errno));
        result = -1;
    } else if (drone_emmc_image_loop_bind(spec.loop, spec.file, 0) < 0) {
        result = -1;
    } else {
        int formatted = drone_emmc_mkfs(spec.loop, DRONE_FS_VFAT, spec.label);
        drone_emmc_image_loop_unbind(spec.loop);
        result = formatted == 0 ? 1 : -1;
    }
    close(fd);
    if (result < 0)
        MLOG(LOG_ERR, "Failed to create image %s", spec.file);
    return result;
}

uint64_t storage_busy(mireld *ctx)
{
    return drone_led_start(ctx->led, "_GG_:200/____:200", 5, -1);
}

void watches_stop(mireld *ctx)
{
    // Slots are set to -1 because poll() skips negative descriptors and storage_access() tests for
    // them. The timer is only disarmed; storage_close() destroys it.
    for (int slot : {SLOT_STORAGE_USER, SLOT_STORAGE_DEBUG}) {
        drone_inotify_destroy(ctx->pollfds[slot].fd);
        ctx->pollfds[slot].fd = -1;
    }
    drone_timer_arm(ctx->pollfds[SLOT_STORAGE_TIMER].fd, 0);
}

// The images must exist by now, since a watch needs a path that is there. If one watch fails, both
// are dropped and the timer stays disarmed: storage mode goes on, but without access feedback or
// time-out.
void watches_start(mireld *ctx)
{
    ctx->pollfds[SLOT_STORAGE_USER] = {drone_inotify_create(USER_IMAGE, ACCESS_MASK), POLLIN, 0};
    bool ok = ctx->pollfds[SLOT_STORAGE_USER].fd >= 0;
    if (ctx->debug_enabled) {
        ctx->pollfds[SLOT_STORAGE_DEBUG] = {drone_inotify_create(DEBUG_IMAGE, ACCESS_MASK), POLLIN,
                                            0};
        ok = ok && ctx->pollfds[SLOT_STORAGE_DEBUG].fd >= 0;
    }
    if (!ok)
        watches_stop(ctx);
    else
        drone_timer_arm(ctx->pollfds[SLOT_STORAGE_TIMER].fd,
                        static_cast<uint32_t>(mireld_durations.storage_idle_ms));
}

const char *product_name(int hardware, int variant)
{
    switch (hardware) {
    case 4:
        return "Wheelix Primo";
    case 5:
        switch (variant) {
        case 2:
            return "Aquilo";
        case 4:
            return "Noxlet";
        case 1:
            return "Haulet";
        default:
            MLOG(LOG_CRIT, "%s : Mirel Nexa but unknown type! idy_type = %d", "enter_storage",
                 variant);
            return "Nexa Unknown";
        }
    case 6:
        return "Tazzo";
    case 7:
        return "Kavel";
    default:
        MLOG(LOG_CRIT, "%s : mireld should only run on mirel... idy_hw=%d", "enter_storage",
             hardware);
        return "Unknown";
    }
}

void mask_of(const inotify_event *event, void *userdata)
{
    *static_cast<uint32_t *>(userdata) |= event->mask;
}

// Loads the driver with two removable LUNs, both still empty: their sysfs files come with the
// driver, so enter_storage() can fill them through lun_load() only after this has returned 0.
int load_gadget(mireld *ctx)
{
    char serial[SYS_PROP_VALUE_MAX], version[SYS_PROP_VALUE_MAX], hwrev[SYS_PROP_VALUE_MAX],
        pcbrev[SYS_PROP_VALUE_MAX], force[SYS_PROP_VALUE_MAX];
    sys_prop_get("ro.serialnumber", serial, "XXXXXXXXXXXXXXXXXX");
    sys_prop_get("ro.version", version, "?.?.?");
    sys_prop_get("ro.brdq.hwrev", hwrev, "99");
    sys_prop_get("ro.brdq.pcbrev", pcbrev, "99");
    sys_prop_get("persist.force_massstorage", force, "0");
    int hardware = idy_get_hardware();
    const char *name = product_name(hardware, idy_get_nexatype());
    char release[5];
    storage_release_number(hwrev, pcbrev, release);
    // Debug mode takes g_multi, unless persist.force_massstorage starts with something other than
    // 0: then g_mass_storage is loaded even in debug mode.
    const char *module = force[0] == '0' && ctx->debug_enabled ? "g_multi" : "g_mass_storage";
    usleep(static_cast<useconds_t>(mireld_durations.gadget_settle_ms) * 1000);
    char modprobe[] = "modprobe";
    // With fvt set no mass storage is offered: g_ether is loaded without parameters, and
    // enter_storage() leaves the LUNs alone.
    if (ctx->fvt) {
        MLOG(LOG_INFO, "modprobe g_ether");
        char ether[] = "g_ether";
        char *argv[] = {modprobe, ether, nullptr};
        return drone_exec("/sbin/modprobe", argv, mireld_durations.modprobe_ms);
    }
    // Each parameter is one argument: values from the board never reach a shell.
    std::string params[] = {
        "stall=0",
        "removable=y",
        "luns=2",
        [] {
            char b[32];
            snprintf(b, sizeof b, "idVendor=0x%04x", USB_VENDOR_ID);
            return std::string(b);
        }(),
        "iManufacturer=Vantor",
        [hardware] {
            char b[32];
            snprintf(b, sizeof b, "idProduct=0x%04x",
                     USB_PRODUCT_BASE + static_cast<unsigned>(hardware));
            return std::string(b);
        }(),
        std::string("iProduct=\"") + name + " v" + version + "\"",
        std::string("iSerialNumber=\"") + serial + "\"",
        std::string("bcdDevice=0x") + release,
    };
    std::string mod = module;
    // Twelve slots: modprobe, the module, nine parameters and the closing null, so a tenth
    // parameter needs a larger array. argv points into mod and params, which must live until
    // drone_exec() returns.
    char *argv[12] = {modprobe, mod.data()};
    int argc = 2;
    for (std::string &p : params)
        argv[argc++] = p.data();
    argv[argc] = nullptr;
    int status = drone_exec("/sbin/modprobe", argv, mireld_durations.modprobe_ms);
    if (status != 0)
        MLOG(LOG_ERR, "cannot modprobe gadget driver\n");
    return status;
}

} // namespace

// With "3" and "12" the text is 0312; with "123" and "4" it is 12304, of which 1230 is kept. At
// least two digits per number guarantee four characters to copy. The defaults "99" in
// load_gadget() give 9999 as well.
void storage_release_number(const char *hwrev, const char *pcbrev, char out[5])
{
    unsigned hw = 0, pcb = 0;
    char text[16];
    int n = -1;
    if (sscanf(hwrev, "%u", &hw) == 1 && sscanf(pcbrev, "%u", &pcb) == 1)
        n = snprintf(text, sizeof text, "%.2u%.2u", hw, pcb);
    // Four digits kept, as the gadget's release field holds.
    memcpy(out, n > 0 ? text : "9999", 4);
    out[4] = '\0';
}

int storage_init(mireld *ctx)
{
    ctx->pollfds[SLOT_STORAGE_TIMER] = {drone_timer_create(), POLLIN, 0};
    return ctx->pollfds[SLOT_STORAGE_TIMER].fd < 0 ? -1 : 0;
}

void storage_close(mireld *ctx)
{
    watches_stop(ctx);
    drone_timer_destroy(ctx->pollfds[SLOT_STORAGE_TIMER].fd);
    ctx->pollfds[SLOT_STORAGE_TIMER].fd = -1;
}

int storage_create_images_if_needed(mireld *ctx)
{
    char extended[SYS_PROP_VALUE_MAX];
    sys_prop_get("persist.extended_dbg_memory", extended, "0");
    // USER_IMAGE_LARGEST is also the limit update.cpp sets for a KFW file, so no branch should
    // make the user image larger.
    int64_t user = USER_IMAGE_LARGEST, debug = 8 * MIB;
    // fvt takes precedence over the extended setting. A changed setting alters the sizes, so
    // prepare_image() formats anew: with extended memory switched on, the debug image goes from
    // 8388608 to 34603008 bytes.
    if (ctx->fvt) {
        user = 8 * MIB;
        debug = 15 * MIB;
    } else if (extended[0] != '0') {
        MLOG(LOG_NOTICE, "%s : Extended debug memory enabled.", "storage_create_images_if_needed");
        user = 8 * MIB;
        debug = 33 * MIB;
    }
    const image_spec specs[] = {
        {USER_IMAGE, "/dev/loop0", "Vantor_Flitter", "User", user},
        {DEBUG_IMAGE, "/dev/loop1", "Vantor_Debug", "Debug", debug},
    };
    int result = 0;
    for (const image_spec &spec : specs) {
        int r = prepare_image(spec);
        if (r < 0)
            return -1;
        result |= r;
        MLOG(LOG_INFO, "%s storage is created with size: %jdMB", spec.what,
             static_cast<intmax_t>(spec.size / MIB));
    }
    return result;
}

int enter_storage(mireld *ctx)
{
    uint64_t cookie = storage_busy(ctx);
    drone_service_start("charger_on");
    // Taken before the first step that can fail, so that leave_storage() on the failure path gives
    // back a reference that was really taken.
    if (ctx->debug_enabled)
        telnet_ref(ctx);
    int failed = storage_create_images_if_needed(ctx) < 0;
    if (!failed) {
        watches_start(ctx);
        drone_gpio_out("USB_MUX_CMD", 0);
        failed = load_gadget(ctx) != 0;
    }
    if (failed) {
        drone_led_stop(ctx->led, cookie);
        leave_storage(ctx);
        MLOG(LOG_CRIT, "failed to enter STORAGE state!\n");
        return -1;
    }
    if (!ctx->fvt) {
        lun_load(0, USER_IMAGE);
        if (ctx->debug_enabled)
            lun_load(1, DEBUG_IMAGE);
    }
    drone_led_stop(ctx->led, cookie);
    drone_led_start(ctx->led, "_GG_", 6, -1);
    char complete[SYS_PROP_VALUE_MAX];
    sys_prop_get("boot.complete", complete, "0");
    if (complete[0] == '0')
        sys_prop_set("boot.complete", "1");
    return 0;
}

// Also the clean-up of a failed enter_storage(), so every step must bear a half-finished entry.
// debug_enabled must still be as it was on entry, or the telnet references no longer balance.
// Setting the state is left to the caller.
void leave_storage(mireld *ctx)
{
    uint64_t cookie = storage_busy(ctx);
    if (ctx->debug_enabled)
        telnet_unref(ctx);
    drone_service_start("charger_off");
    watches_stop(ctx);
    // Both gadget modules are named because either may be loaded; the semicolons let the next
    // command run when one fails. The controller driver fsl_usb2_udc goes last, since the gadget
    // modules use it.
    drone_system("modprobe -r g_mass_storage;modprobe -r g_multi;modprobe -r fsl_usb2_udc");
    drone_led_stop(ctx->led, cookie);
    drone_led_start(ctx->led, "_GG_:200/____:200", 6, -1);
}

int eject_all_luns(void)
{
    // Both are tried even if the first fails, so after -1 one of them may already be ejected.
    int user = lun_eject(0);
    int debug = lun_eject(1);
    if (user != 0 || debug != 0) {
        MLOG(LOG_WARN, "Failed to eject all LUNs.");
        return -1;
    }
    MLOG(LOG_INFO, "All LUNs ejected successfully.");
    return 0;
}

void storage_access(mireld *ctx)
{
    uint32_t mask = 0;
    for (int slot : {SLOT_STORAGE_USER, SLOT_STORAGE_DEBUG}) {
        // The events are read out before the throttle below can return, otherwise the descriptors
        // would stay readable and wake the loop again.
        if (ctx->pollfds[slot].fd >= 0)
            drone_inotify_process_fd(ctx->pollfds[slot].fd, mask_of, &mask);
    }
    int64_t now = drone_gettime_ms();
    // Zero means no blink yet. Accesses within storage_led_ms of the last blink are dropped along
    // with their mask and do not restart the timer, so the idle time may count from slightly
    // before the last access.
    if (ctx->last_storage_led != 0 && now - ctx->last_storage_led < mireld_durations.storage_led_ms)
        return;
    ctx->last_storage_led = now;
    drone_timer_arm(ctx->pollfds[SLOT_STORAGE_TIMER].fd,
                    static_cast<uint32_t>(mireld_durations.storage_idle_ms));
    drone_led_start(ctx->led, (mask & IN_MODIFY) ? "_OO_:50/____:50" : "_GG_:50/____:50", 5, 250);
}

// Debug mode never times out. With a shell user connected, the timer stays disarmed until
// storage_access() arms it again. If a LUN cannot be ejected, the next try comes after another
// idle period; once it works, STORAGE_TIMEOUT leads through INITIAL to the power-off.
void storage_idle(mireld *ctx)
{
    drone_timer_arm(ctx->pollfds[SLOT_STORAGE_TIMER].fd, 0);
    if (ctx->debug_enabled)
        return;
    char shell[SYS_PROP_VALUE_MAX];
    sys_prop_get("shell.userconnected", shell, "");
    if (strcmp(shell, "yes") == 0)
        return;
    if (eject_all_luns() != 0)
        drone_timer_arm(ctx->pollfds[SLOT_STORAGE_TIMER].fd,
                        static_cast<uint32_t>(mireld_durations.storage_idle_ms));
    else
        post_event(ctx, STORAGE_TIMEOUT);
}

void led_storage_cb(int code, void *userdata)
{
    auto *ctx = static_cast<mireld *>(userdata);
    if (code == 0)
        drone_led_start(ctx->led, "_OO_:1000/_GG_:1000", 5, -1);
    else if (code == 1)
        drone_led_start(ctx->led, "____", 5, 1);
}
