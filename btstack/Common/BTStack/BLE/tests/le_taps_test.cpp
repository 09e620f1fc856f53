// The bench's tap of LE Set Advertise Enable (linked with --wrap).
#include "bt_hci_le_cmd.h"
#include "le_bench.h"

#include <atomic>
#include <mutex>

extern "C" void __real_BtH_LE_SetAdvEnable(uint8_t enable);

namespace
{
std::atomic<bool> passing{false};
std::mutex lock;
std::vector<uint8_t> enables;
} // namespace

void le_bench::pass_advertise_enable(bool pass)
{
    passing = pass;
}

std::vector<uint8_t> le_bench::advertise_enables()
{
    std::lock_guard<std::mutex> guard(lock);
    return enables;
}

void le_bench::clear_advertise_enables()
{
    std::lock_guard<std::mutex> guard(lock);
    enables.clear();
}

extern "C" void __wrap_BtH_LE_SetAdvEnable(uint8_t enable)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        enables.push_back(enable);
    }
    if (passing)
        __real_BtH_LE_SetAdvEnable(enable);
}
