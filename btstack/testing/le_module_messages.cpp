// What reached the LE host's modules, read from their recorders in force.
#include "azurn_init.h"
#include "fake_layers.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

namespace azurn_testing
{

namespace
{

ModuleRecorder *recorder_of(const uint32_t &module, const char *name)
{
    ModuleRecorder *recorder = module_recorder(module);
    if (recorder == nullptr)
        ADD_FAILURE() << "no recorder of module " << name << " in force";
    return recorder;
}

} // namespace

std::vector<std::pair<uint32_t, uint32_t>> le_module_messages()
{
    ModuleRecorder *ble = recorder_of(BLE, "BLE");
    ModuleRecorder *gatt = recorder_of(GATT, "GATT");
    if (ble == nullptr || gatt == nullptr)
        return {};
    return messages_in_arrival_order({ble, gatt});
}

void clear_le_module_messages()
{
    for (ModuleRecorder *recorder : {recorder_of(BLE, "BLE"), recorder_of(GATT, "GATT")})
        if (recorder != nullptr)
            recorder->clear();
}

} // namespace azurn_testing
