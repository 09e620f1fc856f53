// The frames this side builds outside the data path, and the traces of received frames.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_rfcomm_int.h"

namespace
{

// The P/F bit takes part in the match, so that UIH with it set (0xFF) is told apart as the credit
// form; the other kinds are expected with P/F cleared, and 0x3F would give CONTROL UNKNOWN.
const char *control_name(uint8_t control)
{
    switch (control) {
    case BTR_SABM:
        return "SABM (CONN REQ)";
    case BTR_UA:
        return "UA ((DIS)CONN RSP)";
    case BTR_DM:
        return "DM (CONN REQNEG)";
    case BTR_DISC:
        return "DISC (DISCONN REQ)";
    case BTR_UIH:
        return "UIH (MCC, NEGOTIATION)";
    case BTR_UIH | BTR_PF:
        return "UIH (MCC, CREDIT FC)";
    default:
        return "CONTROL UNKNOWN";
    }
}

const char *type_name(uint8_t type)
{
    // Command and response share a name: 0x83 and 0x81 both become 0x81, PN.
    switch (type & ~BTR_CR) {
    case BTR_MCC_PN:
        return "PN";
    case BTR_MCC_MSC:
        return "MSC";
    case BTR_MCC_RPN:
        return "RPN";
    case BTR_MCC_RLS:
        return "RLS";
    case BTR_MCC_FCON:
        return "FCON";
    case BTR_MCC_FCOFF:
        return "FCOFF";
    case BTR_MCC_TEST:
        return "TEST";
    case BTR_MCC_NSC:
        return "NSC";
    default:
        return "MCC UNKNOWN";
    }
}

// The result is used as a format string, so each text must keep exactly one %d for the DLCI.
const char *tx_trace(uint8_t control)
{
    switch (control) {
    case BTR_SABM:
        return "RFCOMM TX : SABM server channel %d";
    case BTR_UA:
        return "RFCOMM TX : UA server channel %d";
    case BTR_DM:
        return "RFCOMM TX : DM server channel %d";
    default:
        return "RFCOMM TX : DISC server channel %d";
    }
}

} // namespace

extern "C" {

// Wraps a control channel message already lying at frame[3]. The buffer needs length + 4 bytes,
// and length may be 127 at most, as a single length byte holds it: 10 bytes give 0x15, with the
// FCS at frame[13].
void BtR_uih_header_fcs(uint16_t session, uint8_t *frame, uint32_t length)
{
    if (!AZURN_CHECK(session < BTR_MAX_CONN, "sIdx < BTR_MAX_CONN"))
        return;
    frame[0] = static_cast<uint8_t>(0x01u | BtRConn[session].initiator * 2u);
    frame[1] = BTR_UIH;
    frame[2] = static_cast<uint8_t>(length * 2u + 1u);
    // In a UIH frame the FCS covers address and control alone, so the payload doesn't enter into
    // it; the frames built below sum the length byte too.
    frame[3 + length] = BtR_calc_crc(frame, 2);
}

void BtR_send_all_except_uih(uint16_t session, uint8_t dlci, uint8_t control)
{
    if (!AZURN_CHECK(session < BTR_MAX_CONN, "sIdx < BTR_MAX_CONN"))
        return;
    const bool command = control == BTR_SABM || control == BTR_DISC;
    const uint8_t initiator = BtRConn[session].initiator != 0 ? 1 : 0;
    // Commands carry the sender's initiator bit and responses its inverse. An initiator's DISC on
    // DLCI 4 has address 16 + 1 + 2 = 0x13, its UA there 0x11.
    const uint8_t cr = command ? initiator : static_cast<uint8_t>(initiator ^ 1u);
    uint8_t frame[4] = {static_cast<uint8_t>(dlci * 4u + 1u + cr * 2u),
                        static_cast<uint8_t>(control | BTR_PF), 0x01, 0};
    frame[3] = BtR_calc_crc(frame, 3);
    OZL_LOG(BT_RFCOMM, SUP_LOG_DEBUG, tx_trace(control), dlci);
    BtR_TxSignalingEngine(session, sizeof frame, frame);
}

void BtR_Log_Signaling(uint8_t control, uint8_t type, uint8_t dlci, uint8_t credits)
{
    switch (control) {
    case BTR_SABM:
    case BTR_UA:
    case BTR_DM:
    case BTR_DISC:
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "RFCOMM: %s DLCI: %d", control_name(control), dlci);
        return;
    case BTR_UIH | BTR_PF:
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "RFCOMM: %s CREDITS RX:%d DLCI: %d", control_name(control),
                credits, dlci);
        return;
    default:
        break;
    }
    // Among the control commands only PN is logged with credits; for the rest the argument is
    // ignored.
    if ((type & ~BTR_CR) == BTR_MCC_PN)
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "RFCOMM: %s %s CREDITS RX:%d DLCI: %d",
                control_name(control), type_name(type), credits, dlci);
    else
        OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "RFCOMM: %s %s DLCI: %d", control_name(control),
                type_name(type), dlci);
}

void BtR_Log_Data(const uint8_t *text, uint32_t length)
{
    if (text == nullptr)
        return;
    // A bounded width: the caller's text is never written to.
    OZL_LOG(BT_RFCOMM, SUP_LOG_INFO, "RFCOMM: AT: %.*s", static_cast<int>(length),
            reinterpret_cast<const char *>(text));
}
}
