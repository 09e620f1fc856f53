/*
 * Handles the end of an inquiry and its three kinds of result: plain, with RSSI and extended. Each
 * result is parsed into a BtH_InquiryResult, its page scan data is cached under BtH_Lock, and it
 * is reported unless a filter claims it. The cache is updated before the filter runs, so claimed
 * devices are cached too.
 */
#include "azurn_log.h"
#include "bt_hci_core.h"
#include "bt_hci_eir.h"
#include "bt_hci_evt_codes.h"
#include "bt_hci_evt_handlers.h"
#include "bt_hci_evt_log.h"
#include "bt_hci_evt_params.h"
#include "bt_hci_inquiry.h"

namespace
{

// Cache, filters, then the result callback when no filter claims the device.
void offer(const BtH_InquiryResult &r)
{
    BtH_Lock();
    BtH_Add_In_Scan_Info(r.address, r.pageScanRepMode, r.clockOffset);
    BtH_Unlock();
    if (BtH_InquiryResultFiltered(&r) == 0)
        BtH_ReportInquiryResult(&r);
}

} // namespace

extern "C" {

void BtH_Evt_InquiryComplete(BLM_BUF *buf)
{
    BtH_Log_Evt(BTH_EVT_INQUIRY_COMPLETE, 0, 1,
                static_cast<uint32_t>(BtH_EvtParams<BtH_InquiryCompleteParams>(buf).status));
    BtH_InquiryEnded();
}

// Serves both the plain and the RSSI event, told apart by the event code.
void BtH_Evt_InquiryResult(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    const uint8_t code = p[0];
    BtH_Log_Evt(code, 0, 1, 0u);
    const uint32_t n = BtH_EvtParams<BtH_InquiryResultParams>(buf).numResponses;
    const bool rssi = code == BTH_EVT_INQUIRY_RES_WITH_RSSI;
    const uint32_t total = static_cast<uint32_t>(p[1]) + BTH_EVT_HEADER;
    // The arrays, after the count, are laid out for n responses: a response is read when its
    // last field (clock offset, or RSSI) arrived, whatever Num_Responses claims.
    const uint32_t arrays = BTH_EVT_HEADER + sizeof(BtH_InquiryResultParams);
    for (uint32_t i = 0; i < n; ++i) {
        // With RSSI, 13 * n bytes come before the RSSI array. For n = 2 the responses end 27 and
        // 28 bytes after the count, so an event with 27 bytes there yields only the first. Without
        // RSSI the ends are 26 and 28.
        const uint32_t end = rssi ? arrays + 13 * n + i + 1 : arrays + 12 * n + 2 * i + 2;
        if (end > total)
            break;
        BtH_InquiryResult r;
        BtH_ParseInquiryResult(p, n, i, rssi ? 1 : 0, &r);
        offer(r);
    }
}

void BtH_Evt_ExtendedInquiryResult(BLM_BUF *buf)
{
    const uint8_t *p = buf->b_datap;
    BtH_Log_Evt(BTH_EVT_EXTENDED_INQUIRY_RESULT, 0, 1, 0u);
    const uint32_t length = static_cast<uint32_t>(p[1]) + BTH_EVT_HEADER;
    // The length must match exactly, so the whole EIR block is present when it is parsed below.
    if (length != BTH_EVT_HEADER + sizeof(BtH_ExtendedInquiryResultParams)) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "BTH_EVT_EXTENDED_INQUIRY_RESULT has an invalid length: %d",
                static_cast<int>(length));
        return;
    }
    BtH_InquiryResult r;
    // This event carries a single response in the RSSI layout, hence count 1, index 0.
    BtH_ParseInquiryResult(p, 1, 0, 1, &r);
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "BDAddr: %02X:%02X:%02X:%02X:%02X:%02X", r.address[5],
            r.address[4], r.address[3], r.address[2], r.address[1], r.address[0]);
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "EIR : Remote device features received");
    BtH_EirName name;
    const auto e = BtH_EvtParams<BtH_ExtendedInquiryResultParams>(buf);
    BtH_GetExtendedInquiryRespData(e.eir, sizeof e.eir, &name, nullptr);
    BtH_Lock();
    BtH_Add_In_Scan_Info(r.address, r.pageScanRepMode, r.clockOffset);
    BtH_Unlock();
    if (BtH_ExtInquiryResultFiltered(&r, buf) == 0)
        BtH_ReportExtInquiryResult(&r, &name);
}
}
