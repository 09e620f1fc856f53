/* The two file areas of the BLE file services ("/data/ftp/" and "/update/"): their contexts,
 * the command interpreter and the area paths, which never leave their root. */
#pragma once

#include "bls_ftp_server.h"

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

/* The longest path of an area, root included, as the system sees it. */
#define APP_FTP_PATH_MAX 199u

enum {
    APP_FTP_CMD_NONE = 0,
    APP_FTP_CMD_PUT = 1,
    APP_FTP_CMD_GET = 2,
    APP_FTP_CMD_DEL = 3,
    APP_FTP_CMD_LIS = 4,
    APP_FTP_CMD_REN = 5,
    APP_FTP_CMD_RNF = 6,
    APP_FTP_CMD_RNT = 7,
};

struct AppFtpArea {
    uint8_t service;
    uint8_t current;
    /* Board paths: the directory to list; the list file, the rename source or the path of a
     * delete or a download; the rename target or the path of an upload. */
    char directory[PATH_MAX];
    char path[PATH_MAX];
    char target[PATH_MAX];
    BLS_FTP_SERVER_END_CB end;
    const char *listFile; /* one per area */
};

extern AppFtpArea appFtpData, appFtpUpdate;

enum {
    APP_FTP_PATH_INSIDE = 0,
    APP_FTP_PATH_ROOT = 1, /* the area's root itself */
    APP_FTP_PATH_REFUSED = -1,
};

/* The board path of name (length bytes) inside root, into out: APP_FTP_PATH_INSIDE,
 * APP_FTP_PATH_ROOT when the name resolves to the root itself, or APP_FTP_PATH_REFUSED when the
 * name holds a parent-directory component, the area path is longer than APP_FTP_PATH_MAX, or
 * the name, once "..", repeated slashes and symbolic links are resolved (the parent's for a
 * name that does not exist yet), leaves the root. */
int AppFtpAreaPath(const char *root, const char *name, size_t length, char (&out)[PATH_MAX]);

extern "C" {
void APP_FTP_Server_ProcessCmd(AppFtpArea *area, uint16_t userHandle, const char *text,
                               uint16_t length, const char *root);
/* Replaces the area's current command, aborting its running transfer. */
void APP_FTP_Server_SetCurrentCmd(AppFtpArea *area, uint16_t userHandle, uint8_t command);
void processListCmd(AppFtpArea *area, uint16_t userHandle);
void processDeleteCmd(AppFtpArea *area, uint16_t userHandle);
void processRenameCmd(AppFtpArea *area, uint16_t userHandle);

void APP_FTP_Server_UpdateRxCb(uint16_t userHandle, const char *text, uint16_t length);
void APP_FTP_Server_DataRxCb(uint16_t userHandle, const char *text, uint16_t length);
void APP_FTP_Server_UpdateEndCb(uint16_t userHandle, uint32_t status);
void APP_FTP_Server_DataEndCb(uint16_t userHandle, uint32_t status);
}
