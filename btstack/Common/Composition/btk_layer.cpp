/*
 * Takes the Bluetooth controller through boot and shut-down and reports the outcome as MKNLEVT
 * messages. BtK_RebootModule settles the UART speed and hands over to BtK_ModuleBoot, which enters
 * the booting state and starts the HCI init. BtK_ModuleBootResult then turns the result into a
 * message, provided that state still holds. The shut-down functions change the state before
 * posting, because the receiver of the completion reads it.
 */
#include "btk_layer.h"

#include "azurn_log.h"
#include "azurn_msgs.h"
#include "azurn_uart_ids.h"
#include "bt_hci_cmd.h"
#include "bt_hci_conn.h"
#include "bt_hci_init.h"
#include "bt_hci_inquiry.h"
#include "bt_hci_interface.h"
#include "bt_hci_scan.h"
#include "ozl/uart.h"
#include "uart_bt.h"

#include <atomic>

namespace
{

constexpr uint32_t kStopMessage = 0x1000002;
constexpr uint32_t kNoLink = 0xFFFF;

std::atomic<uint32_t> layer_state{BTK_LAYER_BOOTING};

void notify(uint32_t message)
{
    BtH_Notify(message, nullptr, kNoLink);
}

bool boots_as_normal(uint32_t mode)
{
    return mode == BTK_BOOT_NORMAL || mode == BTK_BOOT_REBOOT || mode == 4;
}

} // namespace

extern "C" {

uint32_t Btk_GetBtkLayerState(void)
{
    return layer_state;
}

void Btk_SetBtkLayerState(uint32_t state)
{
    layer_state = state;
}

void BtK_RebootModule(uint32_t mode)
{
    BtH_SetModuleStartUpEvent(mode == BTK_BOOT_REBOOT ? 7 : 0);
    const uint32_t current = uart_bt_get_speed();
    const auto *info = static_cast<const BtH_InitInfoHead *>(BtH_GetInitInfo());
    const uint32_t wanted = info != nullptr ? info->initialSpeed : 0;
    // A speed of 0 means unknown and rules out this path. With a current speed of 115200 and
    // 921600 wanted, a normal boot flushes the UART, resets it at 921600 and boots without
    // reaching uart_bt_init.
    if (current != 0 && wanted != 0 && current != wanted && boots_as_normal(mode)) {
        UART_Flush(static_cast<int>(UART_Bluetooth_Get_Id()));
        uart_bt_reset(wanted);
        BtK_ModuleBoot(BTK_BOOT_NORMAL);
        return;
    }
    if (current == 0)
        uart_bt_set_speed(wanted);
    uart_bt_init(mode);
    // BtK_ModuleBoot has no case for a reboot, so that mode is passed on as a normal boot.
    BtK_ModuleBoot(boots_as_normal(mode) ? BTK_BOOT_NORMAL : mode);
}

void BtK_ModuleBoot(uint32_t mode)
{
    // Restarts the application side alone: no HCI init runs, so the INIT_OK is posted here.
    if (mode == BTK_BOOT_APP_RESTART) {
        OZL_LOG(rt_post, SUP_LOG_INFO, "BT_APP_RESTART");
        layer_state = BTK_LAYER_UP;
        notify(MKNLEVT_INIT_OK);
        return;
    }
    if (mode != BTK_BOOT_NORMAL && mode != BTK_BOOT_WAKEUP && mode != 5)
        return;
    OZL_LOG(rt_post, SUP_LOG_INFO, "Azurn Bluetooth stack 1.0");
    layer_state = BTK_LAYER_BOOTING;
    BtH_SetPageScanConfig(1, 0);
    BtH_ACLTries(kStopMessage, 0);
    static bool pool_created = false;
    // The pool outlives a reboot, so later boots must not create it again.
    if (!pool_created) {
        pool_created = true;
        BtK_Init_ModeReqPool();
    }
    BtKAuthenticationDisabled = 0;
    BtH_Init(BTH_INITEVT_START, 0, static_cast<uint8_t>(mode), nullptr);
    for (uint32_t i = 0; i < BTH_MAX_CONN; ++i)
        BtK_ConnectionDelayedTimerEraseEntry(i);
}

void BtK_ModuleBootResult(uint32_t result)
{
    // A result that arrives outside a boot, for instance once a shut-down has begun, becomes an
    // error and leaves the state unchanged.
    if (layer_state != BTK_LAYER_BOOTING) {
        notify(MKNLEVT_ERROR);
        return;
    }
    if (result == BTK_BOOT_OK || result == BTK_BOOT_WOKEN) {
        layer_state = BTK_LAYER_UP;
        notify(result == BTK_BOOT_OK ? MKNLEVT_INIT_OK : MKNLEVT_WAKEUP_OK);
        return;
    }
    notify(MKNLEVT_INIT_ERROR);
}

void BtK_ModuleShutdown(void)
{
    layer_state = BTK_LAYER_SHUTTING_DOWN;
    // The command sender posts the completion when the last pending command completes.
    if (BtH_isCommandPending())
        return;
    notify(MKNLEVT_SHUTDOWN_OK);
}

void BtK_ModuleForceShutdown(void)
{
    layer_state = BTK_LAYER_SHUTTING_DOWN;
    // Does not wait for pending commands: the queue is cleared and the completion posted from
    // here.
    if (BtH_isCommandPending())
        BtH_ClearCommandQueue();
    notify(MKNLEVT_SHUTDOWN_OK);
}
}
