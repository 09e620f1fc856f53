// The GATT client's response handlers through ATT's receive dispatcher, with a procedure in
// flight on an open LE bearer (user 40 over the HCI link of handle 1). Input: the procedure
// (first byte), the bearer's MTU (second byte, 23..517), then PDUs, each after its length byte.
#include "../hci_event/host_running.h"
#include "../att_rx/le_user_link.h"
#include "BLE_User.h"
#include "blp_gatt_client.h"
#include "bt_att.h"
#include "bt_att_bearer.h"
#include "bt_hci_conn.h"
#include "bt_l2cap.h"
#include "bt_l2cap_sender.h"
#include "btk_buf.h"
#include "buffer_pools.h"
#include "recorded_calls.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{

constexpr uint16_t kUser = 40;
// Set once at start-up and shared by every input: the link stays, while the ATT bearer on it is
// opened and closed each time.
uint16_t conn;

// Batches go on; a reader of every result field the application reads.
uint32_t on_result(uint16_t, BLP_GATT_CLIENT_RESULT *r)
{
    // Volatile keeps the reads from being optimised away; the first and last raw bytes touch both
    // ends of the result's room.
    volatile uint32_t sum =
        r->status + r->data.raw[0] + r->data.raw[BLP_GATT_CLIENT_RESULT_ROOM - 1];
    (void)sum;
    return 1;
}

