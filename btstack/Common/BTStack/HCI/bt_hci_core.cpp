/*
 * Provides the lock shared by the HCI core, a ring of recent error words, and the setters that
 * exchange the host's hooks. The lock creates itself on first use, so no start-up call has to come
 * before it.
 */
#include "bt_hci_core.h"

#include "azurn_assert.h"
#include "ozl/sup_mutex.h"

#include <pthread.h>
#include <string.h>

namespace
{

sup_mutex core_lock;
pthread_once_t core_lock_once = PTHREAD_ONCE_INIT;

uint32_t error_words[BTH_ERROR_RING];
uint32_t write_index;
uint32_t read_index;

void create_lock()
{
    AZURN_CHECK_CALL(sup_mutex_init(&core_lock, 0));
}

// Returns the previous hook so that the caller can chain to it or restore it.
template <typename Hook> Hook swap_hook(Hook &slot, Hook hook)
{
    BtH_Lock();
    Hook previous = slot;
    slot = hook;
    BtH_Unlock();
    return previous;
}

} // namespace

extern "C" {

void BtH_Lock(void)
{
    pthread_once(&core_lock_once, create_lock);
    AZURN_CHECK_CALL(sup_mutex_lock(&core_lock));
}

void BtH_Unlock(void)
{
    AZURN_CHECK_CALL(sup_mutex_unlock(&core_lock));
}

// The code fills the high half: code 0x0102 with detail 3 is stored as 0x01020003. When the ring
// is full, the oldest unread word is dropped.
void BtH_SetLastError(uint16_t code, uint16_t detail)
{
    write_index = (write_index + 1) % BTH_ERROR_RING;
    error_words[write_index] = (static_cast<uint32_t>(code) << 16) | detail;
    if (write_index == read_index)
        read_index = (read_index + 1) % BTH_ERROR_RING;
}

// Peeks at the newest word without marking it read.
uint32_t BtH_GetLastError(void)
{
    return error_words[write_index];
}

uint32_t BtH_GetError(uint32_t *out)
{
    if (read_index == write_index)
        return 0;
    read_index = (read_index + 1) % BTH_ERROR_RING;
    if (out != nullptr)
        *out = error_words[read_index];
    // The words still unread after this one; adding the ring size first keeps the unsigned
    // difference from wrapping.
    return (write_index + BTH_ERROR_RING - read_index) % BTH_ERROR_RING;
}

void BtH_ClearErrors(void)
{
    memset(error_words, 0, sizeof error_words);
    write_index = 0;
    read_index = 0;
}

BtH_CmdCompleteHook BtH_Set_Cmd_CompleteHook(BtH_CmdCompleteHook hook)
{
    return swap_hook(BtHHost.cmdCompleteHook, hook);
}

BtH_VendorEventHook BtH_Set_Manufacturer_Spe_Event_Cb(BtH_VendorEventHook hook)
{
    return swap_hook(BtHHost.vendorEventHook, hook);
}

BtH_CmdCompleteHook BtH_Set_Manufacturer_Spe_Cmd_Complete_Cb(BtH_CmdCompleteHook hook)
{
    return swap_hook(BtHHost.vendorCmdCompleteHook, hook);
}

// Shares its slot with the setter above, so each replaces the other's hook.
BtH_CmdCompleteHook BtH_Set_Manufacturer_Spe_Cmd_Complete_Cb_Priv(BtH_CmdCompleteHook hook)
{
    return swap_hook(BtHHost.vendorCmdCompleteHook, hook);
}
}
