/* The LED client: asks the LED daemon to play named patterns. */
#ifndef FLYER_LED_H
#define FLYER_LED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DRONE_LED_SOCKET "@/com/vantor/led"
#define DRONE_LED_MSG_ID_START 1

struct drone_led;

/* A client connected to the LED daemon, or NULL (logged). */
struct drone_led *drone_led_create(void);
/* The descriptor to poll; -1 for NULL. */
int drone_led_get_fd(struct drone_led *led);
/* Handles the daemon's replies; the context's result (0 for NULL). */
int drone_led_process_fd(struct drone_led *led);
/* Plays pattern; returns its cookie, 0 when nothing was sent. timeout_ms -1 for none. */
uint64_t drone_led_start(struct drone_led *led, const char *pattern, int priority, int timeout_ms);
void drone_led_destroy(struct drone_led *led);

#ifdef __cplusplus
}
#endif

#endif
