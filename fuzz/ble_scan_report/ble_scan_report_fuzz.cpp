// LE GAP's advertising report parser: one HCI LE Advertising Report event per input (from its
// code on), while scanning (first byte even) or seeking a device by IRK (odd).
#include "../hci_event/host_running.h"
#include "BLE_GAP.h"
#include "BLE_GAP_Context.h"
#include "btk_buf.h"

#include <cstddef>
#include <cstdint>

namespace
{

uint32_t delivered(BLE_GAP_FOUND_DEVICE *device)
{
    // Every field the application reads.
    volatile uint32_t sum =
        device->uuidCount + static_cast<uint8_t>(device->name[63]) + device->appField;
    (void)sum;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running({"rt_post", "BT_HCI", "BT_LOG", "BT_BUF", "BT_BUFFER", "BT_BLE_GAP",
                           "BT_LE_USER"}) != 0)
        return 1;
    BLE_GAP_Init();
    BLE_GAP_SetScanningCb(delivered);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 300)
        return 0;
    BleGapContext.scanState = (data[0] & 1) != 0 ? BLE_GAP_SCAN_ENABLED_IRK : BLE_GAP_SCAN_ENABLED;
    BLM_BUF *buf = fuzz_buffer_of(data + 1, size - 1, 2);
    if (buf == nullptr)
        return 0;
    BLE_GAP_ScanningResult_ProcessReport(buf);
    BtK_Buf_FreeEx(buf);
    BtH_ClearCommandQueue();
    return 0;
}
