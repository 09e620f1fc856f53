// The LE signalling channel's receiver: input = the role byte (bit 0: the local side is
// central), then one command from its code on, on an LE link whose LE user is connected.
#include "../att_rx/le_user_link.h"
#include "../hci_event/host_running.h"
#include "BLE_L2CAP_Signaling.h"
#include "BLE_User.h"
#include "bt_hci_conn.h"
#include "bt_l2cap.h"
#include "btk_buf.h"
#include "btk_layer.h"
#include "buffer_pools.h"
#include "recorded_calls.h"

#include <cstddef>
#include <cstdint>

namespace
{

const BLE_GAP_ADDRESS kPeer = {{1, 2, 3, 4, 5, 6}, 0};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running({"BT_LE_L2CAP_SIGN", "BT_LE_USER", "BT_BLE_GAP", "rt_post", "BT_L2CAP",
                           "BT_BUFFER"}) != 0)
        return 1;
    Btk_SetBtkLayerState(BTK_LAYER_UP);
    BtL_Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 64)
        return 0;
    const uint32_t before = azurn_testing::free_buffer_nodes();
    const uint16_t index = fuzz_le_user_link_as((data[0] & 1) != 0);
    if (index >= BTH_MAX_CONN)
        return 0;
    BLE_USER_INFO &user = BleUserInfo.users[0];
    BLM_BUF *buf = fuzz_buffer_of(data + 1, size - 1, 4);
    if (buf != nullptr) {
        BLE_L2CAP_Signaling_DataCb(index, buf);
        BtK_Buf_FreeEx(buf);
    }
    user.free = 1;
    user.connHandle = user.connIdx = 0xFFFF;
    BtL_Remove_Conn(kPeer.addr, BTH_CTRLR_TYPE_LE);
    BtH_ClearCommandQueue();
    if (azurn_testing::free_buffer_nodes() != before)
        __builtin_trap();
    return 0;
}
