// Stands in for the modules and layers above the stack core until they are built: each call
// is recorded by name.
#include "azurn_layers.h"
#include "fake_layers.h"

#include <cstdio>
#include <mutex>

namespace
{

// Turns calls into the layers above into text records. The GATT message entry also keeps its raw
// id and parameter pair in gatt_posted, because the text carries the id alone. Tests read that
// list through gatt_messages() and empty it with clear_gatt_messages(); all three take gatt_lock,
// so a message may arrive from another thread than the test's.
void module(const char *name, uint32_t msg_id)
{
    char text[64];
    snprintf(text, sizeof text, "%s 0x%x", name, static_cast<unsigned>(msg_id));
    azurn_testing::record_layer_call(text);
}

} // namespace

#define AZURN_FAKE_CALL(name)                                                                      \
    extern "C" void name(void)                                                                     \
    {                                                                                              \
        azurn_testing::record_layer_call(#name);                                                   \
    }

#define AZURN_FAKE_MODULE(name)                                                                    \
    extern "C" void name(uint32_t msg_id, uint32_t)                                                \
    {                                                                                              \
        module(#name, msg_id);                                                                     \
    }

namespace
{
std::mutex gatt_lock;
std::vector<std::pair<uint32_t, uint32_t>> gatt_posted;
} // namespace

namespace azurn_testing
{

std::vector<std::pair<uint32_t, uint32_t>> gatt_messages()
{
    // The return value is copied while the guard is still held, so the caller's vector is
    // unaffected by later messages.
    std::lock_guard<std::mutex> guard(gatt_lock);
    return gatt_posted;
}

void clear_gatt_messages()
{
    std::lock_guard<std::mutex> guard(gatt_lock);
    gatt_posted.clear();
}

} // namespace azurn_testing

extern "C" void BLM_GATT_Main(uint32_t msg_id, uint32_t param)
{
    // Recorded before the lock is taken, so gatt_lock is not held while the call recorder runs.
    module("BLM_GATT_Main", msg_id);
    std::lock_guard<std::mutex> guard(gatt_lock);
    gatt_posted.emplace_back(msg_id, param);
}
AZURN_FAKE_CALL(BLM_GATT_Tools_Destroy)
AZURN_FAKE_CALL(BLM_GATT_Service_Destroy)
