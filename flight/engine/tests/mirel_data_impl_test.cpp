/*
 * Checks the engine's run-time data object: its start values, the registration order of its shared
 * variables, and how they cross between the engine's side and the outside. Each shared variable
 * has a `value`, which the engine works on, and a cached copy, which outside code reads and
 * writes. The two meet only in `sync()`: a pending outside write goes into `value`, otherwise
 * `value` goes out to the cache. The last case needs no data object and pins record layouts and
 * type codes.
 */
#include "mirel_data_impl.h"

#include "engine_takedown.h"
#include "libvar_global_manager.h"
#include "singleton.h"

#include <gtest/gtest.h>

namespace
{

class DataImplTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The local manager named "data_manager" comes before the data object, whose `varManager`
        // is expected to be that very manager.
        Libvar::GlobalManager::getInstance().createLocalManager("data_manager");
        data = engineTakedown::engineData();
    }

    Mirel::DataImpl *data = nullptr;
};

TEST_F(DataImplTest, IsBuiltOnceWithItsStartValues)
{
    EXPECT_EQ(Singleton<Mirel::DataImpl>::get(), data);
    EXPECT_EQ(data->varManager,
              Libvar::GlobalManager::getInstance().getLocalManager("data_manager"));
    EXPECT_EQ(data->acquisition, nullptr);
    EXPECT_EQ(data->command, nullptr);
    EXPECT_TRUE(data->usr_config_flight_without_shell.value);
    EXPECT_TRUE(data->speedEstimatedIsAccurate);
    // Eigen stores quaternion coefficients as x, y, z, w, so this is the identity rotation. The
    // estimator's attitude below starts at all zeros instead, which is not a rotation until
    // something writes it.
    EXPECT_TRUE(data->controllerAttitudeQuaternionRef.coeffs().isApprox(
        Eigen::Vector4f(0.0f, 0.0f, 0.0f, 1.0f)));
    EXPECT_TRUE(data->estimator_attitude_quaternion.coeffs().isZero());
    for (auto *list :
         {&data->video_gyro_x_unbias, &data->video_gyro_y_unbias, &data->video_gyro_z_unbias})
        EXPECT_EQ(list->value, std::vector<float>{0.0f});
    EXPECT_TRUE(data->estimator_drone_position_m.value.isZero());
    EXPECT_EQ(data->identityFilterB, Eigen::Vector2f(1.0f, 0.0f));
    EXPECT_EQ(data->identityFilterA, Eigen::Vector2f(1.0f, 0.0f));
    EXPECT_EQ(data->w2u.rows(), 4);
    EXPECT_EQ(data->dw2u.cols(), 4);
    EXPECT_TRUE(data->motorsCommandsPWM.isZero());
    EXPECT_EQ(data->motorsCommandsPWM.size(), 4);
    EXPECT_EQ(data->wff.size(), 4);
    EXPECT_EQ(data->unusedVectorXf.size(), 0);
    EXPECT_EQ(data->data_for_vision.getCachedValue().halReadCount, 0);
    EXPECT_EQ(data->data_from_vision.getCachedValue().quality, 0.0f);
}

TEST_F(DataImplTest, TheNineteenSharedVariablesAreExchangedInTableOrder)
{
    // Addresses are compared, in the order in which the variable manager walks its variables, so
    // one that is added, dropped or moved fails the case even if its type and value match
    // another's.
    std::vector<const VarBase *> order;
    for (const auto &[index, var] : data->varManager->vars)
        order.push_back(var);
    const std::vector<const VarBase *> table = {
        &data->data_for_vision,
        &data->data_from_vision,
        &data->data_for_carpet_detection,
        &data->estimator_drone_position_m,
        &data->controller_h,
        &data->usr_config_flight_without_shell,
        &data->state_control_anim_script,
        &data->anim_enum_script,
        &data->anim_start_amplitude,
        &data->anim_start_frequence,
        &data->anim_start_duration,
        &data->forcedHeading,
        &data->headingIsForced,
        &data->client_debug_data1,
        &data->client_debug_data2,
        &data->client_debug_data3,
        &data->video_gyro_x_unbias,
        &data->video_gyro_y_unbias,
        &data->video_gyro_z_unbias,
    };
    EXPECT_EQ(order, table);
}

TEST_F(DataImplTest, AVisionWriteIsSeenAfterTheNextExchangeAndTheLastWins)
{
    data->data_from_vision.setCachedValue(DataFromVision{{1.0f, 0.0f, 0.0f}, 1, 0.5f});
    data->data_from_vision.setCachedValue(DataFromVision{{2.0f, 0.0f, 0.0f}, 1, 0.7f});
    // Both writes are still waiting in the cache, so the engine's side keeps its start value of 0.
    // The exchange then delivers 2.0, and the 1.0 of the first write is never seen by the engine.
    EXPECT_EQ(data->data_from_vision.value.flow[0], 0.0f);
    data->sync();
    EXPECT_EQ(data->data_from_vision.value.flow[0], 2.0f);
    EXPECT_EQ(data->data_from_vision.value.quality, 0.7f);
    // The engine's own write of the same step is replaced by the outside value.
    data->data_from_vision.setCachedValue(DataFromVision{{3.0f, 0.0f, 0.0f}, 0, 0.0f});
    // Written after the outside's 3.0 and still lost: the order of the two writes within a step
    // does not matter, the pending outside value wins.
    data->data_from_vision.value.flow[0] = 9.0f;
    data->sync();
    EXPECT_EQ(data->data_from_vision.value.flow[0], 3.0f);
}

TEST_F(DataImplTest, WhatTheStepWroteIsInTheCacheRightAfterTheExchange)
{
    data->data_for_vision.value.halReadCount = 42;
    data->data_for_vision.value.altitudeVisionM = 1.25f;
    // With no outside write pending, the engine's 42 stays invisible to readers of the cache until
    // the exchange.
    EXPECT_EQ(data->data_for_vision.getCachedValue().halReadCount, 0);
    data->sync();
    DataForVision cached = data->data_for_vision.getCachedValue();
    EXPECT_EQ(cached.halReadCount, 42);
    EXPECT_EQ(cached.altitudeVisionM, 1.25f);
}

TEST(DataImplRecords, KeepTheirLayouts)
{
    EXPECT_EQ(sizeof(DataForVision), 32u);
    EXPECT_EQ(sizeof(AlertMessages), 8u);
    EXPECT_EQ(sizeof(AltitudeComputationData), 40u);
    // At offset 36 of 40 bytes, the flag sits in the last four bytes of the record, so a field
    // inserted before it or a changed size shows up here.
    EXPECT_EQ(offsetof(AltitudeComputationData, validMeasure), 36u);
    EXPECT_EQ(offsetof(VisionCarpetDetection, positionZ), 12u);
    EXPECT_EQ(offsetof(VisionCarpetDetection, patternCount), 20u);
    EXPECT_STREQ(DataTypeTraits<AltitudeComputationData>::name, "AltitudeComputationData");
    EXPECT_EQ(DataTypeTraits<demo_data_t>::code, DataTypeCode::demo_data_t);
    EXPECT_EQ(DataTypeTraits<HAL_acquisition_t>::code, DataTypeCode::HAL_acquisition_t);
    EXPECT_EQ(DataTypeTraits<int64_t>::code, DataTypeCode::Int64);
}

} // namespace
