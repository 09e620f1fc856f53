// What reached the LE host's modules, read from their recorders in force.
#include "azurn_init.h"
#include "module_recorder.h"
#include "recorded_calls.h"

namespace azurn_testing
{

std::vector<std::pair<uint32_t, uint32_t>> le_module_messages()
{
    ModuleRecorder *ble = expected_recorder(BLE, "BLE");
    ModuleRecorder *gatt = expected_recorder(GATT, "GATT");
    if (ble == nullptr || gatt == nullptr)
        return {};
    return messages_in_arrival_order({ble, gatt});
}

void clear_le_module_messages()
{
    for (ModuleRecorder *recorder :
         {expected_recorder(BLE, "BLE"), expected_recorder(GATT, "GATT")})
        if (recorder != nullptr)
            recorder->clear();
}

} // namespace azurn_testing
