// Stands in for RFCOMM's send chains until RFCOMM is built: chains come from the stack's
// pools with RFCOMM's own 4 header bytes added, the lengths asked are recorded.
#include "btk_buf.h"
#include "bto_lower.h"
#include "fake_layers.h"
#include "fake_obex.h"

extern "C" {

BLM_BUF *BtR_API_AllocBuffer(uint16_t index, uint16_t header, uint32_t length)
{
    azurn_testing::record_call("BtR_API_AllocBuffer 0x%x %u %u", index, header, length);
    std::lock_guard<std::mutex> guard(azurn_testing::obex_fakes_lock());
    azurn_testing::obex_fakes().allocated.push_back(length);
    return BtK_Buf_AllocEx(length, header + 4u);
}

uint32_t BtR_FooterRequiredSpace(uint16_t index)
{
    azurn_testing::record_call("BtR_FooterRequiredSpace 0x%x", index);
    std::lock_guard<std::mutex> guard(azurn_testing::obex_fakes_lock());
    return azurn_testing::obex_fakes().footer;
}

} // extern "C"
