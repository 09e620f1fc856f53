// What reached the module GATT, read from its recorder in force.
#include "azurn_init.h"
#include "module_recorder.h"
#include "recorded_calls.h"

namespace azurn_testing
{

std::vector<std::pair<uint32_t, uint32_t>> gatt_messages()
{
    return recorded_messages(GATT, "GATT");
}

void clear_gatt_messages()
{
    clear_recorded_messages(GATT, "GATT");
}

} // namespace azurn_testing
