#include "phone_flight.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "board_watch.h"
#include "fault_plan.h"
#include "flight_log.h"
#include "flight_verdict.h"
#include "flyer/ble_control_channel.h"
#include "phone_link.h"
#include "pumped_server.h"
#include "sim_board.h"

namespace sim_phone
{

namespace
{

using Clock = std::chrono::steady_clock;

constexpr double tick_s = 0.1;
// A wait looks at what it waits for as soon as the link has heard a message or the trace has
// brought a sample, and at least this often; it keeps up once a tick. A step then begins as the
// one before it ends, not a look later, and the flight meets the plant at the same times from
// run to run (the take-off's instant picks the stretch of the plant's noise the whole flight
// meets).
constexpr double look_s = 0.005;
// Every wait for the program counts the plant's time, as the program's own timeouts do: a
// loaded host slows it down with the program. Only a plant that stands still (no sample for
// this long of the host's time) ends a wait early: the program has stopped, or never started.
constexpr double standstill_s = 60;
// The plant's time run is a sum of the trace's steps, a step's span a difference of its stamps:
// the two agree to far better than this, so a wait of N seconds ends on the sample N seconds on.
constexpr double plant_rounding_s = 1e-6;
constexpr double program_start_s = 60;
// The answers to the first requests (every setting, then every state) end the program's start.
constexpr double states_s = program_start_s;
constexpr double init_s = 30;
constexpr int init_state = flying::init;
constexpr double vision_s = 30;
constexpr double hovering_s = 30;
constexpr double wait_s = 90;
// The body lies still: at rest on the floor for this long of the plant's time.
constexpr double still_s = FlightVerdict::still_s;
constexpr double settle_s = 1; // a hover's first second (plant time) does not count
// A flip turns as it falls, then climbs back: it has recovered once it is back at its height,
// or has stopped climbing; a climb or a fall is this fast. A flip that never turns (refused)
// is over after this long of the plant's time.
constexpr double flip_climb_m_s = 0.1;
constexpr double flip_longest_s = 3;
constexpr double trace_delay_s = 0.1; // the trace's samples reach the phone at most this late
// The plant stands still when no sample comes for this long of the host's time.
constexpr double stall_s = 1;
// A touch-down is the first floor contact after this long of the plant's time in the air.
constexpr double touch_down_after_s = 0.2;
constexpr double ack_grace_s = 3;
constexpr double garbage_period_s = 0.05;
constexpr double aftermath_s = 3;
constexpr long long trace_ms = sim_devices::Board::trace_period_ms;

// The relay's end of the control channel: what the program asked of it, in order.
class Relay
{
  public:
    Relay()
        : server_(BLE_PIPE_SOCKET, [this](int event, kwip_msg *msg) {
              if (event == KWIP_EVENT_MSG)
                  asked_.push_back(kwip_msg_get_id(msg));
          })
    {
    }
    // A program that has just ended (killed, or stopping) has no client left to tell.
    void report(uint32_t id)
    {
        const int sent = server_.try_send(id, "%s", "");
        EXPECT_TRUE(sent == 0 || sent == -ENOTCONN) << "kwip send: " << sent;
    }
    std::vector<uint32_t> asked()
    {
        return server_.locked([this] { return asked_; });
    }

  private:
    std::vector<uint32_t> asked_;
    testing_kwip::PumpedServer server_; // last: it stops before asked_ goes
};

// Datagrams that no phone sends: random bytes, cut frames, unknown commands, texts without
// their end, frames over the largest payload, unknown frame types.
std::vector<std::vector<uint8_t>> garbage(std::mt19937 &rng)
{
    auto frame = [](uint8_t type, uint8_t buffer, uint8_t seq, std::vector<uint8_t> payload) {
        uint32_t size = static_cast<uint32_t>(QXNETWORK_HEADER_SIZE + payload.size());
        const uint8_t header[] = {type,
                                  buffer,
                                  seq,
                                  uint8_t(size),
                                  uint8_t(size >> 8),
                                  uint8_t(size >> 16),
                                  uint8_t(size >> 24)};
        payload.insert(payload.begin(), std::begin(header), std::end(header));
        return payload;
    };
    std::vector<uint8_t> noise(1 + rng() % 40);
    for (uint8_t &b : noise)
        b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> cut = frame(QXNETWORK_FRAME_TYPE_DATA, 10, 0, {2, 3, 0, 0, 0, 0, 0});
    cut.resize(QXNETWORK_HEADER_SIZE + 3);
    std::vector<uint8_t> name = {1, 6};
    name.resize(QXNETWORK_MAX_PAYLOAD, 'x');
    // Sequence numbers far from the phone's own, so that no later command looks repeated.
    auto seq = static_cast<uint8_t>(200 + rng() % 50);
    return {noise,
            cut,
            frame(QXNETWORK_FRAME_TYPE_DATA, 10, seq, {9, 9, 1}),
            frame(QXNETWORK_FRAME_TYPE_DATA_WITH_ACK, 11, seq, name),
            frame(QXNETWORK_FRAME_TYPE_DATA, 10, seq, std::vector<uint8_t>(60, 2)),
            frame(9, 11, seq, {2, 4}),
            {QXNETWORK_FRAME_TYPE_DATA, 10, seq, 3, 0, 0, 0}};
}

// The engine's alerts that the drone does not send to the phone, by their bit in the alert word
// of its log.
struct EngineAlert {
    int bit;
    const char *name;
};
constexpr EngineAlert engine_alerts[] = {
    {4, "battery shutdown"}, {16, "too much angle"}, {64, "fly-away"}};
// The engine's own warnings of the same: its alert word never carries the too-much-angle and
// fly-away bits, while its detections say so as they act.
struct EngineWarning {
    const char *text; // in the line, letter case aside
    const char *alert;
};
constexpr EngineWarning engine_warnings[] = {{"too much angle detected", "too much angle"},
                                             {"flyaway detected", "fly-away"}};

// Lines of the program's log that tell of a command refused or clamped.
const char *const refusal_lines[] = {"Flip rejected",
                                     "cannot be set to",
                                     "Takeoff asked but",
                                     "Cannot disable cutout",
                                     "Cannot change accessory",
                                     "maxHorizontalSpeed too",
                                     "refused: not a finite value"};

class Flight
{
  public:
    Flight(const std::vector<Step> &steps, const FlightOptions &options)
        : steps_(steps), options_(options),
          link_(heard_, Hearing{[this](int s) { on_state(s); }, [this](int a) { on_alert(a); },
                                [this](int sensor, int s) { on_sensor(sensor, s); },
                                [this](const char *name, double v) { on_setting(name, v); },
                                [this] { tell(); }}),
          trace_(options.board_root, options.trajectory_csv,
                 [this](const PlantState &s) { on_sample(s); })
    {
    }

