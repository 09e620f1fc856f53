// The engine's two alert words, from which the alert state sent to the application is built.
#pragma once

#include "data_type_traits.h"

#include <cstdint>

// Bits of the battery word.
constexpr uint32_t ALERT_BATTERY_SHUTDOWN = 1;
constexpr uint32_t ALERT_BATTERY_CRITICAL = 2;
constexpr uint32_t ALERT_BATTERY_LOW = 4;
// Bits of the event word.
constexpr uint32_t ALERT_USER_EMERGENCY = 1;
constexpr uint32_t ALERT_TOO_MUCH_ANGLE = 2;
constexpr uint32_t ALERT_CUT_OUT = 4;
constexpr uint32_t ALERT_FLYAWAY = 8;

struct AlertMessages {
    uint32_t batteryAlerts;
    uint32_t eventAlerts;
};

NIMBRAL_DATA_TYPE(AlertMessages, AlertMessages);
