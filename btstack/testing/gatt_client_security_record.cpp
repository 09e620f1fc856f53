// The recording GATT client of gatt_client_security_record.h.
#include "gatt_client_security_record.h"

#include "recorded_calls.h"

namespace
{

// Puts a recorder in the Security Manager's GATT client place through ScopedRecord, using the
// registration function to set it and BLE_SM_GattClient to read it.
const BLE_SM_GATT_CLIENT kRecorder = {[](uint32_t connIdx, uint32_t success) {
    azurn_testing::record_call("BLP_GATT_Client_SecurityEvent %u %u", connIdx, success);
}};

} // namespace

azurn_testing::RecordedGattClientSecurity::RecordedGattClientSecurity()
    : record_(BLE_SM_RegisterGattClient, BLE_SM_GattClient, &kRecorder)
{
}
