// Configuration options of BR/EDR dynamic channels: our request, the peer's requests and
// answers, and our answers. Options are read only within the command and by their length
// byte; a known option whose length is not its size is malformed.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_bytes.h"
#include "bt_hci_init.h"
#include "bt_l2cap_sig.h"

#include <algorithm>
#include <cstring>

namespace
{

// Type codes of the options as they read once the hint bit is masked off; known_size gives the
// value length that goes with each.
constexpr uint8_t kMtu = 0x01;
constexpr uint8_t kFlush = 0x02;
constexpr uint8_t kQos = 0x03;
constexpr uint8_t kRfc = 0x04;
constexpr uint8_t kOptionFcs = 0x05;
constexpr uint8_t kExtFlow = 0x06;
// Top bit of the type byte. A type byte of 0x85 is type 5 with the hint set: if the type is
// unknown it is skipped, where the same type without the bit is refused.
constexpr uint8_t kHint = 0x80;

// Received-options bits and answer bits.
constexpr uint8_t kBitMtu = 0x02;
// The bit is 1 shifted left by the option type: type 2 gives 0x04, type 4 gives 0x10, type 6 gives
// 0x40.
constexpr uint8_t kBitFlush = 0x04;
constexpr uint8_t kBitQos = 0x08;
constexpr uint8_t kBitRfc = 0x10;
constexpr uint8_t kBitFcs = 0x20;
constexpr uint8_t kBitExtFlow = 0x40;

// The MTU that holds when the option is absent: our request leaves the option out at this value,
// and a first request without it caps the peer's MTU here.
constexpr uint16_t kDefaultMtu = 672;
// Bits of the peer's extended feature mask, as peer_features returns it. kPeerExtFlow is also
// tested against our own mask, BtLExtFeatures.
constexpr uint8_t kPeerErtm = 0x08;
constexpr uint8_t kPeerStreaming = 0x10;
constexpr uint8_t kPeerFcs = 0x20;
constexpr uint8_t kPeerExtFlow = 0x40;
constexpr uint8_t kBestEffort = 1;
constexpr uint16_t kUnknownSdu = 0xFFFF;
constexpr uint32_t kUnknown = 0xFFFFFFFF;

// One option as walk hands it to a visitor. The value is not copied: it points into the command's
// bytes, so it must not be kept after the command is gone.
struct Option {
    uint8_t type; // without the hint bit
    bool hint;
    const uint8_t *value;
    uint8_t length;
};

// Value length that a known type must have, without the two bytes of type and length. For an
// unknown type it is -1, which makes walk accept whatever length fits in the command.
int known_size(uint8_t type)
{
    switch (type) {
    case kMtu:
    case kFlush:
        return 2;
    case kQos:
        return 22;
    case kRfc:
        return 9;
    case kOptionFcs:
        return 1;
    case kExtFlow:
        return 16;
    default:
        return -1;
    }
}

// Done means the options were read to the end, Stopped that the visitor returned false and the
// rest was left unread. Malformed may come after earlier options were already visited, so what
// they stored in the channel stays.
enum class Walk { Done, Stopped, Malformed };

// Calls visit for each option until it returns false.
template <typename Visit> Walk walk(const uint8_t *p, uint16_t n, Visit visit)
{
    uint16_t at = 0;
    while (at < n) {
        // Type and length take two bytes; with one byte left, reading p[at + 1] would run past the
        // command.
        if (n - at < 2)
            return Walk::Malformed;
        const Option o{static_cast<uint8_t>(p[at] & ~kHint), (p[at] & kHint) != 0, p + at + 2,
                       p[at + 1]};
        // The sum is formed in a type wider than 16 bits, so it cannot wrap. With n = 6 and at =
        // 4, a length of 1 gives 7 and is malformed, while a length of 0 just fits.
        if (at + 2u + o.length > n)
            return Walk::Malformed;
        const int size = known_size(o.type);
        // This check must come before the visit: the visitors read fixed offsets, up to value + 7
        // for the retransmission option and value + 12 for the flow specification, without looking
        // at the length again.
        if (size >= 0 && o.length != size)
            return Walk::Malformed;
        if (!visit(o))
            return Walk::Stopped;
        at = static_cast<uint16_t>(at + 2 + o.length);
    }
    return Walk::Done;
}

// The mask lives in the bredr member of a union, so the link type is tested before it is read. No
// link, or a link of another type, counts as a peer without extended features.
uint8_t peer_features(const BTL_COCH &ch)
{
    return ch.Conn != nullptr && ch.Conn->type == BTH_CTRLR_TYPE_BREDR
               ? ch.Conn->u.bredr.extFeatures
               : 0;
}

// Tells whether a success or pending answer carries the mode option. It goes by our own mode,
// which negotiate_mode may already have changed to meet the peer, and needs the peer's feature bit
// for that mode.
bool rfc_in_answer(const BTL_COCH &ch)
{
    const uint8_t f = peer_features(ch);
    return (ch.locRfc.mode == BTL_MODE_ERTM && (f & kPeerErtm) != 0) ||
           (ch.locRfc.mode == BTL_MODE_STREAMING && (f & kPeerStreaming) != 0);
}

// Like the other put_ helpers it returns the bytes written, header included, and leaves it to the
// caller to have room at out.
uint16_t put_u16_option(uint8_t *out, uint8_t type, uint16_t value)
{
    out[0] = type;
    out[1] = 2;
    BtH_Put16(out + 2, value);
    return 4;
}

// The mode and the other fields come from separate records because an unacceptable answer pairs
// our mode with the peer's numbers. The timers are passed apart since a request sends them as
// zero. The total of 11 is the two header bytes and a 9-byte value.
uint16_t put_rfc(uint8_t *out, const BtL_RfcOpt &modeFrom, const BtL_RfcOpt &fields,
                 uint16_t retrans, uint16_t monitor)
{
    out[0] = kRfc;
    out[1] = 9;
    out[2] = modeFrom.mode;
    out[3] = fields.txWindow;
    out[4] = fields.maxTransmit;
    BtH_Put16(out + 5, retrans);
    BtH_Put16(out + 7, monitor);
    BtH_Put16(out + 9, fields.mps);
    return 11;
}

uint16_t put_ext_flow(uint8_t *out, const BtL_ExtFlow &flow)
{
    out[0] = kExtFlow;
    out[1] = 16;
    BtL_Convert_ExtFlow2Buf(&flow, out + 2);
    return 18;
}

uint16_t min16(uint16_t a, uint16_t b)
{
    return a < b ? a : b;
}

// The result is what the visitor returns to walk: a hint is passed over, while an option that is
// not a hint ends the walk. So lastRejectedOpt holds the first refused type, which the answer
// later names.
bool unknown_option(BTL_COCH &ch, const Option &o, bool &unknown)
{
    AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP : unknown option");
    if (o.hint)
        return true;
    OZL_LOG(rt_post, SUP_LOG_INFO, "L2CAP : option is not a hint, reject it");
    ch.lastRejectedOpt = o.type;
    unknown = true;
    return false;
}

void log_flow(const char *title, const BtL_ExtFlow &f)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "%s", title);
    OZL_LOG(rt_post, SUP_LOG_INFO, "Id %d", f.id);
    OZL_LOG(rt_post, SUP_LOG_INFO, "ServType %d", f.serviceType);
    OZL_LOG(rt_post, SUP_LOG_INFO, "MaxSDU %d", f.maxSdu);
    OZL_LOG(rt_post, SUP_LOG_INFO, "SDUarrival %u", static_cast<unsigned>(f.interArrival));
    OZL_LOG(rt_post, SUP_LOG_INFO, "Latency %u", static_cast<unsigned>(f.accessLatency));
    OZL_LOG(rt_post, SUP_LOG_INFO, "FlushTO %u", static_cast<unsigned>(f.flushTO));
}

