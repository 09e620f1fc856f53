// The GATT service client's entries.
#include "bls_gaps_client.h"

#include "BLS_Generic_Attribute_Server.h"
#include "azurn_locked.h"
#include "blm_gatt_tools.h"
#include "bls_module_life.h"

namespace
{

constexpr const char *kPrefix = "GAPS client";

struct ClientEntry {
    sup_mutex lock;
    uint16_t userHandle;
};

uint8_t initialised = 0;
uint8_t locksMade = 0;
ClientEntry entries[BLS_USER_ENTRIES];

void set_user(uint16_t index, uint16_t userHandle)
{
    if (index >= BLS_USER_ENTRIES || locksMade == 0)
        return;
    AzurnLocked guard(entries[index].lock);
    entries[index].userHandle = userHandle;
}

} // namespace

extern "C" {

void BLS_GAPS_Client_Init(void)
{
    if (!bls_module_init(initialised, kPrefix))
        return;
    if (locksMade == 0)
        for (ClientEntry &e : entries) {
            sup_mutex_init(&e.lock, 1);
            e.userHandle = 0xFFFF;
        }
    locksMade = 1;
}

void BLS_GAPS_Client_Destroy(void)
{
    bls_module_destroy(initialised, kPrefix);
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
