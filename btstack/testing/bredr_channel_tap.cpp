// The BR/EDR channel calls of RFCOMM and the OBEX client into L2CAP, tapped in their tests (see
// btstack/CMakeLists.txt): each is recorded and answers as the test set it.
#include "bt_l2cap_service.h"
#include "btk_buf.h"
#include "recorded_calls.h"

#include <atomic>

namespace
{

using azurn_testing::record_call;

std::atomic<uint16_t> out_mtu{672};
std::atomic<uint32_t> write_result;
std::atomic<uint8_t> connect_answer{0xFF};
BLM_BUF **read_slots[BTL_MAX_CO_CH];

} // namespace

namespace azurn_testing
{

void set_channel_answers(const ChannelAnswers &a)
{
    out_mtu = a.outMtu;
    write_result = a.writeResult;
    connect_answer = a.connect;
}

BLM_BUF **channel_read_slot(uint8_t channel)
{
    return channel < BTL_MAX_CO_CH ? read_slots[channel] : nullptr;
}

} // namespace azurn_testing

extern "C" {

uint16_t __wrap_BtL_SP_GetOutMTU(uint8_t)
{
    return out_mtu;
}

void __wrap_BtL_SP_ReadBuf(uint8_t channel, BLM_BUF **slot)
{
    record_call("BtL_SP_ReadBuf %u", channel);
    if (channel < BTL_MAX_CO_CH)
        read_slots[channel] = slot;
}

uint32_t __wrap_BtL_SP_WriteBuf(uint8_t channel, BLM_BUF *buf)
{
    azurn_testing::record_delivery("BtL_SP_WriteBuf", channel, buf);
    const uint32_t result = write_result;
    if (result == 0)
        BtK_Buf_FreeEx(buf);
    return result;
}

uint8_t __wrap_BtL_SP_Connect(const uint8_t *address, uint16_t psm, const BtL_ULsettings *,
                              const BtL_ERTRsettings *, const BtL_PSMSettings *)
{
    record_call("BtL_SP_Connect %02x 0x%04x", address != nullptr ? address[0] : 0, psm);
    return connect_answer;
}
}
