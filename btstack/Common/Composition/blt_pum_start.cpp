// The stack's start sequence and the controller's start-up and shut-down reports.
#include "blt_pum.h"

#include "azurn_hcidump.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "azurn_steps.h"
#include "azurn_stop.h"
#include "BLE_GAP.h"
#include "BLE_SM.h"
#include "BLE_User.h"
#include "blm_did.h"
#include "blm_file.h"
#include "blm_fmgt.h"
#include "blm_gatt_service.h"
#include "blm_gatt_tools.h"
#include "blm_job.h"
#include "blm_k7ab.h"
#include "blm_user.h"
#include "blp_object_push.h"
#include "bls_services.h"
#include "blp_gatt_client.h"
#include "blp_gatt_server.h"
#include "blt_api.h"
#include "blt_pum_accept_service.h"
#include "blt_pum_app.h"
#include "blt_pum_did_users.h"
#include "blt_pum_log.h"
#include "blt_pum_seams.h"
#include "blt_pum_task_stops.h"
#include "blt_pum_trace.h"
#include "blt_pum_user.h"
#include "blt_pum_user_policy.h"
#include "blt_streaming.h"
#include "blt_usermngt_servicediscovery.h"
#include "bt_att.h"
#include "bt_hci_init.h"
#include "bt_hci_interface.h"
#include "bt_hci_scan.h"
#include "bt_l2cap.h"
#include "bt_qos.h"
#include "bt_rfcomm.h"
#include "bt_sdp_client.h"
#include "bt_sdp_trace.h"
#include "bt_sdp_visibility.h"
#include "btk_bytes.h"
#include "btk_layer.h"
#include "bto_conn.h"
#include "uart_bt_at.h"
#include "uart_rt.h"

#include <iterator>
#include <string.h>

namespace
{

// Reports of MKNLEVT_INIT_OK since the last reset. Two are needed before the start counts as
// complete: one posted at the end of BLT_PUM_Main_StartProcess, one from the controller's boot. A
// new start, a finished shut-down and an error put it back to 0.
uint16_t init_ok_count;

// The built-in SDP records the product does not offer, by service handle, in hiding order.
constexpr uint32_t kHiddenServices[] = {
    0x12121212, 0x12212212, 0xDECEA5ED, 0x55555555, 0x0B501E7E, 0x55555556, 0x55556666, 0x55556667,
    0x55556668, 0x0B5E55ED, 0x13241324, 0x13241325, 0x13241326, 0xBADA5510, 0xBADA5512, 0xBADF0C12,
    0x11112222, 0x11223344, 0x0FF1C1A1, 0xD1AB011C, 0xB19A5510, 0xB19A5512, 305419896,  305418240,
    0xBEEF2222, 0xA5A52222, 0x43212222, 0xBEEF1111, 0xA5A51111, 0x43211111, 0x12121212, 0x66666666,
    0x77777777, 0x99999999, 0xBADC0FFE, 0xF007BA11, 0xB16B00B5, 0x88888888};
// An entry added or dropped stops the build until this count is changed too.
static_assert(std::size(kHiddenServices) == 38);

// Splits each handle into its upper and lower 16 bits, so 0xDECEA5ED goes out as 0xDECE and
// 0xA5ED. The last argument is 1 for the final entry alone, index 37, and 0 for those before it;
// the table's order therefore decides which call carries the end mark.
void hide_services()
{
    for (size_t i = 0; i < std::size(kHiddenServices); ++i)
        BtS_Set_ForbiddenServices(static_cast<uint16_t>(kHiddenServices[i] >> 16),
                                  static_cast<uint16_t>(kHiddenServices[i]), 1,
                                  i + 1 == std::size(kHiddenServices) ? 1 : 0);
}

// Which controller report led to controller_up. Both share the preparation; they differ in the
// notifications and in whether the discovery mode is touched.
enum class Flavour { Init, WakeUp };

// Runs when the controller is usable, after a full start or a wake-up. The services are hidden,
// GAP and the GATT server started and the user table reset before the application is notified, so
// it finds that work done when the notification reaches it.
void controller_up(Flavour flavour)
{
    hide_services();
    BLE_GAP_Start();
    BLP_GATT_ServerStart();
    BLT_PUM_User_ResetTab();
    // A wake-up reports the same message as a start, told apart by parameter 1 instead of 0. It
    // leaves the discovery mode as it was and sends no start-complete event.
    if (flavour == Flavour::WakeUp) {
        BLT_PUM_Notify(MKNLEVT_INIT_OK, 1);
        return;
    }
    // Neither discoverable nor connectable until the application decides.
    BtH_SetDiscMode(0);
    BLT_PUM_Notify(MKNLEVT_INIT_OK, 0);
    BLT_PUM_Notify(MBPUM_EVT_AZURN_START_COMPLETE, 0);
}

// Reads the friendly name back from the stack, so the caller has to set the name first.
void log_banner()
{
    char version[24];
    BLT_PUM_GetAzurnVersionString(version, sizeof version);
    char line[81];
    // 80 underscores fill indices 0 to 79; the array's 81st byte holds the terminator that %s
    // needs.
    memset(line, '_', 80);
    line[80] = '\0';
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "%s", line);
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Azurn v%s", version);
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "%s", line);
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "Friendly Name: %s", BtK_CM_BBGetFriendlyName());
}

