// The simulated board: the plant and every device of the brick (hardware 5, revision 7)
// registered for its board path, the board's dynamic files under the board root, and, for
// real-time runs, the plant clock, a status line in "/tmp/sim_board.status", the line of every
// sample period appended to "/tmp/sim_board.trace" and the fault switches of
// "/tmp/sim_board.faults" (one fault name a line, each on while listed). The status line ends
// with the barometer's pressures read so far, the faults on, and the floor contacts begun with
// the speed the body hit the floor with at the last. The board's identity
// and GPIO numbers come from the board tree (sim/board).
// One clock, the plant's, drives every device: the IMU samples and their data-ready edges, the
// input-event barometer and the camera's frames come at their periods of the plant's time, and
// every reading the program asks for measures the plant at its present instant. The plant
// clock holds the plant while the IMU's last sample is unread, so that the flight code sees
// every sample however late it runs; the camera stamps its frames with the plant's time on the
// host's monotonic clock from the plant clock's start (see sim/README.md).
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <sys/time.h>

#include "board_storage.h"
#include "fake_attiny.h"
#include "fake_charger.h"
#include "fake_gpio.h"
#include "fake_etron_bridge.h"
#include "fake_i2c.h"
#include "fake_input.h"
#include "fake_led_daemon.h"
#include "fake_ms5607.h"
#include "fake_pca9633.h"
#include "fake_pwm.h"
#include "fake_ultra_snd.h"
#include "fake_v4l2.h"
#include "floor_camera.h"
#include "mpu6050_chip.h"
#include "plant.h"
#include "plant_clock.h"

namespace sim_devices
{

class Board
{
  public:
    enum class Fault {
        imu_silent,
        imu_stuck,
        baro_stuck,
        baro_out_of_range,
        no_echo,
        battery_out_of_range,
        drop_data_ready, // the next data-ready edge only
        motor_cut_out,   // the first motor of the engine
    };
    static constexpr const char *status_path = "/tmp/sim_board.status";
    static constexpr const char *faults_path = "/tmp/sim_board.faults";
    // The status line of every sample period of the program's loop in the plant's time, one a
    // line in order, appended while the plant runs: the whole trajectory, with no hole.
    static constexpr const char *trace_path = "/tmp/sim_board.trace";
    static constexpr int trace_period_ms = 5;
    // Every wall-clock time the program set (through the clock seam), one a line in seconds
    // since the epoch; the host's clock is never touched.
    static constexpr const char *clock_path = "/tmp/sim_board.clock";
    // The fault of a name ("imu_silent", "motor_cut_out", ...); false when there is none.
    static bool fault_named(const std::string &name, Fault &fault);
    // Every fault's name, in the order of the enumeration.
    static std::vector<std::string> all_faults();
    static constexpr uint16_t imu_address = 0x68;
    static constexpr uint16_t baro_address = 0x77;
    static constexpr uint16_t led_generator_address = 0x62;
    // The kernel log: a FIFO that kernlogd reads under the board root.
    static constexpr const char *kernel_log_path = "/proc/kmsg";
    static constexpr const char *camera_path = "/dev/vertical_camera";
    static constexpr const char *camera_node_path = "/dev/video0";
    // The camera driver's marker of its snapshot stream in the request flags, which the photo
    // feature puts in its requests.
    static constexpr uint32_t camera_snapshot_marker = 0xf03e5335;
    // The brick's IMU axis matrix, body = M · chip.
    static constexpr std::array<float, 9> imu_axes = {1, 0, 0, 0, -1, 0, 0, 0, -1};

    // real_time starts the plant clock and the status line; otherwise tests step the plant.
    // led_daemon listens on the LED daemon's socket, which is the whole host's unless the
    // process has a network namespace of its own. plant_time (with real_time) makes the plant's
    // time the process's own through the platform's time source, in lockstep with the
    // program's threads. The clock holds the plant on the IMU's unread sample either way.
    explicit Board(sim::PlantSettings settings = {}, bool real_time = false,
                   bool led_daemon = false, bool plant_time = false);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    sim::Plant &plant() { return plant_; }
    testing_drivers::FakeGpio &gpio() { return gpio_; }
    testing_drivers::FakeI2cBus &bus() { return bus_; }
    Mpu6050Chip &imu() { return *imu_; }
    FakeMs5607 &baro() { return *baro_; }
    FakeUltraSnd &ultrasound() { return ultrasound_; }
    FakePwm &pwm() { return pwm_; }
    FakeCharger &charger() { return *charger_; }
    FakePca9633 &led_generator() { return led_generator_; }
    FakeAttiny &power_mcu() { return power_mcu_; }
    FakeV4l2 &camera() { return camera_; }
    BoardStorage &storage() { return storage_; }
    FakeEtronBridge &camera_bridge() { return camera_bridge_; }

    // The board's GPIO numbers, read from the board tree (-1 when missing).
    int drdy_gpio() const { return drdy_gpio_; }
    int us_power_gpio() const { return us_power_gpio_; }
    int vbus_gpio() const { return vbus_gpio_; }
    int motor_fault_gpio() const { return motor_fault_gpio_; }

    void set_fault(Fault fault, bool on);
    // One line of the truth: time, position, attitude, rotor speeds, battery, contact.
    std::string status_line() const;

  private:
    void write_dynamic_files() const;
    static int record_clock(void *board, const struct timeval *time);
    void report_status();
    void trace_sample();
    void write_trace();
    void apply_fault_file();
    void feed_input_barometer();

    sim::Plant plant_;
    int drdy_gpio_, us_power_gpio_, vbus_gpio_, motor_fault_gpio_;
    testing_drivers::FakeGpio gpio_;
    testing_drivers::FakeI2cBus bus_;
    std::shared_ptr<Mpu6050Chip> imu_;
    std::shared_ptr<FakeMs5607> baro_;
    FakeUltraSnd ultrasound_;
    FakePwm pwm_;
    std::shared_ptr<FakeCharger> charger_;
    FakePca9633 led_generator_; // at the address of the board's hardware database
    FakeAttiny power_mcu_;      // its programming interface on the SPI bus
    FakeInput mcu_events_;
    FakeInput baro_events_; // the input-event barometer of the later boards
    int baro_ticks_ = 0;
    std::atomic<bool> baro_stuck_{false}, baro_out_of_range_{false};
    std::unique_ptr<FakeLedDaemon> led_daemon_;
    mutable std::mutex led_lock_;
    std::string led_pattern_; // the last pattern asked of the LED daemon
    FloorCamera floor_camera_;
    FakeEtronBridge camera_bridge_; // also reached through the camera's own path
    FakeV4l2 camera_;
    BoardStorage storage_;
    std::unique_ptr<sim::PlantClock> clock_;
    bool plant_time_ = false;
    std::atomic<bool> reporting_{false};
    std::thread reporter_;
    std::string faults_on_; // the fault file's text last applied
    mutable std::mutex faults_lock_;
    std::string faults_applied_; // their names for the status line, "-" when none
    int trace_ticks_ = 0;
    std::atomic<bool> tracing_{false}; // off once the plant has stopped
    std::mutex trace_lock_;
    std::string trace_pending_; // lines of the stepping thread not yet written
    std::thread tracer_;
};

} // namespace sim_devices
