/* The HCI core's global lock, its ring of recent errors and the hooks of the start-up and
 * the vendor drivers. */
#pragma once

#include <stdint.h>

#include "bt_hci_host.h"

#define BTH_ERROR_RING 3u

extern "C" {
/* Guards the link table and the core's shared state; created by the first lock. Never taken
 * while the HCI mutex is held. */
void BtH_Lock(void);
void BtH_Unlock(void);

/* Error words: code in the high half, detail in the low half. The ring keeps two unread. */
void BtH_SetLastError(uint16_t code, uint16_t detail);
uint32_t BtH_GetLastError(void);
/* 0 when nothing is unread; else the oldest unread word into *out (when given) and the count
 * left, modulo 3. */
uint32_t BtH_GetError(uint32_t *out);
/* The ring empty again (each start-up). */
void BtH_ClearErrors(void);

/* Each returns the hook it replaces. */
BtH_CmdCompleteHook BtH_Set_Cmd_CompleteHook(BtH_CmdCompleteHook hook);
BtH_VendorEventHook BtH_Set_Manufacturer_Spe_Event_Cb(BtH_VendorEventHook hook);
BtH_CmdCompleteHook BtH_Set_Manufacturer_Spe_Cmd_Complete_Cb(BtH_CmdCompleteHook hook);
BtH_CmdCompleteHook BtH_Set_Manufacturer_Spe_Cmd_Complete_Cb_Priv(BtH_CmdCompleteHook hook);
}

/* A one-shot callback taken out of its slot under BtH_Lock, to be called outside it. */
template <typename Cb> Cb BtH_TakeCb(Cb &slot)
{
    BtH_Lock();
    Cb cb = slot;
    slot = nullptr;
    BtH_Unlock();
    return cb;
}
