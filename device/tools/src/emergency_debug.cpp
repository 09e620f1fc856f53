/*
 * Stops two services, shows an LED pattern while it works and starts telnetd, then unloads the USB
 * modules, switches USB_MUX_CMD and loads g_multi. No step's result is checked, so a failure does
 * not hold back the later ones.
 */
#include "emergency_debug.h"

#include <unistd.h>

#include <cstdio>

#include "flyer/gpio.h"
#include "flyer/led.h"
#include "flyer/process.h"
#include "flyer/service.h"

namespace
{

void sleep_ms(unsigned ms)
{
    usleep(ms * 1000);
}

} // namespace

void (*emergency_debug_sleep_ms)(unsigned ms) = sleep_ms;

extern "C" int emergency_debug_main(int argc, char **argv)
{
    if (argc > 1) {
        fprintf(stderr, "usage: %s\n", argv[0]);
        return 1;
    }
    drone_service_kill("mireld");
    drone_service_kill("tamber-prog");
    drone_led *led = drone_led_create();
    drone_led_start(led, "_RR_", 0, -1);
    drone_service_start("telnetd");
    drone_system("modprobe -r g_multi g_mass_storage fsl_usb2_udc;modprobe -r ehci-hcd");
    drone_gpio_out("USB_MUX_CMD", 0);
    emergency_debug_sleep_ms(500);
    drone_system("modprobe g_multi");
    // The usb0 interface comes from g_multi, so this must follow its modprobe.
    drone_system("/sbin/ifconfig usb0 192.168.2.1 netmask 255.255.255.0 up");
    drone_system("/usr/sbin/udhcpd /etc/udhcpd_usb0.conf");
    drone_led_destroy(led);
    return 0;
}