// Best-effort specifications combined: the smaller SDU size, the larger access latency.
void combine(BtL_ExtFlow &into, const BtL_ExtFlow &other)
{
    // Only the first argument changes. SDU sizes of 1000 and 672 leave 672; an access latency of
    // 0xFFFFFFFF wins over every smaller one.
    into.maxSdu = min16(into.maxSdu, other.maxSdu);
    if (other.accessLatency > into.accessLatency)
        into.accessLatency = other.accessLatency;
}

// Lock-step configuration answers pending, with the best-effort specifications combined; a
// first request of another service type than ours ends the channel.
bool lock_step(uint8_t channel, bool initial, bool &disconnect)
{
    if (BtL_IsLockStep(channel) == 0)
        return false;
    BTL_COCH &ch = BtLCOCh[channel];
    AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "TODO: Should assert assumptions");
    // The service types are compared here for a first request alone; a re-configuration request
    // compares them while its option is read. The flag is set and never cleared, so a disconnect
    // decided earlier by the caller survives.
    if (initial && ch.LocExtFlow.serviceType != ch.RemExtFlow.serviceType)
        disconnect = true;
    else if (ch.LocExtFlow.serviceType == kBestEffort)
        combine(ch.RemExtFlow, ch.LocExtFlow);
    return true;
}

