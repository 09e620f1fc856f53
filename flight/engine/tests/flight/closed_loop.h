// The engine flying the simulated brick in real time: the board's drivers through the HAL, and
// one loop doing the control thread's part (take each published sample, copy it, step the
// engine, send its command). Until the motion engine runs, the plant's true optical flow is
// handed to the engine at 30 Hz.
// The engine is built once a process and lives until its end, its shared variables' names and
// its managers' bindings with it: each case flies in a process that built no engine before
// (testing_board::in_fresh_process), as the tests' main runs every case.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "acqcon_context.h"
#include "board_tree.h"
#include "fresh_process.h"
#include "hal_acquisition.h"
#include "hal_context.h"
#include "mirel_data_impl.h"
#include "settings.h"
#include "sim_board.h"

class ClosedLoop : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // The board and the engine; settings change the airframe, the noise or the battery.
    void start(sim::PlantSettings settings = {});
    // Runs the loop for up to seconds of samples; after each step, a true `done` ends it early.
    // Returns whether `done` ended it.
    bool fly(double seconds, const std::function<bool()> &done = {});
    // Flies until the engine's state is `state`, for at most seconds.
    bool flyUntilState(int state, double seconds);
    // From the start: landed, the take-off command, then hovering at the take-off height.
    bool takeOffAndHover();

    sim::Truth truth() const { return board->plant().truth(); }
    int state() const;
    // The control states in the order the engine entered them, the first one included.
    const std::vector<int> &states() const { return stateTrail; }
    // The engine's run-time data, read between steps.
    static Mirel::DataImpl &data();
    // The notification codes in the order the engine sent them.
    const std::vector<uint32_t> &notifications() const { return codes; }
    bool notified(uint32_t code) const;
    // The sensor numbers of the defect notifications, in order.
    const std::vector<int32_t> &defectiveSensors() const { return sensors; }

    std::unique_ptr<testing_board::BoardTree> tree;
    std::unique_ptr<sim_devices::Board> board;
    HAL_context_t hal{};
    // The control thread's copy of each sample, as the engine reads it.
    HAL_acquisition_t sample{};
    double time_s = 0; // since the engine's first step
    // What the loop handed the engine before its last step, and a hook run just before each step.
    struct VisionInput {
        bool handed;
        float flow[3];
        uint8_t valid;
        float quality;
    } vision{};
    std::function<void()> beforeStep;
    // While set, the heap allocations of each engine step are counted; the most of one step.
    bool countAllocations = false;
    long mostStepAllocations = 0;

  private:
    void handVisionOver();
    static int32_t onMessage(void *context, uint32_t code, const void *data, int32_t size);

    SETTINGS_platform_t platform{};
    SETTINGS_context_t settings{};
    commandLine_data_t options{};
    ACQCON_context_t acqcon{};
    bool halStarted = false;
    int engineArea = 0;
    int32_t lastSequence = 0;
    double nextVision_s = 0;
    std::mt19937 flowNoise{7};
    std::vector<uint32_t> codes;
    std::vector<int32_t> sensors;
    std::vector<int> stateTrail;
};
