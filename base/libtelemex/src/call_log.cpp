/*
 * Keeps a process-wide, mutex-guarded list of calls, handed out by copy, and an atomic switch that
 * callers test themselves: an entry is appended whatever the switch says.
 */
#include "telemex/call_log.h"

#include <atomic>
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

std::atomic<bool> on{false};

} // namespace

void recordCalls(bool record)
{
    on.store(record, std::memory_order_relaxed);
}

bool recording()
{
    return on.load(std::memory_order_relaxed);
}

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
    // Copied now, as the caller's timespec may have changed or gone when the log is read.
    if (call.timestamp)
        call.time = *call.timestamp;
    std::lock_guard<std::mutex> guard(log().lock);
    log().calls.push_back(std::move(call));
}

} // namespace telemetry::testing