// The handle of the HCI connection under a link; free when there is none.
uint16_t hci_handle(const BTL_CONN *c)
{
    // The placeholder is a marker in place of a real connection and has to be ruled out before
    // LPConn is followed.
    return c != nullptr && c->LPConn != nullptr && c->LPConn != BTL_CONN_PLACEHOLDER
               ? c->LPConn->ConnHnd
               : BTH_CONN_FREE;
}

// A channel's specification as aggregated: best effort, no latency or flush time-out of its own.
void check_plain_best_effort(const BtL_ExtFlow &f)
{
    // The results are not used, so a failed check does not keep the caller from folding the
    // channel in.
    AZURN_CHECK(f.serviceType == kBestEffort, "ServType == BEST_EFFORT");
    AZURN_CHECK(f.accessLatency == kUnknown, "Latency == 0xFFFFFFFF");
    AZURN_CHECK(f.flushTO == kUnknown, "FlushTO == 0xFFFFFFFF");
}

// An SDU size or rate that either side leaves unknown leaves the link's unknown.
void unknown_when_either(BtL_ExtFlow &link, const BtL_ExtFlow &channel)
{
    // One unknown value among the four makes both link fields unknown, and nothing here makes them
    // known again, so the order in which channels are folded in does not matter.
    if (link.maxSdu == kUnknownSdu || link.interArrival == kUnknown ||
        channel.maxSdu == kUnknownSdu || channel.interArrival == kUnknown) {
        link.maxSdu = kUnknownSdu;
        link.interArrival = kUnknown;
    }
}

// The worst finding wins: a request with both an unknown option and an unacceptable value is
// answered as unknown, and pending shows only when nothing was wrong.
BtL_CfgVerdict precedence(bool disconnect, bool unknown, bool unacceptable, bool pending)
{
    if (disconnect)
        return BTL_VERDICT_DISCONNECT;
    if (unknown)
        return BTL_VERDICT_UNKNOWN;
    if (unacceptable)
        return BTL_VERDICT_UNACCEPTABLE;
    return pending ? BTL_VERDICT_PENDING : BTL_VERDICT_SUCCESS;
}

// Settles the two modes in place through references to the channel's records. True means the
// channel has to end, which happens when the modes differ and ours is required.
bool negotiate_mode(BTL_COCH &ch, bool &unacceptable)
{
    uint8_t &r = ch.remRfc.mode;
    uint8_t &l = ch.locRfc.mode;
    if (r == l)
        return false;
    if (ch.modeRequired != 0)
        return true;
    // Modes 1 and 2 are refused whatever ours is, and so is every mode above basic when ours is
    // basic. The bit makes the answer carry the mode option, whose mode byte is taken from locRfc.
    if (r == 1 || r == 2 || (r != BTL_MODE_BASIC && l == BTL_MODE_BASIC)) {
        r = BTL_MODE_BASIC;
        unacceptable = true;
        ch.optsToAdd |= kBitRfc;
    } else if (r == BTL_MODE_BASIC) {
        // A peer that asks for basic gets it: our mode drops to basic and the request is not
        // refused for its mode.
        l = BTL_MODE_BASIC;
    } else if (r == BTL_MODE_ERTM && l == BTL_MODE_STREAMING) {
        // Between streaming and enhanced retransmission the latter wins. Here the peer asked for
        // it and we follow; in the reverse case below ours stays and the peer is told so by an
        // unacceptable answer.
        l = BTL_MODE_ERTM;
    } else if (r == BTL_MODE_STREAMING && l == BTL_MODE_ERTM) {
        unacceptable = true;
        ch.optsToAdd |= kBitRfc;
    }
    return false;
}

// The MTU a peer's answer gives for what we receive: never above the one we offered, which is
// the size of the user's receive area.
uint16_t answered_mtu(const BTL_COCH &ch, const Option &o)
{
    // With 1000 offered, an answer of 2000 leaves 1000 and an answer of 500 gives 500.
    return std::min(ch.locCfg.mtu, BtH_U16(o.value));
}

} // namespace

