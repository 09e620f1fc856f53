// Every record a lower layer calls up through, and whether it is registered.
#include "blt_pum_seams.h"

#include "BLE_GAP_GattService.h"
#include "BLE_SM_GattClient.h"
#include "azurn_app_notify.h"
#include "azurn_assert_capture.h"
#include "BLE_User_AttBearer.h"
#include "azurn_log.h"
#include "blm_did_links.h"
#include "blm_did_sdp_readers.h"
#include "blm_did_users.h"
#include "blm_gatt_services.h"
#include "blt_pum_task_stops.h"
#include "blt_pum_trace.h"
#include "bt_att_gatt_client.h"
#include "bt_att_gatt_server.h"
#include "bt_hci_le_events.h"
#include "bt_hci_le_security_events.h"
#include "bt_hci_link_events.h"
#include "bt_hci_qos_events.h"
#include "bt_hci_user_policy.h"
#include "bt_l2cap.h"
#include "bt_l2cap_fixed_channels.h"
#include "bt_l2cap_forbidden_services.h"
#include "bt_l2cap_le_host.h"
#include "bt_l2cap_psm_connect.h"
#include "bt_l2cap_qos_events.h"
#include "bt_l2cap_ul_security.h"
#include "bt_sdp_hidden_channel.h"
#include "bt_sdp_trace.h"
#include "bto_transport.h"
#include "uart_bt_hcidump_channels.h"
#include "uart_bt_receiver.h"

#include <iterator>

namespace
{

// One row of the start-up check: a readable name and a test that tells whether the record's getter
// returns something other than null.
struct Seam {
    // A string literal, so the pointer handed out by BLT_PUM_SeamName stays valid for the whole
    // run.
    const char *name;
    // A plain function pointer; the lambdas in the table convert to it because they capture
    // nothing.
    bool (*registered)();
};

// The table is constant, but each getter runs only when its test is called, so the result reflects
// the registrations made up to that moment. Getters that take a channel or PSM have one row per
// value, because each value is registered separately. The row order sets both the order of the log
// lines and the indexes of BLT_PUM_SeamName, so a row inserted in the middle shifts the indexes
// after it.
constexpr Seam kSeams[] = {
    {"transport HCI receiver", [] { return UART_Bluetooth_Receiver() != nullptr; }},
    {"capture L2CAP channels", [] { return UART_Bt_Hcidump_Channels() != nullptr; }},
    {"capture flush of a failed check", [] { return Azurn_AssertCapture() != nullptr; }},
    {"applications' notifications", [] { return Azurn_AppNotify() != nullptr; }},
    {"Device ID links", [] { return BLM_DID_Links() != nullptr; }},
    {"Device ID SDP readers", [] { return BLM_DID_SDPReaders() != nullptr; }},
    {"Device ID users", [] { return BLM_DID_Users() != nullptr; }},
    {"HCI link events", [] { return BtH_LinkEvents() != nullptr; }},
    {"HCI QoS statistics", [] { return BtH_QosEvents() != nullptr; }},
    {"HCI user policy", [] { return BtH_UserPolicy() != nullptr; }},
    {"HCI LE events", [] { return BtH_LEEvents() != nullptr; }},
    {"HCI LE security events", [] { return BtH_LESecurityEvents() != nullptr; }},
    {"L2CAP ATT channel", [] { return BtL_FixedChannel(BTL_CID_ATT) != nullptr; }},
    {"L2CAP LE signalling channel",
     [] { return BtL_FixedChannel(BTL_CID_LE_SIGNALING) != nullptr; }},
    {"L2CAP Security Manager channel", [] { return BtL_FixedChannel(BTL_CID_SM) != nullptr; }},
    {"L2CAP SDP connections", [] { return BtL_PSMConnect(BTL_PSM_SDP) != nullptr; }},
    {"L2CAP RFCOMM connections", [] { return BtL_PSMConnect(BTL_PSM_RFCOMM) != nullptr; }},
    {"L2CAP ATT connections", [] { return BtL_PSMConnect(BTL_PSM_ATT) != nullptr; }},
    {"L2CAP LE host", [] { return BtL_LeHost() != nullptr; }},
    {"L2CAP upper-layer security", [] { return BtL_ULSecurity() != nullptr; }},
    {"L2CAP QoS statistics", [] { return BtL_QosEvents() != nullptr; }},
    {"L2CAP forbidden services", [] { return BtL_ForbiddenServices() != nullptr; }},
    {"LE GAP GATT service", [] { return BLE_GAP_GattService() != nullptr; }},
    {"Security Manager GATT client", [] { return BLE_SM_GattClient() != nullptr; }},
    {"ATT GATT server", [] { return Bt_ATT_GattServer() != nullptr; }},
    {"ATT GATT client", [] { return Bt_ATT_GattClient() != nullptr; }},
    {"LE services", [] { return BLM_GATT_Service_Services() != nullptr; }},
    {"OBEX RFCOMM transport", [] { return BtO_RfcommTransport() != nullptr; }},
    {"OBEX L2CAP transport", [] { return BtO_L2capTransport() != nullptr; }},
    {"LE users ATT bearer", [] { return BLE_User_AttBearer() != nullptr; }},
    {"SDP hidden server channel", [] { return BtS_HiddenChannel() != nullptr; }},
    {"SDP trace", [] { return BtS_Trace() != nullptr; }},
    {"user manager trace", [] { return BLT_PUM_Trace() != nullptr; }},
    {"user manager task stops", [] { return BLT_PUM_TaskStops() != nullptr; }},
};

} // namespace

extern "C" {

// Runs every row's test without stopping at the first failure, so a single start logs all the rows
// that fail. It must run after the layers have registered their records, or those still to come
// are logged too.
uint32_t BLT_PUM_CheckSeams(void)
{
    uint32_t complete = 1;
    for (const Seam &seam : kSeams) {
        if (seam.registered())
            continue;
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "Azurn start: %s not registered", seam.name);
        // Cleared by any failing row and not set again: two failures give two log lines and one
        // result of 0.
        complete = 0;
    }
    return complete;
}

const char *BLT_PUM_SeamName(uint32_t index)
{
    // The bound comes from the table itself, so it follows added rows. With the present 34 rows,
    // index 33 gives "user manager task stops" and 34 gives null, which lets a caller count up
    // from 0 until null.
    return index < std::size(kSeams) ? kSeams[index].name : nullptr;
}
}
