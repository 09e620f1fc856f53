// The telemetry logger: feeds the variables of a registry to a telemetry producer.
#pragma once

#include "registry.h"

#include <telemex/producer.h>

#include <cstdint>
#include <ctime>

class ITlmbLogger
{
  public:
    virtual ~ITlmbLogger() = default;
    virtual int32_t open(const char *name, uint32_t sampleCount, uint32_t rate) = 0;
    virtual int32_t putSample(const struct timespec *timestamp) = 0;
    virtual int32_t close() = 0;
};

class TlmbLogger : public ITlmbLogger
{
  public:
    explicit TlmbLogger(Registry *registry) : registry(registry) {}
    // Leaves an open producer alone: its owner closes it first.
    ~TlmbLogger() override = default;
    TlmbLogger(const TlmbLogger &) = delete;
    TlmbLogger &operator=(const TlmbLogger &) = delete;

    // Creates the producer and registers every entry of the completed registry with it.
    int32_t open(const char *name, uint32_t sampleCount, uint32_t rate) override;
    // -EAGAIN while no producer is open.
    int32_t putSample(const struct timespec *timestamp) override;
    int32_t close() override;

    // Freezes the registry's entries in name order; nothing changes once complete.
    int32_t completeRegistry();

    Registry *const registry;
    telemetry::Producer *producer = nullptr;
};
