// The local LE address as the Security Manager's tests choose it: given to LE GAP by its own
// setters, and the local address type made the one that answers that address as it stands
// (public, or the random address), without telling the controller.
#include "BLE_GAP.h"
#include "BLE_GAP_Context.h"
#include "azurn_locked.h"
#include "recorded_calls.h"

void azurn_testing::set_local_le_address(const BLE_GAP_ADDRESS &address)
{
    if (address.type == 0)
        BLE_GAP_SetPublicAddress(address.addr);
    else
        BLE_GAP_SetRandomAddress(address);
    AzurnLocked lock(BleGapContext.lock);
    BleGapContext.localAddressType = address.type == 0 ? 0 : 2;
}
