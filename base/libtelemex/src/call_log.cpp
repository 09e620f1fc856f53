#include "telemex/call_log.h"

#include <mutex>

namespace telemetry::testing
{

namespace
{

struct Log {
    std::mutex lock;
    std::vector<Call> calls;
};

Log &log()
{
    static Log l;
    return l;
}

} // namespace

std::vector<Call> calls()
{
    std::lock_guard<std::mutex> guard(log().lock);
    return log().calls;
}

void clearCalls()
{
    std::lock_guard<std::mutex> guard(log().lock);
    log().calls.clear();
}

void record(Call call)
{
    if (call.timestamp)
        call.time = *call.timestamp;
    std::lock_guard<std::mutex> guard(log().lock);
    log().calls.push_back(std::move(call));
}

} // namespace telemetry::testing
