// The run-time values of the flight engine: everything the blocks, managers and states hand to
// one another during a step. Each field is published in the data store under its own name in
// the namespace "legacy"; the nineteen shared variables are exchanged with other threads at the
// end of every step, in declaration order.
#pragma once

#include "alert_messages.h"
#include "altitude_computation_data.h"
#include "control_gains.h"
#include "demo_data.h"
#include "hal_records.h"
#include "vision_records.h"

#include "libvar_local_manager.h"
#include "var.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <memory>
#include <vector>

namespace Mirel
{

// Holds the values that sensor processing, estimators, controllers and motor output pass along
// within a control step, as public fields with no logic around them except sync(). Plain fields
// are read and written directly and take no part in the exchange between threads. Fields of type
// Var do, through sync(), so the order of their declarations is part of the behaviour.
// Initialisers give the plain fields a defined value, so a block that runs before its source has
// written still reads something predictable.
class DataImpl
{
  public:
    using Vector2f = Eigen::Matrix<float, 2, 1>;
    using Vector3f = Eigen::Matrix<float, 3, 1>;
    using Vector4f = Eigen::Matrix<float, 4, 1>;
    using VectorXf = Eigen::VectorXf;
    using Matrix3f = Eigen::Matrix3f;
    using MatrixXf = Eigen::MatrixXf;
    using Quaternionf = Eigen::Quaternionf;

    // The local manager "data_manager" must exist: the shared variables join the current one.
    DataImpl();
    // Blocks reach these fields through the store, so a copy would be a second set of values
    // beside the published one. Deleting the copy operations also suppresses the implicit moves,
    // which keeps the object at one address.
    DataImpl(const DataImpl &) = delete;
    DataImpl &operator=(const DataImpl &) = delete;

    // Values written from other threads become current; current values reach the caches.
    void sync();

