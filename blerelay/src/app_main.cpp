// Module APP: the stack's notifications, queued by the application callback, handled in turn.
#include "app_main.h"

#include "app_ble_master.h"
#include "app_low_energy.h"
#include "app_network.h"
#include "csr_patch.h"
#include "relay_log.h"
#include "relay_state.h"

#include "BLE_GAP.h"
#include "azurn_k7_scope.h"
#include "BLE_User.h"
#include "azurn_init.h"
#include "azurn_msgs.h"
#include "blm_user.h"
#include "blp_gatt_api.h"
#include "blt_pum.h"
#include "bt_hci_eir.h"
#include "bt_hci_init.h"
#include "bt_hci_interface.h"
#include "bt_hci_scan.h"
#include "iddy/iddy.h"
#include "ketl/ketl_task.h"
#include "kutils/sys_prop.h"
#include "ozl/ozl_log.h"
#include "ozl/sup_timer.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern "C" {
// Runs the relay as a message loop: the stack's callback posts events to the module, and APP_Main
// dispatches them under the K7 scope. Start-up goes from the module's start message through
// controller initialisation to the services' registration, after which a one-shot timer begins
// advertising and scanning. A connection makes the relay either the phone's peripheral or the
// remote's central, and the connection type recorded then decides who handles the disconnection.
// Each disconnection arms the timer again, which closes the cycle.
uint32_t APP;
SUP_MODULE_DESC appModules[1] = {{10, APP_Main, MODULE_MODE_THREAD, &APP, "APP"}};
}

