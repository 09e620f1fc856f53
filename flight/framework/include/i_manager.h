// The flight engine as the application drives it: one step per hardware sample, a notification
// callback, and the other interfaces. A null getter result means the product lacks the feature.
#pragma once

#include "i_manual_flight_commands.h"
#include "i_manual_flight_config.h"
#include "i_manual_flight_optional.h"
#include "logger.h"

#include <cstdint>

struct _HAL_acquisition_t;
struct _HAL_command_t;
typedef struct _HAL_acquisition_t HAL_acquisition_t;
typedef struct _HAL_command_t HAL_command_t;

// The engine ignores the callback's result.
typedef int32_t (*ManagerCallback)(void *context, uint32_t code, const void *payload, int32_t size);

class IManager
{
  public:
    virtual ~IManager() = default;
    virtual void compute(HAL_acquisition_t *sample, HAL_command_t *command) = 0;
    virtual void setCallback(void *context, ManagerCallback callback) = 0;
    virtual void notify(uint32_t code, const void *payload, int32_t size) = 0;
    virtual IManualFlightCommands *getManualFlightCommands() = 0;
    virtual IManualFlightConfig *getManualFlightConfig() = 0;
    // An interface this system never provides: always null.
    virtual void *getReservedInterface() = 0;
    virtual IManualFlightOptional *getManualFlightOptional() = 0;
    virtual ILogger *getLogger() = 0;
};
