/*
 * Builds a board of fake devices around one plant and reports on it as it runs. Plant samples
 * reach observers that feed the inertial chip, the input-event barometer and the camera. A
 * real-time run adds the trace observer, the plant clock and two threads: the reporter writes the
 * status file and applies the fault file, and the tracer empties the text that the stepping thread
 * leaves under a lock. A stepped board has neither clock nor threads. Teardown keeps a fixed
 * order, so that the tracer outlives the stepping that feeds it.
 */
#include "sim_board.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Sources/Baro/hal_lps22hb.h"
#include "Sources/Power/hal_flitters3_mcu.h"
#include "Sources/Power/hal_vbus_monitor.h"
#include "ozl/ozl_board.h"
#include "ozl/ozl_clock.h"
#include "plant_time_source.h"

namespace sim_devices
{

namespace
{

constexpr uint8_t mpu6050_identity = 0x68;
constexpr int input_barometer_period_ms = 40;
// On the host's clock: a plant that keeps pace adds about four lines, one each 5 ms, between two
// writes.
constexpr auto trace_write_period = std::chrono::milliseconds(20);

int read_brdq(const char *name)
{
    std::ifstream in(ozl::board_path(std::string("/sys/kernel/brdq/") + name));
    // A missing file leaves the -1, but text that is no number makes the extraction store 0, which
    // could pass for a real GPIO. The failure is therefore answered with -1 explicitly.
    int value = -1;
    if (!(in >> value))
        return -1;
    return value;
}

// Replaces the whole file, creating its directories first, since a fresh board root may lack them.
void write_file(const std::string &board_path, const std::string &content)
{
    std::filesystem::path path = ozl::board_path(board_path);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

// The heaters' duty files: the heating control writes them, nothing reads them back here.
constexpr const char *heater_files[] = {
    "/sys/class/spi_master/spi2/device/spi2.0/baro_heater_pwm",
    "/sys/class/spi_master/spi2/device/spi2.0/us_heater_pwm",
};

struct FaultName {
    const char *name;
    Board::Fault fault;
};

// The one link between names and faults: the name look-up, the list of names and the fault file
// all go through it, so a fault without a row here cannot be switched by name.
constexpr FaultName fault_names[] = {
    {"imu_silent", Board::Fault::imu_silent},
    {"imu_stuck", Board::Fault::imu_stuck},
    {"baro_stuck", Board::Fault::baro_stuck},
    {"baro_out_of_range", Board::Fault::baro_out_of_range},
    {"no_echo", Board::Fault::no_echo},
    {"battery_out_of_range", Board::Fault::battery_out_of_range},
    {"drop_data_ready", Board::Fault::drop_data_ready},
    {"motor_cut_out", Board::Fault::motor_cut_out},
};

} // namespace

std::vector<std::string> Board::all_faults()
{
    std::vector<std::string> names;
    for (const FaultName &f : fault_names)
        names.emplace_back(f.name);
    return names;
}

// The caller's fault is left untouched when the name is unknown.
bool Board::fault_named(const std::string &name, Fault &fault)
{
    for (const FaultName &f : fault_names) {
        if (name == f.name) {
            fault = f.fault;
            return true;
        }
    }
    return false;
}

Board::Board(sim::PlantSettings settings, bool real_time, bool led_daemon, bool plant_time)
    : plant_(std::move(settings)), drdy_gpio_(read_brdq("gpio_INT_INERT")),
      us_power_gpio_(read_brdq("gpio_US_POWER")), vbus_gpio_(read_brdq("gpio_VBUS_DETECT")),
      motor_fault_gpio_(read_brdq("gpio_MOTOR_FAULT")), bus_("/dev/i2c-0"),
      imu_(std::make_shared<Mpu6050Chip>(mpu6050_identity)), baro_(std::make_shared<FakeMs5607>()),
      charger_(std::make_shared<FakeCharger>()), led_generator_(bus_, led_generator_address),
      mcu_events_(HAL_MCU_EVENT_PATH), baro_events_(HAL_LPS22HB_EVENT_PATH), floor_camera_(plant_),
      camera_bridge_(camera_node_path), camera_(camera_path, camera_snapshot_marker)
{
    write_dynamic_files();
    imu_->set_axes(imu_axes);
    bus_.attach(imu_address, imu_);
    bus_.attach(baro_address, baro_);
    bus_.attach(FakeCharger::address, charger_);
    baro_->attach(&plant_);
    ultrasound_.attach(&plant_);
    // With no GPIO number in the board tree the predicate is true without asking for the level of
    // line -1.
    int fault_line = motor_fault_gpio_;
    pwm_.attach(&plant_,
                [this, fault_line] { return fault_line < 0 || gpio_.level(fault_line) == 0; });
    int drdy = drdy_gpio_;
    imu_->on_data_ready([this, drdy] { gpio_.edge(drdy); });
    // On the host's clock the chip's line is quiet only when it is silent: a plant late on a
    // loaded host is not. On the plant's own, a wait's limit passed is the line's quiet, and a
    // wait kept past it would hold the plant that brings the edge.
    if (!(real_time && plant_time))
        gpio_.keep_waiting(drdy, [this] { return !imu_->silent(); });
    // Captured by value in the observer and in the clock's wait, so each shares ownership of the
    // chip.
    std::shared_ptr<Mpu6050Chip> imu = imu_;
    plant_.add_observer([imu](const sim::ImuSample &s) { imu->sample(s); });
    plant_.add_observer([this](const sim::ImuSample &) { feed_input_barometer(); });
    camera_.set_extension_unit(&camera_bridge_);
    camera_.set_painter([this](uint8_t *frame, const v4l2_pix_format &format) {
        floor_camera_.paint(frame, format);
    });
    plant_.add_observer([this](const sim::ImuSample &s) { camera_.advance(s.time_us); });
    if (led_daemon)
        led_daemon_ = std::make_unique<FakeLedDaemon>();
    // Registered before the early return: a stepped board records the program's clock settings
    // too.
    ozl_clock_register(record_clock, this);
    if (!real_time)
        return;
    bus_.record_transfers(false);
    gpio_.record_requests(false);
    pwm_.record_requests(false);
    plant_time_ = plant_time;
    // Set before the clock is made, so that the rule for a live reader holds from the first sample
    // the clock steps.
    if (plant_time)
        imu_->wait_for_live_reader([this, drdy] { return gpio_.wait_for_waiters(drdy, 1, 0); });
    clock_ = std::make_unique<sim::PlantClock>(
        plant_, [imu](std::chrono::microseconds wait) { return imu->wait_read(wait); });
    // Only possible now, because the lockstep belongs to the clock just made.
    if (plant_time)
        serve_plant_time(&clock_->lockstep());
    camera_.set_stamp_base(clock_->epoch_us());
    plant_.add_observer([this](const sim::ImuSample &) { trace_sample(); });
    // Both flags go up before their threads start: a reporter that found its flag down would end
    // without writing a line, and a tracer would make a single pass and stop.
    reporting_ = true;
    tracing_ = true;
    reporter_ = std::thread([this] { report_status(); });
    tracer_ = std::thread([this] { write_trace(); });
}

// The time source is withdrawn while the clock that owns its lockstep still exists. The reporter,
// which reads and faults the devices, is joined next, then the clock goes, and only then is the
// tracer told to finish, so that it takes the last lines stepped. On a stepped board the clock is
// null and neither thread is joinable, so these steps do nothing.
Board::~Board()
{
    ozl_clock_register(nullptr, nullptr);
    if (plant_time_)
        serve_plant_time(nullptr);
    reporting_ = false;
    if (reporter_.joinable())
        reporter_.join();
    clock_.reset();
    tracing_ = false;
    if (tracer_.joinable())
        tracer_.join();
}

// While a reader has the device open, pressure (1/4096 hPa) and temperature (0.01 degree)
// events at 25 Hz.
void Board::feed_input_barometer()
{
    if (++baro_ticks_ < input_barometer_period_ms)
        return;
    // Reset before the checks below, so that the 40-sample rhythm runs on whether or not a reader
    // is there.
    baro_ticks_ = 0;
    // A stuck barometer sends no events at all; it does not repeat old ones.
    if (baro_events_.open_files() == 0 || baro_stuck_)
        return;
    sim::Air air = plant_.air();
    // One hPa is 100 Pa, which makes 40.96 counts a pascal: 101325 Pa gives 4150272. The
    // out-of-range fault changes the pressure alone.
    int32_t pressure = baro_out_of_range_ ? 0 : int32_t(std::lround(air.pressure_Pa * 40.96));
    baro_events_.push(EV_ABS, HAL_LPS22HB_CODE_TEMPERATURE,
                      int32_t(std::lround((air.temperature_K - 273.15) * 100)));
    baro_events_.push(EV_ABS, HAL_LPS22HB_CODE_PRESSURE, pressure);
}

int Board::record_clock(void *, const struct timeval *time)
{
    // Appends whole seconds and drops the microseconds; a file that cannot be opened is reported
    // as EIO.
    std::ofstream out(ozl::board_path(clock_path), std::ios::app);
    out << static_cast<long long>(time->tv_sec) << '\n';
    return out ? 0 : EIO;
}

void Board::write_dynamic_files() const
{
    write_file(HAL_VBUS_VALUE_PATH, "0\n"); // unplugged
    for (const char *f : heater_files)
        write_file(f, "0\n");
    std::filesystem::path kernel_log = ozl::board_path(kernel_log_path);
    std::filesystem::create_directories(kernel_log.parent_path());
    mkfifo(kernel_log.c_str(), 0600); // kept when it is there already
}

// The two faults of a chip share one setting, so the last call wins: switching imu_stuck off also
// ends imu_silent.
void Board::set_fault(Fault fault, bool on)
{
    switch (fault) {
    case Fault::imu_silent:
        imu_->set_fault(on ? Mpu6050Chip::Fault::silent : Mpu6050Chip::Fault::none);
        break;
    case Fault::imu_stuck:
        imu_->set_fault(on ? Mpu6050Chip::Fault::stuck : Mpu6050Chip::Fault::none);
        break;
    case Fault::baro_stuck:
        baro_->set_fault(on ? FakeMs5607::Fault::stuck : FakeMs5607::Fault::none);
        // The input-event barometer has a flag for each fault, so both can be on at once; stuck
        // then wins, as nothing is sent. They are atomic because the stepping thread reads them
        // while another may switch them.
        baro_stuck_ = on;
        break;
    case Fault::baro_out_of_range:
        baro_->set_fault(on ? FakeMs5607::Fault::out_of_range : FakeMs5607::Fault::none);
        baro_out_of_range_ = on;
        break;
    case Fault::no_echo:
        ultrasound_.set_fault(on ? FakeUltraSnd::Fault::no_echo : FakeUltraSnd::Fault::none);
        break;
    case Fault::battery_out_of_range:
        ultrasound_.set_fault(on ? FakeUltraSnd::Fault::battery_out_of_range
                                 : FakeUltraSnd::Fault::none);
        break;
    case Fault::drop_data_ready:
        // Each switch-on asks for one lost edge. Switching off does not call the chip, so a drop
        // already asked for stands.
        if (on)
            imu_->drop_data_ready(1);
        break;
    case Fault::motor_cut_out:
        plant_.cut_motor(sim::channel_of_motor(0), on);
        break;
    }
}

// Runs on the reporter and on the stepping thread alike. The two shared strings are copied under
// their own locks, one after the other and never nested, and an empty one becomes "-" so that its
// field is never blank.
std::string Board::status_line() const
{
    sim::Truth t = plant_.truth();
    Eigen::Matrix3d r = t.attitude.toRotationMatrix();
    // Roll, pitch and yaw in radians, for a rotation applied yaw first, then pitch, then roll. A
    // pure quarter turn of yaw has r(1,0) = 1 and r(0,0) = 0, hence yaw = 1.5708.
    double roll = std::atan2(r(2, 1), r(2, 2)), pitch = -std::asin(r(2, 0)),
           yaw = std::atan2(r(1, 0), r(0, 0));
    std::string led;
    {
        std::lock_guard<std::mutex> guard(led_lock_);
        led = led_pattern_.empty() ? "-" : led_pattern_;
    }
    std::string faults;
    {
        std::lock_guard<std::mutex> guard(faults_lock_);
        faults = faults_applied_.empty() ? "-" : faults_applied_;
    }
    // A longer line would be cut at 511 characters, not overrun.
    char line[512];
    snprintf(line, sizeof line,
             "t=%.3f pos=%.3f,%.3f,%.3f vel=%.3f,%.3f,%.3f rpy=%.4f,%.4f,%.4f "
             "rates=%.4f,%.4f,%.4f rpm=%.0f,%.0f,%.0f,%.0f vbat=%.3f amps=%.2f charge=%.4f "
             "contact=%d height=%.3f led=%s pressures=%d faults=%s impacts=%d impact=%.3f",
             t.time_s, t.position.x(), t.position.y(), t.position.z(), t.velocity.x(),
             t.velocity.y(), t.velocity.z(), roll, pitch, yaw, t.rates.x(), t.rates.y(),
             t.rates.z(), t.rotor_rpm[0], t.rotor_rpm[1], t.rotor_rpm[2], t.rotor_rpm[3],
             t.battery_V, t.battery_A, t.battery_charge, t.contact ? 1 : 0, t.height_m, led.c_str(),
             baro_->pressures_read.load(), faults.c_str(), t.impacts, t.impact_m_s);
    return line;
}

// Every fault listed is switched on, every other off; applied only when the file changed.
void Board::apply_fault_file()
{
    // A missing file reads as empty text. That equals the initial state, so nothing is switched at
    // first, while deleting the file later switches every fault off.
    std::ifstream in(ozl::board_path(faults_path));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text == faults_on_)
        return;
    faults_on_ = text;
    // The whole line must equal the name, so a trailing space makes it no match; lines that name
    // no fault are ignored.
    auto listed = [&text](const char *name) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line == name)
                return true;
        return false;
    };
    // Off first: two faults of one device share its switch, and the second one's off would
    // undo the first one's on.
    std::string applied;
    // With "imu_stuck" listed, the first pass switches imu_silent off, which clears the chip's
    // fault, and the second sets stuck. The whole list is applied again at each change of the
    // text, so a drop_data_ready still listed asks for another lost edge.
    for (bool on : {false, true})
        for (const FaultName &f : fault_names)
            if (listed(f.name) == on) {
                set_fault(f.fault, on);
                if (on)
                    applied += (applied.empty() ? "" : ",") + std::string(f.name);
            }
    std::lock_guard<std::mutex> guard(faults_lock_);
    faults_applied_ = applied;
}

