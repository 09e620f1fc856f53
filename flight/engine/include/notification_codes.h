// The codes of the notifications the engine sends to the application.
#pragma once

#include <cstdint>

enum NotificationCode : int32_t {
    NOTIFY_ESTIMATOR_INITIALISED = 1,
    NOTIFY_BATTERY_PERCENTAGE = 6,
    NOTIFY_UNKNOWN_STATE = 61,
    NOTIFY_LANDED = 62,
    NOTIFY_TAKING_OFF = 63,
    NOTIFY_FLYING = 64,
    NOTIFY_HOVERING = 65,
    NOTIFY_EMERGENCY = 66,
    NOTIFY_LANDING = 67,
    NOTIFY_WAITING_THROWN_TAKEOFF = 68,
    NOTIFY_ROLLING = 69,
    NOTIFY_INITIALISING = 71,
    NOTIFY_ALERT_STATE = 73,
    NOTIFY_EMERGENCY_LANDING = 75,
    NOTIFY_DISCONNECTION = 76,
    NOTIFY_THROWN_TAKEOFF_READY = 77,
    NOTIFY_TAKEOFF_REFUSED = 78,
    NOTIFY_SENSOR_DEFECTIVE = 83, // with the sensor's number below
};

// The sensors a defect notification names.
enum DefectiveSensor : int32_t {
    DEFECTIVE_SENSOR_IMU = 0,
    DEFECTIVE_SENSOR_BAROMETER = 1,
};
