// Taps of the GATT service module for the tests that read what reaches module GATT (linked with
// --wrap on those binaries only): the handler's messages are recorded, then handled.
#include "blm_gatt_service.h"
#include "fake_layers.h"

#include <cstdio>
#include <mutex>

namespace
{
// A stack thread may still write these while the process exits: they outlive it.
std::mutex &gatt_lock = *new std::mutex;
std::vector<std::pair<uint32_t, uint32_t>> &gatt_posted =
    *new std::vector<std::pair<uint32_t, uint32_t>>;
} // namespace

namespace azurn_testing
{

std::vector<std::pair<uint32_t, uint32_t>> gatt_messages()
{
    std::lock_guard<std::mutex> guard(gatt_lock);
    return gatt_posted;
}

void clear_gatt_messages()
{
    std::lock_guard<std::mutex> guard(gatt_lock);
    gatt_posted.clear();
}

} // namespace azurn_testing

extern "C" {

void __real_BLM_GATT_Main(uint32_t msgId, uint32_t param);

void __wrap_BLM_GATT_Main(uint32_t msgId, uint32_t param)
{
    char text[64];
    snprintf(text, sizeof text, "BLM_GATT_Main 0x%x", static_cast<unsigned>(msgId));
    azurn_testing::record_layer_call(text);
    {
        std::lock_guard<std::mutex> guard(gatt_lock);
        gatt_posted.emplace_back(msgId, param);
    }
    __real_BLM_GATT_Main(msgId, param);
}
}
