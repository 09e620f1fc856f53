/*
 * Turns the life of a producer, from construction through registration and samples to destruction,
 * into entries of the testing log. While recording is off each method returns before it builds an
 * entry, so no strings are copied and nothing piles up; the int results are 0 either way.
 */
#include "telemex/producer.h"

#include "telemex/call_log.h"

namespace telemetry
{

using testing::Call;

int internal::Registrator::regInternal(const void *address, const std::string &section,
                                       const std::string &name, int type, size_t size,
                                       uint32_t count, uint32_t flags,
                                       const struct timespec *timestamp)
{
    if (!testing::recording())
        return 0;
    // The cast gives the entry the same pointer that the constructor logs as this, so a producer's
    // entries can be matched. It holds only while this object is the base part of a Producer.
    Call call{Call::Op::Register, static_cast<const Producer *>(this), name, section};
    call.address = address;
    call.type = type;
    call.size = size;
    call.count = count;
    call.flags = flags;
    call.timestamp = timestamp;
    testing::record(std::move(call));
    return 0;
}

Producer::Producer(const std::string &name, const std::string &section, uint32_t sampleCount,
                   uint32_t rate)
    : section(section), name_(name)
{
    if (!testing::recording())
        return;
    Call call{Call::Op::Create, this, name, section};
    call.sampleCount = sampleCount;
    call.rate = rate;
    testing::record(std::move(call));
}

Producer::~Producer()
{
    if (testing::recording())
        testing::record(Call{Call::Op::Destroy, this, name_, section});
}

int Producer::regComplete()
{
    if (testing::recording())
        testing::record(Call{Call::Op::Complete, this, name_, section});
    return 0;
}

int Producer::putSample(const struct timespec *timestamp)
{
    if (!testing::recording())
        return 0;
    Call call{Call::Op::Sample, this, name_, section};
    call.timestamp = timestamp;
    testing::record(std::move(call));
    return 0;
}

} // namespace telemetry
