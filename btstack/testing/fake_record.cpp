// The record of calls into the fake layers.
#include "fake_layers.h"

#include <mutex>

namespace
{
std::mutex lock;
std::vector<std::string> calls;
} // namespace

namespace azurn_testing
{

std::vector<std::string> layer_calls()
{
    std::lock_guard<std::mutex> guard(lock);
    return calls;
}

void record_layer_call(const std::string &call)
{
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(call);
}

void clear_layer_calls()
{
    std::lock_guard<std::mutex> guard(lock);
    calls.clear();
}

} // namespace azurn_testing
