#include "sim_board.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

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
// The gyro's offset: a roll faster than the motors can turn the body, so that the attitude the
// engine estimates runs away from the body's.
constexpr double gyro_offset_rad_s = 1500 * M_PI / 180;
// The barometers' drift: what a climb of about 1 m a second reads near the floor.
constexpr double baro_drift_Pa_s = 12;
constexpr auto trace_write_period = std::chrono::milliseconds(20);
// How often a plant held for the phone looks at the fault file again, and how long it waits for
// the phone at most: a phone that went away leaves the plant to go on.
constexpr auto hold_look = std::chrono::microseconds(200);
constexpr auto hold_guard = std::chrono::seconds(30);
// How long a plant let go waits for the program's threads to reach their waits at most: one that
// never rests would hold it for good.
constexpr auto quiet_guard = std::chrono::seconds(1);

int read_brdq(const char *name)
{
    std::ifstream in(ozl::board_path(std::string("/sys/kernel/brdq/") + name));
    int value = -1;
    if (!(in >> value))
        return -1;
    return value;
}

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
    bool once = false; // its on acts once: switched on again, it would act again
};

constexpr FaultName fault_names[] = {
    {"imu_silent", Board::Fault::imu_silent},
    {"imu_stuck", Board::Fault::imu_stuck},
    {"imu_gyro_offset", Board::Fault::imu_gyro_offset},
    {"baro_stuck", Board::Fault::baro_stuck},
    {"baro_out_of_range", Board::Fault::baro_out_of_range},
    {"baro_drift", Board::Fault::baro_drift},
    {"no_echo", Board::Fault::no_echo},
    {"battery_out_of_range", Board::Fault::battery_out_of_range},
    {"drop_data_ready", Board::Fault::drop_data_ready, true},
    {"motor_cut_out", Board::Fault::motor_cut_out},
};

// The program's threads all at a wait, looked at twice: one woken by another in between is
// seen the second time.
bool program_quiet()
{
    if (!sim::others_quiet())
        return false;
    std::this_thread::sleep_for(hold_look);
    return sim::others_quiet();
}

bool listed(const std::vector<std::string> &names, const char *name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

std::vector<std::string> Board::all_faults()
{
    std::vector<std::string> names;
    for (const FaultName &f : fault_names)
        names.emplace_back(f.name);
    return names;
}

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
    ozl_clock_register(record_clock, this);
    if (!real_time)
        return;
    bus_.record_transfers(false);
    gpio_.record_requests(false);
    pwm_.record_requests(false);
    plant_time_ = plant_time;
    if (plant_time)
        imu_->wait_for_live_reader([this, drdy] { return gpio_.wait_for_waiters(drdy, 1, 0); });
    faults_file_ = ozl::board_path(faults_path);
    plant_.add_observer([this](const sim::ImuSample &s) { plant_ms_ = (s.time_us + 500) / 1000; });
    clock_ = std::make_unique<sim::PlantClock>(plant_, [this, imu](std::chrono::microseconds wait) {
        return imu->wait_read(wait) && faults_let_step(wait);
    });
    if (plant_time)
        serve_plant_time(&clock_->lockstep());
    camera_.set_stamp_base(clock_->epoch_us());
    plant_.add_observer([this](const sim::ImuSample &) { trace_sample(); });
    reporting_ = true;
    tracing_ = true;
    reporter_ = std::thread([this] { report_status(); });
    tracer_ = std::thread([this] { write_trace(); });
}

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
    baro_ticks_ = 0;
    if (baro_events_.open_files() == 0 || baro_stuck_)
        return;
    sim::Air air = plant_.air();
    int32_t pressure = baro_out_of_range_ ? 0 : int32_t(std::lround(air.pressure_Pa * 40.96));
    baro_events_.push(EV_ABS, HAL_LPS22HB_CODE_TEMPERATURE,
                      int32_t(std::lround((air.temperature_K - 273.15) * 100)));
    baro_events_.push(EV_ABS, HAL_LPS22HB_CODE_PRESSURE, pressure);
}

