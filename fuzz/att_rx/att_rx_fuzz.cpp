// ATT's receive dispatcher on an open LE bearer (user 40 over the HCI link of handle 1), with
// the GATT server behind it over the relay's database. Input: the bearer's MTU from the first
// byte (23..517), then one PDU, opcode first.
#include "../hci_event/host_running.h"
#include "le_user_link.h"
#include "BLE_User.h"
#include "bt_att.h"
#include "bt_att_bearer.h"
#include "bt_hci_conn.h"
#include "bt_l2cap.h"
#include "bt_l2cap_sender.h"
#include "btk_buf.h"
#include "buffer_pools.h"
#include "blp_gatt_client.h"
#include "blp_gatt_server.h"
#include "recorded_calls.h"
#include "relay_database.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{

uint16_t conn;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running({"rt_post", "BT_L2CAP", "BT_LOG", "BT_BUF", "BT_BUFFER", "BT_ATT",
                           "BT_GATT", "BT_TIMER"}) != 0)
        return 1;
    Bt_ATT_init();
    BLP_GATT_ServerInit();
    // A link's connection reaches the client too, as on the stack's start.
    BLP_GATT_ClientInit();
    if (azurn_testing::register_relay_database() != 0)
        return 1;
    BtL_Init();
    conn = fuzz_le_user_link();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1024)
        return 0;
    const uint32_t before = azurn_testing::free_buffer_nodes();
    Bt_ATT_ConnectionCb(40, 1, conn, BT_ATT_LE_CHANNEL);
    BtAttBearerRec &b = BtAttBearer[conn];
    sup_mutex_lock(&b.lock);
    b.mtu =
        static_cast<uint16_t>(BT_ATT_MTU_MIN + data[0] * (BT_ATT_MTU_MAX - BT_ATT_MTU_MIN) / 255);
    sup_mutex_unlock(&b.lock);
    BLM_BUF *buf = BtK_Buf_TryAllocEx(static_cast<uint32_t>(size - 1), 4);
    if (buf != nullptr) {
        memcpy(buf->b_datap, data + 1, size - 1);
        buf->b_datalen = static_cast<uint32_t>(size - 1);
        Bt_ATT_DataCb(conn, buf);
        BtK_Buf_FreeEx(buf);
    }
    // The controller has no room: what ATT answered waits on the LE queue, dropped here.
    BtL_Sender_CleanLeATT(static_cast<uint8_t>(BtL_GetCidxFromConnIdx(conn)));
    Bt_ATT_DisconnectionCb(conn);
    azurn_testing::clear_layer_calls();
    azurn_testing::clear_relay_writes();
    if (azurn_testing::free_buffer_nodes() != before)
        __builtin_trap();
    return 0;
}
