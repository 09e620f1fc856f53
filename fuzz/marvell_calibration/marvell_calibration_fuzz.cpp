// The Marvell calibration text reader: input = the file's text.
#include "bt_hci_marvell.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t out[BTH_MARVELL_CALIBRATION_BYTES];
    BtH_Marvell_ParseCalibration(reinterpret_cast<const char *>(data), size, out);
    return 0;
}
