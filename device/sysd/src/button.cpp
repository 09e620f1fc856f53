// The power button thread: reads the source, runs the press machine and posts its commands.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "context.h"
#include "flyer/gpio.h"
#include "flyer/led.h"
#include "flyer/watch.h"
#include "iddy/iddy.h"
#include "mcu_input.h"
#include "ozl/ozl_dev.h"
#include "press_machine.h"

namespace
{

// Turns power button levels into daemon events on a thread of its own. button_init opens the
// source, a stop pipe and an LED handle, then starts button_thread, whose poll loop passes
// readings through read_button to feed; feed steps the press machine, starts LED patterns and
// posts events. The source is the microcontroller's input device when idy_is_flitter3() holds,
// else a debounced GPIO. The running thread works on the shared button_monitor, so button_stop
// joins it before releasing what the record holds.
constexpr size_t BUTTON_STACK = 16 * 1024;

int gpio_value(void *source)
{
    return drone_gpio_get_value(*static_cast<int *>(source));
}

void pause_ms(int ms)
{
    usleep(static_cast<useconds_t>(ms) * 1000);
}

// 0 no change, 1 pressed, 2 released, -1 nothing to feed.
int read_button(button_monitor *b)
{
    int value;
    if (idy_is_flitter3()) {
        value = mcu_read_key(b->source_fd, MCU_KEY_POWER);
        // Negative covers a failed read as well as an event for another key; neither reaches the
        // press machine.
        if (value < 0)
            return -1;
        MLOG(LOG_DEBUG, "Power button reported new state: %i", value);
    } else {
        value = debounce_read(gpio_value, &b->source_fd, pause_ms, mireld_durations.debounce_ms);
        if (value < 0)
            return -1;
    }
    return press_edge(&b->last_value, value);
}

void feed(button_monitor *b, int input)
{
    // An unchanged level arrives here as 0, which the press machine takes as a tick.
    press_output out = press_step(&b->press, input, drone_gettime_ms());
    if (out.pattern != nullptr)
        drone_led_start(b->led, out.pattern, 1, out.timeout_ms);
    if (out.event >= 0)
        post_event(b->ctx, out.event);
}

void *button_thread(void *arg)
{
    auto *b = static_cast<button_monitor *>(arg);
    if (prctl(PR_SET_NAME, "button") != 0)
        MLOG(LOG_WARN, "prctl(PR_SET_NAME): %s", strerror(errno));
    for (;;) {
        pollfd fds[3] = {{b->source_fd, b->source_events, 0},
                         {drone_led_get_fd(b->led), POLLIN, 0},
                         {b->stop_pipe[0], POLLIN, 0}};
        // Ticks are needed only while the machine is outside state 0; in state 0 the poll blocks
        // until a descriptor is ready.
        int timeout = b->press.state != 0 ? mireld_durations.button_tick_ms : -1;
        int n = poll_retrying(fds, 3, timeout);
        if (n < 0)
            break;
        if (fds[2].revents & POLLIN)
            break;
        if (fds[1].revents & POLLIN)
            drone_led_process_fd(b->led);
        // Masking with the requested events keeps a bare error or hang-up flag from starting a
        // read. The tick below needs n == 0, a real timeout, so LED activity alone feeds nothing.
        if (fds[0].revents & fds[0].events) {
            int input = read_button(b);
            if (input >= 0)
                feed(b, input);
        } else if (n == 0) {
            feed(b, PRESS_TICK);
        }
    }
    drone_led_start(b->led, "____", 1, 250);
    return nullptr;
}

int open_source(button_monitor *b)
{
    if (idy_is_flitter3()) {
        b->source_fd = mcu_open(nullptr);
        b->source_events = POLLIN;
        return b->source_fd < 0 ? -1 : 0;
    }
    drone_gpio_edge_set("BUTTON", "both");
    drone_gpio_monitor monitor;
    if (drone_gpio_monitor_create("BUTTON", &monitor) != 0) {
        MLOG(LOG_ERR, "cannot monitor BUTTON gpio\n");
        return -1;
    }
    b->source_fd = monitor.fd;
    b->source_events = monitor.events;
    // The starting level is the base for the first edge: a button already held gives 1. A failed
    // read is negative and counts as 0.
    b->last_value = drone_gpio_get_value(monitor.fd) > 0 ? 1 : 0;
    return 0;
}

} // namespace

int button_init(mireld *ctx)
{
    button_monitor *b = &ctx->button;
    // An open source marks the monitor as initialised, so source_fd must be negative before the
    // first call. The stop_pipe entries must be too, because the failure path closes those that
    // are 0 or above.
    if (b->source_fd >= 0) {
        MLOG(LOG_WARN, "Button already initialized, ignoring call to button_init().");
        return 0;
    }
    b->ctx = ctx;
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0) {
        MLOG(LOG_ERR, "pthread_attr_init: %s\n", strerror(err));
        return -1;
    }
    // Each step runs only if the ones before it succeeded, and result stays -1 until the thread
    // exists. The pthread calls return their error instead of setting errno, hence err.
    int result = -1;
    if (open_source(b) != 0) {
        MLOG(LOG_ERR, "Failed to open file descriptor for button.");
    } else if (pipe2(b->stop_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        MLOG(LOG_ERR, "button pipe2: %s\n", strerror(errno));
    } else if ((b->led = drone_led_create()) == nullptr) {
    } else if ((err = pthread_attr_setstacksize(&attr, BUTTON_STACK)) != 0) {
        MLOG(LOG_ERR, "pthread_attr_setstacksize: %s\n", strerror(err));
    } else if ((err = pthread_create(&b->thread, &attr, button_thread, b)) != 0) {
        MLOG(LOG_ERR, "pthread_create: %s\n", strerror(err));
    } else {
        // Tells button_stop that there is a thread to join; after a failed start it only releases
        // resources.
        b->running = true;
        result = 0;
    }
    pthread_attr_destroy(&attr);
    if (result != 0)
        button_stop(ctx);
    return result;
}

void button_stop(mireld *ctx)
{
    button_monitor *b = &ctx->button;
    if (b->running) {
        const char stop = 0;
        if (write(b->stop_pipe[1], &stop, 1) != 1)
            MLOG(LOG_ERR, "button stop: %s\n", strerror(errno));
        // The thread polls these descriptors and uses the LED, so it must have ended before they
        // are released below.
        pthread_join(b->thread, nullptr);
        b->running = false;
    }
    drone_led_destroy(b->led);
    b->led = nullptr;
    for (int &fd : b->stop_pipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    if (b->source_fd >= 0) {
        if (idy_is_flitter3())
            ozl_dev_close(b->source_fd);
        else
            drone_gpio_close(b->source_fd);
    }
    b->source_fd = -1;
}
