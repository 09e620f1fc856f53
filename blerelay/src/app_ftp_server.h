/* The BLE file services ("/data/ftp/" and "/update/") as the command link drives them. */
#pragma once

#include <stdint.h>

extern "C" {
void APP_FTP_Server_Init(void);
/* Link hooks; before the initialisation they do nothing. system: 1 iOS, 2 Android. */
void APP_FTP_Server_SetOsType(uint16_t userHandle, uint32_t system);
void APP_FTP_Server_SetMtu(uint16_t userHandle, uint16_t mtu);
void APP_FTP_Server_UserConnected(uint16_t userHandle);
void APP_FTP_Server_UserDisconnected(uint16_t userHandle);
/* The stack forgot the user: its link, if any, is still served until it disconnects. */
void APP_FTP_Server_UserDeleted(uint16_t userHandle);
}
