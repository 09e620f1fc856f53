// The sequences of the life-cycle transitions and the final actions.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "context.h"
#include "debug_logs.h"
#include "flyer/gpio.h"
#include "flyer/led.h"
#include "flyer/process.h"
#include "flyer/service.h"
#include "flyer/storage.h"
#include "kutils/sys_prop.h"
#include "ozl/ozl_board.h"
#include "remove_tree.h"
#include "update.h"

namespace
{

constexpr const char *DEBUG_ROOT = "/data/ftp/internal_debug";

struct image {
    const char *loop;
    const char *file;
    const char *mount_point;
    const char *label;
};
constexpr image images[] = {
    {"/dev/loop0", "/data/usb_disk.img", USER_STORAGE, "Vantor_Flitter"},
    {"/dev/loop1", "/data/usb_debug_disk.img", "/data/ftp/internal_debug", "Vantor_Debug"},
};

uint64_t busy(mireld *ctx)
{
    return drone_led_start(ctx->led, "_GG_:200/____:200", 5, -1);
}

bool prop_begins_with_0(const char *name)
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get(name, value, "0");
    return value[0] == '0';
}

bool board_file_exists(const char *path)
{
    return access(ozl::board_path(path).c_str(), F_OK) == 0;
}

int attach_storages(mireld *ctx)
{
    for (const image &i : images) {
        if (drone_emmc_image_loop_bind(i.loop, i.file, 0) < 0)
            return -1;
    }
    for (const image &i : images) {
        if (drone_emmc_attach(i.loop, DRONE_FS_VFAT, i.mount_point, i.label, 0, led_storage_cb,
                              ctx) < 0)
            return -1;
    }
    return 0;
}

void prepare_debug_logs()
{
    persistent_logging_disable();
    if (debug_current_is_empty(DEBUG_ROOT) == 0)
        debug_rotate(DEBUG_ROOT);
    drone_service_start("logbundle");
    debug_tree_create(DEBUG_ROOT);
    persistent_logging_enable();
}

void pack_debug_logs()
{
    const mireld_duration_table &d = mireld_durations;
    sys_prop_wait_value("init.svc.logbundle", "stopped", d.logbundle_stop_ms);
    if (debug_current_is_empty(DEBUG_ROOT) == 0)
        debug_rotate(DEBUG_ROOT);
    drone_service_start("logbundle");
    sys_prop_wait_value("init.svc.logbundle", "running", d.logbundle_run_ms);
    sys_prop_wait_value("init.svc.logbundle", "stopped", d.logbundle_stop_ms);
}

// Runs the steps that can fail; 0 or -1.
int working_steps(mireld *ctx)
{
    char modprobe[] = "modprobe", module[] = "ehci-hcd";
    char *argv[] = {modprobe, module, nullptr};
    if (drone_exec("/sbin/modprobe", argv, mireld_durations.modprobe_ms) != 0)
        return -1;
    camera_power_on();
    drone_gpio_out("USB_MUX_CMD", 1);
    if (storage_create_images_if_needed(ctx) < 0)
        return -1;
    return attach_storages(ctx);
}

void collect_service(const char *name, const char *, void *userdata)
{
    static const char prefix[] = "init.svc.";
    if (strncmp(name, prefix, sizeof prefix - 1) != 0)
        return;
    const char *service = name + sizeof prefix - 1;
    if (strcmp(service, "mireld") != 0 && strcmp(service, "ledd") != 0)
        static_cast<std::vector<std::string> *>(userdata)->push_back(service);
}

void stop_all_other_services()
{
    MLOG(LOG_NOTICE, "stopping all other services\n");
    std::vector<std::string> services;
    sys_prop_list(collect_service, &services);
    std::vector<const char *> names;
    for (const std::string &s : services)
        names.push_back(s.c_str());
    drone_service_kill_array_gently(names.data(), static_cast<int>(names.size()),
                                    mireld_durations.all_services_stop_ms);
}

void final_sequence(mireld *ctx, const char *action, bool wipe)
{
    drone_led_start(ctx->led, "_GG_:200/____:200", 5, -1);
    stop_all_other_services();
    if (wipe && remove_folder_entries(ozl::board_path("/data").c_str()) != 0)
        MLOG(LOG_ERR, "factory reset left files in /data\n");
    request_end(ctx, action);
}

} // namespace

void stop_service_gently(const char *service, int timeout_ms)
{
    const char *names[] = {service};
    drone_service_kill_array_gently(names, 1, timeout_ms);
}

int enter_working(mireld *ctx)
{
    uint64_t cookie = busy(ctx);
    if (working_steps(ctx) != 0) {
        drone_led_stop(ctx->led, cookie);
        leave_working(ctx);
        MLOG(LOG_CRIT, "failed to enter WORKING state!\n");
        drone_led_start(ctx->led, "_RR_", 2, 10000);
        return -1;
    }
    prepare_debug_logs();
    const char *services[] = {"tamber-prog", "telemexd"};
    drone_service_start_array(services, 2);
    sys_prop_set("state.media", "ready");
    update_watch_storage(ctx);
    watchdog_evaluate(ctx);
    drone_led_stop(ctx->led, cookie);
    show_connection_pattern(ctx);
    set_state(ctx, MIRELD_WORKING);
    media_monitor_start(ctx);
    return 0;
}

void leave_working(mireld *ctx)
{
    const mireld_duration_table &d = mireld_durations;
    uint64_t cookie = busy(ctx);
    stop_service_gently("telemexd", ctx->fvt ? d.fvt_service_stop_ms : d.service_stop_ms);
    if (!prop_begins_with_0("persist.blackbox.enable")) {
        MLOG(LOG_INFO, "Legacy blackbox is enabled => kill tamber before packing logs.");
        stop_service_gently("tamber-prog", d.service_stop_ms);
    }
    update_unwatch_storage(ctx);
    persistent_logging_disable();
    watchdog_disarm(ctx);
    sys_prop_set("state.media", "off");
    if (ctx->fvt && !board_file_exists("/data/ftp/light_run_0") &&
        !board_file_exists("/data/ftp/log.tlmb")) {
        MLOG(LOG_INFO, "autoflighttest : Copy blackbox in /data/ftp/");
        drone_system("cp %s/%s/%s/blackbox/* /data/ftp/", DEBUG_ROOT, "debug", "current");
        sync();
    }
    pack_debug_logs();
    for (const image &i : images)
        drone_emmc_detach(i.mount_point);
    for (const image &i : images)
        drone_emmc_image_loop_unbind(i.loop);
    camera_shutdown();
    drone_gpio_out("USB_MUX_CMD", 0);
    char rmmod[] = "rmmod", module[] = "ehci-hcd";
    char *argv[] = {rmmod, module, nullptr};
    drone_exec("/sbin/rmmod", argv, mireld_durations.modprobe_ms);
    drone_led_stop(ctx->led, cookie);
    drone_led_start(ctx->led, "_GG_:200/____:200", 6, -1);
}

void power_off(mireld *ctx)
{
    final_sequence(ctx, "poweroff", false);
}

void reboot(mireld *ctx)
{
    final_sequence(ctx, "reboot", false);
}

void factory_reset(mireld *ctx)
{
    final_sequence(ctx, "reboot", true);
}

void toggle_debug(mireld *ctx)
{
    ctx->debug_enabled = ctx->debug_enabled ? 0 : 1;
    sys_prop_set("debug.enabled", ctx->debug_enabled ? "1" : "0");
}
