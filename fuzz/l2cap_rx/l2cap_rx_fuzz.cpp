// L2CAP's receive path over the links of l2cap_links.h. Input: records of (flags, length,
// fragment): flags bit 0 selects the BR/EDR link, bits 1-2 are the packet-boundary flag.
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
    with_links([&] { receive_records(data, size); });
    return 0;
}
