/* Calls of the kernel layer's boot and stop sequence into layers built later (user manager,
 * application interface, connection manager, inquiry), as this layer makes them. */
#pragma once

#include <stdint.h>

#define BLT_USER_MASTER_ENTRIES 3u
#define BLT_USER_NONE 0xFFFFu

#define BLT_USER_NAME_SIZE 32u
#define BLT_USER_NO_AUDIO 0xFFu

typedef struct BLT_USER_ENTRY {
    uint16_t handle; /* 0xFFFF: none */
    uint8_t connecting;
    uint8_t address[6];
    char name[BLT_USER_NAME_SIZE]; /* zero-terminated */
    uint8_t aclLink;               /* HCI link index */
    uint8_t state;
    uint16_t stateValue;
    uint8_t stateFlags[5];
    uint8_t lastState;
    uint8_t audioLink; /* HCI link type of its audio link (0 SCO, 2 eSCO), or BLT_USER_NO_AUDIO */
} BLT_USER_ENTRY;

/* The user manager's loaded users. */
typedef struct BLT_USER_MASTER {
    uint32_t count;
    BLT_USER_ENTRY users[BLT_USER_MASTER_ENTRIES];
} BLT_USER_MASTER;

extern "C" {
extern BLT_USER_MASTER BLTUserMaster;
extern uint16_t BLTPUMStartUserActive;

void BLT_PUM_ManagePINRequestExt(uint32_t message, uint32_t param, uint32_t third);
void BLT_API_AbortWaitingConnectionsEx(uint32_t unused);
void BLT_Streaming_Main(uint32_t message, uint32_t param);
/* 1 when the user's device has an ACL link. */
uint32_t BtK_CM_BBCheckConn(uint16_t user);
void BtK_Init_ModeReqPool(void);
}
