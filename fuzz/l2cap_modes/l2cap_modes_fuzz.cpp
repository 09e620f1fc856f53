// L2CAP's receive path into the channel modes: an open LE credit-based channel on the LE link
// (handle 1, CID 0x41) and an open enhanced-retransmission or streaming channel on the BR/EDR
// link (handle 2, CID 0x42), beside the basic channel of l2cap_links.h. Input: one settings byte
// (bit 0 streaming, bit 1 FCS, bit 2 flat-memory destination, bits 3-7 the local TxWindow), then
// records of (flags, length, fragment): flags bit 0 selects the BR/EDR link, bits 1-2 are the
// packet-boundary flag.
#include "../hci_event/host_running.h"
#include "../l2cap_rx/l2cap_links.h"
#include "bt_l2cap_ertr.h"
#include "bt_l2cap_lecbfc.h"
#include "bt_l2cap_modes.h"
#include "bt_l2cap_service.h"
#include "bt_l2cap_sig.h"
#include "recorded_calls.h"

#include <cstddef>
#include <cstdint>

using namespace fuzz_links;

namespace
{

BtL_PSMSettings le_row = {0x0080, BTL_IF_BUFFERS, 0, nullptr, 0, 0};
BtL_PSMSettings buffer_row = {0x1003, BTL_IF_BUFFERS, 0, nullptr, 0, 0};
BLM_BUF *slots[2];

uint8_t mode_channel(const uint8_t *peer, uint16_t psm, uint8_t ctrlType,
                     const BtL_PSMSettings *row, const BtL_ERTRsettings &ertr, uint32_t link)
{
    const uint8_t ch = BtL_Alloc_CO_Ch(peer, psm, ctrlType, row);
    if (ch == BTL_INVALID_CH)
        return ch;
    const BtL_ULsettings ul = {nullptr, nullptr, nullptr, nullptr, nullptr, 0xFFFF, 4000,
                               512,     512,     0,       0,       5,       0};
    BtL_Set_ULsettings(ch, &ul);
    BtL_Set_ERTRsettings(ch, &ertr);
    BTL_COCH &c = BtLCOCh[ch];
    c.Conn = BtL_FindConn(peer, kTypes[link]);
    c.remoteCid = 0x50;
    c.remRfc.mode = static_cast<uint8_t>(ertr.mode);
    c.remRfc.maxTransmit = 3;
    c.locRfc.mps = ertr.localMps;
    c.remRfc.mps = 100;
    c.state = BTL_ST_OPEN;
    return ch;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running({"rt_post", "BT_L2CAP", "BT_LOG", "BT_BUF", "BT_BUFFER", "BT_TIMER"}) !=
        0)
        return 1;
    // The basic channel that links_up opens must exist first, or it is an open channel with CID
    // 0 and no owner, which a peer's request for CID 0 would find.
    channel_made();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4000)
        return 0;
    const uint8_t settings = data[0];
    with_links([&] {
        const BtL_ERTRsettings le = {BTL_MODE_LECBFC, 1, 0, 0, 0, 0, 0, 64, 100, 0, nullptr};
        const uint8_t leChannel =
            mode_channel(kPeers[0], le_row.psm, BTH_CTRLR_TYPE_LE, &le_row, le, 0);
        BtLCOCh[leChannel].leCredit->RxCredits = 10;
        BtLCOCh[leChannel].leCredit->InitialRxCredits = 10;
        BtL_SP_ReadBuf(leChannel, &slots[0]);
        const BtL_ERTRsettings ertr = {(settings & 1) != 0 ? BTL_MODE_STREAMING : BTL_MODE_ERTM,
                                       1,
                                       static_cast<uint16_t>(settings >> 3 | 1),
                                       20,
                                       3,
                                       2000,
                                       12000,
                                       100,
                                       100,
                                       (settings & 2) != 0 ? 1u : 0u,
                                       nullptr};
        const bool flat = (settings & 4) != 0;
        const uint8_t ertrChannel =
            mode_channel(kPeers[1], flat ? row.psm : buffer_row.psm, BTH_CTRLR_TYPE_BREDR,
                         flat ? &row : &buffer_row, ertr, 1);
        BtL_ERTR_TreatChannelOpened(ertrChannel);
        if (flat)
            BtL_SP_Read(ertrChannel, sizeof area, area);
        else
            BtL_SP_ReadBuf(ertrChannel, &slots[1]);
        BtLCOCh[ertrChannel].locCfg.mtu = sizeof area;
        receive_records(data + 1, size - 1);
        BtL_Free_CO_Ch(leChannel);
        BtL_Free_CO_Ch(ertrChannel);
        azurn_testing::clear_layer_calls();
    });
    return 0;
}
