// The RF calibration sent at start-up, read from the application's text file.
#include "azurn_assert.h"
#include "azurn_fs.h"
#include "azurn_log.h"
#include "blm_utility.h"
#include "bt_hci_cmd.h"
#include "bt_hci_marvell.h"

#include <string.h>

namespace
{

constexpr uint16_t kCfgCalibration = 0xFC61;
constexpr uint32_t kHeaderBytes = 4;
constexpr size_t kUnit = 3; // two hex digits and a separator
// (176 - 4) * 3 = 516 characters, just enough text to fill every byte after the header.
constexpr size_t kMaxText = (BTH_MARVELL_CALIBRATION_BYTES - kHeaderBytes) * kUnit;

} // namespace

extern "C" {

// A unit counts only when all three of its characters are there, the last one included: "0A 1F "
// puts 0x0A at byte 4 and 0x1F at byte 5. The separator itself is not examined. Text beyond 172
// units is ignored.
void BtH_Marvell_ParseCalibration(const char *text, size_t length, uint8_t *out)
{
    static const uint8_t header[kHeaderBytes] = {0x00, 0x01, 0x02, 0xAC};
    memset(out, 0, BTH_MARVELL_CALIBRATION_BYTES);
    memcpy(out, header, kHeaderBytes);
    uint32_t at = kHeaderBytes;
    for (size_t i = 0; i + kUnit <= length && at < BTH_MARVELL_CALIBRATION_BYTES; i += kUnit) {
        const char digits[3] = {text[i], text[i + 1], '\0'};
        const int32_t byte = BLM_Util_fetch_byte(digits);
        // A unit that does not convert becomes 0xFF and still takes its place, so the bytes after
        // it keep their positions.
        out[at++] = byte < 0 ? 0xFF : static_cast<uint8_t>(byte);
    }
}

uint32_t BtH_Marvell_SetCalibrationParams(const char *file)
{
    // A null name takes the same path as a file that cannot be opened: it is logged and 0 is
    // returned.
    FILE *f = file != nullptr ? azurn_fs_fopen(file, "r") : nullptr;
    if (f == nullptr) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "Invalid calibration file");
        return 0;
    }
    char text[kMaxText];
    // A short file is fine: the parser gets the true length and leaves the remaining bytes 0.
    const size_t length = fread(text, 1, sizeof text, f);
    fclose(f);
    uint8_t params[BTH_MARVELL_CALIBRATION_BYTES];
    BtH_Marvell_ParseCalibration(text, length, params);
    if (!AZURN_CHECK(BtH_Tx_CmdParams(kCfgCalibration, params, sizeof params) != BTH_TX_DROPPED,
                     "0"))
        return 0;
    return 1;
}
}