extern "C" {

// Writes exactly 16 bytes, each 32-bit field as two halves with the low one first: 0x12345678 puts
// 0x5678 at its offset and 0x1234 two bytes later. The layout must stay the mirror of
// BtL_Convert_Buf2ExtFlow.
uint32_t BtL_Convert_ExtFlow2Buf(const BtL_ExtFlow *flow, uint8_t *out)
{
    out[0] = flow->id;
    out[1] = flow->serviceType;
    BtH_Put16(out + 2, flow->maxSdu);
    BtH_Put16(out + 4, static_cast<uint16_t>(flow->interArrival));
    BtH_Put16(out + 6, static_cast<uint16_t>(flow->interArrival >> 16));
    BtH_Put16(out + 8, static_cast<uint16_t>(flow->accessLatency));
    BtH_Put16(out + 10, static_cast<uint16_t>(flow->accessLatency >> 16));
    BtH_Put16(out + 12, static_cast<uint16_t>(flow->flushTO));
    BtH_Put16(out + 14, static_cast<uint16_t>(flow->flushTO >> 16));
    return 1;
}

// Reads 16 bytes without a length of its own to check. The option visitors may call it because
// walk has already held the value to that size.
uint32_t BtL_Convert_Buf2ExtFlow(BtL_ExtFlow *flow, const uint8_t *in)
{
    flow->id = in[0];
    flow->serviceType = in[1];
    flow->maxSdu = BtH_U16(in + 2);
    flow->interArrival = BtH_U32(in + 4);
    flow->accessLatency = BtH_U32(in + 8);
    flow->flushTO = BtH_U32(in + 12);
    return 1;
}

// Folds the specifications of the channels on one AMP link into the link's own two, in place. The
// receive side is matched with what we declared (LocExtFlow), the transmit side with what the peer
// declared (RemExtFlow).
void BtL_AggregateFlowSpec(BTL_CONN *ampconn)
{
    AZURN_CHECK(ampconn->type != BTH_CTRLR_TYPE_BREDR, "BTH_CTRLR_TYPE_BREDR != ampconn->type");
    BtL_ExtFlow &tx = ampconn->u.amp.txFlow, &rx = ampconn->u.amp.rxFlow;
    if (tx.serviceType != kBestEffort || rx.serviceType != kBestEffort) {
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "Can only aggregate BE Flow Specs");
        AZURN_CHECK(false, "BEST_EFFORT == ServType");
        return;
    }
    // A transmit specification that is not the plain aggregate stops the work before a channel is
    // looked at; the receive checks that follow do not stop it.
    if (!AZURN_CHECK(tx.id == 1, "TxFlowSpec.Id == 1") ||
        !AZURN_CHECK(tx.accessLatency == kUnknown, "TxFlowSpec.Latency == 0xFFFFFFFF") ||
        !AZURN_CHECK(tx.flushTO == kUnknown, "TxFlowSpec.FlushTO == 0xFFFFFFFF"))
        return;
    AZURN_CHECK(rx.id == 1, "RxFlowSpec.Id == 1");
    AZURN_CHECK(rx.accessLatency == kUnknown, "RxFlowSpec.Latency == 0xFFFFFFFF");
    AZURN_CHECK(rx.flushTO == kUnknown, "RxFlowSpec.FlushTO == 0xFFFFFFFF");
    const uint16_t handle = hci_handle(ampconn);
    for (BTL_COCH &ch : BtLCOCh) {
        // The order of the tests matters. The handle is known not to be free, and hci_handle gives
        // free for a null link, so a match proves ampConn is set before its ConnHnd is read.
        if (ch.Conn == nullptr || ch.ctrlType == BTH_CTRLR_TYPE_BREDR || handle == BTH_CONN_FREE ||
            hci_handle(ch.ampConn) != handle || ch.ampConn->ConnHnd != ampconn->ConnHnd)
            continue;
        AZURN_CHECK(rx.id == ch.LocExtFlow.id, "RxFlowSpec.Id == LocExtFlow.Id");
        AZURN_CHECK(tx.id == ch.RemExtFlow.id, "TxFlowSpec.Id == RemExtFlow.Id");
        check_plain_best_effort(ch.LocExtFlow);
        check_plain_best_effort(ch.RemExtFlow);
        unknown_when_either(rx, ch.LocExtFlow);
        unknown_when_either(tx, ch.RemExtFlow);
    }
}

// Off BR/EDR the answer is always 1; on BR/EDR both sides must have a flow specification in their
// configuration, ours in locCfg and the peer's in remCfg.
uint32_t BtL_IsLockStep(uint8_t channel)
{
    const BTL_COCH &ch = BtLCOCh[channel];
    if (ch.ctrlType != BTH_CTRLR_TYPE_BREDR)
        return 1;
    return ch.locCfg.extFlow != 0 && ch.remCfg.extFlow != 0 ? 1 : 0;
}

