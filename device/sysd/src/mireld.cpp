// Start-up, the main loop over the thirteen sources, and the orderly end.
#include "mireld/mireld.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "context.h"
#include "flyer/led.h"
#include "iddy/iddy.h"
#include "kutils/propmon.h"
#include "kutils/sys_prop.h"
#include "ozl/ozl_board.h"
#include "ozl/ozl_dev.h"
#include "remove_tree.h"
#include "update.h"

QLOG_COOKIE_DEFINE(mireld);

namespace
{

constexpr int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};
// Read by the handler on whichever thread takes the signal, so always through atomic loads
// and stores (plain word accesses on the board, with the ordering other threads need); -1
// while there is no pipe.
volatile sig_atomic_t signal_pipe_write = -1;

void on_signal(int number)
{
    int fd = __atomic_load_n(&signal_pipe_write, __ATOMIC_ACQUIRE);
    if (fd < 0)
        return;
    int saved = errno;
    int32_t value = number;
    if (write(fd, &value, sizeof value) < 0) {
        // Nothing to do inside a handler: a full pipe already holds an end request.
    }
    errno = saved;
}

int signals_init(mireld *ctx)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    for (int fd : fds) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ctx->pollfds[SLOT_SIGNAL] = {fds[0], POLLIN, 0};
    __atomic_store_n(&signal_pipe_write, fds[1], __ATOMIC_RELEASE);
    struct sigaction action {
    };
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int number : signals)
        sigaction(number, &action, nullptr);
    return 0;
}

void signals_close(mireld *ctx)
{
    for (int number : signals)
        signal(number, SIG_DFL);
    int write_end = __atomic_load_n(&signal_pipe_write, __ATOMIC_ACQUIRE);
    __atomic_store_n(&signal_pipe_write, -1, __ATOMIC_RELEASE);
    if (write_end >= 0)
        close(write_end);
    if (ctx->pollfds[SLOT_SIGNAL].fd >= 0)
        close(ctx->pollfds[SLOT_SIGNAL].fd);
    ctx->pollfds[SLOT_SIGNAL].fd = -1;
}

bool factory_file_ok(const char *name)
{
    const std::string path = std::string("/factory/") + name;
    const std::string host = ozl::board_path(path);
    struct stat st;
    if (access(host.c_str(), R_OK) != 0 || stat(host.c_str(), &st) != 0) {
        MLOG(LOG_ERR, "Unable to read factory file: %s\n", path.c_str());
        return false;
    }
    if (st.st_size < 1) {
        MLOG(LOG_ERR, "Factory file %s shouldn't be empty\n", path.c_str());
        return false;
    }
    MLOG(LOG_DEBUG, "Factory file %s is OK\n", path.c_str());
    return true;
}

bool factory_files_ok()
{
    static const char *const mcu[] = {"mac_address.txt", "serial.txt", nullptr};
    static const char *const others[] = {"nexa.txt", "mac_address.txt", "serial.txt", "style.txt",
                                         nullptr};
    for (const char *const *name = idy_is_flitter3() ? mcu : others; *name != nullptr; name++) {
        if (!factory_file_ok(*name))
            return false;
    }
    return true;
}

void read_settings(mireld *ctx)
{
    ctx->debug_enabled = int_prop("persist.debug_default_enabled") > 0 ? 1 : 0;
    char mode[SYS_PROP_VALUE_MAX];
    sys_prop_get("persist.running-mode", mode, "");
    if (strncmp(mode, "fvt", 3) == 0) {
        MLOG(LOG_WARN, "We are running an auto flight test!!");
        ctx->fvt = 1;
        MLOG(LOG_WARN, "Remove bbx files");
        const std::string ftp = ozl::board_path("/data/ftp");
        remove_matching(ftp.c_str(), "light_run_*");
        remove_matching(ftp.c_str(), "log.tlmb*");
    }
    sys_prop_set("debug.enabled", ctx->debug_enabled ? "1" : "0");
}

void halt()
{
    sys_prop_set("debug.emergency_debug", "1");
}

// A signal number read from the self-pipe: false ends the loop.
bool serve_signal(mireld *ctx)
{
    int32_t number = 0;
    if (read(ctx->pollfds[SLOT_SIGNAL].fd, &number, sizeof number) != sizeof number)
        return false;
    if (number == SIGUSR1)
        post_event(ctx, SIGNAL_REBOOT);
    else if (number == SIGUSR2)
        post_event(ctx, SIGNAL_POWEROFF);
    else
        return false;
    return true;
}