// The trace link's frames, for the layers that trace: it has no init of its own.
constexpr BTS_TRACE kSdpTrace = {RT_Post_SDP_ReqPDU, RT_Post_SDP_RspPDU};
// This record and its neighbours are registered by address, so they need static storage: a local
// in BLT_PUM_StartLayers would be gone when a layer calls through it.
constexpr BLT_PUM_TRACE kUserTrace = {RT_Post_Exti_MessageU16};
// What a user's stop ends above the user manager; the object push server has no init here.
constexpr BLT_PUM_TASK_STOPS kTaskStops = {BLT_API_CloseConnections, BLP_OPP_Abort};

// In start order: QoS reads RFCOMM's links, the AT channel is reset once the engine is set up.
// A failed step does not stop the start: the seams decide its report.
// clang-format off
constexpr AzurnStep kLayerStarts[] = {
    {"accept-service manager", AzurnStepRan<BLT_PUM_AcceptServiceManagerInit>},
    {"SDP user queue",         AzurnStepRan<BLT_PUM_SDPUserList_Init>},
    {"LE users",               AzurnStepRan<BLE_User_Init>},
    {"LE GAP",                 AzurnStepRan<BLE_GAP_Init>},
    {"Security Manager",       AzurnStepRan<BLE_SM_Init>},
    {"ATT",                    AzurnStepRan<Bt_ATT_init>},
    {"LE services",            AzurnStepRan<BLS_Services_Register>},
    {"GATT server",            AzurnStepRan<BLP_GATT_ServerInit>},
    {"GATT service module",    [] { return BLM_GATT_Service_Init() != BLT_PUM_APP_INVALID_HANDLE; }},
    {"GATT tools",             AzurnStepRan<BLM_GATT_Tools_Init>},
    {"GATT client",            AzurnStepRan<BLP_GATT_ClientInit>},
    {"L2CAP",                  AzurnStepRan<BtL_Init>},
    {"SDP",                    AzurnStepRan<BtS_Init>},
    {"RFCOMM",                 AzurnStepRan<BtR_Init>},
    {"OBEX",                   AzurnStepRan<BtO_Init>},
    {"AT engine",              AzurnStepRan<ATBT_init>},
    {"K7 bridge",              AzurnStepRan<BLM_K7AB_Init>},
    {"job worker",             AzurnStepRan<BLM_Job_Init>},
    {"file slots",             AzurnStepRan<BLM_FILE_Init>},
    {"streaming",              AzurnStepRan<BLT_Streaming_Reset>},
    {"connection API",         AzurnStepRan<BLT_API_Init>},
    {"QoS",                    AzurnStepRan<Bt_QOS_Init>},
    {"AT channel",             AzurnStepRan<ATBT_reset>},
};
// clang-format on

void forget_discovered_devices()
{
    // Bounded by the table size as well as by the count, so a count above BLT_DISCOVERY_ENTRIES
    // cannot carry the loop further. Just the addresses are zeroed; the count and the entries'
    // other fields stay.
    for (uint16_t i = 0; i < BLTDiscoveryTab.count && i < BLT_DISCOVERY_ENTRIES; ++i)
        memset(BLTDiscoveryTab.entries[i].address, 0, sizeof BLTDiscoveryTab.entries[i].address);
}

} // namespace

