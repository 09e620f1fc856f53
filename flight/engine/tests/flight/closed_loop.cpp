#include "closed_loop.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <sched.h>

#include "allocation_counter.h"
#include "control_events.h"
#include "hal_cycle.h"
#include "iddy/iddy.h"
#include "nimbral.h"
#include "notification_codes.h"
#include "platform_threads.h"
#include "project.h"
#include "shipped_config.h"
#include "singleton.h"

// The program's project record, which the platform's libraries reach by name.
project_t project;

namespace
{

constexpr double period_s = 0.005;
constexpr double vision_period_s = 1.0 / 30;
constexpr float flow_noise = 0.02f; // 1/s, of the flow the motion engine would measure

// As on the board, every thread of the flight (the control loop, the HAL's, the simulated board's)
// runs at a real-time priority, so that a loaded machine delays neither the steps that close the
// loop nor the sensors that feed them; without the right to it they run as they are. Unlike the
// board's single core, the simulated board needs more than one: the platform's pinning to the
// first CPU is lifted.
void runAllThreadsInRealTime()
{
    sched_param realTime{};
    realTime.sched_priority = 10;
    cpu_set_t everyCpu;
    CPU_ZERO(&everyCpu);
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        CPU_SET(cpu, &everyCpu);
    bool refused = false;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t id = std::stoi(task.path().filename());
        sched_setaffinity(id, sizeof everyCpu, &everyCpu);
        refused = sched_setscheduler(id, SCHED_FIFO, &realTime) != 0 || refused;
    }
    if (refused)
        std::fprintf(stderr, "no real-time priority: the scenario may suffer from the load\n");
}

} // namespace

void ClosedLoop::SetUp()
{
    testing_drivers::start_platform_threads();
    tree = std::make_unique<testing_board::BoardTree>();
    std::filesystem::copy(SIM_BOARD_TREE, tree->root(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    installShippedConfig(*tree);
    ASSERT_EQ(idy_init(), 0);
    settings.platform = &platform;
    settings.hardware_revision = 7;
    acqcon.settings = &settings;
}

void ClosedLoop::TearDown()
{
    if (halStarted) {
        NIMBRAL_stop_state_machines();
        HAL_share_stop(&hal.share);
        ACQCON_Platform_Free(&hal);
    }
    board.reset();
}

void ClosedLoop::start(sim::PlantSettings plantSettings)
{
    board = std::make_unique<sim_devices::Board>(plantSettings, true);
    ASSERT_EQ(ACQCON_Platform_Init(&hal, &options, &acqcon), ACQCON_OK);
    halStarted = true;
    // As every copy aims them.
    sample.gyro_samples = &sample.gyro_fifo;
    sample.acc_samples = &sample.acc_fifo;
    NIMBRAL_new(&sample, &hal.HAL_command, &engineArea, "not_supported", 0, "brick", "default");
    NIMBRAL_set_message_callback(this, onMessage);
    runAllThreadsInRealTime();
}

int32_t ClosedLoop::onMessage(void *context, uint32_t code, const void *payload, int32_t size)
{
    auto *self = static_cast<ClosedLoop *>(context);
    self->codes.push_back(code);
    if (code == NOTIFY_SENSOR_DEFECTIVE && size == sizeof(int32_t))
        self->sensors.push_back(*static_cast<const int32_t *>(payload));
    return 0;
}

bool ClosedLoop::fly(double seconds, const std::function<bool()> &done)
{
    for (double end = time_s + seconds; time_s < end; time_s += period_s) {
        HAL_wait_drdy(&hal);
        int written = HAL_share_acq_get_buffer2write(&hal.share);
        if (HAL_read(&hal, written) == 0)
            HAL_share_write_release(&hal.share, written);
        int index = HAL_share_wait(&hal.share, lastSequence, 0);
        if (index < 0)
            continue;
        lastSequence = hal.share.seq[index];
        HAL_acquisition_copy(&sample, &hal.HAL_acquisition_tab[index]);
        HAL_share_read_release(&hal.share, index);
        handVisionOver();
        if (beforeStep)
            beforeStep();
        if (countAllocations)
            mostStepAllocations =
                std::max(mostStepAllocations, testing_alloc::allocationsDuring([&] {
                             NIMBRAL_compute(&sample, &hal.HAL_command);
                         }));
        else
            NIMBRAL_compute(&sample, &hal.HAL_command);
        HAL_send(&hal);
        if (stateTrail.empty() || stateTrail.back() != state())
            stateTrail.push_back(state());
        if (done && done())
            return true;
    }
    return false;
}

bool ClosedLoop::flyUntilState(int wanted, double seconds)
{
    return fly(seconds, [&] { return state() == wanted; });
}

bool ClosedLoop::takeOffAndHover()
{
    return flyUntilState(Mirel::STATE_LANDED, 6.0) && NIMBRAL_takeoff_command() == 0 &&
           flyUntilState(Mirel::STATE_HOVERING, 8.0);
}

int ClosedLoop::state() const
{
    return NIMBRAL_get_controller_state();
}

Mirel::DataImpl &ClosedLoop::data()
{
    return *Singleton<Mirel::DataImpl>::get();
}

bool ClosedLoop::notified(uint32_t code) const
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The flow of the ground under the camera: body velocity over the camera's height.
void ClosedLoop::handVisionOver()
{
    vision.handed = time_s >= nextVision_s;
    if (!vision.handed)
        return;
    nextVision_s += vision_period_s;
    sim::Truth t = truth();
    double height = std::max(t.height_m, 0.02);
    Eigen::Vector3d body = t.attitude.conjugate() * t.velocity;
    std::normal_distribution<float> noise(0.0f, flow_noise);
    vision.flow[0] = static_cast<float>(body.x() / height) + noise(flowNoise);
    vision.flow[1] = static_cast<float>(body.y() / height) + noise(flowNoise);
    vision.flow[2] = static_cast<float>(body.z() / height);
    vision.valid = 1;
    vision.quality = 1.0f;
    NIMBRAL_set_vision_data(vision.flow[0], vision.flow[1], vision.flow[2], vision.valid,
                            vision.quality);
}
