// The receive path: each SDU L2CAP hands over is checked and handed to its handler.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "btk_buf.h"
#include "bt_rfcomm_int.h"

namespace
{

// The sizes a UIH frame must have; header is the bytes before the payload.
struct UihLayout {
    uint32_t header;
    uint32_t payload;
    // Offset of the FCS, which is also the frame length without it.
    uint32_t fcsAt;
    // Offset of the credit byte; meaningful only when the P/F bit is set, otherwise the payload
    // starts here.
    uint32_t creditAt;
};

// Succeeds only if the buffer is exactly as long as the header says. With len0 of 0x0B and pf set,
// the payload is 5, the header 4 and the FCS at 9, so total must be 10. The caller guarantees at
// least 4 bytes.
bool uih_layout(BLM_BUF *buf, uint32_t total, bool pf, UihLayout &out)
{
    const uint8_t len0 = BLM_Buf_ReadChar(buf, 2);
    uint32_t header = 3;
    uint32_t payload = len0 >> 1;
    if ((len0 & 1u) == 0) {
        // With a second length byte the smallest frame has four header bytes and the FCS.
        if (total < 5) {
            OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "Waiting for more datas (LH)");
            return false;
        }
        payload += static_cast<uint32_t>(BLM_Buf_ReadChar(buf, 3)) * 128u;
        header = 4;
    }
    out.creditAt = header;
    if (pf)
        ++header;
    out.header = header;
    out.payload = payload;
    out.fcsAt = header + payload;
    return total == out.fcsAt + 1;
}

void rx_uih(uint16_t session, uint8_t dlci, bool pf, uint32_t total)
{
    BtR_Conn &c = BtRConn[session];
    UihLayout f{};
    if (!uih_layout(c.rxBuf, total, pf, f))
        return;
    // The FCS of a UIH frame covers only address and control, so damage to the payload is not
    // detected here. The bytes must be read before trimming moves the front.
    const uint8_t head[2] = {BLM_Buf_ReadChar(c.rxBuf, 0), BLM_Buf_ReadChar(c.rxBuf, 1)};
    const uint16_t slot = BtR_dlci2idx(session, dlci);
    if (BtR_check_crc(head, 2, BLM_Buf_ReadChar(c.rxBuf, f.fcsAt)) != 0) {
        // Clearing the pointer after the release keeps BtR_L2CAP_DataReadyCB from releasing the
        // same buffer again.
        BtK_Buf_FreeEx(c.rxBuf);
        c.rxBuf = nullptr;
        if (slot != BTR_NONE && BtRDLCI[slot].state != BTR_DISCONNECTING)
            BtR_NotifyUpperLayer_DataReady(slot, session, BTR_DATA_ERROR, nullptr, 0);
        return;
    }
    // The offset counts from the untrimmed front, so the credits are read before the header is
    // removed.
    const uint8_t credits = pf ? BLM_Buf_ReadChar(c.rxBuf, f.creditAt) : 0;
    BLM_Buf_AdjustEndBufData(&c.rxBuf, 1);
    if (c.rxBuf != nullptr)
        BLM_Buf_AdjustChainBufData(&c.rxBuf, f.header);
    if (dlci == 0) {
        // The check does not stop processing; a control frame with the bit set still goes to the
        // decoder, its credit byte already trimmed off.
        AZURN_CHECK(!pf, "!(shortFrame.Header.Control & BIT_PF)");
        if (c.rxBuf != nullptr && BLM_Buf_DataLen(c.rxBuf) > 0)
            BtR_decode_multiplexer_control_channel(session);
        else
            OZL_LOG(BT_RFCOMM, SUP_LOG_WARN,
                    "RFCOMM: Empty Packet after removing FCS, no data? (Dropping packet)");
        return;
    }
    if (slot == BTR_NONE)
        return;
    BtR_Dlci &d = BtRDLCI[slot];
    if (f.payload > 0)
        Bt_QOS_RFCOMM_receive(&d.qos, f.payload);
    if (pf) {
        BtR_Log_Signaling(BTR_UIH | BTR_PF, 0, dlci, credits);
        // Credits count even when the frame has no payload. The sum is formed in 32 bits: 65530
        // plus 10 would wrap a 16-bit counter to 4 but is held at 65535.
        if (c.creditFlow != 0) {
            // Grants beyond what the counter holds are kept at its ceiling.
            const uint32_t sum = static_cast<uint32_t>(d.txCredits) + credits;
            d.txCredits = static_cast<uint16_t>(sum > 0xFFFFu ? 0xFFFFu : sum);
            BtR_TxWakeup(session);
        }
    }
    if (f.payload > 0 && d.state != BTR_DISCONNECTING)
        BtR_NotifyUpperLayer_DataReady(slot, session, BTR_DATA_IND, c.rxBuf, f.payload);
}

} // namespace

