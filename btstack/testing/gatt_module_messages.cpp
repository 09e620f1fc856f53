// What reached the module GATT, read from its recorder in force.
#include "azurn_init.h"
#include "fake_layers.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

namespace azurn_testing
{

namespace
{

ModuleRecorder *gatt()
{
    ModuleRecorder *recorder = module_recorder(GATT);
    if (recorder == nullptr)
        ADD_FAILURE() << "no recorder of module GATT in force";
    return recorder;
}

} // namespace

std::vector<std::pair<uint32_t, uint32_t>> gatt_messages()
{
    ModuleRecorder *recorder = gatt();
    return recorder != nullptr ? recorder->messages() : ModuleMessages{};
}

void clear_gatt_messages()
{
    if (ModuleRecorder *recorder = gatt())
        recorder->clear();
}

} // namespace azurn_testing
