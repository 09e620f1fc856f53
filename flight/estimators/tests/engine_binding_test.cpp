// The blocks bound over the engine's own run-time data: every name they share with the engine
// must have the engine's type, or the engine would end at start-up.
#include "aerodynamic_torque_estimator.h"
#include "angles_estimator.h"
#include "battery_voltage_estimator.h"
#include "brush_motor_model_estimator.h"
#include "heading_estimator.h"
#include "height_estimator.h"
#include "quad_velocities_estimator.h"
#include "sensor_baro_processing.h"
#include "sensor_carpet_processing.h"
#include "sensor_gyro_acc_processing.h"
#include "sensor_optical_flow_processing.h"
#include "sensor_us_processing.h"
#include "shared_event_detection.h"
#include "vertical_model_estimator.h"

#include "engine_legacy_store.h"

#include <gtest/gtest.h>

namespace
{

// Builds nine blocks over one store that already holds the engine's records, then checks two
// things: no declaration raised an error, and the block pointers hold the addresses of the
// engine's own fields. A matching value would not be enough, since a separate entry of the same
// name could also hold zero.
TEST(EngineBinding, TheBlocksBindTheEnginesRunTimeDataWithItsTypes)
{
    // Declared before the blocks, so it is destroyed after them. The blocks keep pointers into its
    // sample, command and store.
    EngineLegacyStore engine;
    DataManager &store = engine.store;
    const auto blockNode = EngineLegacyStore::blockNode;

    Nimbral::SensorBaroProcessing barometer(store, blockNode("SensorBaroProcessing"));
    Nimbral::SensorGyroAccProcessing processing(store, blockNode("SensorGyroAccProcessing"));
    Nimbral::SensorUSProcessing ultrasound(store, blockNode("SensorUSProcessing"));
    Nimbral::SharedEventDetection detection(store, blockNode("SharedEventDetection"));
    Nimbral::AnglesEstimator estimator(store, blockNode("AnglesEstimator"));
    Nimbral::BatteryVoltageEstimator battery(store, blockNode("BatteryVoltageEstimator"));
    Nimbral::HeightEstimator height(store, blockNode("HeightEstimator"));
    Nimbral::VerticalModelEstimator vertical(store, blockNode("VerticalModelEstimator"));
    Nimbral::BrushMotorModelEstimator motors(store, blockNode("BrushMotorModelEstimator"));
    // Read once after the last constructor, so a type clash in one of the nine blocks shows here.
    EXPECT_EQ(store.errorCount, 0);
    EXPECT_EQ(battery.input.vbat_V, &engine.sample.HAL_vbat_SI.vbat_V);
    EXPECT_EQ(processing.input.hal_sensors_data, &engine.sample);
    EXPECT_EQ(ultrasound.input.hal_ultrasound_si, &engine.sample.HAL_ultrasound_SI);
    EXPECT_EQ(ultrasound.output.hal_sensors_cmd, &engine.command);
    EXPECT_EQ(height.input.pressure, &engine.sample.HAL_pressure_SI.pressure);
    // This datum is both read and written by the block, so the two ports must end on one address.
    EXPECT_EQ(barometer.output.alt_compute_pressure, barometer.input.alt_compute_pressure);
    // The casts leave only the addresses to compare, whatever pointer types the two sides have.
    EXPECT_EQ(static_cast<const void *>(estimator.output.estimator_attitude_quaternion),
              static_cast<const void *>(&engine.data->estimator_attitude_quaternion));
    // The vision vectors now hold a full FIFO.
    EXPECT_EQ(processing.output.video_gyro_z_unbias->size(), size_t(HAL_FIFO_SAMPLES));
}

// The same check for five more blocks, with one addition: some expectations compare two blocks
// with each other. They show that blocks which share a name meet on one datum.
TEST(EngineBinding, TheVisionVelocityAndTorqueBlocksBindTheEnginesData)
{
    EngineLegacyStore engine;
    DataManager &store = engine.store;
    const auto blockNode = EngineLegacyStore::blockNode;

    Nimbral::SensorOpticalFlowProcessing flow(store, blockNode("SensorOpticalFlowProcessing"));
    Nimbral::SensorCarpetProcessing carpet(store, blockNode("SensorCarpetProcessing"));
    Nimbral::HeadingEstimator heading(store, blockNode("HeadingEstimator"));
    Nimbral::QuadVelocitiesEstimator velocities(store, blockNode("QuadVelocitiesEstimator"));
    Nimbral::AerodynamicTorqueEstimator torque(store, blockNode("AerodynamicTorqueEstimator"));
    EXPECT_EQ(store.errorCount, 0);
    EXPECT_EQ(flow.output.sensorVCamSpeedData, &engine.data->sensorVCamSpeedData);
    // The velocities read the very record that the optical flow writes, so no copy step is needed
    // between the two.
    EXPECT_EQ(velocities.input.sensorVCamSpeedData, flow.output.sensorVCamSpeedData);
    EXPECT_EQ(velocities.output.estimatorWind, &engine.data->estimatorWind);
    EXPECT_EQ(heading.output.estimator_psi_discontinuity,
              &engine.data->estimator_psi_discontinuity);
    EXPECT_EQ(carpet.input.dataForCarpetDetection, heading.input.dataForCarpetDetection);
    EXPECT_EQ(torque.input.w2u, &engine.data->w2u);
    EXPECT_EQ(torque.input.wff, &engine.data->wff);
    // The torque block reads the air speed in place from the velocities block's output.
    EXPECT_EQ(torque.input.airSpeedBody, velocities.output.airSpeedBody);
}

} // namespace
