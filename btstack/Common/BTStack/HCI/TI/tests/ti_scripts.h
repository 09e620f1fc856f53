// The built-in scripts as a case found them, given back when it ends: cases play their own.
#pragma once

#include "bt_hci_ti.h"

#include <cstdint>

namespace ti_testing
{

class BuiltInScripts
{
  public:
    BuiltInScripts() = default;
    ~BuiltInScripts()
    {
        WL127SP212InitPatchData = init_;
        WL127SP212InitPatchDataSize = init_size_;
        WL127SP212BLEInitPatchData = ble_;
        WL127SP212BLEInitPatchDataSize = ble_size_;
        WL18SP39InitPatchData = wl18_;
        WL18SP39InitPatchDataSize = wl18_size_;
    }
    BuiltInScripts(const BuiltInScripts &) = delete;
    BuiltInScripts &operator=(const BuiltInScripts &) = delete;

  private:
    const uint8_t *init_ = WL127SP212InitPatchData;
    uint32_t init_size_ = WL127SP212InitPatchDataSize;
    const uint8_t *ble_ = WL127SP212BLEInitPatchData;
    uint32_t ble_size_ = WL127SP212BLEInitPatchDataSize;
    const uint8_t *wl18_ = WL18SP39InitPatchData;
    uint32_t wl18_size_ = WL18SP39InitPatchDataSize;
};

} // namespace ti_testing
