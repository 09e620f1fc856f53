// L2CAP's receive path over the links of l2cap_links.h. Input: records of (flags, length, fragment):
// flags bit 0 selects the BR/EDR link, bits 1-2 are the packet-boundary flag.
#include "../hci_event/host_running.h"
#include "btk_buf.h"
#include "buffer_pools.h"
#include "l2cap_links.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace fuzz_links;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running({"rt_post", "BT_L2CAP", "BT_LOG", "BT_BUF", "BT_BUFFER"}) != 0)
        return 1;
    channel_made();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4000)
        return 0;
    with_links([&] {
        size_t at = 0;
        while (at + 2 <= size) {
            const uint8_t flags = data[at];
            const size_t length = data[at + 1];
            at += 2;
            if (at + length > size)
                break;
            BLM_BUF *buf = fuzz_buffer_of(data + at, length, 4);
            if (buf == nullptr)
                break;
            at += length;
            BtL_LP_Rx_Data(buf, static_cast<uint16_t>((flags & 1) + 1), static_cast<uint8_t>((flags >> 1) & 3), 0);
            BtK_Buf_FreeEx(buf);
        }
    });
    return 0;
}
