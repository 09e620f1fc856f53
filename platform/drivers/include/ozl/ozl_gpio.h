/* GPIO driver over the board's GPIO character device "/dev/gpio", addressed by GPIO number. */
#ifndef OZL_GPIO_H
#define OZL_GPIO_H

#include <stdint.h>
#include <signal.h>
#include <sys/ioctl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Records of the device's requests: GPIO number first. */
struct gpio_direction {
    int32_t gpio;
    int32_t mode; /* OZL_GPIO_INPUT, OZL_GPIO_OUTPUT_LOW or OZL_GPIO_OUTPUT_HIGH */
};
struct gpio_data {
    int32_t gpio;
    int32_t value;
};
struct gpio_irq {
    int32_t gpio;
    int32_t mode;
};

#define OZL_GPIO_INPUT 0
#define OZL_GPIO_OUTPUT_LOW 1
#define OZL_GPIO_OUTPUT_HIGH 2

/* Requests of "/dev/gpio". */
#define GPIO_DIRECTION _IOW('p', 0, struct gpio_direction)
#define GPIO_READ _IOWR('p', 1, struct gpio_data)
#define GPIO_WRITE _IOW('p', 2, struct gpio_data)
#define GPIO_REQUEST_IRQ _IOW('p', 3, struct gpio_irq)
#define GPIO_RELEASE_IRQ _IOW('p', 4, struct gpio_irq)
#define GPIO_WAIT_IRQ _IOW('p', 5, struct gpio_irq)

/* A pin interrupt with its own descriptor, so one thread can block on it without holding up
 * other GPIO requests. */
typedef struct gpio_irq_device {
    int32_t fd;
    int32_t gpio;
} gpio_irq_device;

/* Opens "/dev/gpio" once per process; 0 or an errno value. Later calls return 0. */
int ozl_gpio_open(void);
/* Does nothing: the shared descriptor stays open for the process. */
int ozl_gpio_close(void);
/* The operations below return -1 before ozl_gpio_open. */
/* Mode 1 or 2 as given, any other value as input; 0 or an errno value. */
int ozl_gpio_config(int gpio, int mode);
/* 1 when the pin reads non-zero, 0 when zero, -1 on failure. */
int ozl_gpio_read(int gpio);
/* Drive an output high or low; 0 or an errno value. */
int ozl_gpio_output_set(int gpio);
int ozl_gpio_output_clear(int gpio);

/* Access by pin name needs a sysfs back-end that this system never selects: always -1. */
int ozl_gpio_n_config(const char *name, int mode);
int ozl_gpio_n_read(const char *name);
int ozl_gpio_n_output_set(const char *name);
int ozl_gpio_n_output_clear(const char *name);

/* Opens a private descriptor into irq and arms the pin's interrupt with mode; 0 or an errno
 * value. Needs no ozl_gpio_open. */
int ozl_gpio_irq_open(gpio_irq_device *irq, int gpio, int mode);
/* Blocks until the interrupt fires; 0 or an errno value. */
int ozl_gpio_irq_wait(gpio_irq_device *irq);
/* As ozl_gpio_irq_wait, but for at most timeout_us: 0, ETIMEDOUT, or an errno value. A timer
 * of the calling thread interrupts the blocked request with OZL_GPIO_WAIT_SIGNAL. */
int ozl_gpio_irq_timedwait(gpio_irq_device *irq, uint32_t timeout_us);
/* The signal that ends a bounded wait; the driver installs an empty handler for it. */
#define OZL_GPIO_WAIT_SIGNAL (SIGRTMIN + 1)
/* Disarms the interrupt and closes the private descriptor; 0. */
int ozl_gpio_irq_close(gpio_irq_device *irq);

#ifdef __cplusplus
}
#endif

#endif
