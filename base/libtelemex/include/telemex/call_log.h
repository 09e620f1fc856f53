// The stand-in's record of the calls made of it, kept only while a test has turned it on: the
// board's program keeps nothing of its samples.
#pragma once

#include "telemex/producer.h"

#include <string>
#include <vector>

namespace telemetry::testing
{

struct Call {
    enum class Op { Create, Register, Complete, Sample, Destroy };
    Op op;
    const Producer *producer;
    std::string name;    // producer name (Create) or variable name (Register)
    std::string section; // Create and Register
    uint32_t sampleCount = 0;
    uint32_t rate = 0;
    const void *address = nullptr;
    int type = 0;
    size_t size = 0;
    uint32_t count = 0;
    uint32_t flags = 0;
    const struct timespec *timestamp = nullptr; // as passed (Register, Sample)
    struct timespec time = {};                  // its value when not null
};

void recordCalls(bool on);
bool recording();
std::vector<Call> calls();
void clearCalls();
void record(Call call);

} // namespace telemetry::testing
