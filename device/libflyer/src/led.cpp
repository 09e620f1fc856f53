/*
 * Carries requests to start and stop LED patterns from clients to a server over a kwip socket.
 * Both roles use the same record, and a non-null server_cb marks the server. The caller watches
 * the descriptor and calls drone_led_process_fd, which lets the library run the event callbacks. A
 * start returns a cookie that the client later hands to stop, and the server callback receives the
 * same cookie in both cases.
 */
#include "flyer/led.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "flyer/kwip_client.h"
#include "flyer_log.h"

struct drone_led {
    kwip_ctx *ctx;
    uint16_t pid;
    uint16_t counter;
    /* set on server records, which never send requests */
    drone_led_server_cb server_cb;
    void *server_userdata;
};

namespace
{

void client_event(kwip_ctx *, int event, kwip_conn *, kwip_msg *, void *)
{
    FLYER_LOG(FLYER_LOG_DEBUG, "kwip client: %s\n", kwip_event_str(event));
}

void server_event(kwip_ctx *, int event, kwip_conn *, kwip_msg *msg, void *userdata)
{
    auto *led = static_cast<drone_led *>(userdata);
    if (event == KWIP_EVENT_CONNECTED || event == KWIP_EVENT_DISCONNECTED) {
        FLYER_LOG(FLYER_LOG_DEBUG, "kwip server: %s\n", kwip_event_str(event));
        return;
    }
    if (event != KWIP_EVENT_MSG) {
        FLYER_LOG(FLYER_LOG_DEBUG, "libkwip: unknown event : %d", event);
        return;
    }
    unsigned long long cookie = 0;
    if (kwip_msg_get_id(msg) == DRONE_LED_MSG_ID_START) {
        char *pattern = nullptr;
        int priority = 0;
        int timeout = 0;
        // %ms makes the reader allocate the string, so it is freed below once the callback
        // returns; a callback that needs the pattern later must copy it.
        if (kwip_msg_read(msg, "%llu%ms%d%d", &cookie, &pattern, &priority, &timeout) != 0)
            return;
        FLYER_LOG(FLYER_LOG_DEBUG, "START: cookie=%llx pattern='%s' prio=%d timeout=%d\n", cookie,
                  pattern, priority, timeout);
        led->server_cb(cookie, pattern, priority, timeout, led->server_userdata);
        free(pattern);
    } else if (kwip_msg_get_id(msg) == DRONE_LED_MSG_ID_STOP) {
        if (kwip_msg_read(msg, "%llu", &cookie) != 0)
            return;
        FLYER_LOG(FLYER_LOG_DEBUG, "STOP: cookie=%llx\n", cookie);
        // A null pattern is how the callback tells a stop from a start.
        led->server_cb(cookie, nullptr, 0, 0, led->server_userdata);
    }
}

} // namespace

extern "C" {

drone_led *drone_led_create(void)
{
    auto *led = static_cast<drone_led *>(calloc(1, sizeof(drone_led)));
    if (led == nullptr)
        return nullptr;
    // The result can be ignored because a failed creation leaves ctx null.
    drone_kwip_client_create(&led->ctx, DRONE_LED_SOCKET, client_event, led);
    if (led->ctx == nullptr) {
        drone_led_destroy(led);
        return nullptr;
    }
    led->pid = static_cast<uint16_t>(getpid());
    return led;
}

drone_led *drone_led_server_create(drone_led_server_cb cb, void *userdata)
{
    if (cb == nullptr)
        return nullptr;
    auto *led = static_cast<drone_led *>(calloc(1, sizeof(drone_led)));
    if (led == nullptr)
        return nullptr;
    // Set before listening starts, since server_event calls server_cb without testing it.
    led->server_cb = cb;
    led->server_userdata = userdata;
    drone_kwip_server_create(&led->ctx, DRONE_LED_SOCKET, server_event, led);
    if (led->ctx == nullptr) {
        drone_led_destroy(led);
        return nullptr;
    }
    return led;
}

int drone_led_get_fd(drone_led *led)
{
    return led != nullptr ? kwip_ctx_get_fd(led->ctx) : -1;
}

int drone_led_process_fd(drone_led *led)
{
    if (led == nullptr)
        return 0;
    int ret = kwip_ctx_process_fd(led->ctx);
    // A timeout is returned like other errors but is not worth a warning.
    if (ret < 0 && ret != -ETIMEDOUT)
        FLYER_LOG(FLYER_LOG_WARN, "kwip_ctx_process_fd: %s\n", strerror(-ret));
    return ret;
}

uint64_t drone_led_start(drone_led *led, const char *pattern, int priority, int timeout_ms)
{
    if (led == nullptr || led->server_cb != nullptr)
        return 0;
    led->counter++;
    // The counter fills the top 16 bits, the low 32 bits of the context pointer the middle and the
    // low 16 bits of the process id the bottom. Counter 1, pointer bits 0x12345678 and pid 0x04d2
    // give 0x00011234567804d2. Mixing the three helps keep clients and successive requests apart.
    uint64_t cookie = static_cast<uint64_t>(led->counter) << 48 |
                      (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(led->ctx)) & 0xffffffffu)
                          << 16 |
                      led->pid;
    int ret = kwip_ctx_send(led->ctx, DRONE_LED_MSG_ID_START, "%llu%s%d%d",
                            static_cast<unsigned long long>(cookie), pattern, priority, timeout_ms);
    if (ret < 0) {
        FLYER_LOG(FLYER_LOG_WARN, "kwip_ctx_send: %s\n", strerror(-ret));
        return 0;
    }
    return cookie;
}

void drone_led_stop(drone_led *led, uint64_t cookie)
{
    if (led == nullptr || led->server_cb != nullptr || cookie == 0)
        return;
    int ret = kwip_ctx_send(led->ctx, DRONE_LED_MSG_ID_STOP, "%llu",
                            static_cast<unsigned long long>(cookie));
    if (ret < 0)
        FLYER_LOG(FLYER_LOG_WARN, "kwip_ctx_send: %s\n", strerror(-ret));
}

void drone_led_destroy(drone_led *led)
{
    if (led == nullptr)
        return;
    // ctx is null here when creation failed, which this call accepts.
    drone_kwip_ctx_destroy(led->ctx);
    free(led);
}

} // extern "C"
