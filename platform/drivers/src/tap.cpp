/*
 * Turns an open clone device into a named TAP interface by ioctl requests on its descriptor.
 * tap_name must come first, because the hardware address can be set only on an interface that is
 * already attached. Both zero the request before filling it in.
 */
#include "tap.h"

#include "ozl/ozl_dev.h"
#include "ozl/ozl_log.h"

#include <cstring>
#include <net/if.h>

namespace
{
constexpr unsigned long kTunSetIff = 0x400454CA;
constexpr unsigned long kSiocSifHwAddr = 0x8924;
constexpr short kIffTapNoPi = 0x1002;
constexpr unsigned short kArpHrdEther = 1;
} // namespace

int tap_name(int fd, const char *name)
{
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    // The zeroed buffer and the limit of IFNAMSIZ - 1 keep the name terminated; longer names are
    // cut.
    strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    ifr.ifr_flags = kIffTapNoPi;
    if (ozl_dev_ioctl(fd, kTunSetIff, &ifr) < 0) {
        OZL_LOG(POS, 1, "TAP: failed to set BNEP name\n");
        return -1;
    }
    return 0;
}

int tap_set_hwaddr(int fd, const char *name, const uint8_t *hwaddr)
{
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    ifr.ifr_hwaddr.sa_family = kArpHrdEther;
    memcpy(ifr.ifr_hwaddr.sa_data, hwaddr, 6);
    return ozl_dev_ioctl(fd, kSiocSifHwAddr, &ifr) < 0 ? -1 : 0;
}

void tap_log_hwaddr_failure(const char *label, const uint8_t *bytes)
{
    OZL_LOG(POS, 1, "TAP: failed to set MAC address\n");
    OZL_LOG(POS, 1, "%s", label);
    for (int i = 0; i < 6; ++i)
        OZL_LOG(POS, 1, "%02X ", bytes[i]);
    OZL_LOG(POS, 1, "\n");
}
