/* The kernel layer: the stack's life-cycle state, the controller's boot and its outcome for
 * the user management, and the shutdown of the controller link. */
#pragma once

#include <stdint.h>

/* Life-cycle states. */
#define BTK_LAYER_BOOTING 0u
#define BTK_LAYER_UP 1u
#define BTK_LAYER_STOPPED 2u
#define BTK_LAYER_SHUTTING_DOWN 3u

/* Boot modes. */
#define BTK_BOOT_NORMAL 0u
#define BTK_BOOT_APP_RESTART 1u
#define BTK_BOOT_WAKEUP 2u
#define BTK_BOOT_REBOOT 3u

/* Boot results. */
#define BTK_BOOT_OK 0u
#define BTK_BOOT_FAILED 1u
#define BTK_BOOT_WOKEN 2u

extern "C" {
uint32_t Btk_GetBtkLayerState(void);
void Btk_SetBtkLayerState(uint32_t state);
/* Aligns the UART with the controller's power-up speed, then boots. */
void BtK_RebootModule(uint32_t mode);
/* Modes 0, 2, 5: the controller start-up; 1: the controller is up already. */
void BtK_ModuleBoot(uint32_t mode);
void BtK_ModuleBootResult(uint32_t result);
/* Shuts the link down once the pending HCI command completed. */
void BtK_ModuleShutdown(void);
/* Shuts the link down at once, dropping queued commands. */
void BtK_ModuleForceShutdown(void);
}