namespace
{

constexpr uint32_t kHostSpeed = 3000000;
constexpr uint16_t kChipVersion = 3;
constexpr uint16_t kAppearance = 128;

// The default stays in use when the property is empty.
char friendly_name[APP_FRIENDLY_NAME_SIZE] = "Wheelix";

void fill_init_info()
{
    BtHCsrInitInfo *info = AppHardwareInitInfo();
    info->initialSpeed = 9;
    info->flags = CSR_INIT_SET_BDADDR | CSR_INIT_LOAD_PATCH | CSR_INIT_CHANGE_BAUDRATE;
    info->patchData = CSR8811A08MirelPatchData;
    info->patchSize = CSR8811A08MirelPatchDataSize;
    info->hostSpeed = kHostSpeed;
    // Both ends of the serial line get the same rate; changing only one would cut the host off
    // from the controller.
    info->controllerBaudRate = kHostSpeed;
    info->resetCallback = AppHardwareResetController;
    info->chip = kChipVersion;
    BtH_SetInitInfo(BTH_INITINFO_CSR, info);
}

// Posting the start message to BPUM comes last, so that the init information, the name and the
// callbacks are in place before the stack begins to work.
void module_start()
{
    RELAY_LOG(RELAY_LOG_NOTICE, "APP Start");
    fill_init_info();
    AppMainReadBtFriendlyName();
    BtK_CM_BBSetFriendlyName(friendly_name);
    BLT_PUM_APP_RegisterApplication(APP_Main_BPUMCallBack, nullptr);
    KETL_Task_Init(APP_Main_KetlTaskCb);
    RELAY_LOG(RELAY_LOG_INFO, "Start Azurn\n");
    sup_post_message(BPUM, SUP_MSG_START, 0);
}

// Runs when the start timer fires. While the stack does not report advertising as off, the timer
// is armed again, so the attempt repeats until it is. A parameter other than 0 does not come from
// startTimer and is ignored.
void start_connection(uint32_t param)
{
    if (param != 0)
        return;
    RELAY_LOG(RELAY_LOG_INFO, "TIMER_START_CONNECTION\n");
    if (BLE_GAP_IsNotAdvertising() != 1) {
        RELAY_LOG(RELAY_LOG_INFO, "Not Advertising => Try later\n");
        startTimer();
        return;
    }
    RELAY_LOG(RELAY_LOG_INFO, "Start Master&Slave\n");
    // AppLowEnergyStartAdvertising takes no lock of its own.
    AppLowEnergyLock();
    AppLowEnergyStartAdvertising(1);
    AppLowEnergyUnlock();
    APP_BLE_Master_Start();
}

void controller_up()
{
    RELAY_LOG(RELAY_LOG_INFO, "Delete all users\n");
    BLE_User_DeleteAll();
    BtH_UpdateClassOfDeviceByAN(0x3E, 2, 4);
    BtH_SetDiscMode(0);
    AZURN_CFG_BT_Set_AutoRoleSwitch(0);
    AZURN_CFG_BT_Set_SimplePairingIOcapability(3);
    APP_Network_Init();
}

// The controller did not start and the stack said why; nothing here starts it again, so the
// relay ends with a failure status for whoever started it. Other threads still run: no exit
// handlers.
[[noreturn]] void controller_failed()
{
    RELAY_LOG(RELAY_LOG_NOTICE, "Controller start-up failed: BLErelay exits\n");
    sup_log_flush_m(nullptr);
    fflush(nullptr);
    _exit(APP_EXIT_CONTROLLER_FAILED);
}

// Sets the stack up for both roles once it is running. The product type is read once and given to
// both. The timer is armed last, because start_connection uses the command-link lock and context
// that AppLowEnergySetMirelType creates.
void stack_started()
{
    RELAY_LOG(RELAY_LOG_NOTICE, "Azurn started\n");
    BLE_GAP_SetDeviceName(friendly_name);
    BLE_GAP_SetAppearance(kAppearance);
    // The phone's link starts its own exchange after looking at the MTU; an automatic one could
    // change the value that the guess of the system depends on.
    BLP_GATT_API_Client_EnableAutomaticMTUNegotiation(0);
    BLP_GATT_API_SetPreferredMTU(APP_LE_PREFERRED_MTU);
    const uint8_t product = AppMainGetMirelType();
    AppLowEnergySetMirelType(product);
    APP_BLE_Master_Init(product);
    char paired[SYS_PROP_VALUE_MAX];
    sys_prop_get("persist.rc.btaddr", paired, "");
    if (paired[0] != '\0') {
        RELAY_LOG(RELAY_LOG_NOTICE, "Paired Padlo at boot is: %s\n", paired);
        APP_BLE_Master_SetPairedAddress(paired);
    } else {
        RELAY_LOG(RELAY_LOG_NOTICE, "No Paired Padlo at boot\n");
    }
    startTimer();
}

// Sorts a new link by the relay's role: as central it has reached the remote, as peripheral it was
// reached by the phone. The search for the other peer is stopped in both cases, advertising for a
// remote and scanning for a phone.
void connection_complete(uint16_t user)
{
    if (BLE_User_OurRoleIsCentral(user) == 1) {
        RELAY_LOG(RELAY_LOG_NOTICE, "Connection Complete in master mode\n");
        AppLowEnergyStopAdvertising();
        APP_SetConnectionType(APP_CONNECTION_REMOTE);
        APP_BLE_Master_Connection_Evt(user);
    } else {
        RELAY_LOG(RELAY_LOG_NOTICE, "Connection Complete in slave mode\n");
        APP_BLE_Master_StopScan();
        // Set before the handler runs, which starts non-connectable advertising and reads this
        // type for the link state.
        APP_SetConnectionType(APP_CONNECTION_PHONE);
        APP_BLE_Slave_Connection_Evt(user);
    }
    sys_prop_set("blerelay.userconnected", "yes");
}

// The type recorded at connection selects the handler, so it is reset only afterwards. With no
// type recorded, the error is logged and the timer is still armed, so the relay goes back to
// looking for a peer.
void disconnection_complete(uint16_t user)
{
    RELAY_LOG(RELAY_LOG_NOTICE, "Disconnection Complete\n");
    switch (APP_GetConnectionType()) {
    case APP_CONNECTION_PHONE:
        APP_BLE_Slave_Disconnection_Evt(user);
        break;
    case APP_CONNECTION_REMOTE:
        APP_BLE_Master_Disonnection_Evt();
        break;
    default:
        RELAY_LOG(RELAY_LOG_ERROR, "Unknown connection type! How on earth are we here?\n");
        break;
    }
    APP_SetConnectionType(APP_CONNECTION_NONE);
    sys_prop_set("blerelay.userconnected", "no");
    startTimer();
}

} // namespace