    FlightReport run()
    {
        start_ = Clock::now();
        started_at_ = std::filesystem::file_time_type::clock::now();
        // The flight's faults are its own: an earlier flight's plan would switch at its times.
        std::error_code ignored;
        std::filesystem::remove(options_.board_root + sim_devices::Board::faults_path, ignored);
        if (connect() && wait_for_states())
            for (step_index_ = 0; step_index_ < steps_.size(); step_index_++) {
                begin_step(steps_[step_index_]);
                if (!fly(steps_[step_index_]))
                    break;
                end_step();
            }
        release_plant();
        if (failure().empty())
            check_acknowledgements();
        else if (!report_.program_ended)
            watch_aftermath();
        link_.close();
        std::lock_guard<std::mutex> guard(lock_);
        if (last_sample_)
            count_stall(elapsed() - last_sample_wall_s_);
        report_.wall_time_s = first_sample_ ? elapsed() - first_sample_wall_s_ : 0;
        verdict_.finish(now());
        report_.failure = verdict_.failure();
        report_.alerts = verdict_.alerts();
        report_.sensors = verdict_.sensors();
        report_.acked_sent = link_.acked_sent();
        report_.acked = link_.acked();
        {
            std::lock_guard<std::mutex> clock(heard_.clock_lock);
            report_.date_heard = heard_.date;
            report_.time_heard = heard_.time;
        }
        std::ifstream settings(options_.board_root + sim_devices::Board::clock_path);
        for (long long s; settings >> s;)
            report_.clock_set_s = s;
        report_.engine_states = engine_states();
        for (const Asked &a : asked_)
            report_.refused.push_back(a.text + ": no answer from the drone");
        if (options_.program_log && log_from_ != std::string::npos)
            for (const std::string &line : refusals(options_.program_log(log_from_)))
                report_.refused.push_back("the program's log: " + line);
        return report_;
    }

  private:
    // A setting sent, waiting for the drone's answer.
    struct Asked {
        std::string setting, text;
        double value;
    };

    static void fold(std::vector<int> &states, int state)
    {
        if (states.empty() || states.back() != state)
            states.push_back(state);
    }

    void on_state(int state)
    {
        // The engine logs why it left its state before the drone tells the phone: the cause
        // comes first.
        watch_control_states();
        std::lock_guard<std::mutex> guard(lock_);
        fold(report_.states, state);
        if (!report_.steps.empty())
            fold(report_.steps.back().states, state);
        report_.moments.push_back({plant_now(), state, {}});
        verdict_.state(now(), state);
    }

    void on_alert(int alert)
    {
        std::lock_guard<std::mutex> guard(lock_);
        verdict_.alert(now(), alert);
        if (alert != 0)
            warning_ = std::string("alert ") + alert_state_name(alert);
    }

    void on_sensor(int sensor, int state)
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The answer to a request for every state tells a known defect again.
        verdict_.sensor(now(), sensor, state, heard_.state_lists < lists_asked_);
        if (state == 0)
            warning_ = std::string("defective ") + sensor_name(sensor);
    }

    // The answer to a setting sent: the value the drone keeps.
    void on_setting(const char *name, double value)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (std::string(name) == "maxaltitude")
            report_.ceiling_m = value;
        auto a = std::find_if(asked_.begin(), asked_.end(),
                              [&](const Asked &x) { return x.setting == name; });
        if (a == asked_.end())
            return;
        if (std::fabs(value - a->value) > 1e-3 * std::max(1.0, std::fabs(a->value))) {
            char kept[160];
            snprintf(kept, sizeof kept, "%s: the drone keeps %g", a->text.c_str(), value);
            report_.refused.emplace_back(kept);
        }
        asked_.erase(a);
    }

    // Something for a wait to look at (under lock_, or taking it).
    void tell_locked()
    {
        news_++;
        told_.notify_all();
    }
    void tell()
    {
        std::lock_guard<std::mutex> guard(lock_);
        tell_locked();
    }