// Writes just what differs from the defaults or what the peer can understand, and returns the
// length, which may be 0. With all the options present it is 4 + 4 + 11 + 3 + 18 = 40 bytes, which
// out must be able to hold.
uint16_t BtL_Build_ConfigRequestOptions(uint8_t channel, uint8_t *out)
{
    const BTL_COCH &ch = BtLCOCh[channel];
    uint16_t n = 0;
    const uint16_t linkFlush = ch.Conn != nullptr ? ch.Conn->u.bredr.flushTO : 0xFFFF;
    // A flush time-out is sent when it is a real limit, below 0xFFFF, and not the one the link
    // already has.
    if (ch.locCfg.flushTO < 0xFFFF && ch.locCfg.flushTO != linkFlush)
        n = static_cast<uint16_t>(n + put_u16_option(out + n, kFlush, ch.locCfg.flushTO));
    if (ch.locCfg.mtu != kDefaultMtu)
        n = static_cast<uint16_t>(n + put_u16_option(out + n, kMtu, ch.locCfg.mtu));
    const uint8_t f = peer_features(ch);
    // A forced mode is stated whatever the peer's features are. This is how basic mode gets an
    // explicit option after BtL_Process_ConfigResponseOptionsFail fell back to it.
    const bool rfc =
        (ch.locRfc.mode == BTL_MODE_ERTM && ((f & kPeerErtm) != 0 || ch.modeForced != 0)) ||
        (ch.locRfc.mode == BTL_MODE_STREAMING && (f & kPeerStreaming) != 0) || ch.modeForced != 0;
    // The checksum and flow options belong to the modes beyond basic, so without the mode option
    // neither is sent.
    if (!rfc)
        return n;
    // Both timers go out as zero in a request; the values to use come back in the peer's answer.
    n = static_cast<uint16_t>(n + put_rfc(out + n, ch.locRfc, ch.locRfc, 0, 0));
    if ((f & kPeerFcs) != 0) {
        out[n] = kOptionFcs;
        out[n + 1] = 1;
        out[n + 2] = ch.locCfg.fcs;
        n = static_cast<uint16_t>(n + 3);
    }
    const bool bredr = ch.Conn == nullptr || ch.Conn->type == BTH_CTRLR_TYPE_BREDR;
    // On BR/EDR the flow specification needs the feature on both sides, in our mask and in the
    // peer's.
    if (!bredr || ((BtLExtFeatures & kPeerExtFlow) != 0 && (f & kPeerExtFlow) != 0))
        n = static_cast<uint16_t>(n + put_ext_flow(out + n, ch.LocExtFlow));
    return n;
}

// Builds the options that go with a result code and returns their length, 0 for a plain rejection.
// It relies on optsToAdd, lastRejectedOpt and the peer's values as the request's processing left
// them.
uint16_t BtL_Build_ConfigResponseOptions(uint8_t channel, uint16_t result, uint8_t *out)
{
    const BTL_COCH &ch = BtLCOCh[channel];
    uint16_t n = 0;
    switch (result) {
    case BTL_CFG_SUCCESS:
    case BTL_CFG_PENDING:
        AZURN_CHECK(ch.Conn == nullptr || ch.Conn->type == BTH_CTRLR_TYPE_BREDR,
                    "BTH_CTRLR_TYPE_BREDR == BtLCOCh[idx].Conn->type");
        // States the MTU as settled, which can be smaller than the one the peer asked for.
        n = put_u16_option(out, kMtu, ch.remCfg.mtu);
        // Returns the peer's own mode, window and frame size as accepted, but with our
        // retransmission and monitor time-outs.
        if (rfc_in_answer(ch))
            n = static_cast<uint16_t>(n + put_rfc(out + n, ch.remRfc, ch.remRfc,
                                                  ch.locRfc.retransTO, ch.locRfc.monitorTO));
        break;
    case BTL_CFG_UNACCEPTABLE:
        // An MTU was refused for being under the minimum, so the minimum itself is proposed.
        if ((ch.optsToAdd & kBitMtu) != 0)
            n = put_u16_option(out, kMtu, BTL_MIN_MTU);
        if ((ch.optsToAdd & kBitRfc) != 0) {
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP : CFG rejected - unacceptable params");
            n = static_cast<uint16_t>(n + put_rfc(out + n, ch.locRfc, ch.remRfc,
                                                  ch.remRfc.retransTO, ch.remRfc.monitorTO));
        }
        if ((ch.optsToAdd & kBitExtFlow) != 0) {
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP : CFG rejected - unaccptable params");
            // RemExtFlow still holds the last accepted size and rate, since the refused ones were
            // not stored; the peer thus sees the bounds it has to keep.
            n = static_cast<uint16_t>(n + put_ext_flow(out + n, ch.RemExtFlow));
        }
        break;
    case BTL_CFG_REJECTED:
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP : CFG rejected - no reason");
        break;
    case BTL_CFG_UNKNOWN:
        AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP : CFG rejected - unknown options");
        // Two bytes, the refused type and a length of zero, with no value.
        out[0] = ch.lastRejectedOpt;
        out[1] = 0;
        n = 2;
        break;
    default:
        break;
    }
    return n;
}

