/*
 * Publishes the sensor sample, the sensor command and the run-time values of the engine under
 * string names. The constructor keeps the three pointers it is given and fills the pass-through
 * filter; the declare methods then go through the structures and register them member by member.
 * No value is computed here, only paired with a name. For most run-time values a macro makes that
 * name from the member itself, so renaming a member also renames what is published.
 */
#include "mirel_legacy_data.h"

namespace Mirel
{

// The pointers are kept, not copies of the objects, and the declare methods dereference them, so
// the objects must exist for as long as those methods may run.
LegacyData::LegacyData(DataManager *dataManager, DataImpl *data, ConfigManager *config)
    : dataManager(dataManager), data(data), config(config), passThroughFilter(2)
{
    // Used as both the B and the A coefficients of a filter, 1 and 0 make the output equal the
    // input: one times the new sample and nothing from the one before. Eigen's comma initialiser
    // needs as many values as the vector has elements, which is the 2 given above.
    passThroughFilter << 1.0f, 0.0f;
}

void LegacyData::declareHalSensorsData()
{
    // The acquisition pointer is dereferenced at once, so it must be set before this runs.
    HAL_acquisition_t &sample = *data->acquisition;
    // The structure is declared whole and then in parts, so a reader can ask for the full sample
    // or for a single field. The dotted names spell the path of the member.
    declare(sample, "hal_sensors_data");
    declare(sample.timestamp, "hal_sensors_data.timestamp");
    // bindLegacy is given the address of the field, where declare is given the field itself; the
    // voltage, altitude and pressure readings go this way.
    bindLegacy(&sample.HAL_vbat_SI.vbat_V, "hal_sensors_data.HAL_vbat_SI.vbat_V");
    declare(sample.HAL_BLDC_result, "hal_sensors_data.HAL_BLDC_result");
    bindLegacy(&sample.HAL_ultrasound_SI.altitude, "hal_sensors_data.HAL_ultrasound_SI.altitude");
    declare(sample.HAL_fifo_size, "hal_sensors_data.HAL_fifo_size");
    // This covers the altitude bound above as well, so that one field can be reached by its own
    // name and through its parent.
    declare(sample.HAL_ultrasound_SI, "hal_sensors_data.HAL_ultrasound_SI");
    // The HAL's USB-power state is a plain int32_t, and is published as one.
    declare(sample.VBUS_state, "hal_sensors_data.VBUS_state");
    bindLegacy(&sample.HAL_pressure_SI.pressure, "hal_sensors_data.HAL_pressure_SI.pressure");
    declare(sample.number_HAL_read_call, "hal_sensors_data.number_HAL_read_call");
}

void LegacyData::declareHalSensorsCmd()
{
    // As with the sample, the command pointer must be set beforehand. The whole structure again
    // comes before its parts.
    HAL_command_t &command = *data->command;
    declare(command, "hal_sensors_cmd");
    declare(command.command, "hal_sensors_cmd.command");
    declare(command.HAL_ultrasound_command, "hal_sensors_cmd.HAL_ultrasound_command");
    declare(command.ultrasound_mode, "hal_sensors_cmd.ultrasound_mode");
    declare(command.HAL_leds_command, "hal_sensors_cmd.HAL_leds_command");
}

// Each field under its own name; a shared variable through its value.
#define FIELD(name) declare(d.name, #name)
// The published name leaves out value, so shared and plain members look alike to a reader.
#define SHARED(name) declare(d.name.value, #name)

void LegacyData::declareRunTimeData()
{
    // FIELD and SHARED both expand to d followed by the member, so this reference must keep its
    // name.
    DataImpl &d = *data;
    SHARED(data_for_vision);
    SHARED(data_from_vision);
    FIELD(sensorVCamSpeedData);
    // Written out because the published name differs from the member's, which the # in the macros
    // could not give.
    declare(d.data_for_carpet_detection.value, "dataForCarpetDetection");
    FIELD(sensor_gyro_raw_rad_s);
    FIELD(sensor_acc_raw_m_s2);
    FIELD(barometerIsDefective);
    FIELD(USisDefective);
    FIELD(estimator_altitude);
    FIELD(estimator_accs_filt_m_s2);
    FIELD(estimator_gyros_filt_rad_s);
    FIELD(estimator_gyros_filt_unbias_rad_s);
    FIELD(estimator_accs_bias_m_s2);
    FIELD(estimator_gyros_bias_rad_s);
    FIELD(estimator_spec_accs_horz_frame_m_s2);
    FIELD(estimator_r_body_to_local);
    FIELD(estimator_altitude_us_raw);
    FIELD(estimator_psi_discontinuity);
    FIELD(estimator_altitude_vision);
    // requestFlip takes elements 0 and 1 of this vector for its speed check: 3 and 4 give a speed
    // of 5.
    FIELD(estimator_v_horz_m_s);
    FIELD(estimator_v_body_m_s);
    FIELD(estimator_fused_euler_angles_rad);
    FIELD(estimator_biais_pression_m);
    FIELD(estimator_altitude_sol_m);
    FIELD(estimator_attitude_quaternion);
    FIELD(estimator_integrated_gyros_values);
    FIELD(estimator_use_US);
    FIELD(estimator_battery_voltage_raw_V);
    FIELD(estimator_battery_voltage_filt_V);
    // requestFlip compares this with thresholdVbatMinForFlipPercent, so the two must stay on the
    // same scale.
    FIELD(estimator_battery_voltage_percentage);
    FIELD(estimatorWind);
    FIELD(airSpeedBody);
    FIELD(airSpeedHoriz);
    FIELD(estimator_gyros_filt_unbias_horz_frame_rad_s);
    FIELD(estimator_raw_accs_norm_m_s2);
    FIELD(acc_z_hp);
    SHARED(estimator_drone_position_m);
    FIELD(estimator_freefall_detected);
    FIELD(estimator_immobile_detected);
    FIELD(estimator_heading_locked);
    FIELD(estimatorVerticalModelGamma);
    FIELD(estimatorVerticalModelCz);
    // allowUnusedData repeats this name and the next as strings, so a rename here must be made
    // there as well.
    FIELD(estimatorMagnetoUnbias_rad);
    FIELD(stateMagnetoCalibration);
    FIELD(alt_compute_pressure);
    FIELD(gyros_filt_rad_s);
    FIELD(ultrasoundNewMeasure);
    FIELD(imu_temperature_variation);
    FIELD(controller_current_state);
    FIELD(controller_previous_state);
    FIELD(mAlertMessages);
    FIELD(controllerEulerAnglesInput);
    FIELD(controllerEulerAnglesRef);
    FIELD(controllerTiltYawAnglesInput);
    FIELD(controllerTiltYawAnglesRef);
    FIELD(controllerAngularRatesInput);
    // requestFlip compares the size of element 2 with its yaw speed limit, so the order of the
    // elements matters outside the controller too.
    FIELD(controllerAngularRatesRef);
    FIELD(controllerAngularRateRefZNED);
    FIELD(controllerAttitudeQuaternionRef);
    FIELD(controllerAngularAccelerationInput);
    FIELD(controllerAngularAccelerationRef);
    // The member is controller_h, so SHARED would have published that name instead.
    declare(d.controller_h.value, "controllerHeightInput");
    FIELD(controllerHeightRef);
    FIELD(controllerVerticalSpeedInput);
    FIELD(controllerVerticalSpeedRef);
    FIELD(controller_height_trajectory_ff);
    FIELD(controller_motor_cmd_height);
    FIELD(controller_motor_cmd_height_compensated);
    FIELD(controller_motor_cmd_ff_compensated);
    FIELD(controller_motor_cmd_ff);
    FIELD(w2u);
    FIELD(dw2u);
    FIELD(motorsCommandsRPM);
    FIELD(motorsCommandsPWM);
    FIELD(estimatedMotorsSpeedsRPM);
    FIELD(saturationMaxCommandRPM);
    FIELD(ref_angles_demo);
    FIELD(controllerJerkNEDRef);
    FIELD(controllerAccelerationNEDRef);
    FIELD(controllerSpeedNEDRef);
    FIELD(controllerPositionRef);
    FIELD(controller_takeoff_detected);
    FIELD(controller_is_flying);
    FIELD(controller_goDownRequest);
    FIELD(controller_invalidRange);
    FIELD(controller_ground_detected);
    FIELD(controller_control_gains);
    FIELD(controller_cutout_detected);
    FIELD(controller_too_much_angle_detected);
    FIELD(vision_magic_carpet_is_ok);
    FIELD(newDataFromMagicCarpet);
    FIELD(controllerFlyAwayDetected);
    FIELD(controllerAngularAccTrajectoryRef);
    FIELD(commandsAreSaturated);
    FIELD(usr_cmd_flat_trim);
    FIELD(usr_cmd_flag);
    FIELD(usr_cmd_pitch);
    FIELD(usr_cmd_roll);
    FIELD(usr_cmd_yaw);
    FIELD(usr_cmd_vertical_speed);
    FIELD(usr_cmd_horizontal_speed);
    FIELD(usr_cmd_debug_jump);
    // The DataImpl constructor sets this to true, so readers see true until something writes it.
    SHARED(usr_config_flight_without_shell);
    SHARED(state_control_anim_script);
    SHARED(anim_enum_script);
    SHARED(anim_start_amplitude);
    SHARED(anim_start_frequence);
    SHARED(anim_start_duration);
    FIELD(demo_input_parameters);
    SHARED(forcedHeading);
    SHARED(headingIsForced);
    FIELD(headingOffset);
    SHARED(client_debug_data1);
    SHARED(client_debug_data2);
    SHARED(client_debug_data3);
    FIELD(nb_ticks);
    FIELD(nimbral_init_ok);
    // The DataImpl constructor gives these three lists one element of 0, so element 0 exists from
    // the start.
    SHARED(video_gyro_x_unbias);
    SHARED(video_gyro_y_unbias);
    SHARED(video_gyro_z_unbias);
    FIELD(controller_motor_cmd_throttle);
    FIELD(controller_aquiloTiltFinished);
    FIELD(controller_aquiloSailingNoCmd);
    FIELD(controller_aquiloInvalidAngle);
    FIELD(null_int);
    FIELD(null_float);
    FIELD(unusedFloat);
    FIELD(false_bool);
    FIELD(nullVect3f);
    FIELD(nullVect4f);
    FIELD(null_uint32_t);
    FIELD(nullVect2f);
    FIELD(identityFilterB);
    FIELD(identityFilterA);
    FIELD(unusedBool);
    FIELD(unusedVectorXf);
    FIELD(unusedVector2f);
    FIELD(unusedVector3f);
    FIELD(controllerSafeRangeDetection);
    FIELD(controller_takeoff_failed);
    FIELD(speedEstimatedIsAccurate);
    // This name also stands in allowUnusedData as a string and must be kept the same in both
    // places.
    FIELD(estimatorAerodynamicTorque);
    // No storage of its own: the product of the cosines of pitch and roll.
    declare(d.estimator_r_body_to_local(2, 2), "estCosThetaCosPhi");
    FIELD(wff);
}

#undef FIELD
#undef SHARED

} // namespace Mirel
