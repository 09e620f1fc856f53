// What several control states share: the yaw limits they all select for piloted flight, the
// step timer, the tests on the user's sticks and the battery word, the ultrasound requests.
#pragma once

#include "math_utils.h"
#include "mirel_config_manager.h"
#include "mirel_data_impl.h"

namespace Mirel
{

// Accessory values that change the states' behaviour.
constexpr uint8_t accessoryWheels = 1;
constexpr uint8_t accessoryAquilo = 2;

// "User" variants of the yaw ideal model, the yaw reference and the yaw-rate limit.
inline void selectUserYawLimits(ConfigManager &config)
{
    config.gainQuatIdealModelYaw = config.gainQuatIdealModelYawSet.select("User");
    config.maxPsiRef = config.maxPsiRefSet.select("User");
    config.maxRRef = config.maxRRefSet.select("User");
}

// The states count their timers by one step: the sum is made in double precision and kept as a
// float.
inline float addStep(float seconds, double step = 0.005)
{
    return static_cast<float>(static_cast<double>(seconds) + step);
}

inline bool horizontalSticksAtRest(const DataImpl &data)
{
    return Nimbral::Utils::isZero(data.usr_cmd_roll) && Nimbral::Utils::isZero(data.usr_cmd_pitch);
}

// Shutdown, critical or low battery.
inline bool batteryAlert(const DataImpl &data)
{
    return (data.mAlertMessages.batteryAlerts &
            (ALERT_BATTERY_SHUTDOWN | ALERT_BATTERY_CRITICAL | ALERT_BATTERY_LOW)) != 0;
}

// Asks the ultrasound to start or stop. The HAL takes the word only every few cycles: an
// opposite request still waiting is withdrawn, so that the latest one wins (a take-off right
// after the landing must not fly with the sensor stopped).
inline void requestUltrasound(HAL_command_t &command, int32_t request)
{
    const int32_t opposite = request == HAL_US_CMD_START ? HAL_US_CMD_STOP : HAL_US_CMD_START;
    int32_t &word = command.HAL_ultrasound_command;
    int32_t seen = __atomic_load_n(&word, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&word, &seen, (seen & ~opposite) | request, true,
                                        __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
    }
}

struct StateBlocks;

// Every controller and the motor model back to rest, as on the ground.
void resetToRest(StateBlocks &blocks);

// The horizontal input of the descents: the sticks when the user pilots or the speed is not
// known, the speed loop otherwise.
void steerFromSticksOrSpeed(StateBlocks &blocks, const DataImpl &data);

// The yaw from the sticks, the heading offset applied then consumed, the wind compensation and
// the tilt saturation.
void finishAngleInput(StateBlocks &blocks);

// Attitude reference, attitude loop, then the trajectory and aerodynamic feed-forwards.
void runAttitudeLoop(StateBlocks &blocks);

// The altitude loop with the gains already chosen, the hover feed-forward and the two tilt
// compensations.
void runHeightLoop(StateBlocks &blocks);

// The descent at the landing speed under the ultrasound altitude gains.
void descendAtLandingSpeed(StateBlocks &blocks);

// The height reference's ideal model starts from the estimated height and vertical speed.
void startHeightTrajectoryFromEstimate(StateBlocks &blocks, const DataImpl &data);

// Mixing into motor speeds, then into PWM.
void driveMotors(StateBlocks &blocks);

// The first steps of both running estimator states: the motor model, the battery, then the
// gyro and accelerometer filters.
void stepMotorBatteryAndImu(StateBlocks &blocks);

// The attitude, height and motor chain that Flying, Hovering and GoToFix run after their own
// inputs, and their cut-out detection.
void runFlightChain(StateBlocks &blocks);

} // namespace Mirel
