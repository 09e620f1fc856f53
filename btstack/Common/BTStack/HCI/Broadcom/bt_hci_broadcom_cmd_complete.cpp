// The Broadcom vendor command-complete handler: logs what the read commands return and hands
// FM/RDS results to the application. A result shorter than its layout is logged and skipped.
#include "azurn_log.h"
#include "bt_hci_broadcom.h"
#include "bt_hci_bytes.h"
#include "bt_hci_vendors.h"

#include <stddef.h>

namespace
{

// Turns the return bytes of a finished vendor command into log lines or an application callback.
// BtHBroadcomSpecificCmdComplete finds the opcode in kResults, compares the length with that row's
// minimum and calls the row's handler. The handlers index the bytes without checks of their own,
// so they rely on that minimum being right.
void peek_poke(uint8_t, const uint8_t *r, uint32_t)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "0x%04x ", r[0]);
}

// Bytes 0 and 1 go to the callback as separate arguments and the rest as data. The table's minimum
// of 2 keeps length - 2 from wrapping; a result of exactly 2 bytes passes a data length of 0.
void fm_rds(uint8_t status, const uint8_t *r, uint32_t length)
{
    // The pointer is read once, so the value tested is the value called.
    const BtH_Broadcom_FMRDSCb callback = BtHBroadcomFMRDSCmdCompleteCb;
    if (callback != nullptr)
        callback(r[0], r[1], status, static_cast<uint8_t>(length - 2), r + 2);
}

void sco_pcm_int_param(uint8_t, const uint8_t *r, uint32_t)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "READ_SCO_PCM_INT_PARAM %X %X %X %X %X", r[0], r[1], r[2], r[3],
            r[4]);
}

void pcm_data_format_param(uint8_t, const uint8_t *r, uint32_t)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "READ_PCM_DATA_FORMAT_PARAM %X %X %X %X %X", r[0], r[1], r[2],
            r[3], r[4]);
}

void sco_time_slot(uint8_t, const uint8_t *r, uint32_t)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "READ_SCO_TIME_SLOT %X", r[0]);
}

void sleep_mode_param(uint8_t, const uint8_t *r, uint32_t)
{
    // The order is the byte order of the result: line i prints r[i]. The ten entries match the
    // loop bound and the minimum of 10 in kResults.
    static const char *const kLines[10] = {
        "sleepmode = %d",
        "idlethresholdhost = %d",
        "idlethresholdhc = %d",
        "gpio0activemode = %d",
        "gpio3activemode = %d",
        "allowhostsleepduringsco = %d",
        "combinesleepmodeandlpm = %d",
        "enabletristatecontrolofuarttxline = %d",
        "activeconnectionhandlingonsuspend = %d",
        "resumetimeout = %d",
    };
    OZL_LOG(rt_post, SUP_LOG_INFO, "BROADCOM_READ_SLEEP_MODE_PARAM");
    for (size_t i = 0; i < 10; ++i)
        OZL_LOG(rt_post, SUP_LOG_INFO, kLines[i], r[i]);
}

void collaboration_mode(uint8_t, const uint8_t *r, uint32_t)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "BROADCOM_READ_COLLABORATION_MODE");
    OZL_LOG(rt_post, SUP_LOG_INFO, "Collaboration mode %X", r[0]);
    // The priorities take r[1] to r[4], which puts the channel ID at r[5].
    OZL_LOG(rt_post, SUP_LOG_INFO, "Priorities %X", static_cast<unsigned>(BtH_U32(r + 1)));
    OZL_LOG(rt_post, SUP_LOG_INFO, "Channel ID %X", r[5]);
    OZL_LOG(rt_post, SUP_LOG_INFO, "Number Bypassed %X", r[6]);
}

void raw_rssi(uint8_t, const uint8_t *r, uint32_t)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "ConnHnd: %X, RSSI: %d", BtH_U16(r), r[2]);
}

struct Result {
    uint16_t opcode;
    // Must exceed the highest index the handler reads: collaboration_mode reads r[6], so its row
    // says 7.
    uint32_t minimum; // return bytes after the status
    void (*handle)(uint8_t status, const uint8_t *returns, uint32_t length);
};

const Result kResults[] = {
    {0xFC0A, 1, peek_poke},          {0xFC15, 2, fm_rds},
    {0xFC1D, 5, sco_pcm_int_param},  {0xFC1F, 5, pcm_data_format_param},
    {0xFC23, 1, sco_time_slot},      {0xFC28, 10, sleep_mode_param},
    {0xFC40, 7, collaboration_mode}, {0xFC48, 3, raw_rssi},
};

} // namespace

extern "C" void BtHBroadcomSpecificCmdComplete(uint16_t opcode, uint8_t status,
                                               const uint8_t *returns, uint32_t length)
{
    // The first matching row wins, and an opcode without a row is ignored without a log line.
    for (const Result &r : kResults) {
        if (r.opcode != opcode)
            continue;
        if (returns == nullptr || length < r.minimum) {
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Broadcom result 0x%04X too short (%u bytes)",
                         opcode, static_cast<unsigned>(length));
            return;
        }
        r.handle(status, returns, length);
        return;
    }
}
