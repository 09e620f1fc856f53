// The record of what the consumers above L2CAP received.
#include "recorded_calls.h"

#include "ozl/supervis.h"

#include <mutex>

namespace
{
// A stack thread may still write these while the process exits: they outlive it.
std::mutex &lock = *new std::mutex;
std::vector<azurn_testing::Delivery> &received = *new std::vector<azurn_testing::Delivery>;
} // namespace

namespace azurn_testing
{

std::vector<Delivery> deliveries()
{
    std::lock_guard<std::mutex> guard(lock);
    return received;
}

void clear_deliveries()
{
    std::lock_guard<std::mutex> guard(lock);
    received.clear();
}

void record_delivery(const char *consumer, uint16_t index, BLM_BUF *buf)
{
    Bytes bytes = chain_bytes(buf);
    const bool k7 = sup_k7mutex_is_taken() != 0;
    std::lock_guard<std::mutex> guard(lock);
    received.push_back({consumer, index, bytes, k7});
}

} // namespace azurn_testing
