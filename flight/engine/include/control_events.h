// The control state machine's events and the ids of its states, as the application sees them.
#pragma once

#include "hal_records.h"
#include "libfsm_events_fsm.h"

#include <cstdint>

namespace Mirel
{
namespace controller
{

enum eControlEvents : int32_t {
    EVT_EMERGENCY = 0,
    EVT_EMERGENCY_END = 1,
    EVT_INIT_DONE = 2,
    EVT_TAKEOFF_REQUEST = 3,
    EVT_RESERVED_4 = 4,
    EVT_TAKEOFF_DONE = 5,
    EVT_TAKEOFF_GROUND_DONE = 6,
    EVT_RESERVED_7 = 7,
    EVT_LANDING_REQUEST = 8,
    EVT_USER_COMMAND = 9,
    EVT_GO_TO_FIX = 10,
    EVT_FLIP_REQUEST = 11,
    EVT_FLIP_DONE = 12,
    EVT_FLIP_TO_HOVERING = 13,
    EVT_GROUND_DETECTED = 14,
    EVT_MOTORS_BRAKED = 15,
    EVT_RESERVED_16 = 16,
    EVT_THROW_DETECTED = 17,
    EVT_DEMO_REQUEST = 18,
    EVT_DEMO_ABORTED = 19,
    EVT_RESERVED_20 = 20,
    EVT_ROLLING_MODE = 21,
    EVT_ROLLING_END = 22,
    EVT_WAIT_THROWN_TAKEOFF_REQUEST = 23,
    EVT_ROLLING_TO_EMERGENCY_TIMER = 24,
    EVT_CEM_FAKE = 25,
    EVT_CEM_FAKE_DONE = 26,
    EVT_THROWN_TAKEOFF_ABORTED = 27,
    EVT_CUTOUT_DETECTED = 28,
    EVT_RESCUE_DONE = 29,
    EVT_EMERGENCY_LANDING_REQUEST = 30,
    EVT_DISCONNECTED = 31,
    EVT_RECONNECTED = 32,
    EVT_SAFE_RANGE_DETECTED = 33,
    EVT_AQUILO_MODE = 34,
    EVT_AQUILO_MODE_EXIT = 35,
    EVT_AQUILO_TILT_DONE = 36,
    EVT_RESERVED_37 = 37,
    EVT_BAROMETER_DEFECTIVE = 38,
    EVT_GO_TO_FIX_DONE = 39,
    EVT_LANDING_ABORTED = 40,
    EVT_SPEED_NOT_ACCURATE = 41,
};
constexpr int32_t eventCount = 42;

} // namespace controller

// The ids of the control states.
enum ControlStateId : int32_t {
    STATE_EMERGENCY = 1,
    STATE_LANDED = 2,
    STATE_TAKEOFF_GROUND = 3,
    STATE_TAKEOFF = 4,
    STATE_LANDING = 5,
    STATE_HOVERING = 6,
    STATE_FLYING = 7,
    STATE_WAIT_MOTOR_BRAKING = 9,
    STATE_FLIP = 10,
    STATE_GO_TO_FIX = 11,
    STATE_INIT = 12,
    STATE_WAIT_THROWN_TAKEOFF = 13,
    STATE_DEMO_MAGIC_CARPET = 14,
    STATE_ROLLING = 15,
    STATE_EMERGENCY_TIMER = 19,
    STATE_HOVERING_RESCUE = 20,
    STATE_CEM_FAKE = 21,
    STATE_DISCONNECTION = 28,
    STATE_EMERGENCY_LANDING = 29,
    STATE_AQUILO_FLAT_POSITION = 30,
    STATE_AQUILO_TILT = 31,
    STATE_AQUILO_SAILING = 32,
};

// The motor command types that the control states write into the HAL command. The HAL names
// them after its PWM writer: type 1 stops the motors, 2 brakes them (control GPIO held, outputs
// 0) and 3 drives them; its PWM reader reports type 2 in motors_stopped and type 3 in
// motors_running.
constexpr int32_t MOTORS_STOPPED = HAL_MOTOR_START;
constexpr int32_t MOTORS_BRAKING = HAL_MOTOR_STOP;
constexpr int32_t MOTORS_RUNNING = HAL_MOTOR_RUN;

// What the HAL reports of the last motor command sent.
inline bool motorsBraking(const HAL_BLDC_result_t &result)
{
    return result.motors_stopped == 1;
}
inline bool motorsRunning(const HAL_BLDC_result_t &result)
{
    return result.motors_running != 0;
}
// The HAL marks every sample of a silent or frozen IMU.
inline bool imuDefective(const HAL_acquisition_t *sample)
{
    return sample != nullptr && (sample->status & HAL_STATUS_IMU_DEFECTIVE) != 0;
}

using ControlFsm = Libfsm::EventsFsm<controller::eControlEvents>;
// The base of every control state.
using ControlState = Libfsm::GenericState<ControlFsm>;

enum eEstimatorEvents : int32_t {
    ESTIMATOR_INIT_OK = 0,
    ESTIMATOR_FLYING = 1,
    ESTIMATOR_ROLLING = 2,
    ESTIMATOR_ERROR = 3,
};

using EstimatorFsm = Libfsm::EventsFsm<eEstimatorEvents>;
using EstimatorState = Libfsm::GenericState<EstimatorFsm>;

} // namespace Mirel
