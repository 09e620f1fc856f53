// The multiplexer control channel on DLCI 0: the commands this side sends and its answers to
// the peer's.
#include <string.h>

#include "azurn_log.h"
#include "blm_buf_data.h"
#include "bt_rfcomm_int.h"

namespace
{

// Value bytes past the eighth are not copied into the parse buffer; PN and RPN fill all eight.
constexpr uint32_t kValueMax = 8;
constexpr uint8_t kSignalFC = 0x02;
constexpr uint8_t kCreditCommand = 0xF0;
constexpr uint8_t kCreditResponse = 0xE0;
constexpr uint8_t kBaud = 6;
constexpr uint8_t kDataFormat = 0x03;
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
// A PN command for a DLCI outside 2 to 61 is refused with DM. The upper bound also caps the
// priority sent in a PN.
constexpr uint8_t kDlciMin = 2;
constexpr uint8_t kDlciMax = 61;

// Sends one command of up to BTR_TEST_MAX value bytes.
void send_mcc(uint16_t session, uint8_t type, uint8_t cr, const uint8_t *value, uint32_t n)
{
    // Three UIH header bytes, type, length, value and the trailing FCS. The command starts at
    // index 3 because BtR_uih_header_fcs supplies what surrounds it.
    uint8_t frame[3 + 2 + BTR_TEST_MAX + 1];
    frame[3] = static_cast<uint8_t>(type | cr);
    // The length sits in the upper seven bits, and the set low bit says no second length byte
    // follows: 8 value bytes give 17. This form can express at most 127.
    frame[4] = static_cast<uint8_t>(n * 2u + 1u);
    // FCOFF and FCON pass a null value with n of 0, which memcpy must not be given.
    if (n > 0)
        memcpy(frame + 5, value, n);
    // The UIH length covers type, length and value, n + 2; the whole frame adds three header bytes
    // and the FCS, n + 6. For PN these are 10 and 14.
    BtR_uih_header_fcs(session, frame, n + 2);
    BtR_TxSignalingEngine(session, n + 6, frame);
}

// Negotiation can only lower the frame size: a peer's 1000 against an offer of 600 gives 600.
uint16_t cap_n1(const BtR_Conn &c, uint16_t n1)
{
    const uint16_t offer = btr_offer_n1(c);
    return n1 < offer ? n1 : offer;
}

// The DLC becomes open once both MSC have been seen; an outgoing one is reported.
void msc_complete(uint16_t session, uint16_t slot, uint32_t oldState)
{
    BtR_Dlci &d = BtRDLCI[slot];
    if ((d.state & BTR_DLC_MSC_CMD_RX) != 0 && (d.state & BTR_DLC_MSC_RSP_RX) != 0) {
        // Assignment replaces the collected setup bits, so the test for an outgoing DLC below has
        // to use the state from before.
        d.state = BTR_DLC_OPEN;
        if ((oldState & BTR_DLC_PN_RSP) != 0) {
            BtR_CancelOpening(slot);
            BtR_NotifyUpperLayer(slot, BTR_CM_CONNECT_CFM, 0);
        }
    }
    BtR_TxWakeup(session);
}

bool in_setup(uint32_t state)
{
    return (state & (BTR_DLC_PN_RSP | BTR_DLC_ACCEPTED)) != 0;
}

// The DLCI is in the upper six bits of the first value byte: 0x0B gives 2. DLCI 0 also yields
// BTR_NONE, since BtR_dlci2idx refuses it.
uint16_t msc_slot(uint16_t session, const uint8_t *v)
{
    const uint16_t slot = BtR_dlci2idx(session, static_cast<uint8_t>(v[0] >> 2));
    if (slot == BTR_NONE)
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "bad DLCI : drop packet");
    return slot;
}

void rx_msc(uint16_t session, bool command, const uint8_t *v)
{
    // The answer echoes the peer's two bytes and goes out before the lookup, so the peer gets it
    // even when no slot has this DLCI.
    if (command)
        BtR_message_MSC(session, 0, v);
    const uint16_t slot = msc_slot(session, v);
    if (slot == BTR_NONE)
        return;
    BtR_Dlci &d = BtRDLCI[slot];
    const uint32_t old = d.state;
    // A response counts only during setup. It opens the DLC if the peer's own MSC has already been
    // recorded.
    if (!command) {
        if (in_setup(d.state))
            d.state |= BTR_DLC_MSC_RSP_RX;
        msc_complete(session, slot, old);
        return;
    }
    // FC moves only an open DLC to stopped. During setup such a command is answered but not
    // recorded, so it does not count towards opening.
    if ((v[1] & kSignalFC) != 0) {
        if (d.state == BTR_DLC_OPEN) {
            d.state = BTR_DLC_STOPPED;
            return;
        }
    } else if (d.state == BTR_DLC_STOPPED) {
        d.state = BTR_DLC_OPEN;
        BtR_TxWakeup(session);
        return;
    } else if (in_setup(d.state)) {
        d.state |= BTR_DLC_MSC_CMD_RX;
        // This side's own MSC must go out once per setup, so the bit is tested and set before
        // sending. It reuses the peer's DLCI byte but carries this side's signals.
        if ((d.state & BTR_DLC_MSC_SENT) == 0) {
            d.state |= BTR_DLC_MSC_SENT;
            const uint8_t own[2] = {v[0], BTR_OWN_SIGNALS};
            BtR_message_MSC(session, BTR_CR, own);
        }
    }
    msc_complete(session, slot, old);
}

