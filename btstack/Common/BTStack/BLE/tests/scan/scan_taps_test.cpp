// The bench's taps of the scan commands and of LE Create Connection (linked with --wrap), and
// its scan callback.
#include "scan_bench.h"

#include <cstdio>
#include <mutex>

namespace
{
// Guards seen, which the wrappers below fill on whichever thread calls them.
std::mutex lock;
std::vector<std::string> seen;

void keep(const char *format, unsigned a, unsigned b, unsigned c = 0, unsigned d = 0, unsigned e = 0)
{
    char text[80];
    // Formatted before the lock is taken; a format with fewer fields ignores the remaining
    // arguments.
    snprintf(text, sizeof text, format, a, b, c, d, e);
    std::lock_guard<std::mutex> guard(lock);
    seen.emplace_back(text);
}
} // namespace

std::vector<std::string> scan_bench::commands()
{
    std::lock_guard<std::mutex> guard(lock);
    // The copy is made while the guard is held, so the caller's list can't change under it.
    return seen;
}

void scan_bench::clear_commands()
{
    std::lock_guard<std::mutex> guard(lock);
    seen.clear();
}

std::vector<BLE_GAP_FOUND_DEVICE> &scan_bench::found()
{
    static std::vector<BLE_GAP_FOUND_DEVICE> devices;
    return devices;
}

uint32_t scan_bench::on_found(BLE_GAP_FOUND_DEVICE *device)
{
    found().push_back(*device);
    return 0;
}

extern "C" {

// With --wrap the linker sends calls of BtH_LE_SetScanEnable here. The real function isn't called
// from here, so the kept line is the call's only effect.
void __wrap_BtH_LE_SetScanEnable(uint8_t enable, uint8_t filterDuplicates)
{
    keep("enable %u %u", enable, filterDuplicates);
}

void __wrap_BtH_LE_SetScanParams(uint8_t scanType, uint16_t interval, uint16_t window, uint8_t ownAddressType,
                                 uint8_t filterPolicy)
{
    keep("params %u %u %u %u %u", scanType, interval, window, ownAddressType, filterPolicy);
}

void __wrap_BtH_LE_CreateConnection(const uint8_t *peerAddress, uint32_t peerAddressType, uint8_t, uint16_t, uint16_t,
                                    uint8_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t)
{
    // The four middle address bytes are dropped, so peers that differ only there give the same
    // line.
    keep("connect %02x %02x %u", peerAddress[0], peerAddress[5], peerAddressType);
}
}
