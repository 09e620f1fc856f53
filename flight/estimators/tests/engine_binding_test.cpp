// The blocks bound over the engine's own run-time data: every name they share with the engine
// must have the engine's type, or the engine would end at start-up.
#include "angles_estimator.h"
#include "sensor_gyro_acc_processing.h"
#include "shared_event_detection.h"

#include "libvar_global_manager.h"
#include "mirel_legacy_data.h"
#include "singleton.h"

#include <gtest/gtest.h>

namespace
{

Node blockNode(const char *name)
{
    return {name, NodeRole::Internal, LinkType::Synchronous};
}

TEST(EngineBinding, TheBlocksBindTheEnginesRunTimeDataWithItsTypes)
{
    Libvar::GlobalManager::getInstance().createLocalManager("data_manager");
    HAL_acquisition_t sample{};
    HAL_command_t command{};
    DataManager store;
    Mirel::DataImpl *data = Singleton<Mirel::DataImpl>::get();
    data->acquisition = &sample;
    data->command = &command;
    Mirel::LegacyData legacy(&store, data, nullptr);
    legacy.declareHalSensorsData();
    legacy.declareHalSensorsCmd();
    legacy.declareRunTimeData();

    Nimbral::SensorGyroAccProcessing processing(store, blockNode("SensorGyroAccProcessing"));
    Nimbral::SharedEventDetection detection(store, blockNode("SharedEventDetection"));
    Nimbral::AnglesEstimator estimator(store, blockNode("AnglesEstimator"));
    EXPECT_EQ(store.errorCount, 0);
    EXPECT_EQ(processing.input.hal_sensors_data, &sample);
    EXPECT_EQ(static_cast<const void *>(estimator.output.estimator_attitude_quaternion),
              static_cast<const void *>(&data->estimator_attitude_quaternion));
    // The vision vectors now hold a full FIFO.
    EXPECT_EQ(processing.output.video_gyro_z_unbias->size(), size_t(HAL_FIFO_SAMPLES));
}

} // namespace
