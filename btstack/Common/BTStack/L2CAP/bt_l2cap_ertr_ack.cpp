// The acknowledgement policy of enhanced retransmission: which ReqSeq goes out, when a
// received I-frame is acknowledged at once, how long the ack timer runs.
#include "bt_l2cap_ertr.h"

#include "bt_l2cap_modes.h"

#include <atomic>

namespace
{

constexpr uint16_t kPacedAckMs = 100;
constexpr uint32_t kAckSeqHigh = 4;
constexpr uint16_t kPsmAvdtp = 0x0019;
constexpr uint32_t kBudgetCeiling = 500;

std::atomic<uint32_t> qos_mode{0};

uint8_t ack_mod64(int v)
{
    return static_cast<uint8_t>(v & 0x3F);
}

// The paced policy's step: how many of the pending frames one S-frame acknowledges.
uint32_t paced_step(const BTL_COCH &ch, uint32_t pending)
{
    uint32_t ertm = 0;
    uint16_t others = 0;
    for (const BTL_COCH &o : BtLCOCh) {
        if (o.remRfc.mode == BTL_MODE_ERTM)
            ++ertm;
        else if (o.psm != kPsmAvdtp)
            others = static_cast<uint16_t>(others + o.qos.throughput);
    }
    // Without an enhanced-retransmission channel there is nothing to share: no budget.
    const uint32_t budget =
        others < kBudgetCeiling && ertm != 0 ? (kBudgetCeiling - others) / ertm * 100 : 0;
    uint32_t m = ch.remRfc.mps < ch.remCfg.mtu ? ch.remRfc.mps : ch.remCfg.mtu;
    if (m == 0)
        m = 1;
    uint32_t a = 10480 / m;
    if (a < 1)
        a = 1;
    uint32_t b = budget / (8 * m);
    if (b < 1)
        b = 1;
    // A configuration answer may set the time-out to 0: it counts as 1 ms.
    const uint32_t timeout = ch.remRfc.retransTO != 0 ? ch.remRfc.retransTO : 1;
    const uint32_t c = ch.remRfc.txWindow * 100u / timeout;
    uint32_t n = a < b ? a : b;
    if (n < c + 1)
        n = c + 1;
    return n < pending ? n : pending;
}

} // namespace

extern "C" {

void BtL_ERTR_QoS_setMode(uint32_t mode)
{
    qos_mode = mode;
}

uint32_t BtL_ERTR_QoS_IsQoSactive(void)
{
    return qos_mode == BTL_ERTR_QOS_PACED ? 1 : 0;
}

uint16_t BtL_ERTR_QoS_GetAckTimeout(uint8_t channel)
{
    if (BtL_ERTR_QoS_IsQoSactive() != 0)
        return kPacedAckMs;
    const BTL_ERTR *r = BtLCOCh[channel].ERTR;
    const uint16_t timeout = r != nullptr ? r->AckTimeout : 0;
    return static_cast<uint16_t>(timeout - timeout % 10);
}

uint32_t BtL_ERTR_QoS_IsImmediateAckNeeded(uint8_t channel, uint16_t control)
{
    const BTL_COCH &ch = BtLCOCh[channel];
    if (BtL_ERTR_QoS_IsQoSactive() != 0 || ch.ERTR == nullptr)
        return 0;
    const uint32_t window = ch.remRfc.txWindow;
    if (window <= kAckSeqHigh)
        return 0;
    return ack_mod64(btl_ctrl_txseq(control) - ch.ERTR->LastAckSent) >= window - kAckSeqHigh ? 1
                                                                                             : 0;
}

uint32_t BtL_ERTR_QoS_IsAckRemaining(uint8_t channel)
{
    const BTL_ERTR *r = BtLCOCh[channel].ERTR;
    return r != nullptr && r->LastAckSent != r->BufferSeq ? 1 : 0;
}

uint8_t BtL_ERTR_QoS_ComputeAckTxSeqForIframe(uint8_t channel)
{
    const BTL_ERTR *r = BtLCOCh[channel].ERTR;
    if (r == nullptr)
        return 0;
    return BtL_ERTR_QoS_IsQoSactive() != 0 ? r->LastAckSent : r->BufferSeq;
}

uint8_t BtL_ERTR_QoS_ComputeAckTxSeqForSframe(uint8_t channel)
{
    const BTL_COCH &ch = BtLCOCh[channel];
    const BTL_ERTR *r = ch.ERTR;
    if (r == nullptr)
        return 0;
    if (BtL_ERTR_QoS_IsQoSactive() == 0)
        return r->BufferSeq;
    const uint32_t pending = ack_mod64(r->BufferSeq - r->LastAckSent);
    return ack_mod64(static_cast<int>(r->LastAckSent + paced_step(ch, pending)));
}

} // extern "C"
