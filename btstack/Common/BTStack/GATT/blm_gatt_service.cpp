// The GATT service module: module GATT's handler and the service application of the built-in
// LE services.
#include "blm_gatt_service.h"

#include "BLE_User.h"
#include "BLS_Generic_Attribute_Server.h"
#include "azurn_init.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blp_gatt_client.h"
#include "blp_gatt_server.h"
#include "bls_gap_client.h"
#include "bls_gap_server.h"
#include "bls_gaps_client.h"
#include "bls_stub_services.h"
#include "ozl/supervis.h"

#include <cstring>

namespace
{

// Starts and stops the built-in LE services and hands them the events of each LE user. Module
// messages enter at BLM_GATT_Main, which passes them to the notification layer; the callback
// registered by BLM_GATT_Service_Init receives notifications and calls the services with the user
// handle. Init and Destroy share the two variables here, which keep a repeated call from running
// the services' life cycle twice.
uint8_t initialised = 0;
// Holds the registration between Init and Destroy, since Destroy needs it to unregister; otherwise
// it is the invalid handle.
uint32_t application = BLT_PUM_APP_INVALID_HANDLE;

// The lists for deletion, connection and disconnection are kept by hand and are not the same. A
// service that keeps data per user has to be entered in each list whose event it needs.
void deleted(uint16_t user)
{
    BLS_BAS_Server_Process_Delete(user);
    BLS_GAPS_Server_Process_Delete(user);
    BLS_LLS_Server_Process_Delete(user);
    BLS_TPS_Server_Process_Delete(user);
    BLS_HRS_Server_Process_Delete(user);
    BLS_RSCS_Server_Process_Delete(user);
    BLS_CTS_Server_Process_Delete(user);
    BLS_GAP_Client_Process_Delete(user);
    BLS_GAPS_Client_Process_Delete(user);
    BLP_FindMe_Locator_Process_Delete(user);
    BLP_TIP_Client_Process_Delete(user);
}

void connected(uint16_t user)
{
    BLS_GAPS_Server_Process_Connection(user);
    BLS_BAS_Server_Process_Connection(user);
    BLS_LLS_Server_Process_Connection(user);
    BLS_TPS_Server_Process_Connection(user);
    BLS_HRS_Server_Process_Connection(user);
    BLS_RSCS_Server_Process_Connection(user);
    BLS_CTS_Server_Process_Connection(user);
    BLS_GAP_Client_Process_Connection(user);
    BLS_GAPS_Client_Process_Connection(user);
    BLP_FindMe_Locator_Process_Connection(user);
    BLP_TIP_Client_Process_Connection(user);
}

// Differs from the connection list: IAS is told here only, while TPS and the GAPS client have no
// call for this event.
void disconnected(uint16_t user)
{
    BLS_GAPS_Server_Process_Disconnection(user);
    BLS_BAS_Server_Process_Disconnection(user);
    BLS_IAS_Server_Process_Disconnection(user);
    BLS_LLS_Server_Process_Disconnection(user);
    BLS_HRS_Server_Process_Disconnection(user);
    BLS_RSCS_Server_Process_Disconnection(user);
    BLS_CTS_Server_Process_Disconnection(user);
    BLS_GAP_Client_Process_Disconnection(user);
    BLP_FindMe_Locator_Process_Disconnection(user);
    BLP_TIP_Client_Process_Disconnection(user);
}

void read_device_name(uint16_t user)
{
    // With automatic recovery off nothing is read from the peer, and the message is posted at once
    // so that whoever waits for it can go on. Otherwise the result arrives in
    // BLM_GATT_Service_DeviceNameCb, which posts the same message.
    if (BLP_GATT_API_Client_IsAutomaticDeviceNameRecoveryEnabled() == 0)
        sup_post_message(GATT, MGATT_CLIENT_DEVICE_NAME_AVAILABLE, user);
    else
        BLS_GAP_Client_GetDeviceName(user, BLM_GATT_Service_DeviceNameCb, nullptr);
}

} // namespace

