// The Security Manager's receiver: input = the role byte (bit 0: the local side is central),
// then records from CONNECTED on an LE link of user 40: 0x00 length PDU (one SMP PDU, from
// its code on), 0x01 and 8 bytes (the pending LE Rand's result), 0x02 enabled status (an
// Encryption Change), 0x03 and 10 bytes (an LTK Request's Rand and EDIV).
#include "../att_rx/le_user_link.h"
#include "../hci_event/host_running.h"
#include "blp_gatt_client.h"
#include "BLE_SM.h"
#include "BLE_User.h"
#include "bt_hci_conn.h"
#include "bt_hci_le_cmd.h"
#include "bt_l2cap.h"
#include "btk_buf.h"
#include "btk_layer.h"
#include "buffer_pools.h"

#include <cstddef>
#include <cstdint>

namespace
{

const BLE_GAP_ADDRESS kPeer = {{1, 2, 3, 4, 5, 6}, 0};
constexpr uint16_t kHandle = 1;
constexpr uint16_t kUser = 40;

void deliver(uint16_t index, const uint8_t *bytes, size_t length, uint32_t header)
{
    BLM_BUF *buf = fuzz_buffer_of(bytes, length, header);
    if (buf == nullptr)
        return;
    if (header == 0)
        BLE_SM_ProcessLtkRequest(index, buf);
    else
        BLE_SM_DataCb(index, buf);
    BtK_Buf_FreeEx(buf);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running({"BT_SM", "BT_LE_USER", "BT_BLE_GAP", "rt_post", "BT_L2CAP", "BT_BUFFER",
                           "BT_TIMER"}) != 0)
        return 1;
    Btk_SetBtkLayerState(BTK_LAYER_UP);
    BtL_Init();
    // A pairing's end reaches the GATT client too, as on the stack's start.
    BLP_GATT_ClientInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 2048)
        return 0;
    const uint32_t before = azurn_testing::free_buffer_nodes();
    const uint8_t central = data[0] & 1;
    BtH_LE_CbQueue_Init();
    const uint16_t index = fuzz_le_user_link_as(central != 0);
    if (index >= BTH_MAX_CONN)
        return 0;
    BLE_USER_INFO &user = BleUserInfo.users[0];
    const BLE_SM_PAIRING_INFO none{};
    BLE_SM_ConnectionCb(kUser, kPeer, kHandle, index, central, &none);
    for (size_t at = 1; at < size;) {
        const uint8_t type = data[at++] & 3;
        const size_t need = type == 0   ? (at < size ? data[at] + 1u : 1u)
                            : type == 1 ? 8
                            : type == 2 ? 2
                                        : 10;
        if (at + need > size)
            break;
        const uint8_t *p = data + at;
        at += need;
        switch (type) {
        case 0:
            deliver(index, p + 1, p[0], 4);
            break;
        case 1:
            BtH_Process_LE_Cmd_Complete(0x2018, 0, p, 8);
            break;
        case 2:
            BLE_SM_ProcessEncryptionChange(index, p[0] & 1, p[1]);
            break;
        default: {
            uint8_t event[15] = {0x3E, 13, 0x05, kHandle, 0};
            memcpy(event + 5, p, 10);
            deliver(index, event, sizeof event, 0);
            break;
        }
        }
    }
    BLE_SM_DisconnectionCb(index);
    user.free = 1;
    user.connHandle = user.connIdx = 0xFFFF;
    BtL_Remove_Conn(kPeer.addr, BTH_CTRLR_TYPE_LE);
    BtH_ClearCommandQueue();
    BtH_LE_CbQueue_Init();
    if (azurn_testing::free_buffer_nodes() != before)
        __builtin_trap();
    return 0;
}