void rx_pn_command(uint16_t session, const uint8_t *v)
{
    BtR_Conn &c = BtRConn[session];
    const uint8_t dlci = v[0] & 0x3Fu;
    // N1 arrives low byte first: 0x58 and 0x02 give 600.
    const uint16_t n1 = static_cast<uint16_t>(v[4] | (v[5] << 8));
    if (btr_user_being_stopped(c.userHandle)) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "RFCOMM PN received while user in stopping step");
        BtR_send_all_except_uih(session, dlci, BTR_DM);
        return;
    }
    // DLCI 0 is the control channel itself, and a frame size below the minimum leaves no room.
    if (dlci < kDlciMin || dlci > kDlciMax || n1 < BTR_N1_MIN) {
        BtR_send_all_except_uih(session, dlci, BTR_DM);
        return;
    }
    const uint16_t frameSize = cap_n1(c, n1);
    uint16_t slot = BtR_dlci2idx(session, dlci);
    // A known DLC keeps its slot. If it is open, only the frame size changes, because adding the
    // PN bit would defeat the exact comparisons with BTR_DLC_OPEN.
    if (slot != BTR_NONE) {
        BtRDLCI[slot].frameSize = frameSize;
        if (BtRDLCI[slot].state != BTR_DLC_OPEN)
            BtRDLCI[slot].state |= BTR_DLC_PN;
    } else {
        slot = BtR_open_new_dlci(session, dlci);
        if (slot != BTR_NONE) {
            // The mask has one bit per DLCI, up to bit 61, so the shifted one must be 64 bits
            // wide.
            c.timedOutMask &= ~(1ull << dlci);
            BtRDLCI[slot].frameSize = frameSize;
            // The slot still counts as free while its dlci is 0, so this must be set before
            // another allocation runs.
            BtRDLCI[slot].dlci = dlci;
            BtRDLCI[slot].state = BTR_DLC_PN;
        }
    }
    // This must precede the answer, since BtR_message_PN reads the flag to choose the credit or
    // plain form. The flag belongs to the session, so the latest PN decides for all its DLCs.
    c.creditFlow = v[1] == kCreditCommand ? 1 : 0;
    if (c.creditFlow != 0 && slot != BTR_NONE)
        BtRDLCI[slot].txCredits = v[7];
    BtR_message_PN(session, 0, dlci, frameSize);
}

void rx_pn_response(uint16_t session, const uint8_t *v)
{
    BtR_Conn &c = BtRConn[session];
    const uint8_t dlci = v[0] & 0x3Fu;
    const uint16_t n1 = static_cast<uint16_t>(v[4] | (v[5] << 8));
    const uint16_t slot = dlci != 0 ? BtR_dlci2idx(session, dlci) : BTR_NONE;
    if (slot != BTR_NONE && n1 < BTR_N1_MIN) {
        // No frame fits: the DLC ends as a refusal would end it.
        BtR_FailOpening(slot);
        BtR_CheckForDisc(session);
        return;
    }
    c.creditFlow = v[1] != 0 ? 1 : 0;
    if (slot == BTR_NONE)
        return;
    BtR_Dlci &d = BtRDLCI[slot];
    // An answer that comes after this side closed the DLC opens nothing: the DISC stands.
    if (d.state == BTR_DISCONNECTING)
        return;
    if (c.creditFlow != 0)
        d.txCredits = v[7];
    // Setup bits start afresh here. This one lets the MSC exchange count and later makes
    // msc_complete report the connect to the upper layer.
    d.state = BTR_DLC_PN_RSP;
    d.frameSize = cap_n1(c, n1);
    BtR_send_all_except_uih(session, dlci, BTR_SABM);
}

