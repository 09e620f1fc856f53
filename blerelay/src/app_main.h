/* The relay's start-up and its module APP, which reacts to the stack's notifications: it
 * configures the controller, builds the GATT database, starts the loopback link and the
 * control channel, and turns LE connections into the relay's connection type. */
#pragma once

#include "blt_pum_app.h"
#include "bt_hci_csr.h"
#include "ozl/supervis.h"

#include <stdint.h>

#define APP_FRIENDLY_NAME_SIZE 64
#define APP_BTADDRESS_WORDS 3
/* The start-connection timer's delay, and the controller's reset line. */
#define APP_START_CONNECTION_MS 500
#define APP_RESET_GPIO 5
/* The relay's exit status when the controller does not start. */
#define APP_EXIT_CONTROLLER_FAILED 2

extern "C" {
extern SUP_MODULE_DESC appModules[1];
extern uint32_t APP;

void APP_Main(uint32_t msgId, uint32_t param);
void APP_Main_BPUMCallBack(uint32_t appHandle, uint32_t notifHandle, uint32_t msgId,
                           BLT_PUM_PARAM param, void *userData, uint32_t needsAck);
void APP_Main_KetlTaskCb(uint32_t action, int32_t result);
/* A trace-link application frame: {u32 message id, u32 parameter} posted to APP. */
void TAVRA_TQMX_Handler(uint8_t length, uint8_t *payload, uint8_t *frame);
void startTimer(void);

/* The first half of sup_system_startup, before the supervisor starts: identity, the
 * controller's reset line and serial link, its BD address. 0, or -1 (logged). */
int AppHardwareOpenController(void);
/* The second half, once the supervisor runs: the stack's root folder, the object store, log
 * levels, the stack, module APP and its start message; the result of posting it. */
int AppMainStartStack(void);

/* The controller's hard reset: GPIO 5 low, 30 ms, high; the controller needs 500 ms more. */
uint32_t AppHardwareResetController(void);
/* "%02X:%02X:%02X:%02X:%02X:%02X" after leading and trailing white space: 1 with the address
 * words (least significant first), 0 when empty or not six pairs (both logged). */
int AppHardwareParseBtAddress(const char *text, uint16_t words[APP_BTADDRESS_WORDS]);
/* The product type of a hardware id and nexa variant (logged). */
uint8_t AppMainMirelTypeOf(int hardware, int nexatype);
uint8_t AppMainGetMirelType(void);
/* "bt.friendlyname" into the friendly name, at most 63 characters; unchanged when empty. */
void AppMainReadBtFriendlyName(void);
const char *AppMainFriendlyName(void);
/* The CSR controller's init-info record that module start hands to the stack. */
BtHCsrInitInfo *AppHardwareInitInfo(void);
}
