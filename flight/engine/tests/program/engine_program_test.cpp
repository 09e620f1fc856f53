// The engine linked as the programs link it, with the managers library.
#include "block_hand_over.h"
#include "mirel_data_impl.h"
#include "mirel_manager.h"
#include "shipped_config.h"
#include "singleton.h"

#include <gtest/gtest.h>

namespace
{

TEST(EngineProgram, BuildsHandsTheBlocksOverAndRunsAStep)
{
    testing_board::BoardTree tree;
    installShippedConfig(tree);
    // The engine lives as long as the process and is never deleted.
    static HAL_acquisition_t sample{};
    static HAL_command_t command{};
    static uint16_t speeds[4]{};
    command.command.speeds = speeds;
    static int halValue = 5;
    sample.timestamp = 3000000;
    sample.HAL_fifo_size = 1;
    // As the HAL aims them in every sample.
    sample.gyro_samples = &sample.gyro_fifo;
    sample.acc_samples = &sample.acc_fifo;
    sample.acc_fifo[0][2] = -9.81f;
    static auto &engine = *new Mirel::Manager(&sample, &command, &halValue, "brick", "default");
    engine.compute(&sample, &command);
    EXPECT_EQ(engine.stepCount(), 1);
    EXPECT_EQ(engine.lastFlipTimeS(), 3.0f);
    EXPECT_EQ(Singleton<Mirel::DataImpl>::get()->acquisition, &sample);
    EXPECT_NE(Mirel::stateBlocks(), nullptr);
    engine.stopStateMachines();
}

} // namespace
