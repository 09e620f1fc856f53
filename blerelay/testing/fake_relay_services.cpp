// Stands in for the relay's file services and firmware-upload service until they are built:
// each call is recorded with its arguments.
#include "app_ftp_server.h"
#include "bls_rfcomm_update.h"
#include "fake_layers.h"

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
}