extern "C" {

void BtR_Rx_CBack(uint16_t session)
{
    if (!AZURN_CHECK(session < BTR_MAX_CONN && BtRConn[session].rxBuf != nullptr,
                     "sIdx < BTR_MAX_CONN && buf"))
        return;
    BtR_Conn &c = BtRConn[session];
    const auto total = static_cast<uint32_t>(BLM_Buf_DataLen(c.rxBuf));
    // The shortest frame is address, control, one length byte and the FCS.
    if (total < 4) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "waiting for more datas");
        return;
    }
    const uint8_t frame[4] = {BLM_Buf_ReadChar(c.rxBuf, 0), BLM_Buf_ReadChar(c.rxBuf, 1),
                              BLM_Buf_ReadChar(c.rxBuf, 2), BLM_Buf_ReadChar(c.rxBuf, 3)};
    const uint8_t dlci = frame[0] >> 2;
    // Clearing P/F lets one case serve both forms; for UIH the bit is passed on separately, as it
    // announces the credit byte.
    const uint8_t kind = frame[1] & static_cast<uint8_t>(~BTR_PF);
    switch (kind) {
    case BTR_SABM:
    case BTR_UA:
    case BTR_DM:
    case BTR_DISC:
        if (kind == BTR_SABM && btr_user_being_stopped(c.userHandle)) {
            OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "RFCOMM SABM received while user in stopping step");
            BtR_send_all_except_uih(session, dlci, BTR_DM);
            return;
        }
        // These frames carry no payload, so their FCS covers three header bytes and is the fourth.
        // A nonzero result means a mismatch, and the frame is dropped without an answer.
        if (BtR_check_crc(frame, 3, frame[3]) != 0)
            return;
        BtR_Log_Signaling(kind, 0, dlci, 0);
        if (kind == BTR_SABM)
            BtR_Rx_SABM(session, dlci);
        else if (kind == BTR_UA)
            BtR_Rx_UA(session, dlci);
        else if (kind == BTR_DM)
            BtR_Rx_DM(session, dlci);
        else
            BtR_Rx_DISC(session, dlci);
        return;
    case BTR_UIH:
        rx_uih(session, dlci, (frame[1] & BTR_PF) != 0, total);
        return;
    default:
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN,
                "RFCOMM : invalid CONTROL field in header: ignoring UA packet");
        return;
    }
}

void BtR_L2CAP_DataReadyCB(uint8_t, uint32_t status, uint32_t, uint32_t session)
{
    if (status == 1) {
        OZL_LOG(BT_RFCOMM, SUP_LOG_WARN, "RFCOMM : CORRUPTED/OVERFLOW/UNDERFLOW data: ignoring");
        return;
    }
    // The index is checked at its full width, before the cast below could turn 65536 into 0.
    if (!AZURN_CHECK(session < BTR_MAX_CONN, "sIdx < BTR_MAX_CONN"))
        return;
    BtR_Conn &c = BtRConn[session];
    if (c.rxBuf == nullptr)
        return;
    // L2CAP frees the SDU it stored after this call; the path below works on its own reference.
    BLM_Buf_LockEx(c.rxBuf);
    BtR_Rx_CBack(static_cast<uint16_t>(session));
    // Trimming may have changed c.rxBuf, so the release goes through the field and not through a
    // pointer saved earlier.
    BtK_Buf_FreeEx(c.rxBuf);
    c.rxBuf = nullptr;
}
}
