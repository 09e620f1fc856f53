// The frame check sequence of enhanced-retransmission and streaming frames: the CRC-16 with
// polynomial x^16 + x^15 + x^2 + 1, initial value 0, bits taken least significant first.
#include "bt_l2cap_ertr.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_buf_data.h"
#include "btk_buf.h"

#include <array>

namespace
{

// This is the polynomial 0x8005 with its sixteen bits reversed, the form that a CRC shifting to
// the right needs.
constexpr uint16_t kReflectedPolynomial = 0xA001;

constexpr std::array<uint16_t, 256> make_table()
{
    // Entry i is the CRC of the single byte i from a start of 0: eight right shifts, folding the
    // polynomial in when a 1 drops out. Entry 1 comes out as 0xC0C1.
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t v = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            v = static_cast<uint16_t>((v & 1) != 0 ? (v >> 1) ^ kReflectedPolynomial : v >> 1);
        t[i] = v;
    }
    return t;
}

constexpr std::array<uint16_t, 256> kTable = make_table();

} // namespace

extern "C" {

uint16_t BtL_ERTR_FCS(uint16_t crc, const uint8_t *data, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// Each node's inline bytes are counted first, then its vectors; a null buf hands crc back
// unchanged.
uint16_t BtL_ERTR_FCSChain(uint16_t crc, BLM_BUF *buf)
{
    for (BLM_BUF *b = buf; b != nullptr; b = blm_buf_next(b)) {
        crc = BtL_ERTR_FCS(crc, b->b_datap, b->b_datalen);
        for (uint32_t v = 0; v < b->b_veccount && b->b_vec != nullptr; ++v)
            crc = BtL_ERTR_FCS(crc, b->b_vec[v].v_data, b->b_vec[v].v_len);
    }
    return crc;
}

int32_t BtL_ERTR_AddFCS(BLM_BUF *frame, uint16_t value)
{
    // Vectors count after the inline bytes, so an FCS put behind the inline data of a node with
    // vectors would land in the middle of the frame.
    if (!AZURN_CHECK(frame != nullptr && frame->b_veccount == 0, "buf && !vectors"))
        return -1;
    if (Mangler(0) != 0) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "Mangling");
        ++value;
    }
    BLM_BUF *last = frame;
    while (blm_buf_next(last) != nullptr)
        last = blm_buf_next(last);
    const int32_t space = BLM_Buf_SpaceLeftInLastNode(frame);
    if (space >= 2) {
        uint8_t *end = last->b_datap + last->b_datalen;
        end[0] = static_cast<uint8_t>(value);
        end[1] = static_cast<uint8_t>(value >> 8);
        last->b_datalen += 2;
        return 0;
    }
    OZL_LOG(rt_post, SUP_LOG_WARN, "FCS CHAIN buff");
    OZL_LOG(rt_post, SUP_LOG_INFO, "spaceLeft %d", static_cast<int>(space));
    AZURN_CHECK(false, "FCS room");
    // With fewer than two free bytes the FCS gets a node of its own at the end of the chain, in
    // the same byte order as above.
    BLM_BUF *tail = BtK_Buf_TryAllocEx(2, 0);
    if (!AZURN_CHECK(tail != nullptr, "buf != ((void *)0)"))
        return -1;
    tail->b_datap[0] = static_cast<uint8_t>(value);
    tail->b_datap[1] = static_cast<uint8_t>(value >> 8);
    tail->b_datalen = 2;
    BLM_Buf_Append(frame, tail);
    return 0;
}

void ManglerInit(void) {}

void MangleSetValues(void) {}

// The constant 0 keeps the corruption branches in BtL_ERTR_AddFCS and in the receive check from
// running.
uint32_t Mangler(uint32_t)
{
    return 0;
}

} // extern "C"
