// A recording GATT client in place of the real one for the Security Manager's outcomes, for
// the scope: each is recorded as "BLP_GATT_Client_SecurityEvent <connection index> <success>"
// (recorded_calls.h's layer calls).
#pragma once

#include "BLE_SM_GattClient.h"
#include "scoped_record.h"

namespace azurn_testing
{

class RecordedGattClientSecurity
{
    ScopedRecord<BLE_SM_GATT_CLIENT> record_;

  public:
    RecordedGattClientSecurity();
};

} // namespace azurn_testing
