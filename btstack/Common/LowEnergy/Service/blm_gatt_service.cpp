// The GATT service module: module GATT's handler and the service application of the built-in
// LE services.
#include "blm_gatt_service.h"

#include "BLE_User.h"
#include "azurn_init.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_gatt_services.h"
#include "blp_gatt_client.h"
#include "blp_gatt_server.h"
#include "ozl/supervis.h"

#include <cstring>

namespace
{

uint8_t service_initialised = 0;
// Handle from the registration in BLM_GATT_Service_Init, kept for unregistering.
uint32_t application = BLT_PUM_APP_INVALID_HANDLE;

// Calls the functions of a list in order up to its null terminator, with the same arguments. A
// null list is allowed and does nothing, which is how the callers get by with no services
// registered.
template <typename Call, typename... Args> void each(const Call *list, Args... args)
{
    for (; list != nullptr && *list != nullptr; ++list)
        (*list)(args...);
}

// The registered services' list of one call, null when no service is registered.
template <typename Call> const Call *list_of(const Call *BLM_GATT_SERVICES::*member)
{
    // Looked up on each use rather than kept, so the current table is the one that counts.
    const BLM_GATT_SERVICES *s = BLM_GATT_Service_Services();
    return s != nullptr ? s->*member : nullptr;
}

void read_device_name(uint16_t user)
{
    // With name recovery off there is nothing to read, so the message that otherwise follows the
    // read is posted at once.
    if (BLP_GATT_API_Client_IsAutomaticDeviceNameRecoveryEnabled() == 0)
        sup_post_message(GATT, MGATT_CLIENT_DEVICE_NAME_AVAILABLE, user);
    else if (const BLM_GATT_SERVICES *s = BLM_GATT_Service_Services(); s != nullptr)
        s->readDeviceName(user, BLM_GATT_Service_DeviceNameCb, nullptr);
}

} // namespace

extern "C" {

void BLM_GATT_Main(uint32_t msgId, uint32_t param)
{
    BLT_PUM_Notify(msgId, param);
}

uint32_t BLM_GATT_Service_Init(void)
{
    // A repeated call returns 1, not the application handle, and leaves the services as they are.
    if (service_initialised != 0) {
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "BLM_GATT_Service_Init bypassed");
        return 1;
    }
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "BLM_GATT_Service_Init");
    each(list_of(&BLM_GATT_SERVICES::init));
    // The services are initialised before the callback is registered, so no event reaches them too
    // early.
    application = BLT_PUM_APP_RegisterApplication(BLM_GATT_Service_AppCallback, nullptr);
    // Set even when the registration returned the invalid handle, so that BLM_GATT_Service_Destroy
    // still tears down the services initialised above.
    service_initialised = 1;
    return application;
}

uint32_t BLM_GATT_Service_Destroy(void)
{
    if (service_initialised == 0) {
        OZL_LOG(BT_GATT, SUP_LOG_INFO, "BLM_GATT_Service_Destroy bypassed");
        return 0;
    }
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "BLM_GATT_Service_Destroy");
    each(list_of(&BLM_GATT_SERVICES::destroy));
    const uint32_t result = BLT_PUM_APP_UnRegisterApplication(application);
    application = BLT_PUM_APP_INVALID_HANDLE;
    service_initialised = 0;
    return result;
}

// Passes link, indication and deletion events on to the services, with the parameter narrowed to
// the 16-bit user handle.
void BLM_GATT_Service_AppCallback(uint32_t appHandle, uint32_t notifHandle, uint32_t msgId,
                                  BLT_PUM_PARAM param, void *, uint32_t needsAck)
{
    const uint16_t user = static_cast<uint16_t>(param);
    switch (msgId) {
    case MBLE_USER_DELETED:
        each(list_of(&BLM_GATT_SERVICES::deleted), user);
        break;
    case MATT_CONNECTION_COMPLETE:
        each(list_of(&BLM_GATT_SERVICES::connection), user);
        break;
    case MATT_DISCONNECTION_COMPLETE:
        each(list_of(&BLM_GATT_SERVICES::disconnection), user);
        break;
    case MATT_INDICATION_CONFIRMATION_TIMEOUT:
        each(list_of(&BLM_GATT_SERVICES::indicationTimeout), user);
        break;
    case MATT_INDICATION_CONFIRMATION_OK:
        each(list_of(&BLM_GATT_SERVICES::indicationOk), user);
        break;
    case MGATT_CLIENT_START_READ_DEVICE_NAME:
        read_device_name(user);
        break;
    default:
        break;
    }
    // Acknowledged after the services have run, and for messages not handled here as well, since
    // the request does not depend on the message.
    if (needsAck != 0)
        BLT_PUM_APP_AcknowledgeNotification(appHandle, notifHandle);
}

void BLM_GATT_Service_DeviceNameCb(uint16_t userHandle, uint16_t status, const char *name, void *)
{
    // A null name counts as a failed read even with an OK status, which keeps strlen from being
    // given null.
    if (status == BLP_GATT_OK && name != nullptr)
        BLE_User_SetDeviceName(userHandle, name, static_cast<uint16_t>(strlen(name)));
    else
        BLE_User_SetDeviceNameType(userHandle, BLE_USER_NAME_READ_FAILED);
    // Posted after a failure too, so whoever waits for the name can go on.
    sup_post_message(GATT, MGATT_CLIENT_DEVICE_NAME_AVAILABLE, userHandle);
}

} // extern "C"