// Applies a first configuration request to the channel and gives the verdict for the answer.
// optsToAdd starts afresh with each command, whereas optsReceived is only added to, so an option
// seen in an earlier command still counts as sent.
BtL_CfgVerdict BtL_Process_ConfigRequestOptions(uint8_t channel, const uint8_t *options,
                                                uint16_t length)
{
    BTL_COCH &ch = BtLCOCh[channel];
    ch.optsToAdd = 0;
    bool unknown = false;
    bool unacceptable = false;
    const Walk w = walk(options, length, [&](const Option &o) {
        switch (o.type) {
        case kMtu: {
            ch.optsReceived |= kBitMtu;
            const uint16_t mtu = BtH_U16(o.value);
            if (mtu < BTL_MIN_MTU) {
                unacceptable = true;
                ch.optsToAdd |= kBitMtu;
            } else {
                // The value can only shrink: the smaller of the peer's MTU and the one already
                // held stays.
                ch.remCfg.mtu = min16(mtu, ch.remCfg.mtu);
            }
            return true;
        }
        case kFlush:
            ch.optsReceived |= kBitFlush;
            ch.remCfg.flushTO = BtH_U16(o.value);
            return true;
        case kQos:
            ch.optsReceived |= kBitQos;
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP QOS option!! discarded");
            return true;
        case kRfc: {
            ch.optsReceived |= kBitRfc;
            ch.remRfc.mode = o.value[0];
            ch.remRfc.maxTransmit = o.value[2];
            const uint16_t mps = BtH_U16(o.value + 7);
            // The peer's frame size is held to what a link packet can carry, less 10 bytes. If the
            // packet maximum were 1021, the limit would be 1011 and a request for 2000 would be
            // stored as 1011.
            const uint16_t limit = static_cast<uint16_t>(BtH_GetBtLLPMaxPktSize() - 10);
            if (mps == 0) {
                // Frames would be cut to nothing.
                unacceptable = true;
                ch.optsToAdd |= kBitRfc;
            } else {
                ch.remRfc.mps = mps >= limit ? limit : mps;
            }
            // The transmit window is lowered to the peer's, never raised.
            if (o.value[1] < ch.remRfc.txWindow)
                ch.remRfc.txWindow = o.value[1];
            // Timers in a request are logged when they are not zero but do not affect the verdict.
            if (BtH_U16(o.value + 3) != 0 || BtH_U16(o.value + 5) != 0)
                AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "Timer sent SHALL be 0");
            return true;
        }
        case kOptionFcs:
            ch.optsReceived |= kBitFcs;
            ch.remCfg.fcs = o.value[0] != 0 ? 1 : 0;
            return true;
        case kExtFlow:
            ch.optsReceived |= kBitExtFlow;
            BtL_Convert_Buf2ExtFlow(&ch.RemExtFlow, o.value);
            ch.remCfg.extFlow = 1;
            return true;
        default:
            return unknown_option(ch, o, unknown);
        }
    });
    if (w == Walk::Malformed)
        return BTL_VERDICT_REJECT;
    // The defaults can be settled only after the walk, when it is known which options came. A peer
    // that sent no MTU is held to 672 or to the smaller value already there.
    if ((ch.optsReceived & kBitMtu) == 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "L2CAP MTU option not sent");
        ch.remCfg.mtu = min16(ch.remCfg.mtu, kDefaultMtu);
    }
    // Without the option the checksum is taken as in use.
    if ((ch.optsReceived & kBitFcs) == 0)
        ch.remCfg.fcs = 1;
    // Runs also when no mode option came, with the mode remRfc already holds. Both calls may turn
    // disconnect on, and precedence then puts it above the rest.
    bool disconnect = negotiate_mode(ch, unacceptable);
    const bool pending = lock_step(channel, true, disconnect);
    return precedence(disconnect, unknown, unacceptable, pending);
}