extern "C" {

void BLM_GATT_Main(uint32_t msgId, uint32_t param)
{
    BLT_PUM_Notify(msgId, param);
}

// The first call returns the application handle from the registration; a repeated one does nothing
// and returns 1.
uint32_t BLM_GATT_Service_Init(void)
{
    if (initialised != 0) {
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "BLM_GATT_Service_Init bypassed");
        return 1;
    }
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "BLM_GATT_Service_Init");
    BLS_BAS_Server_Init();
    BLS_DIS_Server_Init();
    BLS_GAP_Server_Init();
    BLS_IAS_Server_Init();
    BLS_LLS_Server_Init();
    BLS_TPS_Server_Init();
    BLS_GAPS_Server_Init();
    BLS_HRS_Server_Init();
    BLS_CTS_Server_Init();
    BLS_RSCS_Server_Init();
    BLS_GAP_Client_Init();
    BLS_GAPS_Client_Init();
    BLP_FindMe_Locator_Init();
    BLP_TIP_Client_Init();
    // Registered after the services' own Init calls, so no event comes through this callback to a
    // service that has not been set up.
    application = BLT_PUM_APP_RegisterApplication(BLM_GATT_Service_AppCallback, nullptr);
    initialised = 1;
    return application;
}

// Returns the result of unregistering, or 0 when there was nothing to stop.
uint32_t BLM_GATT_Service_Destroy(void)
{
    if (initialised == 0) {
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "BLM_GATT_Service_Destroy bypassed");
        return 0;
    }
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "BLM_GATT_Service_Destroy");
    BLS_BAS_Server_Destroy();
    BLS_DIS_Server_Destroy();
    BLS_GAP_Server_Destroy();
    BLS_IAS_Server_Destroy();
    BLS_LLS_Server_Destroy();
    BLS_TPS_Server_Destroy();
    BLS_GAPS_Server_Destroy();
    BLS_HRS_Server_Destroy();
    BLS_RSCS_Server_Destroy();
    BLS_CTS_Server_Destroy();
    BLS_GAP_Client_Destroy();
    BLS_GAPS_Client_Destroy();
    BLP_FindMe_Locator_Destroy();
    BLP_TIP_Client_Destroy();
    const uint32_t result = BLT_PUM_APP_UnRegisterApplication(application);
    // Both variables go back to their starting values, so a later Init runs in full again.
    application = BLT_PUM_APP_INVALID_HANDLE;
    initialised = 0;
    return result;
}

void BLM_GATT_Service_AppCallback(uint32_t appHandle, uint32_t notifHandle, uint32_t msgId,
                                  BLT_PUM_PARAM param, void *, uint32_t needsAck)
{
    // For the messages handled below, the parameter carries the user handle in its low 16 bits.
    const uint16_t user = static_cast<uint16_t>(param);
    switch (msgId) {
    case MBLE_USER_DELETED:
        deleted(user);
        break;
    case MATT_CONNECTION_COMPLETE:
        connected(user);
        break;
    case MATT_DISCONNECTION_COMPLETE:
        disconnected(user);
        break;
    case MATT_INDICATION_CONFIRMATION_TIMEOUT:
        BLS_GAPS_Server_Process_Indication_Timeout(user);
        break;
    case MATT_INDICATION_CONFIRMATION_OK:
        BLS_GAPS_Server_Process_Indication_OK(user);
        break;
    case MGATT_CLIENT_START_READ_DEVICE_NAME:
        read_device_name(user);
        break;
    default:
        break;
    }
    // Acknowledged after the switch, so the services have been called by then. Messages that the
    // switch ignores are acknowledged as well.
    if (needsAck != 0)
        BLT_PUM_APP_AcknowledgeNotification(appHandle, notifHandle);
}

void BLM_GATT_Service_DeviceNameCb(uint16_t userHandle, uint16_t status, const char *name, void *)
{
    // A success without a name counts as a failed read. The name must be null-terminated, because
    // its length is taken with strlen.
    if (status == BLP_GATT_OK && name != nullptr)
        BLE_User_SetDeviceName(userHandle, name, static_cast<uint16_t>(strlen(name)));
    else
        BLE_User_SetDeviceNameType(userHandle, BLE_USER_NAME_READ_FAILED);
    // Posted for success and failure alike, and only after the user record was given the name or
    // the failed type, so the receiver can look it up there.
    sup_post_message(GATT, MGATT_CLIENT_DEVICE_NAME_AVAILABLE, userHandle);
}

} // extern "C"