void rx_rpn(uint16_t session, uint32_t length, const uint8_t *v)
{
    // For a one-byte RPN the answer reports this side's fixed settings with an empty mask.
    if (length == 1) {
        BtR_message_RPN(session, 0, v[0], 0);
        return;
    }
    // The bits in 0x1C are granted whatever the peer proposes; the others set below need a
    // proposal equal to the fixed setting.
    uint16_t mask = 0x1Cu;
    if (v[1] == kBaud)
        mask |= 0x01u;
    if ((v[2] & 0x03u) == 0x03u)
        mask |= 0x02u;
    if (v[4] == kXon)
        mask |= 0x20u;
    if (v[5] == kXoff)
        mask |= 0x40u;
    // Bits the peer did not set are dropped: with all settings matching the mask is 0x7F, and a
    // v[6] of 0x01 leaves 0x01.
    mask &= v[6];
    if ((v[3] & 0x3Fu) == 0)
        mask |= static_cast<uint16_t>((v[7] & 0x3Fu) << 8);
    BtR_message_RPN(session, 0, v[0], mask);
}

} // namespace

extern "C" {

void BtR_message_PN(uint16_t session, uint8_t cr, uint8_t dlci, uint16_t frameSize)
{
    if (session >= BTR_MAX_CONN)
        return;
    OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, "RFCOMM TX : PN sIdx %d cr %d usedDLCI %d mtu %d", session,
            cr, dlci, frameSize);
    const bool credit = BtRConn[session].creditFlow != 0;
    // Setting the low three bits gives the last value of each block of eight: DLCI 2 gives 7 and
    // 10 gives 15. DLCI 60 would give 63 and is capped at 61.
    uint8_t priority = dlci == 0 ? 0 : static_cast<uint8_t>(dlci | 7u);
    if (priority > kDlciMax)
        priority = kDlciMax;
    const uint8_t v[8] = {dlci,
                          credit ? (cr != 0 ? kCreditCommand : kCreditResponse) : uint8_t{0},
                          priority,
                          0,
                          static_cast<uint8_t>(frameSize & 0xFFu),
                          static_cast<uint8_t>(frameSize >> 8),
                          0,
                          static_cast<uint8_t>(credit ? 1 : 0)};
    send_mcc(session, BTR_MCC_PN, cr, v, sizeof v);
}

// The value must hold at least two bytes, because exactly two are copied whatever the caller
// passes.
void BtR_message_MSC(uint16_t session, uint8_t cr, const uint8_t *value)
{
    if (value == nullptr || session >= BTR_MAX_CONN)
        return;
    OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, "RFCOMM TX : MSC sIdx %d cr %d", session, cr);
    send_mcc(session, BTR_MCC_MSC, cr, value, 2);
}

void BtR_message_RPN(uint16_t session, uint8_t cr, uint8_t dlciByte, uint16_t mask)
{
    if (session >= BTR_MAX_CONN)
        return;
    OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, "RFCOMM TX : RPN sIdx %d cr %d dlci+ %d pm %d", session, cr,
            dlciByte, mask);
    const uint8_t v[8] = {dlciByte,
                          kBaud,
                          kDataFormat,
                          0,
                          kXon,
                          kXoff,
                          static_cast<uint8_t>(mask & 0xFFu),
                          static_cast<uint8_t>(mask >> 8)};
    send_mcc(session, BTR_MCC_RPN, cr, v, sizeof v);
}

void BtR_message_RLS(uint16_t session, uint8_t cr, const uint8_t *value)
{
    if (value == nullptr || session >= BTR_MAX_CONN)
        return;
    OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, "RFCOMM TX : RLS sIdx %d cr %d", session, cr);
    send_mcc(session, BTR_MCC_RLS, cr, value, 2);
}

void BtR_message_FCoff(uint16_t session, uint8_t cr)
{
    if (session >= BTR_MAX_CONN)
        return;
    OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, "RFCOMM TX : FCOFF sIdx %d cr %d", session, cr);
    send_mcc(session, BTR_MCC_FCOFF, cr, nullptr, 0);
}

void BtR_message_FCon(uint16_t session, uint8_t cr)
{
    if (session >= BTR_MAX_CONN)
        return;
    OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, "RFCOMM TX : FCON sIdx %d cr %d", session, cr);
    send_mcc(session, BTR_MCC_FCON, cr, nullptr, 0);
}