int Board::record_clock(void *, const struct timeval *time)
{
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

void Board::set_fault(Fault fault, bool on)
{
    switch (fault) {
    case Fault::imu_silent:
        imu_->set_fault(on ? Mpu6050Chip::Fault::silent : Mpu6050Chip::Fault::none);
        break;
    case Fault::imu_stuck:
        imu_->set_fault(on ? Mpu6050Chip::Fault::stuck : Mpu6050Chip::Fault::none);
        break;
    case Fault::imu_gyro_offset:
        plant_.offset_gyro(on ? Eigen::Vector3d(gyro_offset_rad_s, 0, 0) : Eigen::Vector3d::Zero());
        break;
    case Fault::baro_stuck:
        baro_->set_fault(on ? FakeMs5607::Fault::stuck : FakeMs5607::Fault::none);
        baro_stuck_ = on;
        break;
    case Fault::baro_out_of_range:
        baro_->set_fault(on ? FakeMs5607::Fault::out_of_range : FakeMs5607::Fault::none);
        baro_out_of_range_ = on;
        break;
    case Fault::baro_drift:
        plant_.drift_pressure(on ? baro_drift_Pa_s : 0.0);
        break;
    case Fault::no_echo:
        ultrasound_.set_fault(on ? FakeUltraSnd::Fault::no_echo : FakeUltraSnd::Fault::none);
        break;
    case Fault::battery_out_of_range:
        ultrasound_.set_fault(on ? FakeUltraSnd::Fault::battery_out_of_range
                                 : FakeUltraSnd::Fault::none);
        break;
    case Fault::drop_data_ready:
        if (on)
            imu_->drop_data_ready(1);
        break;
    case Fault::motor_cut_out:
        plant_.cut_motor(sim::channel_of_motor(0), on);
        break;
    }
}

std::string Board::status_line() const
{
    sim::Truth t = plant_.truth();
    Eigen::Matrix3d r = t.attitude.toRotationMatrix();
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

bool Board::read_fault_plan()
{
    struct stat st;
    FileIdentity read;
    if (stat(faults_file_.c_str(), &st) == 0)
        read = {static_cast<long long>(st.st_ino), static_cast<long long>(st.st_size),
                st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    if (read == plan_read_)
        return false;
    plan_read_ = read;
    std::ifstream in(faults_file_);
    plan_ = parse_fault_plan(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    return true;
}

// Off first: two faults of one device share its switch, and the second one's off would undo the
// first one's on, which is said again.
void Board::switch_faults(long long at_ms)
{
    std::vector<std::string> on = plan_.on_at(at_ms);
    if (on == in_force_)
        return;
    for (const FaultName &f : fault_names)
        if (listed(in_force_, f.name) && !listed(on, f.name))
            set_fault(f.fault, false);
    std::string applied;
    for (const FaultName &f : fault_names) {
        if (!listed(on, f.name))
            continue;
        if (!f.once || !listed(in_force_, f.name))
            set_fault(f.fault, true);
        applied += (applied.empty() ? "" : ",") + std::string(f.name);
    }
    in_force_ = on;
    std::lock_guard<std::mutex> guard(faults_lock_);
    faults_applied_ = applied;
}

bool Board::faults_let_step(std::chrono::microseconds wait)
{
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + wait;
    for (;;) {
        const bool changed = read_fault_plan();
        const long long next_ms = plant_ms_ + 1;
        if (changed || (next_switch_ms_ >= 0 && next_ms >= next_switch_ms_)) {
            switch_faults(next_ms);
            next_switch_ms_ = plan_.next_switch_after(next_ms);
        }
        const auto now = Clock::now();
        const bool held = plan_.hold_ms >= 0 && next_ms >= plan_.hold_ms;
        if (!held && held_since_ == Clock::time_point{})
            return true;
        if (!held) {
            // What the phone did at the held instant (a command sent) reaches the program
            // there: the plant goes on once the program's threads are all at a wait again.
            if (released_at_ == Clock::time_point{})
                released_at_ = now;
            if (now - released_at_ >= quiet_guard || program_quiet()) {
                held_since_ = released_at_ = {};
                return true;
            }
        } else if (held_since_ == Clock::time_point{}) {
            held_since_ = now;
            // The phone learns of the plant's last lines only from the trace.
            std::lock_guard<std::mutex> guard(trace_lock_);
            trace_now_ = true;
            trace_wanted_.notify_all();
        } else if (now - held_since_ >= hold_guard) {
            fprintf(stderr, "sim board: nothing came for the plant held at %lld ms; it goes on\n",
                    plan_.hold_ms);
            plan_.hold_ms = -1;
            continue;
        }
        if (now >= until)
            return false;
        std::this_thread::sleep_for(hold_look);
    }
}

// On the stepping thread: the line of every trace period, kept for the tracer.
void Board::trace_sample()
{
    if (++trace_ticks_ < trace_period_ms)
        return;
    trace_ticks_ = 0;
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
        last = !tracing_;
        std::string lines;
        {
            std::lock_guard<std::mutex> guard(trace_lock_);
            lines.swap(trace_pending_);
        }
        out << lines << std::flush;
        if (!last) {
            std::unique_lock<std::mutex> guard(trace_lock_);
            trace_wanted_.wait_for(guard, trace_write_period, [this] { return trace_now_; });
            trace_now_ = false;
        }
    }
}

// Ten lines a second, each replacing the last whole (written aside, then renamed).
void Board::report_status()
{
    std::string path = ozl::board_path(status_path);
    std::string aside = path + ".new";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    while (reporting_) {
        if (led_daemon_) {
            auto requests = led_daemon_->requests();
            std::lock_guard<std::mutex> guard(led_lock_);
            if (!requests.empty())
                led_pattern_ = requests.back().pattern;
        }
        {
            std::ofstream out(aside, std::ios::trunc);
            out << status_line() << '\n';
        }
        std::rename(aside.c_str(), path.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace sim_devices