extern "C" {

// Brings the stack up from nothing: memory, pools and name first, then the controller's boot, then
// the tables and layers. It returns before the start is complete; completion comes through
// BLT_PUM_Main_KNLEVTProcess once both INIT_OK reports have been counted.
void BLT_PUM_Main_StartProcess(uint32_t param)
{
    OZL_LOG(BT_BMEM, SUP_LOG_INFO, "Azurn Memory Management System Disabled");
    BLM_FMGT_Init();
    Azurn_Rand_Init();
    Azurn_HciDump_AzurnInit();
    BtH_Pool_Init();
    BtK_CM_BBSetFriendlyName(nullptr);
    log_banner();
    // Cleared before BtK_RebootModule below, because the boot can post its INIT_OK straight away
    // and that report must not be wiped.
    init_ok_count = 0;
    Azurn_Stop_SetStopping(0);
    BLTPUMStartUserActive = BLT_PUM_NO_USER;
    AZURN_CFG_BT_Set_AutoRoleSwitch(1);
    AZURN_CFG_BT_Set_SDPAutoReconnect(1);
    BtK_RebootModule(param);
    BLM_USER_CreateTab();
    BtH_RegisterUserPolicy(BLT_PUM_UserPolicy());
    BLM_DID_RegisterUsers(BLT_PUM_DidUsers());
    BLT_PUM_User_ResetTab();
    forget_discovered_devices();
    BLM_Device_Id_XML_Init();
    BLM_DID_GSM_Init();
    BLT_PUM_CreateSystemFoldersArchitecture();
    BLT_PUM_StartLayers();
    // Counted as the first report: the controller's own is the second. A layer that left its
    // record out would be called into nothing: the start fails instead.
    const uint32_t report = BLT_PUM_CheckSeams() != 0 ? MKNLEVT_INIT_OK : MKNLEVT_INIT_ERROR;
    // On MKNLEVT_INIT_ERROR the handler sets the count back to 0. Whether the controller's INIT_OK
    // is handled before or after that, the count from this start does not reach 2 and
    // controller_up is not run.
    BtH_Notify(report, nullptr, BLT_PUM_NO_USER);
}

void BLT_PUM_StartLayers(void)
{
    // The three records are registered ahead of the steps, so they are in place when the first
    // layer's init runs.
    BtS_RegisterTrace(&kSdpTrace);
    BLT_PUM_RegisterTrace(&kUserTrace);
    BLT_PUM_RegisterTaskStops(&kTaskStops);
    Azurn_RunSteps(kLayerStarts, std::size(kLayerStarts), "Azurn start");
}

// Returns 1 for a message it deals with and 0 for any other, which tells the caller whether the
// message was taken. Logging comes first and covers both.
uint32_t BLT_PUM_Main_KNLEVTProcess(uint32_t msgId, uint32_t param)
{
    BLT_PUM_LogMessage(msgId, param);
    switch (msgId) {
    case MKNLEVT_INIT_OK:
        // The first report takes the count from 0 to 1 and does nothing more; the second makes it
        // 2 and finishes the start. The count is not cleared here, so a further INIT_OK, such as
        // the one BtK_ModuleBoot posts for an application restart, runs controller_up again at
        // once.
        if (++init_ok_count >= 2)
            controller_up(Flavour::Init);
        return 1;
    case MKNLEVT_WAKEUP_OK:
        // A wake-up is complete with this single report and leaves the count alone.
        controller_up(Flavour::WakeUp);
        return 1;
    case MKNLEVT_SHUTDOWN_OK:
        init_ok_count = 0;
        // The shut-down functions set this state before they post the message. If a new boot has
        // replaced it by the time the message is handled, the stop is not marked done.
        if (Btk_GetBtkLayerState() == BTK_LAYER_SHUTTING_DOWN)
            Azurn_Stop_Done();
        return 1;
    case MKNLEVT_INIT_ERROR:
    case MKNLEVT_ERROR:
        // Passed on under its own id, so the application can tell a failed start from a later
        // error.
        BLT_PUM_Notify(msgId, 0);
        init_ok_count = 0;
        return 1;
    default:
        return 0;
    }
}
}
