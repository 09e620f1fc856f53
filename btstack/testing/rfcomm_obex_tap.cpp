// RFCOMM's send chains for the OBEX tests (linked with --wrap), which have no DLC open: chains
// come from the stack's pools with RFCOMM's own 4 header bytes added, the lengths asked are
// recorded.
#include "btk_buf.h"
#include "bt_rfcomm.h"
#include "fake_layers.h"
#include "fake_obex.h"

extern "C" {

BLM_BUF *__wrap_BtR_API_AllocBuffer(BTR_CONN_IDX index, uint16_t header, uint32_t length)
{
    azurn_testing::record_call("BtR_API_AllocBuffer 0x%x %u %u", index, header, length);
    std::lock_guard<std::mutex> guard(azurn_testing::obex_fakes_lock());
    azurn_testing::obex_fakes().allocated.push_back(length);
    return BtK_Buf_AllocEx(length, header + 4u);
}

uint32_t __wrap_BtR_FooterRequiredSpace(BTR_CONN_IDX index)
{
    azurn_testing::record_call("BtR_FooterRequiredSpace 0x%x", index);
    std::lock_guard<std::mutex> guard(azurn_testing::obex_fakes_lock());
    return azurn_testing::obex_fakes().footer;
}

} // extern "C"