// Begins one procedure, chosen by the byte modulo 16 (18 gives case 2), and returns with it in
// flight; the PDUs fed afterwards play the peer's answers.
void start(uint8_t which)
{
    // Static, like the handles below, so the pointers stay good after this function returns with
    // the procedure still pending.
    static const uint8_t value[60] = {1, 2, 3};
    static const uint16_t handles[4] = {1, 2, 3, 4};
    const BLP_GATT_CLIENT_SERVICE service{{}, 0x0001, 0xFFFF};
    const BLP_GATT_CLIENT_CHARACTERISTIC characteristic{{}, 0x0003, 0x0002, 0xFFFF, 0x30};
    BLP_ATT_UUID uuid{};
    BLP_ATT_CreateUUID16(&uuid, 0x2A00);
    switch (which % 16) {
    case 0:
        BLP_GATT_API_Client_DiscoverAllPrimaryServices(kUser, on_result, 0);
        break;
    case 1:
        BLP_GATT_API_Client_DiscoverPrimaryServiceByUUID(kUser, uuid, on_result, 0);
        break;
    case 2:
        BLP_GATT_API_Client_DiscoverAllSecondaryServices(kUser, on_result, 0);
        break;
    case 3:
        BLP_GATT_API_Client_FindIncludedServices(kUser, &service, on_result, 0);
        break;
    case 4:
        BLP_GATT_API_Client_DiscoverAllCharacteristicOfAService(kUser, &service, on_result, 0);
        break;
    case 5:
        BLP_GATT_API_Client_DiscoverCharacteristicByUUID(kUser, &service, uuid, on_result, 0);
        break;
    case 6:
        BLP_GATT_API_Client_DiscoverAllCharacteristicDescriptor(kUser, &characteristic, on_result,
                                                                0);
        break;
    case 7:
        BLP_GATT_API_Client_ReadCharacteristicValue(kUser, 3, 0, on_result, 0);
        break;
    case 8:
        BLP_GATT_API_Client_ReadCharacteristicDescriptor(kUser, 3, 7, on_result, 0);
        break;
    case 9:
        BLP_GATT_API_Client_ReadUsingCharacteristicUUID(kUser, &service, uuid, on_result, 0);
        break;
    case 10:
        BLP_GATT_API_Client_ReadMultipleCharacteristicValues(kUser, 4, handles, on_result, 0);
        break;
    case 11:
        // A write request carries the MTU less 3 bytes, so these 60 fit from an MTU of 63 up: a
        // second input byte of 20 gives 61, too small, and 21 gives 63.
        BLP_GATT_API_Client_WriteCharacteristicValue(kUser, 3, 0, sizeof value, value, on_result,
                                                     0);
        break;
    case 12:
        BLP_GATT_API_Client_ReliableWritesAdd(kUser, 3, 0, sizeof value, value, on_result, 0);
        break;
    case 13:
        BLP_GATT_API_Client_EnableCharacteristicNotifications(kUser, &characteristic, 0xFFFF, 1, 0,
                                                              on_result, on_result, 0);
        break;
    case 14:
        BLP_GATT_API_Client_ExchangeMTU(kUser, 517, on_result, 0);
        break;
    default:
        // Reached by remainder 15 alone: handle 3 has a notification callback while a short write
        // is pending on it.
        BLP_GATT_API_Client_RegisterForNotifications(kUser, 3, on_result);
        BLP_GATT_API_Client_WriteCharacteristicValue(kUser, 3, 0, 2, value, on_result, 0);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running({"rt_post", "BT_L2CAP", "BT_LOG", "BT_BUF", "BT_BUFFER", "BT_ATT",
                           "BT_GATT", "BT_TIMER"}) != 0)
        return 1;
    Bt_ATT_init();
    BLP_GATT_ClientInit();
    BLP_GATT_API_Client_EnableAutomaticMTUNegotiation(0);
    BtL_Init();
    // After BtL_Init, because building the link also registers it with L2CAP.
    conn = fuzz_le_user_link();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 2048)
        return 0;
    // Counted before the bearer opens, so whatever the procedure and the PDUs take must be back by
    // the end of the input.
    const uint32_t before = azurn_testing::free_buffer_nodes();
    Bt_ATT_ConnectionCb(kUser, 1, conn, BT_ATT_LE_CHANNEL);
    BtAttBearerRec &b = BtAttBearer[conn];
    // Multiplied before dividing, to keep the precision: 0 gives 23, 128 gives 270 and 255 gives
    // 517.
    const uint16_t mtu =
        static_cast<uint16_t>(BT_ATT_MTU_MIN + data[1] * (BT_ATT_MTU_MAX - BT_ATT_MTU_MIN) / 255);
    sup_mutex_lock(&b.lock);
    b.mtu = mtu;
    sup_mutex_unlock(&b.lock);
    // The client is told as well, and before the procedure starts, so that it begins with the
    // bearer's MTU.
    BLP_GATT_Client_newMTUNegotiated(conn, mtu);
    start(data[0]);
    const uint8_t link = static_cast<uint8_t>(BtL_GetCidxFromConnIdx(conn));
    for (size_t at = 2; at < size;) {
        // A length past the input is cut to what remains: with 10 bytes of input, a length byte of
        // 200 at offset 6 yields 3.
        const size_t n = data[at] < size - at - 1 ? data[at] : size - at - 1;
        // An empty PDU or a failed allocation is skipped, and the loop still moves past its bytes.
        BLM_BUF *buf = n == 0 ? nullptr : BtK_Buf_TryAllocEx(static_cast<uint32_t>(n), 4);
        if (buf != nullptr) {
            memcpy(buf->b_datap, data + at + 1, n);
            buf->b_datalen = static_cast<uint32_t>(n);
            Bt_ATT_DataCb(conn, buf);
            // The receive callback leaves the buffer with its caller, so it is released here.
            BtK_Buf_FreeEx(buf);
        }
        at += 1 + n;
    }
    // The controller has no room: the client's requests wait on the LE queue, dropped here.
    BtL_Sender_CleanLeATT(link);
    // Closes the bearer before the count below, with the procedure possibly still unanswered; the
    // next input opens it afresh.
    Bt_ATT_DisconnectionCb(conn);
    azurn_testing::clear_layer_calls();
    if (azurn_testing::free_buffer_nodes() != before)
        __builtin_trap();
    return 0;
}