int read_event(mireld *ctx)
{
    int32_t event = -1;
    if (read(ctx->pollfds[SLOT_EVENT].fd, &event, sizeof event) != sizeof event)
        return -1;
    return event;
}

bool readable(const pollfd &p)
{
    return p.fd >= 0 && (p.revents & POLLIN);
}

// The power microcontroller's products wait for it; only MCU_READY ends the wait.
bool preload(mireld *ctx)
{
    for (;;) {
        if (poll_retrying(ctx->pollfds, SLOT_COUNT, -1) < 0)
            return false;
        if (readable(ctx->pollfds[SLOT_SIGNAL]) && !serve_signal(ctx))
            return false;
        if (readable(ctx->pollfds[SLOT_UEVENT]))
            uevent_process(ctx);
        if (readable(ctx->pollfds[SLOT_EVENT]) && read_event(ctx) == MCU_READY)
            return true;
    }
}

void close_pipe(int fds[2])
{
    for (int i = 0; i < 2; i++) {
        if (fds[i] >= 0)
            close(fds[i]);
        fds[i] = -1;
    }
}

// The last steps of every end: uevent socket, LED client, event pipe.
void release_base(mireld *ctx)
{
    uevent_close(ctx);
    drone_led_destroy(ctx->led);
    ctx->led = nullptr;
    close_pipe(ctx->event_pipe);
    ctx->pollfds[SLOT_EVENT].fd = -1;
}

void shut_down(mireld *ctx)
{
    if (ctx->sources_closed)
        return;
    ctx->sources_closed = true;
    MLOG(LOG_INFO, "shutting down\n");
    button_stop(ctx);
    media_monitor_stop(ctx);
    update_close(ctx);
    if (ctx->pollfds[SLOT_WATCHDOG].fd >= 0)
        close(ctx->pollfds[SLOT_WATCHDOG].fd);
    ctx->pollfds[SLOT_WATCHDOG].fd = -1;
    signals_close(ctx);
    storage_close(ctx);
    accessories_stop(ctx);
    if (ctx->vbus.close != nullptr)
        ctx->vbus.close(ctx);
    propmon_destroy(ctx->propmon);
    ctx->propmon = nullptr;
}

mireld *new_context()
{
    auto *ctx = static_cast<mireld *>(calloc(1, sizeof(mireld)));
    if (ctx == nullptr)
        return nullptr;
    for (pollfd &p : ctx->pollfds)
        p = {-1, 0, 0};
    ctx->event_pipe[0] = ctx->event_pipe[1] = -1;
    ctx->button.source_fd = -1;
    ctx->button.stop_pipe[0] = ctx->button.stop_pipe[1] = -1;
    ctx->storage_watch = -1;
    ctx->accessory_pipe[0] = ctx->accessory_pipe[1] = -1;
    return ctx;
}

// The sources of step 9; false at the first that fails.
bool start_sources(mireld *ctx)
{
    return mcu_firmware_check(ctx) == 0 && accessories_init(ctx) == 0 && storage_init(ctx) == 0 &&
           signals_init(ctx) == 0 && watchdog_init(ctx) == 0 && update_init(ctx) == 0 &&
           button_init(ctx) == 0 && vbus_init(ctx) == 0 && props_init(ctx) == 0;
}

} // namespace

int int_prop(const char *name)
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get(name, value, "");
    char *end;
    long number = strtol(value, &end, 10);
    if (value[0] == '\0' || *end != '\0' || number < 0 || number > INT32_MAX)
        return -1;
    return static_cast<int>(number);
}

void request_end(mireld *ctx, const char *action)
{
    ctx->final_action = action;
    int fd = __atomic_load_n(&signal_pipe_write, __ATOMIC_ACQUIRE);
    int32_t value = SIGTERM;
    if (fd < 0 || write(fd, &value, sizeof value) != sizeof value)
        MLOG(LOG_ERR, "cannot end the main loop\n");
}

void post_event(mireld *ctx, int event)
{
    int32_t value = event;
    if (write(ctx->event_pipe[1], &value, sizeof value) != sizeof value)
        MLOG(LOG_ERR, "cannot post event %d: %s\n", event, strerror(errno));
}

