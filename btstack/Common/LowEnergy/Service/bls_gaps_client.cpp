// The GATT service client's entries.
#include "bls_gaps_client.h"

#include "BLS_Generic_Attribute_Server.h"
#include "azurn_locked.h"
#include "blm_gatt_tools.h"
#include "bls_module_life.h"

namespace
{

// Keeps one user handle per GATT user, each behind its own lock: connection stores the handle,
// deletion puts back 0xFFFF. Both events turn the handle into an index and go through the same
// setter, which does nothing for an index out of range or before the first init has made the
// locks.
constexpr const char *kGapsClientPrefix = "GAPS client";

struct GapsClientEntry {
    sup_mutex lock;
    uint16_t userHandle;
};

uint8_t gaps_client_initialised = 0;
uint8_t gaps_client_locks_made = 0;
GapsClientEntry gaps_client_entries[BLS_USER_ENTRIES];

void set_user(uint16_t index, uint16_t userHandle)
{
    if (index >= BLS_USER_ENTRIES || gaps_client_locks_made == 0)
        return;
    AzurnLocked guard(gaps_client_entries[index].lock);
    gaps_client_entries[index].userHandle = userHandle;
}

} // namespace

extern "C" {

void BLS_GAPS_Client_Init(void)
{
    if (!bls_module_init(gaps_client_initialised, kGapsClientPrefix))
        return;
    // The locks outlive destroy: an init after a destroy sets the mark again but neither remakes a
    // mutex nor resets the entries.
    if (gaps_client_locks_made == 0)
        for (GapsClientEntry &e : gaps_client_entries) {
            sup_mutex_init(&e.lock, 1);
            e.userHandle = 0xFFFF;
        }
    gaps_client_locks_made = 1;
}

void BLS_GAPS_Client_Destroy(void)
{
    bls_module_destroy(gaps_client_initialised, kGapsClientPrefix);
}

void BLS_GAPS_Client_Process_Connection(uint16_t userHandle)
{
    set_user(BLM_GATT_ToolsGetIndexFromUserHandle(userHandle), userHandle);
}

void BLS_GAPS_Client_Process_Delete(uint16_t userHandle)
{
    set_user(BLM_GATT_ToolsGetIndexFromUserHandle(userHandle), 0xFFFF);
}

} // extern "C"
