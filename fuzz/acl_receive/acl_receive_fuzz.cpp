// HCI's ACL receive entry, one packet after another as the transport hands them over (from the
// handle on), over the links of l2cap_links.h; the packets reach the real L2CAP. Input: records
// of (length, packet).
#include "../hci_event/host_running.h"
#include "../l2cap_rx/l2cap_links.h"
#include "bt_hci_acl.h"
#include "btk_buf.h"
#include "buffer_pools.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace fuzz_links;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running({"rt_post", "BT_HCI", "BT_L2CAP", "BT_LOG", "BT_BUF", "BT_BUFFER"}) != 0)
        return 1;
    channel_made();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 6000)
        return 0;
    with_links([&] {
        size_t at = 0;
        while (at + 2 <= size) {
            const size_t length = data[at] | static_cast<size_t>(data[at + 1]) << 8;
            at += 2;
            if (at + length > size || length > 1200)
                break;
            BLM_BUF *buf = fuzz_buffer_of(data + at, length, 1);
            if (buf == nullptr)
                break;
            at += length;
            BtH_Rx_ACL(buf, &BtHHost);
        }
    });
    return 0;
}
