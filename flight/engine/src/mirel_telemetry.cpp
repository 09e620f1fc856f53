// The engine's own recorded values, by blackbox group, and the header that names them.
#include "mirel_manager.h"

#include "mirel_config_manager.h"
#include "mirel_data_impl.h"
#include "singleton.h"

#include <cstdio>

namespace Mirel
{

namespace
{

// The motor entries point into the PWM vector: it keeps its four elements for the life of the
// process, nothing resizes it after start.
void addMotorCommands(Registry &registry, DataImpl &data)
{
    static const char *const names[] = {"motor_cmd_1_pwm", "motor_cmd_2_pwm", "motor_cmd_3_pwm",
                                        "motor_cmd_4_pwm"};
    for (int i = 0; i < 4; i++)
        registry.add(names[i], &data.motorsCommandsPWM(i));
}

// Pairs names[i] with component i, so the names must be in the vector's own order. A list of more
// than three names does not compile; a shorter one does and leaves null names.
void addThree(Registry &registry, const char *const (&names)[3], DataImpl::Vector3f &vector)
{
    for (int i = 0; i < 3; i++)
        registry.add(names[i], &vector(i));
}

// Makes one comma-separated line of either type names or entry names for the header. Both uses
// walk the list in the same order, so the nth type belongs to the nth title. Entries a and b give
// "a, b"; an empty list gives an empty string.
std::string joined(const std::vector<DataEntryBase *> &entries, bool types)
{
    std::string text;
    for (const DataEntryBase *entry : entries) {
        if (!text.empty())
            text += ", ";
        text += types ? entry->getTypeName() : entry->name;
    }
    return text;
}

std::string unsignedLine(const char *label, unsigned value)
{
    // A 32-bit unsigned has at most 10 digits, which fits with the terminator: label "nentries: "
    // and value 12 give "nentries: 12" and a newline.
    char digits[16];
    snprintf(digits, sizeof digits, "%u", value);
    return std::string(label) + digits + "\n";
}

} // namespace

// Registers the address, not the value, of each quantity the enabled blackbox modes ask for;
// getValueAsFloat supplies the value when a record is taken. The modes are tested independently,
// so several groups can be on together, and they overlap: height_EST_m belongs to fvt5_default,
// internal and height. A name that occurs in several groups must point to the same variable in
// each, as it does now.
void Manager::registerTelemetry(Registry &registry)
{
    DataImpl &data = *Singleton<DataImpl>::get();
    const BlackboxMode &mode = ConfigManager::get()->mBlackboxMode;
    // The entries below take addresses inside the acquisition given to the constructor. compute
    // replaces data.acquisition but does not register again, so the recorded samples follow this
    // structure, which must stay alive as long as records are taken.
    HAL_acquisition_t &sample = *data.acquisition;
    VisionCarpetDetection &carpet = data.data_for_carpet_detection.value;
    DataImpl::Vector3f &euler = data.estimator_fused_euler_angles_rad;
    DataImpl::Vector3f &eulerRef = data.controllerEulerAnglesRef;
    DataImpl::Vector3f &position = data.estimator_drone_position_m.value;
    AltitudeComputationData &pressure = data.alt_compute_pressure;

    // stepCounter is a member of this Manager, so its address is valid only while the Manager
    // lives.
    if (mode.timestamp) {
        registry.add("nimbralIndex", &stepCounter);
        registry.add("time_us", &sample.timestamp);
    }
    // Of the raw gyro, gyro bias and carpet position only the z component is taken here; the
    // carpet's x and y come with fvt5_debug.
    if (mode.fvt5_default) {
        registry.add("mc_nb_pattern", &carpet.patternCount);
        registry.add("sensor_gyro_raw_z_rad_s", &sample.gyro[2]);
        registry.add("speed_horiz_x_m_s", &data.estimator_v_horz_m_s(0));
        registry.add("speed_horiz_y_m_s", &data.estimator_v_horz_m_s(1));
        registry.add("sensor_ultrasound_height_m", &data.estimator_altitude_us_raw);
        registry.add("sensor_pressure_Pa", &sample.HAL_pressure_SI.pressure);
        registry.add("battery_voltage_filtered_V", &data.estimator_battery_voltage_filt_V);
        addMotorCommands(registry, data);
        registry.add("sensor_imu_temperature_degC", &sample.imu_temperature);
        registry.add("sensor_barometer_temperature_degC", &sample.baro_temperature);
        registry.add("gyro_bias_z_rad_s", &data.estimator_gyros_bias_rad_s(2));
        registry.add("sensor_vision_speed_x_m_s", &data.sensorVCamSpeedData.speed[0]);
        registry.add("sensor_vision_speed_y_m_s", &data.sensorVCamSpeedData.speed[1]);
        registry.add("mc_position_z", &carpet.positionZ);
        registry.add("controller_state", &data.controller_current_state);
        registry.add("height_EST_m", &data.estimator_altitude);
        registry.add("height_REF_m", &data.controllerHeightRef);
    }
    // Adds to fvt5_default rather than replacing it: enabled alone, it gives the carpet's x and y
    // without z.
    if (mode.fvt5_debug) {
        registry.add("use_US", &data.estimator_use_US);
        registry.add("height_vision_m", &data.estimator_altitude_vision);
        registry.add("motor_cmd_ff_compensated", &data.controller_motor_cmd_ff_compensated);
        registry.add("motor_cmd_height", &data.controller_motor_cmd_height);
        registry.add("acc_z_EST_m_s2", &data.estimator_accs_filt_m_s2(2));
        registry.add("acc_bias_z_m_s2", &data.estimator_accs_bias_m_s2(2));
        registry.add("position_EST_x", &position(0));
        registry.add("position_EST_y", &position(1));
        registry.add("position_REF_x", &data.controllerPositionRef(0));
        registry.add("position_REF_y", &data.controllerPositionRef(1));
        // Index 2 is psi, as both Euler vectors are ordered phi, theta, psi.
        registry.add("psi_EST_rad", &euler(2));
        registry.add("mc_position_x", &carpet.positionX);
        registry.add("mc_position_y", &carpet.positionY);
        registry.add("mc_psi_rad", &carpet.heading);
        registry.add("psi_REF_rad", &eulerRef(2));
    }
    if (mode.internal) {
        addThree(registry, {"phi_EST_rad", "theta_EST_rad", "psi_EST_rad"}, euler);
        addThree(registry, {"phi_REF_rad", "theta_REF_rad", "psi_REF_rad"}, eulerRef);
        registry.add("controller_state", &data.controller_current_state);
        registry.add("pressureAltitudeCompensated_m", &pressure.pressureAltitudeCompensated);
        registry.add("height_EST_m", &data.estimator_altitude);
        // Third component of the vector whose first two are speed_horiz_x_m_s and
        // speed_horiz_y_m_s in fvt5_default.
        registry.add("speed_horiz_z_m_s", &data.estimator_v_horz_m_s(2));
        registry.add("height_REF_m", &data.controllerHeightRef);
        registry.add("speed_z_REF_m_s", &data.controllerVerticalSpeedRef);
    }
    if (mode.sensorsMinimal) {
        static const char *const acc[] = {"sensor_acc_raw_x_m_s2", "sensor_acc_raw_y_m_s2",
                                          "sensor_acc_raw_z_m_s2"};
        static const char *const gyro[] = {"sensor_gyro_raw_x_rad_s", "sensor_gyro_raw_y_rad_s",
                                           "sensor_gyro_raw_z_rad_s"};
        // The loop index picks both name and axis, so acc and gyro must list their names in x, y,
        // z order.
        for (int i = 0; i < 3; i++)
            registry.add(acc[i], &sample.acc[i]);
        for (int i = 0; i < 3; i++)
            registry.add(gyro[i], &sample.gyro[i]);
        registry.add("sensor_ultrasound_height_m", &data.estimator_altitude_us_raw);
        // Voltage as it stands in the acquisition, while battery_voltage_filtered_V is the
        // estimator's filtered value.
        registry.add("battery_HAL", &sample.HAL_vbat_SI.vbat_V);
        registry.add("sensor_imu_temperature_degC", &sample.imu_temperature);
        registry.add("sensor_barometer_temperature_degC", &sample.baro_temperature);
        registry.add("sensor_vision_speed_x_m_s", &data.sensorVCamSpeedData.speed[0]);
        registry.add("sensor_vision_speed_y_m_s", &data.sensorVCamSpeedData.speed[1]);
    }
    // These are estimator values; the raw accelerometer and gyro readings to compare them with are
    // in sensorsMinimal, so that comparison needs both modes.
    if (mode.sensors) {
        addThree(registry, {"acc_x_EST_m_s2", "acc_y_EST_m_s2", "acc_z_EST_m_s2"},
                 data.estimator_accs_filt_m_s2);
        addThree(registry, {"acc_bias_x_m_s2", "acc_bias_y_m_s2", "acc_bias_z_m_s2"},
                 data.estimator_accs_bias_m_s2);
        addThree(registry, {"horz_acc_x_EST_m_s2", "horz_acc_y_EST_m_s2", "horz_acc_z_EST_m_s2"},
                 data.estimator_spec_accs_horz_frame_m_s2);
        addThree(registry, {"gyro_filt_x_rad_s", "gyro_filt_y_rad_s", "gyro_filt_z_rad_s"},
                 data.estimator_gyros_filt_rad_s);
        addThree(registry, {"gyro_bias_x_rad_s", "gyro_bias_y_rad_s", "gyro_bias_z_rad_s"},
                 data.estimator_gyros_bias_rad_s);
        addThree(registry, {"gyro_unbias_horz_x", "gyro_unbias_horz_y", "gyro_unbias_horz_z"},
                 data.estimator_gyros_filt_unbias_horz_frame_rad_s);
    }
    // The same four entries as in fvt5_default, for a recording that needs the motors without the
    // rest of that group.
    if (mode.actuators)
        addMotorCommands(registry, data);
    if (mode.api) {
        registry.add("usrCmdPitch", &data.usr_cmd_pitch);
        registry.add("usrCmdRoll", &data.usr_cmd_roll);
        registry.add("usrCmdYaw", &data.usr_cmd_yaw);
        registry.add("usrCmdVerticalSpeed", &data.usr_cmd_vertical_speed);
        registry.add("usrCmdFlag", &data.usr_cmd_flag);
    }
    // Puts the pressure, ultrasound and vision heights beside the estimate, the controller's input
    // and its reference, so one recording lets the stages be compared.
    if (mode.height) {
        registry.add("usrCmdVerticalSpeed", &data.usr_cmd_vertical_speed);
        registry.add("offset_pressure", &pressure.referencePressure);
        registry.add("biais_pression_m", &data.estimator_biais_pression_m);
        registry.add("pressureAltitude_m", &pressure.pressureAltitude);
        registry.add("pressureAltitudeFiltered_m", &pressure.pressureAltitudeFiltered);
        registry.add("use_US", &data.estimator_use_US);
        registry.add("height_EST_m", &data.estimator_altitude);
        registry.add("height_vision_m", &data.estimator_altitude_vision);
        registry.add("altitude_sol_m", &data.estimator_altitude_sol_m);
        registry.add("height_INPUT_m", &data.controller_h.value);
        registry.add("height_REF_m", &data.controllerHeightRef);
        registry.add("speed_z_REF_m_s", &data.controllerVerticalSpeedRef);
        registry.add("sensor_barometer_temperature_degC", &sample.baro_temperature);
        registry.add("sensor_ultrasound_height_m", &data.estimator_altitude_us_raw);
    }
    if (mode.magicCarpet) {
        // The carpet record carries no time of its own: the entry keeps the column, always 0.
        registry.add("carpet_time_ms", &data.null_int);
        addThree(registry, {"position_EST_x", "position_EST_y", "position_EST_z"}, position);
        registry.add("mc_position_x", &carpet.positionX);
        registry.add("mc_position_y", &carpet.positionY);
        registry.add("mc_position_z", &carpet.positionZ);
        registry.add("mc_nb_pattern", &carpet.patternCount);
        registry.add("mc_psi_rad", &carpet.heading);
        addThree(registry, {"speed_NED_REF_x", "speed_NED_REF_y", "speed_NED_REF_z"},
                 data.controllerSpeedNEDRef);
        // Registered psi first, from index 2, then phi and theta from 0 and 1; addThree would
        // register them as phi, theta, psi instead.
        registry.add("ref_angles_demo_psi", &data.ref_angles_demo(2));
        registry.add("ref_angles_demo_phi", &data.ref_angles_demo(0));
        registry.add("ref_angles_demo_theta", &data.ref_angles_demo(1));
        addThree(registry, {"position_REF_x", "position_REF_y", "position_REF_z"},
                 data.controllerPositionRef);
        registry.add("magic_carpet_ok", &data.vision_magic_carpet_is_ok);
    }
}

// Builds the text that describes the records. nentries times datasize is the record size: 25
// entries of 4 bytes make 100, the figure NIMBRAL_get_bbox_record_size returns. types and titles
// follow registry.ordered, the order in which NIMBRAL_get_bbox_record writes its floats, so all of
// them must keep walking that list.
std::string blackboxHeader(const Registry &registry)
{
    const std::vector<DataEntryBase *> &entries = registry.ordered;
    return std::string("-- Build infos\n") + "product:  Mirel\n" + "name:     ???\n" +
           "version:  \n" + "date:     \n" + "time:     \n" + "compiler: \n" +
           "-- Navdata infos\n" +
           unsignedLine("nentries: ", static_cast<unsigned>(entries.size())) +
           unsignedLine("datasize: ", 4) + "types: " + joined(entries, true) + "\n" +
           "titles: " + joined(entries, false) + "\n" + "-- Data\n";
}

// Needs the recorder and a filled registry. The text is made once, so an entry registered
// afterwards would enlarge the records but not the count and titles in the header.
void Manager::buildBboxHeader()
{
    recorder->header = blackboxHeader(*recorder->registry);
}

} // namespace Mirel