mireld_state mireld_get_state(const mireld *ctx)
{
    return ctx->state;
}

int mireld_start(mireld **out)
{
    *out = nullptr;
    if (idy_init() != 0) {
        halt();
        return MIRELD_HALTED;
    }
    mireld *ctx = new_context();
    if (ctx == nullptr) {
        MLOG(LOG_CRIT, "Internal structure allocation failed! Exiting.");
        return MIRELD_NO_MEMORY;
    }
    *out = ctx;
    if (!factory_files_ok()) {
        free(ctx);
        *out = nullptr;
        halt();
        return MIRELD_HALTED;
    }
    read_settings(ctx);
    if (pipe2(ctx->event_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        MLOG(LOG_ERR, "pipe2: %s\n", strerror(errno));
        MLOG(LOG_ERR, "preload failed\n");
        ctx->sources_closed = true;
        return MIRELD_PRELOAD_FAILED;
    }
    ctx->pollfds[SLOT_EVENT] = {ctx->event_pipe[0], POLLIN, 0};
    ctx->led = drone_led_create();
    if (ctx->led == nullptr) {
        MLOG(LOG_ERR, "preload failed\n");
        ctx->sources_closed = true;
        return MIRELD_PRELOAD_FAILED;
    }
    ctx->pollfds[SLOT_LED] = {drone_led_get_fd(ctx->led), POLLIN, 0};
    if (uevent_init(ctx) != 0) {
        MLOG(LOG_ERR, "preload failed\n");
        ctx->sources_closed = true;
        return MIRELD_PRELOAD_FAILED;
    }
    if (idy_is_flitter3()) {
        // The microcontroller tells it is ready; signals end the wait as in the main loop.
        if (signals_init(ctx) != 0 || !preload(ctx)) {
            signals_close(ctx);
            MLOG(LOG_ERR, "preload failed\n");
            ctx->sources_closed = true;
            return MIRELD_PRELOAD_FAILED;
        }
        signals_close(ctx);
    }
    if (!start_sources(ctx)) {
        shut_down(ctx);
        return MIRELD_FATAL;
    }
    MLOG(LOG_INFO, "all systems automated and ready\n");
    return MIRELD_STARTED;
}

int mireld_turn(mireld *ctx, int timeout_ms)
{
    pollfd *p = ctx->pollfds;
    for (int i = 0; i < SLOT_COUNT; i++)
        p[i].revents = 0;
    if (poll_retrying(p, SLOT_COUNT, timeout_ms) < 0)
        return 0;
    if (readable(p[SLOT_SIGNAL]) && !serve_signal(ctx))
        return 0;
    if (p[SLOT_VBUS].fd >= 0 && (p[SLOT_VBUS].revents & p[SLOT_VBUS].events))
        vbus_changed(ctx);
    if (readable(p[SLOT_LED]))
        drone_led_process_fd(ctx->led);
    if (readable(p[SLOT_UEVENT]))
        uevent_process(ctx);
    if (readable(p[SLOT_STORAGE_USER]) || readable(p[SLOT_STORAGE_DEBUG]))
        storage_access(ctx);
    if (readable(p[SLOT_STORAGE_TIMER]))
        storage_idle(ctx);
    if (readable(p[SLOT_WATCHDOG]))
        watchdog_expired(ctx);
    if (readable(p[SLOT_UPDATE]))
        update_watch_events(ctx);
    if (readable(p[SLOT_ACCESSORY_CHANNEL]))
        accessories_channel_process(ctx);
    if (readable(p[SLOT_ACCESSORY_EVENT]))
        accessory_events(ctx);
    if (readable(p[SLOT_PROPERTY]))
        props_process(ctx);
    if (readable(p[SLOT_EVENT])) {
        int event = read_event(ctx);
        if (event >= 0)
            process_event(ctx, event);
    }
    return 1;
}

void mireld_run(mireld *ctx)
{
    while (mireld_turn(ctx, -1)) {
    }
}

const char *mireld_finish(mireld *ctx)
{
    if (ctx == nullptr)
        return nullptr;
    shut_down(ctx);
    release_base(ctx);
    const char *action = ctx->final_action;
    free(ctx);
    if (action != nullptr) {
        MLOG(LOG_NOTICE, "triggering %s\n", action);
        sys_prop_set("sys.ctl", action);
    }
    return action;
}
