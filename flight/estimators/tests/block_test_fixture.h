// A fresh data store in which a test plays the engine: it declares the HAL sample and the
// parameters, builds one block, and reads and writes the block's data by name.
#pragma once

#include "data_manager.h"
#include "hal_records.h"
#include "nimbral_log_records.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

class BlockTest : public ::testing::Test
{
  protected:
    BlockTest()
    {
        qlog_record_clear();
        sample.gyro_samples = &sample.gyro_fifo;
        sample.acc_samples = &sample.acc_fifo;
        store.bind(sample, engine, DataKey("legacy", "hal_sensors_data"), DataUsage::Output,
                   DataKind::Var);
    }

    // A parameter, declared by the engine's configuration.
    template <typename T> T &param(const char *name)
    {
        return *store.get<T>(engine, DataKey("legacy_config", name), DataUsage::Output,
                             DataKind::Config);
    }
    // A run-time datum, as the engine or another block holds it.
    template <typename T> T &datum(const char *name)
    {
        return *store.get<T>(engine, DataKey("legacy", name), DataUsage::Output, DataKind::Var);
    }
    static Eigen::VectorXf coefficients(std::initializer_list<float> values)
    {
        Eigen::VectorXf v(static_cast<Eigen::Index>(values.size()));
        Eigen::Index i = 0;
        for (float value : values)
            v[i++] = value;
        return v;
    }
    // The IMU FIFO of the current sample, oldest first.
    void setImu(const std::vector<Eigen::Vector3f> &gyro, const std::vector<Eigen::Vector3f> &acc)
    {
        sample.HAL_fifo_size = static_cast<int32_t>(gyro.size());
        for (size_t k = 0; k < gyro.size(); ++k)
            for (int axis = 0; axis < 3; ++axis) {
                sample.gyro_fifo[k][axis] = gyro[k][axis];
                sample.acc_fifo[k][axis] = acc[k][axis];
            }
    }
    static Node blockNode(const char *name)
    {
        return {name, NodeRole::Internal, LinkType::Synchronous};
    }

    DataManager store;
    const Node engine{"legacyTest", NodeRole::Source, LinkType::Synchronous};
    HAL_acquisition_t sample{};
};
