// Stands in for the HCI capture until it is built.
#include "azurn_hcidump.h"
#include "fake_layers.h"

#include <atomic>
#include <mutex>

namespace
{
std::atomic<int> flushes{0};
std::mutex hook_lock;
std::function<void()> hook;
} // namespace

namespace azurn_testing
{

int hcidump_flushes()
{
    return flushes.load();
}

void on_hcidump_flush(std::function<void()> h)
{
    std::lock_guard<std::mutex> guard(hook_lock);
    hook = std::move(h);
}

} // namespace azurn_testing

extern "C" int Azurn_HciDump_Flush(void)
{
    ++flushes;
    std::lock_guard<std::mutex> guard(hook_lock);
    if (hook)
        hook();
    return 0;
}
