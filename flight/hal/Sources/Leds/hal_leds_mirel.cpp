/*
 * Connects the drone_led library to the HAL's LED slot. Init creates the LED object and registers
 * its descriptor with the global event loop, whose callback lets the library process its input.
 * Commands arrive as a bit field, and each call starts at most one pattern from a fixed table.
 * Free undoes the registration and empties the slot.
 */
#include "Sources/Leds/hal_leds_mirel.h"

#include <stdlib.h>

#include "Sources/Leds/hal_leds_mirel_log.h"
#include "hal_log.h"
#include "ozl/ozl_assert.h"

QLOG_COOKIE_DEFINE(HAL_leds_mirel);

namespace
{

constexpr int mirel_prio_debug = 7;
constexpr int no_timeout = -1;

struct led_pattern {
    const char *pattern; /* null: the bit requests nothing */
    int timeout_ms;
};

// Indexed by command bit. Bits 9 to 15 and those above 16 have a null pattern and are ignored;
// only bit 16 has a time limit, 20 seconds.
constexpr led_pattern patterns[32] = {
    {"_GG_:250/_OO_:250", no_timeout},
    {"_OO_", no_timeout},
    {"_GG_:250/_OO_:250", no_timeout},
    {"_OO_", no_timeout},
    {"_RR_:250/_OO_:250", no_timeout},
    {"_RR_:50/_GG_:50", no_timeout},
    {"_RR_", no_timeout},
    {"____", no_timeout},
    {"_GG_", no_timeout},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {"_RR_:50/_GG_:50", 20000},
};

void process_events(HAL_eventloop_client *client, struct pollfd *events)
{
    auto *dev = static_cast<HAL_leds_mirel_device_t *>(client->context);
    // The array ends with an entry whose fd is -1.
    for (; events->fd != -1; events++) {
        OZL_ASSERT(events->fd == dev->pfd.fd);
        if (events->revents & POLLIN) {
            drone_led_process_fd(dev->led);
        } else if (events->revents & (POLLERR | POLLHUP | POLLNVAL)) {
            OZL_LOG(libHAL, 1,
                    "%s: Error event received for Mirel leds. Stopping monitoring to prevent an "
                    "event storm.",
                    __func__);
            // A descriptor in error would wake the loop again and again; after the removal the
            // remaining events are not looked at.
            HAL_eventloop_remove_client(dev->loop, &dev->client);
            return;
        }
    }
}

void clear_slot(HAL_leds_t *slot)
{
    slot->device = nullptr;
    slot->write = nullptr;
    slot->free = nullptr;
}

} // namespace

extern "C" {

int HAL_RV9I_leds_init(HAL_context_t *hal)
{
    auto *dev = static_cast<HAL_leds_mirel_device_t *>(calloc(1, sizeof(HAL_leds_mirel_device_t)));
    if (dev == nullptr)
        return -1;
    dev->loop = hal->global_eventloop;
    dev->led = drone_led_create();
    bool added = false;
    if (dev->led != nullptr) {
        // The client keeps pointers to dev and its pfd, so both must stay at this address until
        // the client is removed.
        dev->pfd = {drone_led_get_fd(dev->led), POLLIN, 0};
        dev->client = {dev, &dev->pfd, 1, process_events};
        added = HAL_eventloop_add_client(dev->loop, &dev->client) == HAL_EVENTLOOP_OK;
    }
    // Covers a failed create as well as a failed registration; either way the slot is left empty.
    if (!added) {
        if (dev->led != nullptr)
            drone_led_destroy(dev->led);
        free(dev);
        clear_slot(&hal->HAL_leds);
        return -1;
    }
    hal->HAL_leds.device = dev;
    hal->HAL_leds.write = HAL_leds_mirel_put_command;
    hal->HAL_leds.free = HAL_leds_mirel_free;
    hal->leds_present = 1;
    return 0;
}

int HAL_leds_mirel_put_command(HAL_leds_t *slot, HAL_command_t *command)
{
    auto *dev = static_cast<HAL_leds_mirel_device_t *>(slot->device);
    uint32_t word = static_cast<uint32_t>(command->HAL_leds_command);
    // Cleared as soon as it is read, so one request starts its pattern once and is not repeated in
    // the next cycle.
    command->HAL_leds_command = 0;
    if (word == 0)
        return 0;
    LEDS_LOG(mirel_prio_debug, "HAL_leds_mirel_put_command: cmd_bitfield: 0x%x", word);
    const led_pattern *chosen = nullptr;
    // The scan goes on after a match, so the highest bit with a pattern wins: 0x12 has bits 1 and
    // 4 set and starts the pattern of bit 4.
    for (int bit = 0; bit < 32; bit++)
        if ((word & (1u << bit)) && patterns[bit].pattern != nullptr)
            chosen = &patterns[bit];
    if (chosen != nullptr) {
        LEDS_LOG(mirel_prio_debug, "Led pattern: \"%s\", timeout: %i", chosen->pattern,
                 chosen->timeout_ms);
        drone_led_start(dev->led, chosen->pattern, HAL_LEDS_PATTERN_PRIORITY, chosen->timeout_ms);
    }
    return 0;
}

void HAL_leds_mirel_free(HAL_leds_t *slot)
{
    auto *dev = static_cast<HAL_leds_mirel_device_t *>(slot->device);
    if (dev != nullptr) {
        // Unregistered first, so that the loop no longer polls a descriptor whose owner is being
        // destroyed.
        HAL_eventloop_remove_client(dev->loop, &dev->client);
        if (dev->led != nullptr)
            drone_led_destroy(dev->led);
        free(dev);
    }
    // With device null, a second call finds nothing to release.
    clear_slot(slot);
}

} // extern "C"
