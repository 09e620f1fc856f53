// The kernel's device events: the dispatcher, the camera node, the input devices' stable links
// and the USB devices (accessories, the Ethernet adapter).
#include <errno.h>
#include <glob.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "context.h"
#include "flyer/files.h"
#include "flyer/process.h"
#include "flyer/uevent.h"
#include "net_iface.h"
#include "ozl/ozl_board.h"
#include "usb_ids.h"

namespace
{

// Turns the kernel's device events into actions, by subsystem: cameras, input devices, USB devices
// and network interfaces. uevent_init() opens the event source and has the kernel announce the
// input devices already present once more; uevent_process() reads what has arrived and passes it
// through dispatch() to uevent_handle(). The handler chosen there calls the camera, accessory or
// network code, or posts MCU_READY. The paths of the MCU and of the Ethernet adapter are kept in
// ctx and emptied on removal.
constexpr int UEVENT_BUFFER = 16384;
constexpr int CAMERA_NODE_CHECKS = 20;

const char *last_component(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Without padding, as the kernel writes the numbers in PRODUCT: 0x0b95 gives b95, not 0b95.
std::string hex_id(unsigned id)
{
    char text[8];
    snprintf(text, sizeof text, "%x", id);
    return text;
}

bool begins_with(const char *text, const std::string &prefix)
{
    return strncmp(text, prefix.c_str(), prefix.size()) == 0;
}

// The board paths matching a board pattern.
template <typename Each> void board_glob(const std::string &pattern, Each each)
{
    const std::string host = ozl::board_path(pattern);
    glob_t found;
    if (glob(host.c_str(), 0, nullptr, &found) != 0)
        return;
    // The root is cut off each match, so that the callback gets a board path again and may pass it
    // to drone_write_line() or board_path().
    const size_t skip = strlen(ozl_board_root());
    for (size_t i = 0; i < found.gl_pathc; i++)
        each(std::string(found.gl_pathv[i] + skip));
    globfree(&found);
}

void video_uevent(const drone_uevent *event)
{
    const char *node = last_component(event->devpath);
    if (strncmp(node, "video", 5) != 0)
        return;
    if (event->action == DRONE_UEVENT_REMOVE) {
        camera_removed();
        return;
    }
    if (event->action != DRONE_UEVENT_ADD)
        return;
    const std::string dev = ozl::board_path(std::string("/dev/") + node);
    // The event can arrive before the device node exists. There are twenty checks with 19 waits
    // between them, so the delay is about 19 times camera_poll_ms at most, and the main thread
    // stands still meanwhile. A node that has not shown up by then is given up without a log line.
    for (int check = 0; access(dev.c_str(), F_OK) != 0; check++) {
        if (check + 1 == CAMERA_NODE_CHECKS)
            return;
        usleep(static_cast<useconds_t>(mireld_durations.camera_poll_ms) * 1000);
    }
    camera_added(node);
}

// An input device's stable link in /dev/input to its event node; false when it has none.
bool link_input(const drone_uevent *event, const char *link, const char *missing)
{
    char pattern[320];
    snprintf(pattern, sizeof pattern, "/sys%s/event*", event->devpath);
    MLOG(LOG_DEBUG, "Looking for event devices following: %s", pattern);
    std::string first;
    // glob() sorts by name and the first match is kept, so event10 would win over event2.
    board_glob(pattern, [&](const std::string &path) {
        if (first.empty())
            first = path;
    });
    if (first.empty()) {
        MLOG(LOG_ERR, "%s", missing);
        return false;
    }
    const char *node = last_component(first.c_str());
    MLOG(LOG_DEBUG, "kernel: %s", node);
    if (strncmp(node, "event", 5) != 0)
        return false;
    MLOG(LOG_INFO, "Creating symlink %s -> %s", link, node);
    const std::string host = ozl::board_path(link);
    // symlink() fails on an existing name, so a link left from an earlier plug-in or run goes
    // first. The target is the bare node name, which resolves inside /dev/input.
    unlink(host.c_str());
    if (symlink(node, host.c_str()) != 0)
        MLOG(LOG_ERR, "Failed to create smylink %s -> %s", link, node);
    return true;
}

void input_uevent(const drone_uevent *event, mireld *ctx)
{
    const char *product = drone_uevent_property_get(event, "PRODUCT");
    if (product == nullptr)
        return;
    // PRODUCT reads bus/vendor/product/version in hex. The slash at the end keeps product 1 from
    // matching 10 or 1a.
    if (begins_with(product, "19/" + hex_id(USB_VENDOR_ID) + "/1/")) {
        MLOG(LOG_DEBUG, "Event for MCU device (ID: %s)", product);
        if (event->action == DRONE_UEVENT_ADD) {
            char path[sizeof ctx->pm_mcu_path];
            snprintf(path, sizeof path, "/sys%s", event->devpath);
            // pm_mcu_path is filled and MCU_READY posted only when an event node was found, and in
            // this order, so the path is set before the event goes out.
            if (link_input(event, "/dev/input/pm_mcu_event", "No event device found for PM MCU!")) {
                snprintf(ctx->pm_mcu_path, sizeof ctx->pm_mcu_path, "%s", path);
                post_event(ctx, MCU_READY);
            }
        } else if (event->action == DRONE_UEVENT_REMOVE) {
            unlink(ozl::board_path("/dev/input/pm_mcu_event").c_str());
            ctx->pm_mcu_path[0] = '\0';
        }
    } else if (begins_with(product, "18/483/b1/")) {
        MLOG(LOG_DEBUG, "Event for barometer device (ID: %s)", product);
        if (event->action == DRONE_UEVENT_ADD)
            link_input(event, "/dev/input/baro_event", "No event device found for barometer!");
        else if (event->action == DRONE_UEVENT_REMOVE)
            unlink(ozl::board_path("/dev/input/baro_event").c_str());
    }
}

// An accessory counts as present when an interface is added with cdc_acm as its driver, but as
// gone only when the whole device is removed; a removed interface alone changes nothing. Either
// property may be missing from the event.
void accessory_device(const drone_uevent *event, mireld *ctx, bool firmware)
{
    const char *type = drone_uevent_property_get(event, "DEVTYPE");
    const char *driver = drone_uevent_property_get(event, "DRIVER");
    bool interface = type != nullptr && strcmp(type, "usb_interface") == 0;
    bool device = type != nullptr && strcmp(type, "usb_device") == 0;
    if (event->action == DRONE_UEVENT_ADD && interface && driver != nullptr &&
        strcmp(driver, "cdc_acm") == 0)
        accessory_uevent(ctx, firmware, true);
    else if (event->action == DRONE_UEVENT_REMOVE && device)
        accessory_uevent(ctx, firmware, false);
}

void usb_uevent(const drone_uevent *event, mireld *ctx)
{
    const char *product = drone_uevent_property_get(event, "PRODUCT");
    if (product == nullptr)
        return;
    if (begins_with(product, "3eb/6124")) {
        accessory_device(event, ctx, false);
    } else if (begins_with(product,
                           hex_id(USB_VENDOR_ID) + "/" + hex_id(USB_ACCESSORY_PRODUCT_ID))) {
        accessory_device(event, ctx, true);
    } else if (begins_with(product, "b95/7720")) {
        if (event->action == DRONE_UEVENT_ADD) {
            char modprobe[] = "modprobe", module[] = "asix";
            char *argv[] = {modprobe, module, nullptr};
            drone_exec("/sbin/modprobe", argv, mireld_durations.modprobe_ms);
            // Kept without the /sys prefix, unlike pm_mcu_path.
            snprintf(ctx->usb_eth_path, sizeof ctx->usb_eth_path, "%s", event->devpath);
        } else if (event->action == DRONE_UEVENT_REMOVE) {
            ctx->usb_eth_path[0] = '\0';
        }
    }
}

void dispatch(const drone_uevent *event, void *ctx)
{
    uevent_handle(event, static_cast<mireld *>(ctx));
}

} // namespace

// The descriptor must be open before the replay below, or the repeated events would be lost.
// Writing add to a device's uevent file makes the kernel send its event again, and
// uevent_process() then treats it like a fresh plug-in. That is how an MCU present before the
// start gets its link and MCU_READY.
int uevent_init(mireld *ctx)
{
    int fd = drone_uevent_open(UEVENT_BUFFER);
    if (fd < 0)
        return -1;
    ctx->pollfds[SLOT_UEVENT] = {fd, POLLIN, 0};
    board_glob("/sys/class/input/input*", [](const std::string &device) {
        MLOG(LOG_DEBUG, "Triggering uevents for %s", device.c_str());
        drone_write_line((device + "/uevent").c_str(), "add");
    });
    return 0;
}

void uevent_process(mireld *ctx)
{
    // EAGAIN only means that nothing is left to read.
    if (drone_uevent_process(ctx->pollfds[SLOT_UEVENT].fd, dispatch, ctx) < 0 && errno != EAGAIN)
        MLOG(LOG_DEBUG, "uevent: %s\n", strerror(errno));
}

void uevent_close(mireld *ctx)
{
    drone_uevent_close(ctx->pollfds[SLOT_UEVENT].fd);
    ctx->pollfds[SLOT_UEVENT].fd = -1;
}

// Events of subsystems other than these four are logged and then ignored.
void uevent_handle(const drone_uevent *event, mireld *ctx)
{
    MLOG(LOG_DEBUG, "uevent(%s): %s: %s\n", event->action_str, event->subsystem, event->devpath);
    if (strcmp(event->subsystem, "net") == 0)
        net_uevent(event, ctx);
    else if (strcmp(event->subsystem, "video4linux") == 0)
        video_uevent(event);
    else if (strcmp(event->subsystem, "input") == 0)
        input_uevent(event, ctx);
    else if (strcmp(event->subsystem, "usb") == 0)
        usb_uevent(event, ctx);
}
