// Every record a lower layer calls up through, and whether it is registered.
#include "blt_pum_seams.h"

#include "BLE_GAP_GattService.h"
#include "BLE_SM_GattClient.h"
#include "azurn_app_notify.h"
#include "azurn_assert_capture.h"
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
#include "bt_hci_service_acceptance.h"
#include "bt_hci_user_link_policy.h"
#include "bt_hci_user_pairing.h"
#include "bt_hci_users.h"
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

struct Seam {
    const char *name;
    bool (*registered)();
};

// A record is registered when its in-force call gives another than its idle one.
template <typename T, const T *(*InForce)(), const T &Idle> bool in_force()
{
    return InForce() != &Idle;
}

template <uint16_t Cid> bool channel_in_force()
{
    return BtL_FixedChannel(Cid) != &BtL_IdleFixedChannel;
}

template <uint16_t Psm> bool psm_in_force()
{
    return BtL_PSMConnect(Psm) != nullptr;
}

constexpr Seam kSeams[] = {
    {"transport HCI receiver",
     in_force<UART_BT_RECEIVER, UART_Bluetooth_Receiver, UART_Bluetooth_IdleReceiver>},
    {"capture L2CAP channels",
     in_force<UART_BT_HCIDUMP_CHANNELS, UART_Bt_Hcidump_Channels, UART_Bt_Hcidump_IdleChannels>},
    {"capture flush of a failed check",
     in_force<AZURN_ASSERT_CAPTURE, Azurn_AssertCapture, Azurn_IdleAssertCapture>},
    {"applications' notifications",
     in_force<AZURN_APP_NOTIFY, Azurn_AppNotify, Azurn_IdleAppNotify>},
    {"Device ID links", in_force<BLM_DID_LINKS, BLM_DID_Links, BLM_DID_IdleLinks>},
    {"Device ID SDP readers",
     in_force<BLM_DID_SDP_READERS, BLM_DID_SDPReaders, BLM_DID_IdleSDPReaders>},
    {"Device ID users", in_force<BLM_DID_USERS, BLM_DID_Users, BLM_DID_IdleUsers>},
    {"HCI link events", in_force<BTH_LINK_EVENTS, BtH_LinkEvents, BtH_IdleLinkEvents>},
    {"HCI QoS statistics", in_force<BTH_QOS_EVENTS, BtH_QosEvents, BtH_IdleQosEvents>},
    {"HCI users", in_force<BTH_USERS, BtH_Users, BtH_IdleUsers>},
    {"HCI pairing answers", in_force<BTH_USER_PAIRING, BtH_UserPairing, BtH_IdleUserPairing>},
    {"HCI link policy", in_force<BTH_USER_LINK_POLICY, BtH_UserLinkPolicy, BtH_IdleUserLinkPolicy>},
    {"HCI service acceptance",
     in_force<BTH_SERVICE_ACCEPTANCE, BtH_ServiceAcceptance, BtH_IdleServiceAcceptance>},
    {"HCI LE events", in_force<BTH_LE_EVENTS, BtH_LEEvents, BtH_IdleLEEvents>},
    {"HCI LE security events",
     in_force<BTH_LE_SECURITY_EVENTS, BtH_LESecurityEvents, BtH_IdleLESecurityEvents>},
    {"L2CAP ATT channel", channel_in_force<BTL_CID_ATT>},
    {"L2CAP LE signalling channel", channel_in_force<BTL_CID_LE_SIGNALING>},
    {"L2CAP Security Manager channel", channel_in_force<BTL_CID_SM>},
    {"L2CAP SDP connections", psm_in_force<BTL_PSM_SDP>},
    {"L2CAP RFCOMM connections", psm_in_force<BTL_PSM_RFCOMM>},
    {"L2CAP ATT connections", psm_in_force<BTL_PSM_ATT>},
    {"L2CAP LE host", in_force<BTL_LE_HOST, BtL_LeHost, BtL_IdleLeHost>},
    {"L2CAP upper-layer security", in_force<BTL_UL_SECURITY, BtL_ULSecurity, BtL_IdleULSecurity>},
    {"L2CAP QoS statistics", in_force<BTL_QOS_EVENTS, BtL_QosEvents, BtL_IdleQosEvents>},
    {"L2CAP forbidden services",
     in_force<BTL_FORBIDDEN_SERVICES, BtL_ForbiddenServices, BtL_IdleForbiddenServices>},
    {"LE GAP GATT service",
     in_force<BLE_GAP_GATT_SERVICE, BLE_GAP_GattService, BLE_GAP_IdleGattService>},
    {"Security Manager GATT client",
     in_force<BLE_SM_GATT_CLIENT, BLE_SM_GattClient, BLE_SM_IdleGattClient>},
    {"ATT GATT server", in_force<BT_ATT_GATT_SERVER, Bt_ATT_GattServer, Bt_ATT_IdleGattServer>},
    {"ATT GATT client", in_force<BT_ATT_GATT_CLIENT, Bt_ATT_GattClient, Bt_ATT_IdleGattClient>},
    {"LE services",
     in_force<BLM_GATT_SERVICES, BLM_GATT_Service_Services, BLM_GATT_Service_IdleServices>},
    {"OBEX RFCOMM transport", in_force<BTO_TRANSPORT, BtO_RfcommTransport, BtO_IdleTransport>},
    {"OBEX L2CAP transport", in_force<BTO_TRANSPORT, BtO_L2capTransport, BtO_IdleTransport>},
    {"SDP hidden server channel",
     in_force<BTS_HIDDEN_CHANNEL, BtS_HiddenChannel, BtS_IdleHiddenChannel>},
    {"SDP trace", in_force<BTS_TRACE, BtS_Trace, BtS_IdleTrace>},
    {"user manager trace", in_force<BLT_PUM_TRACE, BLT_PUM_Trace, BLT_PUM_IdleTrace>},
    {"user manager task stops",
     in_force<BLT_PUM_TASK_STOPS, BLT_PUM_TaskStops, BLT_PUM_IdleTaskStops>},
};

} // namespace

extern "C" {

uint32_t BLT_PUM_CheckSeams(void)
{
    uint32_t complete = 1;
    for (const Seam &seam : kSeams) {
        if (seam.registered())
            continue;
        OZL_LOG(BT_USERMNGT, SUP_LOG_ERR, "Azurn start: %s not registered", seam.name);
        complete = 0;
    }
    return complete;
}

const char *BLT_PUM_SeamName(uint32_t index)
{
    return index < std::size(kSeams) ? kSeams[index].name : nullptr;
}
}
