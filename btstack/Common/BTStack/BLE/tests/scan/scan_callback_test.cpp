// The bench's scan callback.
#include "scan_bench.h"

std::vector<BLE_GAP_FOUND_DEVICE> &scan_bench::found()
{
    static std::vector<BLE_GAP_FOUND_DEVICE> devices;
    return devices;
}

uint32_t scan_bench::on_found(BLE_GAP_FOUND_DEVICE *device)
{
    // Copies the struct, so later changes to the record leave earlier calls' entries intact.
    found().push_back(*device);
    return 0;
}