    void on_sample(const PlantState &s)
    {
        std::lock_guard<std::mutex> guard(lock_);
        tell_locked();
        const double wall = elapsed();
        if (!first_sample_) {
            first_sample_ = s;
            first_sample_wall_s_ = wall;
        }
        if (last_sample_) {
            count_stall(wall - last_sample_wall_s_);
            const double advance = s.time_s - last_sample_->time_s;
            if (advance > 0) // a program started again starts its plant at 0
                report_.plant_time_s += advance;
            if (advance > 0 && s.contact == 0 && last_sample_->contact == 0)
                report_.flight_time_s += advance;
        }
        watch_heights(s);
        last_sample_ = s;
        last_sample_wall_s_ = wall;
        report_.plant_end_s = s.time_s;
        report_.samples.push_back(s);
        verdict_.plant(wall, s);
        if (report_.steps.empty())
            return;
        StepReport &step = report_.steps.back();
        step.lowest_m = std::min(step.lowest_m, s.height_m);
        step.highest_m = std::max(step.highest_m, s.height_m);
        step.last_m = s.height_m;
        if (flipping_)
            watch_flip(s);
        if (!at_rest(s))
            still_since_s_ = -1;
        else if (still_since_s_ < 0)
            still_since_s_ = s.time_s;
        // Flying (3) is hovering without the position hold, as when the vision lags.
        int state = heard_.flying_state;
        if (hovering_since_s_ < 0 || s.time_s - hovering_since_s_ < settle_s ||
            (state != flying::hovering && state != flying::flying) || flipping_)
            return;
        hover_sum_ += s.height_m;
        hover_count_++;
        step.settled_height_m = hover_sum_ / hover_count_;
        double error = std::fabs(s.height_m - held_m_);
        if (error > report_.largest_hover_error_m) {
            report_.largest_hover_error_m = error;
            report_.held_height_m = held_m_;
            report_.error_step = step.text;
        }
        if (hover_count_ == 1) {
            anchor_x_ = s.x;
            anchor_y_ = s.y;
        }
        double drift = std::hypot(s.x - anchor_x_, s.y - anchor_y_);
        if (drift > report_.largest_drift_m) {
            report_.largest_drift_m = drift;
            report_.drift_step = step.text;
        }
    }

    // The touch-downs and the height above the ceiling (under lock_), before s is the last. A
    // contact begun since the last sample is a touch-down after a time in the air, with the
    // speed the body hit the floor with. A bounce lands far slower and tens of milliseconds
    // later: a sample's period holds one contact begun.
    void watch_heights(const PlantState &s)
    {
        const bool touched = last_sample_ && s.impacts > last_sample_->impacts;
        if (touched && airborne_since_s_ >= 0 && s.time_s - airborne_since_s_ >= touch_down_after_s)
            report_.touch_downs.push_back({s.time_s, s.impact_m_s});
        if (touched || s.contact != 0)
            airborne_since_s_ = -1;
        else if (airborne_since_s_ < 0)
            airborne_since_s_ = s.time_s;
        const double above = s.height_m - report_.ceiling_m;
        if (report_.ceiling_m > 0 && above > report_.above_ceiling_m) {
            report_.above_ceiling_m = above;
            report_.above_ceiling_at_s = s.time_s;
        }
    }

    // The flip's lowest height, until it has recovered (under lock_).
    void watch_flip(const PlantState &s)
    {
        FlipHeight &flip = report_.flips.back();
        flip.lowest_m = std::min(flip.lowest_m, s.height_m);
        if (flip_phase_ == FlipPhase::turning && s.climb_m_s < -flip_climb_m_s)
            flip_phase_ = FlipPhase::falling;
        else if (flip_phase_ == FlipPhase::falling && s.climb_m_s > flip_climb_m_s)
            flip_phase_ = FlipPhase::climbing;
        const bool back =
            flip_phase_ == FlipPhase::climbing && (s.height_m >= flip.start_m || s.climb_m_s <= 0);
        if (back || s.time_s - flip.plant_s >= flip_longest_s)
            flipping_ = false;
    }

    // A wait of the host's time between two samples (under lock_).
    void count_stall(double wait_s)
    {
        if (wait_s < stall_s)
            return;
        report_.stalls++;
        report_.stalled_s += wait_s;
        if (wait_s > report_.longest_stall_s) {
            report_.longest_stall_s = wait_s;
            report_.longest_stall_at_s = last_sample_ ? last_sample_->time_s : -1;
        }
    }

    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    // The plant's time now, from its last sample (under lock_); -1 before the first.
    double plant_now() const
    {
        if (!last_sample_)
            return -1;
        return last_sample_->time_s +
               std::clamp(elapsed() - last_sample_wall_s_, 0.0, trace_delay_s);
    }

    // Now, in the plant's time and the host's (under lock_).
    When now() const { return {plant_now(), elapsed()}; }