// On the stepping thread: the line of every trace period, kept for the tracer.
void Board::trace_sample()
{
    if (++trace_ticks_ < trace_period_ms)
        return;
    trace_ticks_ = 0;
    // Built before the lock is taken, so the tracer is kept out only for the append.
    std::string line = status_line() + '\n';
    std::lock_guard<std::mutex> guard(trace_lock_);
    trace_pending_ += line;
}

// The kept lines appended to the trace file every few milliseconds of the host's time, the
// last ones once the plant has stopped.
void Board::write_trace()
{
    std::string path = ozl::board_path(trace_path);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::app);
    for (bool last = false; !last;) {
        // Read before the swap: once the flag is seen down the stepping has ended, so this pass
        // takes all that is left. Read after it, lines added in between could be lost.
        last = !tracing_;
        std::string lines;
        {
            std::lock_guard<std::mutex> guard(trace_lock_);
            // Swapping leaves the pending text empty and moves the slow file write outside the
            // lock, where it cannot delay the stepping thread.
            lines.swap(trace_pending_);
        }
        out << lines << std::flush;
        if (!last)
            std::this_thread::sleep_for(trace_write_period);
    }
}

// Ten lines a second, each replacing the last whole (written aside, then renamed); the fault
// file is read as often.
void Board::report_status()
{
    std::string path = ozl::board_path(status_path);
    // In the same directory as the target, since a rename replaces a file in one step only within
    // a file system.
    std::string aside = path + ".new";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    while (reporting_) {
        if (led_daemon_) {
            auto requests = led_daemon_->requests();
            std::lock_guard<std::mutex> guard(led_lock_);
            // With no request yet the pattern stays as it was.
            if (!requests.empty())
                led_pattern_ = requests.back().pattern;
        }
        {
            // The block closes the stream, and so flushes it, before the rename shows the file to
            // readers.
            std::ofstream out(aside, std::ios::trunc);
            out << status_line() << '\n';
        }
        std::rename(aside.c_str(), path.c_str());
        // After the status is written, so a fault switched here shows in the next status line.
        apply_fault_file();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace sim_devices
