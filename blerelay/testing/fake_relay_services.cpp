// Stands in for the relay's file services, firmware-upload service and remote-controller link
// until they are built: each call is recorded with its arguments.
#include "app_ble_master.h"
#include "app_ftp_server.h"
#include "bls_rfcomm_update.h"
#include "fake_layers.h"

#include <string>

using azurn_testing::record_call;

extern "C" {

void APP_FTP_Server_Init(void)
{
    record_call("APP_FTP_Server_Init");
}

void APP_FTP_Server_SetOsType(uint16_t userHandle, uint32_t system)
{
    record_call("APP_FTP_Server_SetOsType %u %u", userHandle, system);
}

void APP_FTP_Server_SetMtu(uint16_t userHandle, uint16_t mtu)
{
    record_call("APP_FTP_Server_SetMtu %u %u", userHandle, mtu);
}

void APP_FTP_Server_UserConnected(uint16_t userHandle)
{
    record_call("APP_FTP_Server_UserConnected %u", userHandle);
}

void APP_FTP_Server_UserDisconnected(uint16_t userHandle)
{
    record_call("APP_FTP_Server_UserDisconnected %u", userHandle);
}

void BLS_RfComm_Update_Init(uint8_t productType)
{
    record_call("BLS_RfComm_Update_Init %u", productType);
}

void BLS_RfComm_Update_UserDisconnected(uint16_t userHandle)
{
    record_call("BLS_RfComm_Update_UserDisconnected %u", userHandle);
}

void APP_BLE_Master_Init(uint8_t productType)
{
    record_call("APP_BLE_Master_Init %u", productType);
}

uint32_t APP_BLE_Master_SetPairedAddress(const char *address)
{
    azurn_testing::record_layer_call(std::string("APP_BLE_Master_SetPairedAddress ") + address);
    return 1;
}

void APP_BLE_Master_Start(void)
{
    record_call("APP_BLE_Master_Start");
}

void APP_BLE_Master_StopScan(void)
{
    record_call("APP_BLE_Master_StopScan");
}

void APP_BLE_Master_RestartScan(void)
{
    record_call("APP_BLE_Master_RestartScan");
}

void APP_BLE_Master_Connection_Evt(uint16_t userHandle)
{
    record_call("APP_BLE_Master_Connection_Evt %u", userHandle);
}

void APP_BLE_Master_Disonnection_Evt(void)
{
    record_call("APP_BLE_Master_Disonnection_Evt");
}

void APP_BLE_Master_UserDeleted_Evt(uint16_t userHandle)
{
    record_call("APP_BLE_Master_UserDeleted_Evt %u", userHandle);
}
}
