// The engine's recording facilities; the telemetry logger is the only one provided.
#pragma once

#include "registry.h"
#include "tlmb_logger.h"

#include <cstdint>

class ILogger
{
  public:
    virtual ~ILogger() = default;
    virtual int32_t reservedOperationA() = 0;
    virtual int32_t reservedOperationB() = 0;
    // Completes the telemetry registration.
    virtual int32_t registerTlmb() = 0;
    virtual int32_t reservedOperationC() = 0;
    // Null when there is no telemetry logger.
    virtual ITlmbLogger *getTlmbLogger() = 0;
    virtual void *reservedLoggerA() = 0;
    virtual void *reservedLoggerB() = 0;
};

class Logger : public ILogger
{
  public:
    explicit Logger(Registry *registry) : tlmbLogger(registry) {}

    int32_t reservedOperationA() override;
    int32_t reservedOperationB() override;
    int32_t registerTlmb() override;
    int32_t reservedOperationC() override;
    ITlmbLogger *getTlmbLogger() override { return &tlmbLogger; }
    void *reservedLoggerA() override { return nullptr; }
    void *reservedLoggerB() override { return nullptr; }

    TlmbLogger tlmbLogger;
};
