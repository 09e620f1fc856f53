// Network interfaces that come and go on USB: the product's own Ethernet gadget and a USB
// Ethernet adapter.
#include <ctype.h>
#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "context.h"
#include "flyer/process.h"
#include "flyer/service.h"
#include "flyer/uevent.h"
#include "net_iface.h"

namespace
{

constexpr const char *ADAPTER_NAME = "usb_eth";

// Interface names reach a shell command: only letters, digits, '_', '-' and '.' pass.
bool plain_name(const char *name)
{
    if (name[0] == '\0' || strlen(name) >= IFNAMSIZ)
        return false;
    for (const char *c = name; *c != '\0'; c++)
        if (!isalnum(static_cast<unsigned char>(*c)) && strchr("_-.", *c) == nullptr)
            return false;
    return true;
}

void dhcp_service(const char *iface, char name[64])
{
    snprintf(name, 64, "dhcp_%s", iface);
}

void configure(const char *iface, const char *address)
{
    if (!plain_name(iface) ||
        drone_system("ifconfig %s %s up;route add -net 224.0.0.0 netmask 240.0.0.0 dev %s", iface,
                     address, iface) != 0) {
        MLOG(LOG_WARN, "configuration of interface '%s' failed\n", iface);
        return;
    }
    char service[64];
    dhcp_service(iface, service);
    drone_service_start(service);
}

void stop_dhcp(const char *iface)
{
    char service[64];
    dhcp_service(iface, service);
    stop_service_gently(service, mireld_durations.dhcp_stop_ms);
}

void rename_interface(const char *from, const char *to)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        MLOG(LOG_ERR, "socket: %s\n", strerror(errno));
        return;
    }
    ifreq request{};
    snprintf(request.ifr_name, sizeof request.ifr_name, "%s", from);
    snprintf(request.ifr_newname, sizeof request.ifr_newname, "%s", to);
    if (ioctl(fd, SIOCSIFNAME, &request) == 0)
        MLOG(LOG_NOTICE, "renamed network interface '%s' to '%s'\n", from, to);
    else
        MLOG(LOG_ERR, "cannot rename network interface '%s' to '%s': %s\n", from, to,
             strerror(errno));
    close(fd);
}

} // namespace

void net_uevent(const drone_uevent *event, mireld *ctx)
{
    const char *iface = drone_uevent_property_get(event, "INTERFACE");
    if (iface == nullptr)
        return;
    if (strncmp(iface, "usb", 3) == 0 && isdigit(static_cast<unsigned char>(iface[3]))) {
        if (event->action == DRONE_UEVENT_ADD)
            configure(iface, "192.168.2.1");
        else if (event->action == DRONE_UEVENT_REMOVE)
            stop_dhcp(iface);
        return;
    }
    size_t saved = strlen(ctx->usb_eth_path);
    if (saved == 0 || strncmp(event->devpath, ctx->usb_eth_path, saved) != 0)
        return;
    if (event->action == DRONE_UEVENT_ADD && strncmp(iface, "eth", 3) == 0) {
        rename_interface(iface, ADAPTER_NAME);
        configure(ADAPTER_NAME, "192.168.1.1");
        // An open root shell over USB only where debugging was asked for.
        if (ctx->debug_enabled && !ctx->usb_eth_telnet) {
            telnet_ref(ctx);
            ctx->usb_eth_telnet = true;
        }
    } else if (event->action == DRONE_UEVENT_REMOVE) {
        stop_dhcp(ADAPTER_NAME);
        if (ctx->usb_eth_telnet) {
            telnet_unref(ctx);
            ctx->usb_eth_telnet = false;
        }
    }
}