    // Declared before the shared variables, so it is destroyed after them, and this reference
    // keeps the manager alive until they are gone.
    std::shared_ptr<Libvar::LocalManager> varManager;
    // Null until a sample is attached, so check it before use, as imuDefective does. The class
    // declares no destructor and never frees this record or the command below.
    HAL_acquisition_t *acquisition = nullptr;
    HAL_command_t *command = nullptr;
    // Inserting or moving a Var changes the exchange order of those after it. The string repeats
    // the field's name, as for the other shared variables, so rename both together.
    Var<DataForVision, 2> data_for_vision{"data_for_vision", 0, nullptr};
    Var<DataFromVision, 2> data_from_vision{"data_from_vision", 0, nullptr};
    VCamSpeedData sensorVCamSpeedData{};
    Var<VisionCarpetDetection, 2> data_for_carpet_detection{"data_for_carpet_detection", 0,
                                                            nullptr};
    // Eigen leaves fixed-size vectors and matrices uninitialised by default, hence the explicit
    // Zero() on these fields.
    Vector3f sensor_gyro_raw_rad_s = Vector3f::Zero();
    Vector3f sensor_acc_raw_m_s2 = Vector3f::Zero();
    bool barometerIsDefective = false;
    bool USisDefective = false;
    float estimator_altitude = 0.0f;
    Vector3f estimator_accs_filt_m_s2 = Vector3f::Zero();
    Vector3f estimator_gyros_filt_rad_s = Vector3f::Zero();
    Vector3f estimator_gyros_filt_unbias_rad_s = Vector3f::Zero();
    Vector3f estimator_accs_bias_m_s2 = Vector3f::Zero();
    Vector3f estimator_gyros_bias_rad_s = Vector3f::Zero();
    Vector3f estimator_spec_accs_horz_frame_m_s2 = Vector3f::Zero();
    // Starts as all zeros, which is not a rotation: any vector multiplied by it gives zero until
    // an attitude has been written.
    Matrix3f estimator_r_body_to_local = Matrix3f::Zero();
    float estimator_altitude_us_raw = 0.0f;
    float estimator_psi_discontinuity = 0.0f;
    float estimator_altitude_vision = 0.0f;
    Vector3f estimator_v_horz_m_s = Vector3f::Zero();
    Vector3f estimator_v_body_m_s = Vector3f::Zero();
    Vector3f estimator_fused_euler_angles_rad = Vector3f::Zero();
    float estimator_biais_pression_m = 0.0f;
    float estimator_altitude_sol_m = 0.0f;
    // Starts with four zero coefficients, not the identity, which Eigen stores as x, y, z, w = 0,
    // 0, 0, 1. Its norm is 0, so it describes no attitude until one is written.
    Quaternionf estimator_attitude_quaternion{Quaternionf::Coefficients::Zero()};
    Vector3f estimator_integrated_gyros_values = Vector3f::Zero();
    bool estimator_use_US = false;
    float estimator_battery_voltage_raw_V = 0.0f;
    float estimator_battery_voltage_filt_V = 0.0f;
    float estimator_battery_voltage_percentage = 0.0f;
    Vector3f estimatorWind = Vector3f::Zero();
    Vector3f airSpeedBody = Vector3f::Zero();
    Vector3f airSpeedHoriz = Vector3f::Zero();
    Vector3f estimator_gyros_filt_unbias_horz_frame_rad_s = Vector3f::Zero();
    float estimator_raw_accs_norm_m_s2 = 0.0f;
    float acc_z_hp = 0.0f;
    // Shared, unlike the estimator values around it, so it passes through the exchange in sync().
    Var<Vector3f, 2> estimator_drone_position_m{"estimator_drone_position_m", 0, nullptr};
    bool estimator_freefall_detected = false;
    bool estimator_immobile_detected = false;
    bool estimator_heading_locked = false;
    float estimatorVerticalModelGamma = 0.0f;
    float estimatorVerticalModelCz = 0.0f;
    float estimatorMagnetoUnbias_rad = 0.0f;
    int32_t stateMagnetoCalibration = 0;
    AltitudeComputationData alt_compute_pressure{};
    Vector3f gyros_filt_rad_s = Vector3f::Zero();
    bool ultrasoundNewMeasure = false;
    float imu_temperature_variation = 0.0f;
    // Starts at 0, which no ControlStateId uses, the lowest being 1. The field is unsigned while
    // the enum is int32_t, so comparisons mix signedness.
    uint32_t controller_current_state = 0;
    AlertMessages mAlertMessages{};
    uint32_t controller_previous_state = 0;
    Vector3f controllerEulerAnglesInput = Vector3f::Zero();
    Vector3f controllerEulerAnglesRef = Vector3f::Zero();
    Vector3f controllerTiltYawAnglesInput = Vector3f::Zero();
    Vector3f controllerTiltYawAnglesRef = Vector3f::Zero();
    Vector3f controllerAngularRatesInput = Vector3f::Zero();
    Vector3f controllerAngularRatesRef = Vector3f::Zero();
    float controllerAngularRateRefZNED = 0.0f;
    // The identity is a valid unit quaternion, so attitude arithmetic on the reference works even
    // before a controller has written it.
    Quaternionf controllerAttitudeQuaternionRef = Quaternionf::Identity();
    Vector3f controllerAngularAccelerationInput = Vector3f::Zero();
    Vector3f controllerAngularAccelerationRef = Vector3f::Zero();
    Var<float, 0> controller_h{"controller_h", 0, nullptr};
    float controllerHeightRef = 0.0f;
    float controllerVerticalSpeedInput = 0.0f;
    float controllerVerticalSpeedRef = 0.0f;
    float controller_height_trajectory_ff = 0.0f;
    float controller_motor_cmd_height = 0.0f;
    float controller_motor_cmd_height_compensated = 0.0f;
    float controller_motor_cmd_ff_compensated = 0.0f;
    float controller_motor_cmd_ff = 0.0f;
    // Working sizes from the start, so that the blocks write them in place during a step.
    MatrixXf w2u = MatrixXf::Zero(4, 4);
    MatrixXf dw2u = MatrixXf::Zero(4, 4);
    // Keep the length at 4. Assigning an Eigen vector of another length reallocates the storage,
    // and a pointer taken earlier to the coefficients would then dangle.
    VectorXf motorsCommandsRPM = VectorXf::Zero(4);
    VectorXf motorsCommandsPWM = VectorXf::Zero(4);
    VectorXf estimatedMotorsSpeedsRPM = VectorXf::Zero(4);
    VectorXf saturationMaxCommandRPM = VectorXf::Zero(4);
    Vector3f ref_angles_demo = Vector3f::Zero();
    Vector3f controllerJerkNEDRef = Vector3f::Zero();
    Vector3f controllerAccelerationNEDRef = Vector3f::Zero();
    Vector3f controllerSpeedNEDRef = Vector3f::Zero();
    Vector3f controllerPositionRef = Vector3f::Zero();
    bool controller_takeoff_detected = false;
    bool controller_is_flying = false;
    bool controller_goDownRequest = false;
    bool controller_invalidRange = false;
    bool controller_ground_detected = false;
    ControlGains controller_control_gains{};
    bool controller_cutout_detected = false;
    bool controller_too_much_angle_detected = false;
    bool vision_magic_carpet_is_ok = false;
    bool newDataFromMagicCarpet = false;
    bool controllerFlyAwayDetected = false;
    Vector3f controllerAngularAccTrajectoryRef = Vector3f::Zero();
    bool commandsAreSaturated = false;
    bool usr_cmd_flat_trim = false;
    // These command fields are plain, so sync() does not carry them; another thread writing them
    // directly during a step would be a data race.
    uint8_t usr_cmd_flag = 0;
    float usr_cmd_pitch = 0.0f;
    float usr_cmd_roll = 0.0f;
    float usr_cmd_yaw = 0.0f;
    int32_t flipType = 0;
    float usr_cmd_vertical_speed = 0.0f;
    float usr_cmd_horizontal_speed = 0.0f;
    float usr_cmd_debug_jump = 0.0f;
    Var<bool, 0> usr_config_flight_without_shell{"usr_config_flight_without_shell", 0, nullptr};
    Var<int, 0> state_control_anim_script{"state_control_anim_script", 0, nullptr};
    Var<int, 0> anim_enum_script{"anim_enum_script", 0, nullptr};
    Var<float, 0> anim_start_amplitude{"anim_start_amplitude", 0, nullptr};
    Var<float, 0> anim_start_frequence{"anim_start_frequence", 0, nullptr};
    Var<float, 0> anim_start_duration{"anim_start_duration", 0, nullptr};
    demo_data_t demo_input_parameters{};
    // Every float could be a heading, 0 included, so the value cannot itself say whether it
    // applies; the flag after it does. The heading is declared first and so is exchanged before
    // its flag.
    Var<float, 0> forcedHeading{"forcedHeading", 0, nullptr};
    Var<bool, 0> headingIsForced{"headingIsForced", 0, nullptr};
    float headingOffset = 0.0f;
    Var<signed char, 0> client_debug_data1{"client_debug_data1", 0, nullptr};
    Var<signed char, 0> client_debug_data2{"client_debug_data2", 0, nullptr};
    Var<signed char, 0> client_debug_data3{"client_debug_data3", 0, nullptr};
    // Wraps from 4294967295 to 0. Take elapsed ticks by unsigned subtraction, which survives the
    // wrap: 2 - 4294967295 gives 3.
    uint32_t nb_ticks = 0;
    bool nimbral_init_ok = false;
    // One vector for each axis. Nothing in the types keeps the three lengths equal, so do not
    // index one by the size of another without checking.
    Var<std::vector<float>, 2> video_gyro_x_unbias{"video_gyro_x_unbias", 0, nullptr};
    Var<std::vector<float>, 2> video_gyro_y_unbias{"video_gyro_y_unbias", 0, nullptr};
    Var<std::vector<float>, 2> video_gyro_z_unbias{"video_gyro_z_unbias", 0, nullptr};
    float controller_motor_cmd_throttle = 0.0f;
    bool controller_aquiloTiltFinished = false;
    bool controller_aquiloSailingNoCmd = false;
    bool controller_aquiloInvalidAngle = false;
    // This and the similar null and false fields are ordinary writable members, not constants: a
    // write to one changes what everything bound to it reads.
    int32_t null_int = 0;
    float null_float = 0.0f;
    float unusedFloat = 0.0f;
    bool false_bool = false;
    Vector3f nullVect3f = Vector3f::Zero();
    Vector4f nullVect4f = Vector4f::Zero();
    uint32_t null_uint32_t = 0;
    Vector2f nullVect2f = Vector2f::Zero();
    // With B and A both {1, 0}, a first-order filter computes 1*y[n] + 0*y[n-1] = 1*x[n] +
    // 0*x[n-1], so an input of 5 comes out as 5 whatever came before.
    Vector2f identityFilterB{1.0f, 0.0f};
    Vector2f identityFilterA{1.0f, 0.0f};
    bool unusedBool = false;
    // Has size 0, unlike the motor vectors, so it has no coefficient to read.
    VectorXf unusedVectorXf;
    Vector2f unusedVector2f = Vector2f::Zero();
    Vector3f unusedVector3f = Vector3f::Zero();
    bool controllerSafeRangeDetection = false;
    bool controller_takeoff_failed = false;
    // The one plain bool here that starts true: the speed counts as accurate until something
    // writes false.
    bool speedEstimatedIsAccurate = true;
    // Sized to four from the start, like the motor vectors above.
    VectorXf wff = VectorXf::Zero(4);
    Vector3f estimatorAerodynamicTorque = Vector3f::Zero();
};

} // namespace Mirel