    std::string failure()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return verdict_.failure();
    }

    bool fail(const std::string &why)
    {
        std::lock_guard<std::mutex> guard(lock_);
        verdict_.fail(now(), why);
        return false;
    }

    bool ended(const std::string &why)
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            report_.program_ended = true;
        }
        return fail(why);
    }

    // The relay's answers and the status line.
    void keep_up()
    {
        auto asked = relay_ ? relay_->asked() : std::vector<uint32_t>{};
        for (size_t i = answered_; i < asked.size(); i++)
            if (asked[i] == BLE_PIPE_CLIENT_ID_DISCONNECTION_REQ) {
                relay_->report(BLE_PIPE_SERVER_ID_DISCONNECTED);
                phone_reported_ = false;
            }
        answered_ = asked.size();
        watch_control_states();
        if (elapsed() >= next_status_s_) {
            next_status_s_ += 1;
            print_status();
        }
    }

    // One tick: keeping up, then the checks that end a flight early.
    bool tick()
    {
        keep_up();
        return going() && pause(tick_s);
    }

    // One look of a wait: the checks that end a flight early, once a tick keeping up, then the
    // wait for news since the last look.
    bool look()
    {
        if (elapsed() >= next_tick_s_) {
            next_tick_s_ = elapsed() + tick_s;
            keep_up();
        }
        if (!going())
            return false;
        std::unique_lock<std::mutex> guard(lock_);
        told_.wait_for(guard, std::chrono::duration<double>(look_s),
                       [this] { return news_ != news_seen_; });
        news_seen_ = news_;
        return true;
    }

    bool going()
    {
        if (!options_.program_running())
            return ended(answered_ > 0 ? "the program ended during the flight"
                                       : "the program did not start: it ended at once");
        return failure().empty();
    }

    static bool pause(double seconds)
    {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return true;
    }

    // After a fault the script goes no further, but the plant is watched a little longer, so
    // that the trajectory shows what the fault led to: for that long of its time, or until no
    // sample came for as long of the host's.
    void watch_aftermath()
    {
        link_.pilot(0, 0, 0, 0, 0);
        const double from = plant_run();
        double seen = from, moved_at = elapsed();
        while (options_.program_running() && elapsed() - moved_at < aftermath_s) {
            const double run = plant_run();
            if (run != seen) {
                seen = run;
                moved_at = elapsed();
            }
            if (from >= 0 && run - from >= aftermath_s)
                break;
            keep_up();
            pause(tick_s);
        }
    }

    // The script's hovering and piloting last in the plant's time. A step followed by one that
    // acts on the drone (step_end: a fault or a command) ends at a sample's instant that the
    // board holds the plant before, until the phone has done the next step there: the step ends
    // on the sample before it, and the fault or the command takes effect at that instant however
    // late the phone comes to it. A step after a held instant counts from it.
    bool board_ticks_for(double seconds, bool step_end = false)
    {
        const double from = count_from_ms_ >= 0 ? count_from_ms_ / 1000.0 : plant_time();
        count_from_ms_ = -1;
        const long long end_ms =
            std::llround(from * 1000) +
            std::llround(std::ceil(seconds * 1000 / trace_ms - 1e-9)) * trace_ms;
        const bool hold = step_end && from >= 0 && acting_follows(step_index_);
        if (hold && !hold_plant(end_ms))
            return false;
        // The plant's time run ends it too: a program started again starts its plant at 0.
        const long long last_ms = hold ? end_ms - trace_ms : end_ms;
        const Waited waited = wait_plant(
            seconds, [&] { return from >= 0 && std::llround(plant_time() * 1000) >= last_ms; });
        if (waited == Waited::stopped)
            return false;
        if (hold)
            step_at_ms_ = end_ms;
        return true;
    }

    // The last sample's plant time, the board's own; -1 before the first.
    double plant_time()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return last_sample_ ? last_sample_->time_s : -1;
    }

    // The plant's time run so far (a program started again goes on from its last); -1 before
    // the board's first sample.
    double plant_run()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return first_sample_ ? report_.plant_time_s : -1;
    }

    // The engine's control-state entries ("Hovering state entry", "Flying entry",
    // "emergencyLanding entry", ...; not its estimator's), its alert words and its alerts'
    // warnings logged since the last look, whole lines only; from the link's thread too.
    void watch_control_states()
    {
        if (!options_.program_log)
            return;
        std::lock_guard<std::mutex> reading(log_lock_);
        const std::string log = options_.program_log(log_read_);
        static const std::regex alert_word(R"(Alert state:[A-Z_ ]* \((\d+)\))");
        for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos;
             log_read_ += end + 1 - at, at = end + 1) {
            std::smatch m;
            const std::string line = log.substr(at, end - at);
            const std::string state = control_state_entered(line);
            std::lock_guard<std::mutex> guard(lock_);
            if (!state.empty()) {
                report_.control_states.push_back({plant_now(), state});
                verdict_.control_state(now(), state);
            } else if (std::regex_search(line, m, alert_word)) {
                const int word = std::stoi(m[1]);
                for (const EngineAlert &a : engine_alerts)
                    if ((word & a.bit) != 0 && (engine_alert_word_ & a.bit) == 0)
                        verdict_.engine_alert(now(), a.name);
                engine_alert_word_ = word;
            } else {
                std::string lower = line;
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                for (const EngineWarning &w : engine_warnings)
                    if (lower.find(w.text) != std::string::npos)
                        verdict_.engine_alert(now(), w.alert);
            }
        }
    }

    enum class Waited { done, timed_out, stopped };

    // Until done, or for the longest time given of the plant's, counted from its first sample
    // when the wait began before it; stopped by a flight that ends early, or by a plant that
    // stands still.
    template <typename Condition> Waited wait_plant(double seconds, Condition done)
    {
        double from = plant_run(), seen = from, moved_at = elapsed();
        while (!done()) {
            const double run = plant_run();
            if (run != seen) {
                seen = run;
                moved_at = elapsed();
                if (from < 0)
                    from = run;
            }
            if (from >= 0 && run - from >= seconds - plant_rounding_s)
                return Waited::timed_out;
            if (elapsed() - moved_at >= standstill_s) {
                // Before the first sample the caller tells what did not start.
                if (from >= 0)
                    fail("the plant stood still for " +
                         std::to_string(static_cast<int>(standstill_s)) +
                         " s of the host's time: the program stopped");
                return Waited::stopped;
            }
            if (!look())
                return Waited::stopped;
        }
        return Waited::done;
    }

    template <typename Condition> bool wait_until(double seconds, Condition done)
    {
        return wait_plant(seconds, done) == Waited::done;
    }

    bool connect()
    {
        if (options_.relay_reported_phone) {
            if (!wait_until(program_start_s, options_.relay_reported_phone))
                return fail("the relay never reported the phone to the program");
            return open_link();
        }
        relay_ = std::make_unique<Relay>();
        if (!wait_until(program_start_s, [this] { return !relay_->asked().empty(); }))
            return ended("the program did not start: it never asked the relay for the phone");
        return report_phone();
    }

    // The relay reports the phone (id 0); the program then starts its end of the link.
    bool open_link()
    {
        std::string error;
        return link_.open(error, options_.link_port, options_.phone_port) || fail(error);
    }

    bool report_phone()
    {
        if (!open_link())
            return false;
        relay_->report(BLE_PIPE_SERVER_ID_CONNECTED);
        phone_reported_ = true;
        return true;
    }

    // The phone's local date and time, as "2017-03-22" and "T205356+0100".
    bool send_date_and_time()
    {
        time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        char date[32], clock[32];
        strftime(date, sizeof date, "%F", &local);
        strftime(clock, sizeof clock, "T%H%M%S%z", &local);
        {
            std::lock_guard<std::mutex> guard(lock_);
            report_.date_sent = date;
            report_.time_sent = clock;
        }
        return link_.send("date", QXCOMMANDS_Generator_GenerateCommonCommonCurrentDate, date) &&
               link_.send("time", QXCOMMANDS_Generator_GenerateCommonCommonCurrentTime, clock);
    }

    bool wait_for_states()
    {
        int lists = heard_.state_lists;
        {
            std::lock_guard<std::mutex> guard(lock_);
            lists_asked_ = lists + 1;
        }
        last_command_ = "all states";
        if (!send_date_and_time())
            return fail("the link refused the date and time");
        if (!link_.send("all settings", QXCOMMANDS_Generator_GenerateCommonSettingsAllSettings) ||
            !link_.send("all states", QXCOMMANDS_Generator_GenerateCommonCommonAllStates))
            return fail("the link refused the state requests");
        if (!wait_until(states_s,
                        [&] { return heard_.state_lists > lists && heard_.flying_state >= 0; }))
            return fail("no state from the drone within " +
                        std::to_string(static_cast<int>(states_s)) + " s");
        // The engine takes no command before its estimators are up.
        if (!wait_until(init_s, [&] { return heard_.flying_state != init_state; }))
            return fail("the drone never left its init state");
        return true;
    }

    void begin_step(const Step &step)
    {
        // What the program logged before (its start, its settings) answers no command.
        if (options_.program_log && log_from_ == std::string::npos)
            log_from_ = options_.program_log(0).size();
        // The steps that act after a step that ended at a held instant happen there, and the
        // next one's time counts from there.
        if (!acts(step) && step.kind != Step::Kind::expect) {
            count_from_ms_ = step_at_ms_;
            step_at_ms_ = -1;
        }
        std::lock_guard<std::mutex> guard(lock_);
        StepReport begun;
        begun.text = step.text;
        begun.begin_s = step_at_ms_ >= 0 ? step_at_ms_ / 1000.0
                        : last_sample_   ? last_sample_->time_s
                                         : -1;
        begun.wall_begin_s = elapsed();
        report_.steps.push_back(begun);
        report_.moments.push_back({step_at_ms_ >= 0 ? begun.begin_s : plant_now(), -1, step.text});
        still_since_s_ = -1;
        // A flip is watched through the hover after it, no further.
        if (step.kind != Step::Kind::hover)
            flipping_ = false;
        int state = heard_.flying_state;
        if (state >= 0)
            report_.steps.back().states.push_back(state);
        last_command_ = step.text;
    }

    // A step ends at the held instant it led to, whose sample comes after the plant goes on.
    void end_step()
    {
        std::lock_guard<std::mutex> guard(lock_);
        const double last = last_sample_ ? last_sample_->time_s : -1;
        report_.steps.back().end_s = step_at_ms_ >= 0 ? std::max(last, step_at_ms_ / 1000.0) : last;
        report_.steps.back().wall_end_s = elapsed();
    }

    bool fly(const Step &step)
    {
        switch (step.kind) {
        case Step::Kind::takeoff:
            return take_off();
        case Step::Kind::land:
            return sent(link_.send("land", QXCOMMANDS_Generator_GenerateFlitterPilotingLanding));
        case Step::Kind::emergency: {
            std::lock_guard<std::mutex> guard(lock_);
            verdict_.emergency_asked();
        }
            return sent(link_.send_urgent("emergency",
                                          QXCOMMANDS_Generator_GenerateFlitterPilotingEmergency));
        case Step::Kind::flat_trim:
            return sent(
                link_.send("flat trim", QXCOMMANDS_Generator_GenerateFlitterPilotingFlatTrim));
        case Step::Kind::setting: {
            std::lock_guard<std::mutex> guard(lock_);
            asked_.push_back(
                {step.text.substr(0, step.text.find_first_of(" \t")), step.text, step.setting});
        }
            return sent(link_.send(step.text.c_str(), step.generator, step.setting));
        case Step::Kind::flip: {
            std::lock_guard<std::mutex> guard(lock_);
            verdict_.flip_asked();
            if (last_sample_) {
                report_.flips.push_back(
                    {last_sample_->time_s, last_sample_->height_m, last_sample_->height_m});
                flipping_ = true;
                flip_phase_ = FlipPhase::turning;
            }
        }
            return sent(
                link_.send("flip", QXCOMMANDS_Generator_GenerateFlitterAnimationsFlip, step.value));
        case Step::Kind::hover:
            return hover(step.seconds);
        case Step::Kind::pcmd:
            return pilot(step);
        case Step::Kind::wait:
            // A state may pass between two ticks (an emergency before landed): heard is enough.
            if (!wait_until(wait_s, [&] { return heard_in_step(step.value); }))
                return fail(std::string("the drone never reached the state ") +
                            flying_state_name(step.value));
            return true;
        case Step::Kind::rest:
            // The board's time, not ours: a loaded host runs the plant slower than the clock.
            if (!wait_until(wait_s, [&] { return lying_still(); }))
                return fail("the body never came to rest on the floor");
            return true;
        case Step::Kind::silence:
            return silence(step.seconds);
        case Step::Kind::garbage:
            return send_garbage(step.seconds);
        case Step::Kind::fault:
            return switch_fault(step.fault, step.value != 0);
        case Step::Kind::expect: {
            std::lock_guard<std::mutex> guard(lock_);
            verdict_.expect(step.value == flying::emergency ? Expected::emergency
                                                            : Expected::landed);
            return true;
        }
        }
        return false;
    }

    bool heard_in_step(int state)
    {
        std::lock_guard<std::mutex> guard(lock_);
        const std::vector<int> &heard = report_.steps.back().states;
        return std::find(heard.begin(), heard.end(), state) != heard.end();
    }

    // Counted by the step's own samples, so that its report holds the resting height.
    bool lying_still()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return still_since_s_ >= 0 && last_sample_ &&
               last_sample_->time_s - still_since_s_ >= still_s;
    }

    // A command the link took, and at a held instant the program's acknowledgement of it.
    bool sent(bool ok)
    {
        return ok ? delivered() : fail("the link refused the command: " + last_command_);
    }

    bool take_off()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            verdict_.take_off_asked();
        }
        std::string vision = options_.board_root + "/data/properties/state.vision";
        auto vision_on = [&] {
            std::ifstream in(vision);
            std::string value;
            return std::getline(in, value) && value == "on";
        };
        // The vision comes on in the plant's time: a plant held for the take-off goes on.
        if (!vision_on())
            release_plant();
        if (!wait_until(vision_s, vision_on))
            return fail("the vision never came on (\"state.vision\"), so take-off is refused");
        if (!sent(link_.send("take off", QXCOMMANDS_Generator_GenerateFlitterPilotingTakeOff)))
            return false;
        if (!wait_until(hovering_s, [&] { return heard_.flying_state == 2; }))
            return fail("the drone never reached hovering");
        return true;
    }

    // Piloting for the step's time; after a climb or a descent the engine holds the height
    // where it ended.
    bool pilot(const Step &step)
    {
        link_.pilot(1, step.roll, step.pitch, step.yaw, step.gaz);
        bool ok = board_ticks_for(step.seconds, true);
        link_.pilot(0, 0, 0, 0, 0);
        std::lock_guard<std::mutex> guard(lock_);
        if (step.gaz != 0 && last_sample_)
            held_m_ = last_sample_->height_m;
        return ok;
    }

    bool hover(double seconds)
    {
        link_.pilot(0, 0, 0, 0, 0);
        {
            std::lock_guard<std::mutex> guard(lock_);
            hovering_since_s_ = last_sample_ ? last_sample_->time_s : 0;
            hover_sum_ = 0;
            hover_count_ = 0;
        }
        bool ok = board_ticks_for(seconds, true);
        std::lock_guard<std::mutex> guard(lock_);
        hovering_since_s_ = -1;
        return ok;
    }

    // Nothing at all for the time given, then the relay reports the phone again and the phone
    // asks for the states, as a phone back in range does.
    bool silence(double seconds)
    {
        if (!relay_)
            return fail(
                "silence needs the stand-in relay: over the relay the phone stays connected");
        wait_until(ack_grace_s, [&] { return link_.acked() >= link_.acked_sent(); });
        link_.close();
        cut_link(true);
        if (!board_ticks_for(seconds))
            return false;
        if (phone_reported_) {
            relay_->report(BLE_PIPE_SERVER_ID_DISCONNECTED);
            phone_reported_ = false;
        }
        if (!report_phone() || !wait_for_states())
            return false;
        cut_link(false);
        return true;
    }

    void cut_link(bool cut)
    {
        std::lock_guard<std::mutex> guard(lock_);
        verdict_.link_cut(cut);
    }

    bool send_garbage(double seconds)
    {
        std::mt19937 rng(7);
        double end = elapsed() + seconds;
        while (elapsed() < end) {
            for (const auto &d : garbage(rng))
                link_.send_datagram(d);
            std::this_thread::sleep_for(std::chrono::duration<double>(garbage_period_s));
            if (!tick())
                return false;
        }
        return true;
    }

    // The steps that act on the drone at their instant: a fault, or a command.
    static bool acts(const Step &step)
    {
        switch (step.kind) {
        case Step::Kind::fault:
        case Step::Kind::takeoff:
        case Step::Kind::land:
        case Step::Kind::emergency:
        case Step::Kind::flat_trim:
        case Step::Kind::setting:
        case Step::Kind::flip:
            return true;
        default:
            return false;
        }
    }

    // Whether the step right after step i, expectations aside, acts on the drone.
    bool acting_follows(size_t i) const
    {
        for (size_t j = i + 1; j < steps_.size(); j++)
            if (steps_[j].kind != Step::Kind::expect)
                return acts(steps_[j]);
        return false;
    }

    // At a held instant a command reaches the program before the plant goes on: once it is
    // acknowledged, the plant is let go unless the next step acts there too.
    bool delivered()
    {
        if (plan_.hold_ms < 0)
            return true;
        // The plant stands still meanwhile: the host's time.
        for (const double end = elapsed() + ack_grace_s;
             link_.acked() < link_.acked_sent() && elapsed() < end;)
            if (!look())
                return false;
        if (!acting_follows(step_index_))
            release_plant();
        return true;
    }

    // At the step's instant: the held one its step before ended at, else the last sample's
    // (the board switches it at once, as late as the phone is). The plant is let go once the
    // last step of the instant is done.
    bool switch_fault(const std::string &name, bool on)
    {
        long long at_ms = step_at_ms_;
        if (at_ms < 0) {
            const double t = plant_time();
            at_ms = t < 0 ? 0 : std::llround(t * 1000);
        }
        plan_.switches.push_back({at_ms, name, on});
        if (!acting_follows(step_index_))
            plan_.hold_ms = -1;
        return write_plan();
    }

    bool hold_plant(long long at_ms)
    {
        plan_.hold_ms = at_ms;
        return write_plan();
    }

    // The plant goes on: the flight ended, or failed before its held instant.
    void release_plant()
    {
        if (plan_.hold_ms < 0)
            return;
        plan_.hold_ms = -1;
        write_plan();
    }

    // Written aside, then renamed, so that the board never reads half a plan.
    bool write_plan()
    {
        std::string path = options_.board_root + sim_devices::Board::faults_path;
        {
            std::ofstream out(path + ".new", std::ios::trunc);
            out << sim_devices::fault_plan_text(plan_);
            if (!out)
                return fail("cannot write the board's fault file " + path);
        }
        if (std::rename((path + ".new").c_str(), path.c_str()) != 0)
            return fail("cannot write the board's fault file " + path);
        return true;
    }

    void check_acknowledgements()
    {
        wait_until(ack_grace_s, [&] {
            std::lock_guard<std::mutex> guard(lock_);
            return link_.acked() >= link_.acked_sent() && asked_.empty();
        });
        auto lost = link_.unacknowledged();
        if (!lost.empty())
            fail("an acknowledged command was never acknowledged: " + lost.front());
        else if (link_.acked() < link_.acked_sent())
            fail("acknowledged commands sent " + std::to_string(link_.acked_sent()) +
                 ", acknowledged " + std::to_string(link_.acked()));
    }

    // The flying states of the flight logs written during this flight, oldest first.
    std::vector<int> engine_states() const
    {
        std::vector<int> states;
        for (const std::string &path : flight_logs(options_.board_root)) {
            std::error_code ec;
            FlightLog log;
            std::string error;
            if (std::filesystem::last_write_time(path, ec) < started_at_ || ec ||
                !read_flight_log(path, log, error))
                continue;
            int c = log.column("flying_state");
            for (const auto &record : log.records)
                if (c >= 0)
                    fold(states, static_cast<int>(record[static_cast<size_t>(c)]));
        }
        return states;
    }

    static std::vector<std::string> refusals(const std::string &log)
    {
        std::vector<std::string> found;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            for (const char *fragment : refusal_lines) {
                size_t at = line.find(fragment);
                if (at == std::string::npos)
                    continue;
                // From the message's start: the fragment's, or the capital before it.
                size_t from = line.find_last_of("]:>", at);
                from = from == std::string::npos ? 0 : from + 1;
                found.push_back(line.substr(line.find_first_not_of(' ', from)));
                break;
            }
        return found;
    }

    void print_status()
    {
        if (options_.status == nullptr)
            return;
        constexpr double deg = 180 / M_PI;
        std::optional<PlantState> s;
        double plant = -1;
        std::string warning;
        {
            std::lock_guard<std::mutex> guard(lock_);
            s = last_sample_;
            plant = plant_now();
            warning = warning_;
        }
        FlightLog log;
        std::string error, path = newest_flight_log(options_.board_root);
        bool logged = !path.empty() && read_flight_log(path, log, error);
        auto engine_state = logged ? log.last("flying_state") : std::nullopt;
        auto estimate = logged ? log.last("altitude") : std::nullopt;
        char clock[48] = "";
        double wall = elapsed();
        if (plant >= 0 && first_sample_)
            snprintf(clock, sizeof clock, "  plant %6.1f s (%.2f)", plant,
                     (plant - first_sample_->time_s) / std::max(1e-3, wall - first_sample_wall_s_));
        char body[112] = "plant -";
        if (s)
            snprintf(body, sizeof body, "height %5.2f m  rpy %6.1f %6.1f %6.1f deg", s->height_m,
                     s->roll * deg, s->pitch * deg, s->yaw * deg);
        char engine[24] = "-";
        if (estimate)
            snprintf(engine, sizeof engine, "%5.2f m", *estimate / 1000);
        char battery[8] = "--";
        if (heard_.battery >= 0)
            snprintf(battery, sizeof battery, "%d", heard_.battery.load());
        int heard = heard_.flying_state;
        char line[400];
        snprintf(line, sizeof line,
                 "%6.1f s%s  %-9s engine %-9s %s  estimate %s  battery %s %%  last: %s%s%s\n", wall,
                 clock, heard >= 0 ? flying_state_name(heard) : "-",
                 engine_state ? flying_state_name(static_cast<int>(*engine_state)) : "-", body,
                 engine, battery, last_command_.c_str(), warning.empty() ? "" : "  ",
                 warning.c_str());
        fputs(line, options_.status);
        fflush(options_.status);
    }

    const std::vector<Step> &steps_;
    const FlightOptions &options_;
    Heard heard_;
    std::unique_ptr<Relay> relay_;
    size_t answered_ = 0;
    bool phone_reported_ = false;
    sim_devices::FaultPlan plan_; // the script's faults and the instant the plant is held at
    size_t step_index_ = 0;
    long long step_at_ms_ = -1;    // the plant's instant of the step, when it began at one held
    long long count_from_ms_ = -1; // the instant the step after the faults counts its time from
    Clock::time_point start_;
    std::filesystem::file_time_type started_at_;
    double next_status_s_ = 1;
    double next_tick_s_ = 0; // a wait's next keeping up
    std::string last_command_ = "-";
    size_t log_from_ = std::string::npos; // the program's log from the first step on
    std::mutex log_lock_;                 // before lock_: the log's reading
    size_t log_read_ = 0;                 // under log_lock_: the log looked at for control states
    // Under lock_: shared with the link's reading thread and the trace's.
    std::mutex lock_;
    FlightReport report_;
    FlightVerdict verdict_;
    std::vector<Asked> asked_;
    std::string warning_;               // the last alert or defective sensor
    std::condition_variable told_;      // a wait's: news
    uint64_t news_ = 0, news_seen_ = 0; // messages read and samples taken; by the last look
    std::optional<PlantState> first_sample_, last_sample_;
    double first_sample_wall_s_ = 0, last_sample_wall_s_ = 0;
    double held_m_ = options_.takeoff_height_m; // the height the engine is asked to hold
    double hovering_since_s_ = -1;              // on the plant's clock
    double hover_sum_ = 0;
    int hover_count_ = 0;
    double anchor_x_ = 0, anchor_y_ = 0; // where the hover settled
    double still_since_s_ = -1;          // this step's body still on the floor since (plant time)
    enum class FlipPhase { turning, falling, climbing };
    bool flipping_ = false; // the last flip not yet recovered
    FlipPhase flip_phase_ = FlipPhase::turning;
    double airborne_since_s_ = -1; // the body off the floor since (plant time)
    int lists_asked_ = 0;          // requests for every state sent
    int engine_alert_word_ = 0;    // the last one logged
    // Last: they call into the above from their threads until they stop.
    PhoneLink link_;
    PlantTrace trace_;
};

} // namespace

