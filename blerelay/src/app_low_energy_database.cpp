// The command services, registered handle by handle: phones rely on the layout.
#include "app_low_energy_context.h"

#include "app_ftp_server.h"
#include "bls_rfcomm_update.h"
#include "relay_log.h"

#include "azurn_locked.h"
#include "blm_gatt_tools.h"
#include "blp_gatt_server.h"
#include "BLS_Generic_Attribute_Server.h"
#include "qxdiscovery/qxdiscovery.h"

// Holds the command link's shared state and builds the GATT database in one pass at start-up.
// AppLowEnergySetMirelType is the entry: it creates the lock, resets the context, looks up the
// product id, registers the services in ascending handle order and finalises the database last.
// The handles the stack assigns are kept in the context arrays, where the index is the buffer id;
// the frame conversion relies on them in both directions.
AppLowEnergyContext appLowEnergy;
uint16_t appLowEnergyProductId;

namespace
{

// Moves the next handle forward only: at 20 a floor of 32 gives 32, at 150 a floor of 144 leaves
// 150. A database that has grown past a floor therefore shifts the service instead of overlapping
// it.
void at_least(uint16_t floor)
{
    if (BLP_GATT_API_Server_GetCurrentHandle() < floor)
        BLP_GATT_API_Server_SetCurrentHandle(floor);
}

BLP_GATT_ATTRIBUTE_PERMISSIONS permissions(uint8_t read, uint8_t write, uint8_t notify)
{
    BLP_GATT_ATTRIBUTE_PERMISSIONS p{};
    BLM_GATT_ToolsCreateAndPatchPermissions(&p, nullptr, read, write, notify, 0);
    return p;
}

// The characteristics of a service share the one buffer passed here, so it cannot hold a value per
// characteristic; incoming commands are taken from the callback's arguments instead.
BLP_GATT_ATTRIBUTE_VALUE value_of(BLP_GATT_WRITE_CB writeCb, uint8_t *buffer)
{
    BLP_GATT_ATTRIBUTE_VALUE v{};
    BLP_GATT_API_CreateAttributeValue(&v, nullptr, writeCb, nullptr, 1, APP_LE_VALUE_MAX, buffer,
                                      APP_LE_VALUE_MAX);
    return v;
}

// A failed registration removes what the service had registered; the other services go on.
void registered(bool ok, const char *function, uint16_t first, uint16_t last)
{
    // The range is announced only on success; after a failure last may come from an array entry
    // that was never filled, and it is not used.
    if (ok) {
        RELAY_LOG(RELAY_LOG_INFO, "%s, service registration OK\n", function);
        BLS_GAPS_Server_IndicateDatabaseModifiedHandleRange(first, last);
        return;
    }
    RELAY_LOG(RELAY_LOG_WARNING, "%s, service registration failed!\n", function);
    // The range starts at the service's own first handle, so services registered earlier stay.
    BLP_GATT_API_Server_RemoveAttributeRange(first, BLP_GATT_API_Server_GetCurrentHandle());
}

void AppLowEnergyCreateClientToDeviceService()
{
    // Each characteristic takes three handles: declaration, value and a free one. Starting at 32,
    // the service needs 1 + 32 * 3 = 97 handles, 32 to 128, which ends below the notify service's
    // 144. More buffers or another descriptor would need this sum checked again.
    at_least(APP_LE_WRITE_SERVICE_HANDLE);
    const uint16_t first = BLP_GATT_API_Server_GetCurrentHandle();
    uint16_t service = first;
    bool ok = BLP_GATT_API_Server_RegisterService(&service, 1,
                                                  AppLowEnergyUuid(APP_LE_WRITE_SERVICE)) == 0;
    for (uint16_t i = 0; ok && i < APP_LE_BUFFERS; ++i) {
        const BLP_GATT_ATTRIBUTE_PERMISSIONS perm = permissions(0, 1, 0);
        const uint16_t uuid = static_cast<uint16_t>(APP_LE_WRITE_SERVICE + i);
        const BLP_GATT_ATTRIBUTE_VALUE v =
            value_of(AppLowEnergyNotifyWriteValueCallBack, appLowEnergy.writeValue);
        ok = BLP_GATT_API_Server_RegisterCharacteristic(&appLowEnergy.write[i], 0x04,
                                                        AppLowEnergyUuid(uuid), &perm, &v) == 0;
        if (!ok)
            break;
        // The handle after each value stays free.
        BLP_GATT_API_Server_SetCurrentHandle(
            static_cast<uint16_t>(BLP_GATT_API_Server_GetCurrentHandle() + 1));
        RELAY_LOG(RELAY_LOG_DEBUG,
                  "%s : Registered QXCommands to send recv %04x with handle : %x, with size : %d\n",
                  "AppLowEnergyRegisterClientToDeviceCharacteristic", uuid, appLowEnergy.write[i],
                  APP_LE_VALUE_MAX);
    }
    registered(ok, "AppLowEnergyCreateClientToDeviceService", first,
               appLowEnergy.write[APP_LE_BUFFERS - 1]);
}

void AppLowEnergyCreateDeviceToClientService()
{
    // The client configuration fills the third handle here, so the stride is three as in the write
    // service and the 97 handles run from 144 to 240.
    at_least(APP_LE_NOTIFY_SERVICE_HANDLE);
    const uint16_t first = BLP_GATT_API_Server_GetCurrentHandle();
    uint16_t service = first;
    bool ok = BLP_GATT_API_Server_RegisterService(&service, 1,
                                                  AppLowEnergyUuid(APP_LE_NOTIFY_SERVICE)) == 0;
    for (uint16_t i = 0; ok && i < APP_LE_BUFFERS; ++i) {
        // The phone can neither read nor write the value itself, it only receives notifications;
        // the configuration must be readable and writable, or it could not subscribe.
        const BLP_GATT_ATTRIBUTE_PERMISSIONS perm = permissions(0, 0, 1);
        const BLP_GATT_ATTRIBUTE_PERMISSIONS conf = permissions(1, 1, 0);
        const uint16_t uuid = static_cast<uint16_t>(APP_LE_NOTIFY_SERVICE + i);
        const BLP_GATT_ATTRIBUTE_VALUE v = value_of(nullptr, appLowEnergy.notifyValue);
        ok = BLP_GATT_API_Server_RegisterCharacteristic(&appLowEnergy.notify[i], 0x10,
                                                        AppLowEnergyUuid(uuid), &perm, &v) == 0 &&
             BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(
                 &appLowEnergy.configuration[i], AppLowEnergyNotifyWriteConfValueCallBack, &conf) ==
                 0;
        if (!ok)
            break;
        RELAY_LOG(RELAY_LOG_DEBUG,
                  "%s : Registered QXCommands to send uuid %04x with handle : %x, conf handle : "
                  "%x, with size : %d\n",
                  "AppLowEnergyRegisterDeviceToClientCharacteristic", uuid, appLowEnergy.notify[i],
                  appLowEnergy.configuration[i], APP_LE_VALUE_MAX);
    }
    registered(ok, "AppLowEnergyCreateDeviceToClientService", first,
               appLowEnergy.configuration[APP_LE_BUFFERS - 1]);
}

} // namespace

