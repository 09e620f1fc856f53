/* The user manager BPUM: its module handler, the stack's start sequence, the controller's
 * start-up reports, the stack configuration calls and the version text; and what the lower
 * layers call of it. */
#pragma once

#include <stdint.h>

#include "blt_pum_app.h"
#include "blt_pum_user.h"
#include "bt_hci_discovery.h"

/* Simple Pairing IO capabilities. */
#define BLT_PUM_DISPLAY_ONLY 0u
#define BLT_PUM_DISPLAY_YESNO 1u
#define BLT_PUM_KEYBOARD_ONLY 2u
#define BLT_PUM_NOINPUT_NOOUTPUT 3u
/* The automatic role-switch setting that forbids the role-switch policy. */
#define BLT_PUM_ROLE_SWITCH_POLICY_OFF 5u

#define BLT_PUM_NO_USER 0xFFFFu
#define BLT_PUM_MAXPAIREDDEVICES 5u

typedef struct BLT_PUM_VERSION {
    uint16_t major, minor, patch;
    uint16_t stability; /* 0 no mark, 0xFFFF unstable, else stable */
} BLT_PUM_VERSION;

extern "C" {
extern const BLT_PUM_VERSION cBLMPUMAzurnVersion;
/* The user whose start is under way, 0xFFFF for none. */
extern uint16_t BLTPUMStartUserActive;

/* The module handler, on the stack task under the K7 mutex. */
void BLT_PUM_Main(uint32_t msgId, uint32_t param);
/* Initialises every layer and reboots the controller with param (SUP_MSG_START's). */
void BLT_PUM_Main_StartProcess(uint32_t param);
/* The trace link's frames registered with the layers that trace and what a user's stop ends
 * above the user manager, then the start's layer inits, in order; a failed one is logged
 * "Azurn start: <layer> failed". */
void BLT_PUM_StartLayers(void);
/* The controller's start-up and shut-down reports: 1 handled. */
uint32_t BLT_PUM_Main_KNLEVTProcess(uint32_t msgId, uint32_t param);

/* Configuration, from any thread, before or after the start. */
void AZURN_CFG_BT_Set_SDPAutoReconnect(uint8_t on);
uint8_t AZURN_CFG_BT_Get_SDPAutoReconnect(void);
void AZURN_CFG_BT_Set_AutoRoleSwitch(uint32_t value);
uint32_t BLT_PUM_GetAutoRoleSwitchState(void);
/* 1 unless the automatic role-switch setting is 5. */
uint32_t BLT_PUM_IsRoleSwitchPolicyAllowed(void);
void AZURN_CFG_BT_Set_SimplePairingMode(uint32_t mode);
/* 0 to 3; a larger value is reported and stored as given. */
void AZURN_CFG_BT_Set_SimplePairingIOcapability(uint32_t iocapa);
uint8_t BLT_PUM_GetSimplePairingIOcapability(void);
void AZURN_CFG_BT_SetRequirementOfUpperLayerAck(uint32_t entry, uint32_t flag);

/* "8. 2. 0" and, when it fits, " uNsTaBlE"; always terminated within size. */
void BLT_PUM_GetAzurnVersionString(char *buffer, uint32_t size);
/* The folders of users 0 to 4, created on the first call only. */
void BLT_PUM_CreateSystemFoldersArchitecture(void);
void BLT_PUM_DeleteSystemFoldersArchitecture(void);
}
