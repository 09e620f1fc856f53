/* The board's user GPIOs: "/sys/devices/platform/user_gpio/<name>/value" ("1" or "0") and
 * ".../edge". Descriptors belong to the caller. */
#ifndef FLYER_GPIO_H
#define FLYER_GPIO_H

#ifdef __cplusplus
extern "C" {
#endif

#define DRONE_GPIO_ROOT "/sys/devices/platform/user_gpio"
/* What a poll on a GPIO value file waits for: priority data and error, as sysfs edges need. */
#define DRONE_GPIO_POLL_EVENTS 10

struct drone_gpio_monitor {
    int fd;
    short events;
};

/* Writes "1\n" or "0\n"; 0 or -1 (logged). */
int drone_gpio_out(const char *name, int value);
/* 1 when the value reads "1", else 0; -1 (logged). */
int drone_gpio_in(const char *name);
/* The value file open for writing, or -1. */
int drone_gpio_open_out(const char *name);
/* 0, or -1 (logged; also for a negative descriptor). */
int drone_gpio_set_value(int fd, int value);
/* 1 or 0, or -1. */
int drone_gpio_get_value(int fd);
/* Closes fd when it is not negative; returns fd. */
int drone_gpio_close(int fd);
/* Writes edge ("both", "rising", ...) into the edge file; 0 or -1. */
int drone_gpio_edge_set(const char *name, const char *edge);
/* 0, or -1 with monitor->fd -1 (logged). */
int drone_gpio_monitor_create(const char *name, struct drone_gpio_monitor *monitor);
void drone_gpio_monitor_destroy(struct drone_gpio_monitor *monitor);

#ifdef __cplusplus
}
#endif

#endif
