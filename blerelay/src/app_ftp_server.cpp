// The two file areas: their services, their command and completion callbacks, and the command
// link's hooks passed to the transport.
#include "app_ftp_area.h"
#include "app_ftp_server.h"

#include "relay_k7_released.h"
#include "relay_log.h"

#include "blp_gatt_server.h"
#include "kutils/sys_prop.h"

#include <string.h>
#include <unistd.h>

AppFtpArea appFtpData, appFtpUpdate;

namespace
{

// The closing slash matters: a name is appended directly, "/data/ftp/" and "a.txt" giving
// "/data/ftp/a.txt".
const char kDataRoot[] = "/data/ftp/";
const char kUpdateRoot[] = "/update/";
// Until this is set, the connection hooks below pass nothing to the transport.
bool initialised;

void create_area(AppFtpArea &area, uint16_t floor, uint16_t base, BLS_FTP_SERVER_RX_CB rx,
                 BLS_FTP_SERVER_END_CB end, const char *listFile)
{
    // The handle is only ever raised: with a floor of 272, 265 moves up to 272 and 280 stays, so
    // handles already given out are not reused.
    if (BLP_GATT_API_Server_GetCurrentHandle() < floor)
        BLP_GATT_API_Server_SetCurrentHandle(floor);
    area.service = BLS_FTP_Server_Create(base);
    BLS_FTP_Server_RegisterRxCb(area.service, rx);
    area.current = APP_FTP_CMD_NONE;
    area.end = end;
    area.listFile = listFile;
}

// A text of two characters or less is no command.
void command(AppFtpArea &area, uint16_t userHandle, const char *text, uint16_t length,
             const char *root)
{
    if (strnlen(text, length) <= 2)
        return;
    APP_FTP_Server_ProcessCmd(&area, userHandle, text, length, root);
}

// Closes the area's command; current tells what has just ended and so what is left to do. An
// upload is flushed to disk, and a sent listing loses its temporary file.
void ended(AppFtpArea &area)
{
    if (area.current == APP_FTP_CMD_PUT) {
        sync();
    } else if (area.current == APP_FTP_CMD_LIS && area.path[0] != '\0') {
        // Here path is the list file, set by processListCmd. A listing that failed has emptied
        // path before calling end, so it skips this step.
        unlink(area.path);
        sync();
        area.path[0] = '\0';
    }
    area.current = APP_FTP_CMD_NONE;
}

} // namespace

extern "C" {

void APP_FTP_Server_Init(void)
{
    if (initialised) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s, init bypassed\n", "APP_FTP_Server_Init");
        return;
    }
    RELAY_LOG(RELAY_LOG_INFO, "%s, init", "APP_FTP_Server_Init");
    BLS_FTP_Server_Init();
    // Floors rise in the order of the calls, 272 then 288. Each area has its own list file, so
    // listings in both cannot overwrite each other.
    create_area(appFtpData, 272, 0xFD21, APP_FTP_Server_DataRxCb, APP_FTP_Server_DataEndCb,
                "/tmp/list.txt");
    create_area(appFtpUpdate, 288, 0xFD51, APP_FTP_Server_UpdateRxCb, APP_FTP_Server_UpdateEndCb,
                "/tmp/list_update.txt");
    sys_prop_set("blerelay.ftpinprogress", "no");
    // Set last, once both areas exist; a second call then returns early instead of creating the
    // services again.
    initialised = true;
}

void APP_FTP_Server_SetOsType(uint16_t userHandle, uint32_t system)
{
    if (initialised)
        BLS_FTP_Server_SetOsType(userHandle, system);
}

void APP_FTP_Server_SetMtu(uint16_t userHandle, uint16_t mtu)
{
    if (initialised)
        BLS_FTP_Server_SetMtu(userHandle, mtu);
}

void APP_FTP_Server_UserConnected(uint16_t userHandle)
{
    if (initialised)
        BLS_FTP_Server_UserConnected(userHandle);
}

// The workers finish their step with the K7 mutex: the caller's is released while they stop.
void APP_FTP_Server_UserDisconnected(uint16_t userHandle)
{
    RelayK7Released released;
    if (initialised)
        BLS_FTP_Server_UserDisconnected(userHandle);
}

void APP_FTP_Server_UserDeleted(uint16_t) {}

void APP_FTP_Server_UpdateRxCb(uint16_t userHandle, const char *text, uint16_t length)
{
    command(appFtpUpdate, userHandle, text, length, kUpdateRoot);
}

void APP_FTP_Server_DataRxCb(uint16_t userHandle, const char *text, uint16_t length)
{
    command(appFtpData, userHandle, text, length, kDataRoot);
}

void APP_FTP_Server_UpdateEndCb(uint16_t, uint32_t)
{
    // The status is not consulted: a completed and an aborted transfer close the command in the
    // same way.
    ended(appFtpUpdate);
}

void APP_FTP_Server_DataEndCb(uint16_t, uint32_t)
{
    ended(appFtpData);
}
}