// A null buffer or a failed copy still produces a reply, just one without a value.
void BtR_message_Test(uint16_t session, uint8_t cr, BLM_BUF *buf)
{
    if (session >= BTR_MAX_CONN)
        return;
    uint8_t pattern[BTR_TEST_MAX];
    uint32_t n = 0;
    if (buf == nullptr) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "RFCOMM : Empty buffer to reply to test");
    } else {
        n = static_cast<uint32_t>(BLM_Buf_DataLen(buf));
        if (n > BTR_TEST_MAX) {
            OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "RFCOMM : test buffer too big, truncate it");
            n = BTR_TEST_MAX;
        }
        const int32_t copied = n > 0 ? BLM_Buf_CopyToMemEx(buf, pattern, n, 0) : 0;
        // The pattern array is not initialised, so only the bytes really copied may be sent.
        n = copied > 0 ? static_cast<uint32_t>(copied) : 0;
    }
    OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, "RFCOMM TX : TEST sIdx %d cr %d length %d", session, cr, n);
    send_mcc(session, BTR_MCC_TEST, cr, pattern, n);
}

void BtR_message_NSC(uint16_t session, uint8_t type)
{
    if (session >= BTR_MAX_CONN)
        return;
    OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, "RFCOMM TX : NSC sIdx %d value %d", session, type);
    send_mcc(session, BTR_MCC_NSC, 0, &type, 1);
}

void BtR_decode_multiplexer_control_channel(uint16_t session)
{
    if (session >= BTR_MAX_CONN)
        return;
    BtR_Conn &c = BtRConn[session];
    // Bytes the command lacks read as 0; nothing is read beyond the chain.
    const uint32_t total = c.rxBuf != nullptr ? static_cast<uint32_t>(BLM_Buf_DataLen(c.rxBuf)) : 0;
    const uint8_t type = total > 0 ? BLM_Buf_ReadChar(c.rxBuf, 0) : 0;
    const uint8_t len0 = total > 1 ? BLM_Buf_ReadChar(c.rxBuf, 1) : 0;
    uint32_t length = len0 >> 1;
    uint32_t header = 2;
    // A clear low bit announces a second length byte that counts in steps of 128: 0x00 followed by
    // 0x01 gives 128 and a three-byte header.
    if ((len0 & 1u) == 0) {
        length += static_cast<uint32_t>(total > 2 ? BLM_Buf_ReadChar(c.rxBuf, 2) : 0) * 128u;
        header = 3;
    }
    // Trimming is limited to what the chain holds and may leave rxBuf null, hence the test before
    // the copy.
    if (c.rxBuf != nullptr)
        BLM_Buf_AdjustChainBufData(&c.rxBuf, header < total ? header : total);
    // The handlers index v without checking the length, so the zero fill is what keeps a short
    // command well defined.
    uint8_t v[kValueMax] = {};
    if (c.rxBuf == nullptr)
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "RFCOMM: Control Channel packet empty after AdjustChain.");
    else
        BLM_Buf_CopyToMemEx(c.rxBuf, v, length < kValueMax ? length : kValueMax, 0);
    const bool command = (type & BTR_CR) != 0;
    switch (type & ~BTR_CR) {
    case BTR_MCC_NSC:
        BtR_Log_Signaling(BTR_UIH, type, static_cast<uint8_t>(v[0] >> 2), 0);
        return;
    case BTR_MCC_TEST:
        // The pattern may be longer than v, so the answer reads the trimmed buffer instead.
        BtR_Log_Signaling(BTR_MCC_TEST, type, 0, 0);
        if (command)
            BtR_message_Test(session, 0, c.rxBuf);
        return;
    case BTR_MCC_RLS:
        BtR_Log_Signaling(BTR_UIH, type, static_cast<uint8_t>(v[0] >> 2), 0);
        if (command)
            BtR_message_RLS(session, 0, v);
        return;
    case BTR_MCC_FCOFF:
        BtR_Log_Signaling(BTR_UIH, type, 0, 0);
        if (command) {
            BtR_message_FCoff(session, 0);
            c.state = BTR_SESSION_STOPPED;
        }
        return;
    case BTR_MCC_FCON:
        BtR_Log_Signaling(BTR_UIH, type, 0, 0);
        if (command) {
            BtR_message_FCon(session, 0);
            // Only a session stopped by FCOFF is reopened; FCON in another state is answered and
            // changes nothing.
            if (c.state == BTR_SESSION_STOPPED) {
                c.state = BTR_SESSION_OPEN;
                BtR_TxWakeup(session);
            }
        }
        return;
    case BTR_MCC_PN:
        BtR_Log_Signaling(BTR_UIH, type, v[0] & 0x3Fu, v[7]);
        if (command)
            rx_pn_command(session, v);
        else
            rx_pn_response(session, v);
        return;
    case BTR_MCC_RPN:
        if (command)
            rx_rpn(session, length, v);
        return;
    case BTR_MCC_MSC:
        rx_msc(session, command, v);
        return;
    default:
        BtR_message_NSC(session, type);
        return;
    }
}
}