extern "C" {

const char *AppMainFriendlyName(void)
{
    return friendly_name;
}

// Has to run before the name is handed to the stack, which module_start and stack_started do from
// the same buffer.
void AppMainReadBtFriendlyName(void)
{
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get("bt.friendlyname", value, "");
    if (value[0] == '\0') {
        RELAY_LOG(RELAY_LOG_ERROR, "%s: property bt.friendlyname is empty or do not exist",
                  "AppMainReadBtFriendlyName");
        return;
    }
    // A longer name keeps its first 63 characters.
    snprintf(friendly_name, sizeof friendly_name, "%.*s",
             static_cast<int>(sizeof friendly_name - 1), value);
    RELAY_LOG(RELAY_LOG_INFO, "%s: Bluetooth friendly name %s", "AppMainReadBtFriendlyName",
              friendly_name);
}

// Depends only on its two arguments, and nexatype matters only for hardware 5: 5 with 4 gives
// APP_PRODUCT_NOXLET, 6 with any nexatype gives APP_PRODUCT_TAZZO. Unexpected numbers end as
// APP_PRODUCT_WHEELIX, so callers get a usable product in every case.
uint8_t AppMainMirelTypeOf(int hardware, int nexatype)
{
    switch (hardware) {
    case 4:
        RELAY_LOG(RELAY_LOG_INFO, "%s : MIRELPRIMO", "AppMainGetMirelType");
        return APP_PRODUCT_WHEELIX;
    case 5:
        switch (nexatype) {
        case 2:
            RELAY_LOG(RELAY_LOG_INFO, "%s : MIRELNEXA - AQUILO", "AppMainGetMirelType");
            return APP_PRODUCT_AQUILO;
        case 4:
            RELAY_LOG(RELAY_LOG_INFO, "%s : MIRELNEXA - LIGHT", "AppMainGetMirelType");
            return APP_PRODUCT_NOXLET;
        case 1:
            RELAY_LOG(RELAY_LOG_INFO, "%s : MIRELNEXA - BRICK", "AppMainGetMirelType");
            return APP_PRODUCT_HAULET;
        default:
            RELAY_LOG(RELAY_LOG_INFO, "%s : MIRELNEXA - Unexpected nexatype %d",
                      "AppMainGetMirelType", nexatype);
            return APP_PRODUCT_WHEELIX;
        }
    case 6:
        RELAY_LOG(RELAY_LOG_INFO, "%s : MIREL3", "AppMainGetMirelType");
        return APP_PRODUCT_TAZZO;
    case 7:
        RELAY_LOG(RELAY_LOG_INFO, "%s : SOAREL", "AppMainGetMirelType");
        return APP_PRODUCT_KAVEL;
    default:
        RELAY_LOG(RELAY_LOG_ERROR, "%s+%d Unexpected hardware : %d", "AppMainGetMirelType", 129,
                  hardware);
        return APP_PRODUCT_WHEELIX;
    }
}

// The nexatype is queried only on hardware 5; elsewhere 0 stands in and is not looked at.
uint8_t AppMainGetMirelType(void)
{
    const int hardware = idy_get_hardware();
    return AppMainMirelTypeOf(hardware, hardware == 5 ? idy_get_nexatype() : 0);
}

// Only queues the event, so the work is done in the module's turn and not inside the stack's
// callback. The parameter travels as 32 bits.
void APP_Main_BPUMCallBack(uint32_t, uint32_t, uint32_t msgId, BLT_PUM_PARAM param, void *,
                           uint32_t)
{
    sup_post_message(APP, msgId, static_cast<uint32_t>(param));
}

void APP_Main_KetlTaskCb(uint32_t, int32_t) {}

void TAVRA_TQMX_Handler(uint8_t length, uint8_t *payload, uint8_t *)
{
    // Two 32-bit words, or nothing to post.
    if (length < 8 || payload == nullptr)
        return;
    uint32_t words[2];
    // Copied rather than cast, since the payload need not be aligned for 32-bit access. The first
    // word becomes the message id and the second its parameter; bytes after the eighth are
    // ignored.
    memcpy(words, payload, sizeof words);
    sup_post_message(APP, words[0], words[1]);
}

// The timer calls APP_Main itself with parameter 0, which start_connection expects. No id is kept,
// so an armed timer cannot be cancelled from here; that is why start_connection checks the
// advertising state when it runs.
void startTimer(void)
{
    if (sup_set_timer(APP_Main, APP_START_CONNECTION_MS, 0, nullptr, SUP_TIMER_PLAIN_THREAD) != 0)
        RELAY_LOG(RELAY_LOG_WARNING, "Main %s, set timer failed\n", "startTimer");
}

void APP_Main(uint32_t msgId, uint32_t param)
{
    if (msgId == SUP_MSG_END) {
        // Without the K7 mutex: the channels' threads take it until they end.
        RELAY_LOG(RELAY_LOG_NOTICE, "APP Stop");
        APP_Network_Stop();
        return;
    }
    AzurnK7Scope stack;
    // User events carry the handle in the low 16 bits: 0x00010005 yields user 5. Messages passed
    // on to BPUM take the whole parameter.
    const uint16_t user = static_cast<uint16_t>(param & 0xFFFF);
    switch (msgId) {
    case SUP_MSG_START:
        module_start();
        break;
    case SUP_MSG_TIMER_ONESHOT:
        start_connection(param);
        break;
    case MKNLEVT_INIT_OK:
        controller_up();
        break;
    case MKNLEVT_INIT_ERROR:
        // No break is needed, as controller_failed never returns.
        controller_failed();
    case MBPUM_EVT_AZURN_START_COMPLETE:
        stack_started();
        break;
    case MBLE_CONNECTION_FAILED:
        startTimer();
        break;
    case MBPUM_EVT_NEW_USER:
        sup_post_message(BPUM, MBPUM_CMD_STORE_USER, param);
        break;
    case MBPUM_EVT_USER_DISCONNECTED:
        if (BLM_USER_GetFlashIndex(user) <= 4)
            sup_post_message(BPUM, MBPUM_CMD_DELETE_USER, param);
        break;
    case MBPUM_EVT_USER_JUSTWORKS_REQ:
        sup_post_message(BPUM, MBPUM_CMD_USER_CONFIRMATION_YES, param);
        break;
    case MBLE_CONNECTION_COMPLETE:
        connection_complete(user);
        break;
    case MBLE_DISCONNECTION_COMPLETE:
    // The stack lets a link go with its failed disconnection as well.
    case MBLE_DISCONNECTION_FAILED:
        disconnection_complete(user);
        break;
    case MBLE_CREATE_CONNECTION_CANCEL_COMPLETE:
        // Scanning and advertising resume only without a link; otherwise the connection's own
        // handling has already decided what should run.
        if (APP_GetConnectionType() == APP_CONNECTION_NONE) {
            APP_BLE_Master_RestartScan();
            AppLowEnergySetAdvertisingAllowed(1);
        }
        break;
    case MBLE_CONNECTION_UPDATE_COMPLETE:
    case MBLE_CONNECTION_UPDATE_ERROR:
        // Parameter updates matter only on the phone's link; those of a link where the relay is
        // central are ignored.
        if (BLE_User_OurRoleIsCentral(user) != 1)
            APP_BLE_Slave_ConnectionUpdate_Evt(user,
                                               msgId == MBLE_CONNECTION_UPDATE_COMPLETE ? 1 : 0);
        break;
    case MBLE_USER_DELETED:
        APP_BLE_Master_UserDeleted_Evt(user);
        break;
    default:
        break;
    }
}
}
