// One phone subscribed to 0xFB05 of the relay's database; each notification waits until its
// packet reached the UART and then gives the controller's buffer back, as the controller
// would. Arguments: the count of notifications (default 10000) and the ATT MTU (23 or 517).
#include "BLE_GAP.h"
#include "BLE_SM.h"
#include "BLE_User.h"
#include "azurn_priorities.h"
#include "blp_gatt_api.h"
#include "blp_gatt_client.h"
#include "blp_gatt_server.h"
#include "bt_att.h"
#include "bt_hci_conn.h"
#include "bt_hci_evt.h"
#include "bt_hci_host.h"
#include "bt_l2cap.h"
#include "btk_buf.h"
#include "btk_layer.h"
#include "recorded_calls.h"
#include "stack_platform.h"
#include "bt_hci_cmd.h"
#include "ozl/ozl_log_dyn.h"
#include "relay_database.h"
#include "uart_standin.h"

#include <semaphore.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

const BLE_GAP_ADDRESS kPhone = {{0x31, 0x32, 0x33, 0x34, 0x35, 0x76}, 0};
constexpr uint16_t kHandle = 1;
sem_t written;

void wrote()
{
    sem_post(&written);
}

// An event or a PDU as the receive path hands it over.
BLM_BUF *buffer_of(const uint8_t *bytes, size_t length)
{
    BLM_BUF *b = BtK_Buf_AllocEx(static_cast<uint32_t>(length), 4);
    memcpy(b->b_datap, bytes, length);
    b->b_datalen = static_cast<uint32_t>(length);
    return b;
}

void completed()
{
    const uint8_t event[] = {0x13, 0x05, 0x01, kHandle, 0x00, 0x01, 0x00};
    BtH_Rx_Evt(buffer_of(event, sizeof event));
}

// A request of the phone; its answer's packet is waited for and given back.
void request(uint16_t index, const uint8_t *pdu, size_t length)
{
    BLM_BUF *b = buffer_of(pdu, length);
    Bt_ATT_DataCb(index, b);
    BtK_Buf_FreeEx(b);
    sem_wait(&written);
    completed();
}

} // namespace

int main(int argc, char **argv)
{
    const long count = argc > 1 ? strtol(argv[1], nullptr, 10) : 10000;
    const uint16_t mtu = static_cast<uint16_t>(argc > 2 ? strtol(argv[2], nullptr, 10) : 23);
    // The platform's threads with their board tree, the buffer pools, HCI ready without a
    // controller behind the UART stand-in.
    azurn_testing::start_stack_platform();
    for (const char *tag : {"rt_post", "BT_L2CAP", "BT_ATT", "BT_GATT", "BT_LE_USER", "BT_SM",
                            "BT_BLE_GAP", "BT_LE_L2CAP_SIGN", "BT_HCI", "BT_TIMER"})
        ozl_log_dyn_set_level(tag, -1);
    BtK_Buf_Init(nullptr);
    BtH_InitCommandFlow(&BtHHost, 0);
    BtHHost.mainState = BTH_MAINST_READY;
    sem_init(&written, 0, 0);
    Btk_SetBtkLayerState(BTK_LAYER_UP);
    BLE_User_Init();
    BLE_GAP_Init();
    BLE_SM_Init();
    Bt_ATT_init();
    BLP_GATT_ServerInit();
    // Every new link reaches the GATT client too.
    BLP_GATT_ClientInit();
    azurn_testing::RelayHandles handles;
    if (azurn_testing::register_relay_database(&handles) != 0)
        return 1;
    BLP_GATT_API_SetPreferredMTU(mtu);
    BTPriorities[1] = 22; // the sender thread's, as the stack's start gives it
    BtL_Init();
    BtH_HC_CTX &hc = BtHHost.BtHHC;
    hc.lePktLength = 27;
    hc.leTotalPkts = 8;
    BtL_ComputeAclShares();
    BtH_Init_ConnTable();
    const uint16_t index = BtH_Alloc_LE_Conn(&kPhone, kHandle, 1, 24, 0, 400, 0);
    BtL_Update_Conn(&BtHConn[index]);
    BLE_User_ConnectCb(kPhone, kHandle, index, 0, 24, 0, 400, nullptr, 0);
    fuzz_uart::on_write(wrote);

    const uint8_t exchange[] = {0x02, static_cast<uint8_t>(mtu), static_cast<uint8_t>(mtu >> 8)};
    request(index, exchange, sizeof exchange);
    const uint16_t ccc = handles.configuration[5];
    const uint8_t subscribe[] = {0x12, static_cast<uint8_t>(ccc), static_cast<uint8_t>(ccc >> 8),
                                 0x01, 0x00};
    request(index, subscribe, sizeof subscribe);

    uint8_t value[20] = {};
    for (long i = 0; i < count; ++i) {
        value[0] = static_cast<uint8_t>(i);
        if (BLP_GATT_API_Server_SetCharacteristicValueContent(handles.notify[5], value,
                                                              sizeof value, 1) != 0)
            return 2;
        sem_wait(&written);
        completed();
    }
    printf("%ld notifications of 20 bytes at MTU %u: %zu UART writes\n", count, mtu,
           fuzz_uart::writes());
    return 0;
}
