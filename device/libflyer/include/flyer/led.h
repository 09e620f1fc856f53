/* The LED client: asks the LED daemon to play named patterns. */
#ifndef FLYER_LED_H
#define FLYER_LED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DRONE_LED_SOCKET "@/com/vantor/led"
#define DRONE_LED_MSG_ID_START 1
#define DRONE_LED_MSG_ID_STOP 2

struct drone_led;

/* A request served by an LED service: a start, or a stop (pattern NULL, priority and timeout 0). */
typedef void (*drone_led_server_cb)(uint64_t cookie, const char *pattern, int priority,
                                    int timeout_ms, void *userdata);

/* A client of the LED service, or NULL (logged). Clients connect late: a client made before the
 * service listens is a record whose starts return 0 until the service is there. */
struct drone_led *drone_led_create(void);
/* A record serving the LED channel itself; NULL for a NULL callback or on failure (logged). */
struct drone_led *drone_led_server_create(drone_led_server_cb cb, void *userdata);
/* The descriptor to poll; -1 for NULL. */
int drone_led_get_fd(struct drone_led *led);
/* Handles the daemon's replies; the context's result (0 for NULL). */
int drone_led_process_fd(struct drone_led *led);
/* Plays pattern; returns its cookie, 0 when nothing was sent (NULL, a server record, a failed
 * send). timeout_ms -1 for none. Cookie: request count in bits 63..48, the context's address
 * (its low 32 bits) in 47..16, the process id's low 16 bits in 15..0. */
uint64_t drone_led_start(struct drone_led *led, const char *pattern, int priority, int timeout_ms);
/* Ends the pattern of cookie; nothing for cookie 0 or a server record. */
void drone_led_stop(struct drone_led *led, uint64_t cookie);
void drone_led_destroy(struct drone_led *led);

#ifdef __cplusplus
}
#endif

#endif