FlightReport fly(const std::vector<Step> &steps, const FlightOptions &options)
{
    return Flight(steps, options).run();
}

std::string summary(const FlightReport &report)
{
    std::ostringstream out;
    auto states = [&](const char *title, const std::vector<int> &list) {
        out << title;
        for (int state : list)
            out << ' ' << flying_state_name(state);
        out << (list.empty() ? " none\n" : "\n");
    };
    auto lines = [&](const char *title, const std::vector<std::string> &list) {
        out << title << (list.empty() ? " none\n" : "\n");
        for (const std::string &line : list)
            out << "  " << line << '\n';
    };
    states("flying states heard:", report.states);
    states("flying states in the flight log (hovering logged as flying):", report.engine_states);
    char line[320];
    snprintf(line, sizeof line,
             "flight time: %.1f s in the air\n"
             "largest height error while hovering: %.3f m",
             report.flight_time_s, report.largest_hover_error_m);
    out << line;
    if (report.held_height_m >= 0) {
        snprintf(line, sizeof line, " (asked to hold %.2f m; in %s)", report.held_height_m,
                 report.error_step.c_str());
        out << line;
    }
    snprintf(line, sizeof line, "\nlargest drift while hovering: %.3f m", report.largest_drift_m);
    out << line << (report.drift_step.empty() ? "" : " (in " + report.drift_step + ")") << '\n';
    out << "touch-downs (the speed at impact):" << (report.touch_downs.empty() ? " none\n" : "\n");
    for (const TouchDown &d : report.touch_downs) {
        snprintf(line, sizeof line, "  plant %.2f s: %.2f m/s\n", d.plant_s, d.speed_m_s);
        out << line;
    }
    for (const FlipHeight &f : report.flips) {
        snprintf(line, sizeof line,
                 "flip: lowest %.2f m, %.2f m below its start (at plant %.2f s)\n", f.lowest_m,
                 f.start_m - f.lowest_m, f.plant_s);
        out << line;
    }
    if (report.ceiling_m > 0 && report.above_ceiling_at_s >= 0)
        snprintf(line, sizeof line,
                 "largest height above the ceiling of %.2f m: %.3f m (at plant %.2f s)\n",
                 report.ceiling_m, report.above_ceiling_m, report.above_ceiling_at_s);
    else if (report.ceiling_m > 0)
        snprintf(line, sizeof line, "largest height above the ceiling of %.2f m: none\n",
                 report.ceiling_m);
    else
        snprintf(line, sizeof line, "largest height above the ceiling: none (never told)\n");
    out << line;
    lines("refused or clamped commands:", report.refused);
    lines("alerts:", report.alerts);
    lines("defective sensors:", report.sensors);
    snprintf(line, sizeof line, "time: %.1f s of the plant in %.1f s of the wall (%.2f)",
             report.plant_time_s, report.wall_time_s,
             report.wall_time_s > 0 ? report.plant_time_s / report.wall_time_s : 0.0);
    out << line;
    if (report.stalls > 0) {
        snprintf(line, sizeof line,
                 "; the plant stood still %d time%s, %.1f s of the wall in all, the longest "
                 "%.1f s from plant %.2f s",
                 report.stalls, report.stalls == 1 ? "" : "s", report.stalled_s,
                 report.longest_stall_s, report.longest_stall_at_s);
        out << line;
    }
    snprintf(line, sizeof line, "\nacknowledged commands: %d sent, %d acknowledged\n",
             report.acked_sent, report.acked);
    out << line;
    if (!report.failure.empty())
        out << "FAILED at " << report.failure << '\n';
    return out.str();
}

double configured_takeoff_height(const std::string &board_root, const std::string &variant,
                                 double fallback)
{
    auto text = [](const std::string &path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    std::string config = board_root + "/etc/nimbral/";
    std::smatch m;
    std::string chosen = "Default";
    std::string variant_text = text(config + variant + "/root.cfg");
    if (std::regex_search(variant_text, m, std::regex(R"(takeOffHeight\s*=\s*"([^"]+)\")")))
        chosen = m[1];
    std::string common = text(config + "common/root.cfg");
    if (!std::regex_search(common, m, std::regex(R"(takeOffHeightSet\s*=\s*\(([^;]*)\);)")))
        return fallback;
    std::string set = m[1];
    if (!std::regex_search(set, m,
                           std::regex("\\(\\s*\"" + chosen + "\"\\s*,\\s*([0-9.]+)\\s*\\)")))
        return fallback;
    return std::stod(m[1]);
}

} // namespace sim_phone
