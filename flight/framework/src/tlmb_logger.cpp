/*
 * Publishes the registered data entries through a telemetry producer. completeRegistry copies the
 * entries into the ordered list once, and open registers whatever that list holds, so the registry
 * has to be completed before open. putSample returns -EAGAIN while there is no producer.
 */
#include "tlmb_logger.h"

#include <cerrno>
#include <string>

int32_t TlmbLogger::open(const char *name, uint32_t sampleCount, uint32_t rate)
{
    // A second open replaces the producer rather than losing the first one.
    close();
    producer = new telemetry::Producer(std::string(name), std::string(), sampleCount, rate);
    for (DataEntryBase *entry : registry->ordered)
        entry->registerInTelemetry(producer);
    producer->regComplete();
    return 0;
}

int32_t TlmbLogger::putSample(const struct timespec *timestamp)
{
    if (!producer)
        return -EAGAIN;
    producer->putSample(timestamp);
    return 0;
}

int32_t TlmbLogger::close()
{
    delete producer;
    producer = nullptr;
    return 0;
}

int32_t TlmbLogger::completeRegistry()
{
    if (registry->complete)
        return 0;
    registry->complete = true;
    for (const auto &entry : registry->entries)
        registry->ordered.push_back(entry.second);
    return 0;
}
