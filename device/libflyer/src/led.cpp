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
    void (*server_cb)(uint64_t cookie, const char *pattern, int priority, int timeout,
                      void *userdata);
    void *server_userdata;
};

namespace
{

void client_event(kwip_ctx *, int event, kwip_conn *, kwip_msg *, void *)
{
    FLYER_LOG(FLYER_LOG_DEBUG, "kwip client: %s\n", kwip_event_str(event));
}

} // namespace

extern "C" {

drone_led *drone_led_create(void)
{
    auto *led = static_cast<drone_led *>(calloc(1, sizeof(drone_led)));
    if (led == nullptr)
        return nullptr;
    drone_kwip_client_create(&led->ctx, DRONE_LED_SOCKET, client_event, led);
    if (led->ctx == nullptr) {
        drone_led_destroy(led);
        return nullptr;
    }
    led->pid = static_cast<uint16_t>(getpid());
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
    if (ret < 0 && ret != -ETIMEDOUT)
        FLYER_LOG(FLYER_LOG_WARN, "kwip_ctx_process_fd: %s\n", strerror(-ret));
    return ret;
}

uint64_t drone_led_start(drone_led *led, const char *pattern, int priority, int timeout_ms)
{
    if (led == nullptr || led->server_cb != nullptr)
        return 0;
    led->counter++;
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

void drone_led_destroy(drone_led *led)
{
    if (led == nullptr)
        return;
    drone_kwip_ctx_destroy(led->ctx);
    free(led);
}

} // extern "C"