// Handles a request on a channel that was configured before. Here the peer is measured against
// what was agreed: some changes are accepted, some are refused, and others end the channel.
BtL_CfgVerdict BtL_Process_ReConfigRequestOptions(uint8_t channel, const uint8_t *options,
                                                  uint16_t length)
{
    BTL_COCH &ch = BtLCOCh[channel];
    ch.optsToAdd = 0;
    bool unknown = false;
    bool unacceptable = false;
    bool disconnect = false;
    const bool moded = ch.remRfc.mode == BTL_MODE_ERTM || ch.remRfc.mode == BTL_MODE_STREAMING;
    const Walk w = walk(options, length, [&](const Option &o) {
        switch (o.type) {
        case kMtu:
            ch.optsReceived |= kBitMtu;
            // The MTU may not be lowered. With 1000 agreed, a request for 900 ends the channel and
            // the options after it are not read.
            if (BtH_U16(o.value) < ch.remCfg.mtu) {
                AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "Received mtu inferior");
                disconnect = true;
                return false;
            }
            return true;
        case kFlush:
            ch.optsReceived |= kBitFlush;
            ch.remCfg.flushTO = BtH_U16(o.value);
            return true;
        case kQos:
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP QOS option!! discarded");
            return true;
        case kRfc:
            ch.optsReceived |= kBitRfc;
            // In basic mode there are no agreed retransmission values to compare with, so the
            // option is refused and the walk stops.
            if (!moded) {
                ch.optsToAdd |= kBitRfc;
                unacceptable = true;
                return false;
            }
            // The mode, window, transmit limit and frame size must repeat the stored ones exactly.
            if (o.value[0] != ch.remRfc.mode || o.value[1] != ch.remRfc.txWindow ||
                o.value[2] != ch.remRfc.maxTransmit || BtH_U16(o.value + 7) != ch.remRfc.mps) {
                ch.optsToAdd |= kBitRfc;
                unacceptable = true;
            }
            if (BtH_U16(o.value + 3) != 0 || BtH_U16(o.value + 5) != 0)
                AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "Timer sent SHALL be 0");
            return true;
        case kOptionFcs:
            // Outside the enhanced modes a checksum option on re-configuration ends the channel.
            if (!moded) {
                disconnect = true;
                return false;
            }
            ch.remCfg.fcs = o.value[0] != 0 ? 1 : 0;
            return true;
        case kExtFlow: {
            // Read into a local first, so that refused values do not overwrite the accepted ones.
            BtL_ExtFlow f;
            BtL_Convert_Buf2ExtFlow(&f, o.value);
            if (f.id != ch.RemExtFlow.id) {
                OZL_LOG(rt_post, SUP_LOG_WARN, "received Id");
                disconnect = true;
            }
            if (f.serviceType != ch.RemExtFlow.serviceType) {
                OZL_LOG(rt_post, SUP_LOG_WARN, "received ServType");
                disconnect = true;
            }
            // The SDU size may shrink or stay but not grow: with 1000 agreed, 800 is stored and
            // 1200 is refused.
            if (f.maxSdu > ch.RemExtFlow.maxSdu) {
                OZL_LOG(rt_post, SUP_LOG_WARN, "received maxSDU superior");
                ch.optsToAdd |= kBitExtFlow;
                unacceptable = true;
            } else {
                ch.RemExtFlow.maxSdu = f.maxSdu;
            }
            // The arrival interval goes the other way: it may grow, meaning fewer SDUs, but a
            // shorter one is refused.
            if (f.interArrival < ch.RemExtFlow.interArrival) {
                OZL_LOG(rt_post, SUP_LOG_WARN, "received SDUarrival inferior");
                ch.optsToAdd |= kBitExtFlow;
                unacceptable = true;
            } else {
                ch.RemExtFlow.interArrival = f.interArrival;
            }
            // Latency and flush time-out are taken as sent, even when the size or the interval was
            // refused.
            ch.RemExtFlow.accessLatency = f.accessLatency;
            ch.RemExtFlow.flushTO = f.flushTO;
            ch.remCfg.extFlow = 1;
            return true;
        }
        default:
            return unknown_option(ch, o, unknown);
        }
    });
    if (w == Walk::Malformed)
        return BTL_VERDICT_REJECT;
    const bool pending = lock_step(channel, false, disconnect);
    return precedence(disconnect, unknown, unacceptable, pending);
}