// The value becomes the second 16-bit group, so 0xFA00 gives 9a66fa00-0800-9191-11e4-012d1540cb8e
// and the last write characteristic carries fa1f in that place.
BLP_ATT_UUID AppLowEnergyUuid(uint16_t value)
{
    const uint16_t groups[8] = {0x9A66, value, 0x0800, 0x9191, 0x11E4, 0x012D, 0x1540, 0xCB8E};
    BLP_ATT_UUID uuid{};
    BLP_GATT_API_CreateUUID128FromU16Array(&uuid, groups);
    return uuid;
}

extern "C" {

void AppLowEnergyLock(void)
{
    sup_mutex_lock(&appLowEnergy.lock);
}

void AppLowEnergyUnlock(void)
{
    sup_mutex_unlock(&appLowEnergy.lock);
}

void AppLowEnergySetMirelType(uint8_t productType)
{
    // Must come before the first guard below. The argument 1 makes the mutex recursive, which
    // handlers need when they call other locking functions.
    sup_mutex_init(&appLowEnergy.lock, 1);
    {
        AzurnLocked guard(appLowEnergy.lock);
        // A zeroed field would read as user handle 0 and pass for a connected phone.
        appLowEnergy.phone = APP_LE_NO_USER;
        // request_next_entry replaces only intervalMin and intervalMax, so the other values set
        // here go out with every update request.
        appLowEnergy.requested = {6, 6, 0, 500, 0, 0xFFFF};
        // -1 means no timer is pending; the disconnection handler tests for it before clearing
        // one.
        appLowEnergy.timer = -1;
        appLowEnergy.advertisingAllowed = 1;
        appLowEnergy.attempt = 0;
        appLowEnergy.system = APP_LE_OS_UNKNOWN;
        appLowEnergy.table = nullptr;
        appLowEnergy.connectedNotified = 0;
        appLowEnergy.advertisingMode = APP_LE_ADVERTISING_STOPPED;
    }
    appLowEnergyProductId = QXDISCOVERY_getProductID(productType);
    RELAY_LOG(RELAY_LOG_INFO, "%s : my product ID is 0x%4X", "AppLowEnergySetMirelType",
              appLowEnergyProductId);
    // The order fixes the handles: at_least never moves back, so the service with the lower floor
    // has to be registered first, and the file and update services follow both.
    AppLowEnergyCreateClientToDeviceService();
    AppLowEnergyCreateDeviceToClientService();
    APP_FTP_Server_Init();
    BLS_RfComm_Update_Init(productType);
    // Comes after the last registration, since it closes the database.
    BLP_GATT_API_Server_FinalizeDatabase();
}
}