// Applies an accepting or pending answer to our own settings. Returns 1 when the options are
// malformed and 0 otherwise.
uint32_t BtL_Process_ConfigResponseOptionsOK(uint8_t channel, const uint8_t *options,
                                             uint16_t length)
{
    BTL_COCH &ch = BtLCOCh[channel];
    const Walk w = walk(options, length, [&](const Option &o) {
        switch (o.type) {
        case kMtu:
            ch.locCfg.mtu = answered_mtu(ch, o);
            return true;
        case kFlush:
            return true;
        case kQos:
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP QOS option!! discarded");
            return true;
        case kRfc: {
            if (o.value[0] == BTL_MODE_BASIC)
                return true;
            // The peer may narrow the window we offered; a larger answer leaves ours as it is.
            if (ch.locRfc.txWindow > o.value[1]) {
                ch.locRfc.txWindow = o.value[1];
                OZL_LOG(rt_post, SUP_LOG_WARN, "L2CAP : TxWindowSize negociated");
            }
            // The time-outs are the peer's to give, so they are stored in remRfc. Values other
            // than 2000 and 12000 are logged and still used.
            ch.remRfc.retransTO = BtH_U16(o.value + 3);
            ch.remRfc.monitorTO = BtH_U16(o.value + 5);
            if (ch.remRfc.retransTO != 2000)
                OZL_LOG(rt_post, SUP_LOG_WARN, "L2CAP : bad RetransmissionTO");
            if (ch.remRfc.monitorTO != 12000)
                OZL_LOG(rt_post, SUP_LOG_WARN, "L2CAP : bad MonitorTO");
            const uint16_t mps = BtH_U16(o.value + 7);
            // Only a smaller frame size is taken, and no more than a link packet holds; a larger
            // one is logged and ours stays.
            if (mps < ch.locRfc.mps) {
                ch.locRfc.mps = min16(mps, BtH_GetBtLLPMaxPktSize());
                OZL_LOG(rt_post, SUP_LOG_WARN, "L2CAP : remote MPS given");
            } else if (mps > ch.locRfc.mps) {
                OZL_LOG(rt_post, SUP_LOG_WARN, "L2CAP : BAD MPS");
            }
            return true;
        }
        case kExtFlow: {
            BtL_ExtFlow f;
            BtL_Convert_Buf2ExtFlow(&f, o.value);
            AZURN_CHECK(ch.LocExtFlow.serviceType == f.serviceType,
                        "BtLCOCh[idx].LocExtFlow.ServType == tmpExtFlowOptions.ServType");
            if (ch.LocExtFlow.serviceType == kBestEffort)
                combine(ch.LocExtFlow, f);
            log_flow("received Extended Flow Spec option (CFG RSP OK-PND)", f);
            return true;
        }
        // In an answer an unknown option is passed over even when it is not a hint, unlike in a
        // request.
        default:
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "option ignored");
            return true;
        }
    });
    return w == Walk::Malformed ? 1 : 0;
}

// Handles a refusal of our request: our settings are moved toward what the peer proposes, then a
// new request is sent, or the channel is ended when no common ground is left.
void BtL_Process_ConfigResponseOptionsFail(uint8_t channel, const uint8_t *options, uint16_t length)
{
    BTL_COCH &ch = BtLCOCh[channel];
    bool disconnect = false;
    const Walk w = walk(options, length, [&](const Option &o) {
        switch (o.type) {
        case kMtu:
            ch.locCfg.mtu = answered_mtu(ch, o);
            AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "received MTU option");
            return true;
        case kFlush:
            ch.locCfg.flushTO = BtH_U16(o.value);
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "received FLUSHTO option");
            return true;
        case kQos:
            AZURN_LOG_AT(rt_post, SUP_LOG_WARN, "L2CAP QOS option!! discarded");
            return true;
        case kRfc: {
            const uint8_t p = o.value[0];
            uint8_t &l = ch.locRfc.mode;
            if (p == l)
                return true;
            // No compromise exists when our mode is required, when the peer proposes mode 1 or 2,
            // when we already are at basic, or when it wants streaming against our retransmission
            // mode.
            if (ch.modeRequired != 0 || p == 1 || p == 2 || l == BTL_MODE_BASIC ||
                (p == BTL_MODE_STREAMING && l == BTL_MODE_ERTM)) {
                disconnect = true;
            } else if (p == BTL_MODE_BASIC) {
                // Falling back to basic also marks the mode as forced, so that the next request
                // says basic outright instead of leaving the option out.
                l = BTL_MODE_BASIC;
                ch.modeForced = 1;
            } else if (p == BTL_MODE_ERTM && l == BTL_MODE_STREAMING) {
                l = BTL_MODE_ERTM;
            }
            return true;
        }
        case kExtFlow: {
            BtL_ExtFlow f;
            BtL_Convert_Buf2ExtFlow(&f, o.value);
            log_flow("received Extended Flow Spec option (CFG RSP NEG)", f);
            disconnect = true;
            return true;
        }
        default:
            OZL_LOG(rt_post, SUP_LOG_WARN, "option ignored");
            return true;
        }
    });
    if (w == Walk::Malformed)
        disconnect = true;
    // While the answer is marked as continued, neither a new request nor a disconnect goes out.
    if (ch.continuation != 0)
        return;
    if (disconnect)
        BtL_Disconnect(channel);
    else
        BtL_Send_ConfigRequest(channel);
}

} // extern "C"
