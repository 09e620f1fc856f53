#include "phone_flight.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "board_watch.h"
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
constexpr double program_start_s = 60; // the program's start on a loaded host
// The answers to the first requests (every setting, then every state) end the program's start:
// as slow as it on a loaded host.
constexpr double states_s = program_start_s;
constexpr double init_s = 30;
constexpr int init_state = flying::init;
constexpr int emergency_state = flying::emergency;
constexpr double vision_s = 30;
constexpr double hovering_s = 30;
constexpr double wait_s = 90;
// A hover or piloting step gives up when the board's time has not covered it in this many
// times its length (plus wait_s) of the host's time.
constexpr double board_stall_factor = 20;
// The body lies still: on the floor, its speed and turn below these on successive board
// samples.
constexpr double still_m_s = 0.05;
constexpr double still_rad_s = 0.1;
constexpr int still_samples = 2;
constexpr double settle_s = 1;  // a hover's first second does not count in its error
constexpr double ack_grace_s = 3;
constexpr double garbage_period_s = 0.05;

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
    void report(uint32_t id) { server_.send(id, "%s", ""); }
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
        std::vector<uint8_t> d = {type, buffer, seq, uint8_t(size), uint8_t(size >> 8),
                                  uint8_t(size >> 16), uint8_t(size >> 24)};
        d.insert(d.end(), payload.begin(), payload.end());
        return d;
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

class Flight
{
  public:
    Flight(const std::vector<Step> &steps, const FlightOptions &options)
        : steps_(steps), options_(options), link_(heard_, on_state, this),
          trace_(options.board_root, options.trajectory_csv)
    {
        // An emergency is expected when the script asks for it or waits for it (after a fault).
        for (const Step &s : steps)
            emergency_asked_ = emergency_asked_ || s.kind == Step::Kind::emergency ||
                               (s.kind == Step::Kind::wait && s.value == emergency_state);
    }

    FlightReport run()
    {
        start_ = Clock::now();
        if (connect() && wait_for_states())
            for (const Step &step : steps_) {
                begin_step(step);
                if (!fly(step))
                    break;
                end_step();
            }
        if (report_.failure.empty())
            check_acknowledgements();
        link_.close();
        report_.acked_sent = link_.acked_sent();
        report_.acked = link_.acked();
        std::lock_guard<std::mutex> guard(lock_);
        return report_;
    }

  private:
    static void on_state(int state, void *self)
    {
        auto *f = static_cast<Flight *>(self);
        std::lock_guard<std::mutex> guard(f->lock_);
        auto add = [state](std::vector<int> &states) {
            if (states.empty() || states.back() != state)
                states.push_back(state);
        };
        add(f->report_.states);
        if (!f->report_.steps.empty())
            add(f->report_.steps.back().states);
        double now = f->elapsed();
        if (state == 1 && f->took_off_s_ < 0)
            f->took_off_s_ = now;
        if (state == 0 && f->took_off_s_ >= 0)
            f->report_.flight_time_s = now - f->took_off_s_;
    }

    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    bool fail(const std::string &why)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (report_.failure.empty())
            report_.failure = why;
        return false;
    }

    // One tick: the relay's answers, the status line, the checks that end a flight early.
    bool tick()
    {
        auto asked = relay_ ? relay_->asked() : std::vector<uint32_t>{};
        for (size_t i = answered_; i < asked.size(); i++)
            if (asked[i] == BLE_PIPE_CLIENT_ID_DISCONNECTION_REQ) {
                relay_->report(BLE_PIPE_SERVER_ID_DISCONNECTED);
                phone_reported_ = false;
            }
        answered_ = asked.size();
        sample_plant();
        watch_program_log();
        if (elapsed() >= next_status_s_) {
            next_status_s_ += 1;
            print_status();
        }
        if (!options_.program_running())
            return fail(answered_ > 0 ? "the program ended during the flight"
                                      : "the program did not start: it ended at once");
        if (heard_.flying_state == emergency_state && !emergency_asked_)
            return fail("the drone ended in emergency, which the script did not ask for");
        std::this_thread::sleep_for(std::chrono::duration<double>(tick_s));
        return true;
    }

    bool ticks_for(double seconds)
    {
        double end = elapsed() + seconds;
        while (elapsed() < end)
            if (!tick())
                return false;
        return true;
    }

    template <typename Condition> bool wait_until(double seconds, Condition done)
    {
        double end = elapsed() + seconds;
        while (!done()) {
            if (elapsed() >= end || !tick())
                return false;
        }
        return true;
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
            return fail("the program did not start: it never asked the relay for the phone");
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

    bool wait_for_states()
    {
        int lists = heard_.state_lists;
        last_command_ = "all states";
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
        std::lock_guard<std::mutex> guard(lock_);
        StepReport begun;
        begun.text = step.text;
        begun.begin_s = last_sample_s_;
        begun.wall_begin_s = elapsed();
        report_.steps.push_back(begun);
        still_for_ = 0;
        int state = heard_.flying_state;
        if (state >= 0)
            report_.steps.back().states.push_back(state);
        last_command_ = step.text;
    }

    void end_step()
    {
        std::lock_guard<std::mutex> guard(lock_);
        report_.steps.back().end_s = last_sample_s_;
        report_.steps.back().wall_end_s = elapsed();
    }

    // The script's hovering and piloting last in the board's time, which a loaded host
    // stretches: the flight is the same however busy the host. Before the board's first line,
    // the host's time.
    bool board_ticks_for(double seconds)
    {
        double from = last_sample_s_;
        if (from < 0)
            return ticks_for(seconds);
        double give_up = elapsed() + wait_s + board_stall_factor * seconds;
        while (last_sample_s_ - from < seconds) {
            if (elapsed() >= give_up)
                return fail("the board's time stood still");
            if (!tick())
                return false;
        }
        return true;
    }

    void sample_plant()
    {
        auto s = trace_.latest();
        if (!s || s->time_s == last_sample_s_)
            return;
        last_sample_s_ = s->time_s;
        std::lock_guard<std::mutex> guard(lock_);
        report_.samples.push_back(*s);
        if (report_.steps.empty())
            return;
        StepReport &step = report_.steps.back();
        step.lowest_m = std::min(step.lowest_m, s->height_m);
        step.highest_m = std::max(step.highest_m, s->height_m);
        step.last_m = s->height_m;
        bool still = s->contact != 0 && s->speed_m_s < still_m_s && s->rate_rad_s < still_rad_s;
        still_for_ = still ? still_for_ + 1 : 0;
        // Flying (3) is hovering without the position hold, as when the vision lags.
        int state = heard_.flying_state;
        if (hovering_since_s_ >= 0 && elapsed() - hovering_since_s_ >= settle_s &&
            (state == 2 || state == 3)) {
            hover_sum_ += s->height_m;
            hover_count_++;
            step.settled_height_m = hover_sum_ / hover_count_;
            report_.largest_hover_error_m = std::max(
                report_.largest_hover_error_m, std::fabs(s->height_m - options_.takeoff_height_m));
        }
    }

    // The engine's control-state entries ("Hovering state entry", "Flying entry", "Flip
    // entry, ..."; not its estimator's) that came since the last look, whole lines only.
    void watch_program_log()
    {
        if (options_.program_log.empty())
            return;
        std::ifstream in(options_.program_log);
        in.seekg(static_cast<std::streamoff>(log_read_));
        std::string line;
        while (std::getline(in, line) && !in.eof()) {
            log_read_ += line.size() + 1;
            static const std::regex entry(R"(nimbral: ([A-Z][A-Za-z ]*?)(?: state)? entry\b)");
            std::smatch m;
            if (std::regex_search(line, m, entry) &&
                m[1].str().find("estimator") == std::string::npos) {
                std::lock_guard<std::mutex> guard(lock_);
                report_.engine_states.push_back({last_sample_s_, m[1]});
            }
        }
    }

    bool fly(const Step &step)
    {
        switch (step.kind) {
        case Step::Kind::takeoff:
            return take_off();
        case Step::Kind::land:
            return sent(link_.send("land", QXCOMMANDS_Generator_GenerateFlitterPilotingLanding));
        case Step::Kind::emergency:
            return sent(link_.send_urgent("emergency",
                                          QXCOMMANDS_Generator_GenerateFlitterPilotingEmergency));
        case Step::Kind::flat_trim:
            return sent(
                link_.send("flat trim", QXCOMMANDS_Generator_GenerateFlitterPilotingFlatTrim));
        case Step::Kind::setting:
            return sent(link_.send(step.text.c_str(), step.generator, step.setting));
        case Step::Kind::flip:
            return sent(link_.send("flip", QXCOMMANDS_Generator_GenerateFlitterAnimationsFlip,
                                   step.value));
        case Step::Kind::hover:
            return hover(step.seconds);
        case Step::Kind::pcmd:
            link_.pilot(1, step.roll, step.pitch, step.yaw, step.gaz);
            if (!board_ticks_for(step.seconds))
                return false;
            link_.pilot(0, 0, 0, 0, 0);
            return true;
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
        return still_for_ >= still_samples;
    }

    bool sent(bool ok) { return ok || fail("the link refused the command: " + last_command_); }

    bool take_off()
    {
        std::string vision = options_.board_root + "/data/properties/state.vision";
        auto vision_on = [&] {
            std::ifstream in(vision);
            std::string value;
            return std::getline(in, value) && value == "on";
        };
        if (!wait_until(vision_s, vision_on))
            return fail("the vision never came on (\"state.vision\"), so take-off is refused");
        if (!sent(link_.send("take off", QXCOMMANDS_Generator_GenerateFlitterPilotingTakeOff)))
            return false;
        if (!wait_until(hovering_s, [&] { return heard_.flying_state == 2; }))
            return fail("the drone never reached hovering");
        return true;
    }

    bool hover(double seconds)
    {
        link_.pilot(0, 0, 0, 0, 0);
        {
            std::lock_guard<std::mutex> guard(lock_);
            hovering_since_s_ = elapsed();
            hover_sum_ = 0;
            hover_count_ = 0;
        }
        bool ok = board_ticks_for(seconds);
        std::lock_guard<std::mutex> guard(lock_);
        hovering_since_s_ = -1;
        return ok;
    }

    // Nothing at all for the time given, then the relay reports the phone again and the phone
    // asks for the states, as a phone back in range does.
    bool silence(double seconds)
    {
        if (!relay_)
            return fail("silence needs the stand-in relay: over the relay the phone stays connected");
        wait_until(ack_grace_s, [&] { return link_.acked() >= link_.acked_sent(); });
        link_.close();
        if (!ticks_for(seconds))
            return false;
        if (phone_reported_) {
            relay_->report(BLE_PIPE_SERVER_ID_DISCONNECTED);
            phone_reported_ = false;
        }
        return report_phone() && wait_for_states();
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

    // The board reads its fault file ten times a second: written aside, then renamed, so that
    // it never reads half a list.
    bool switch_fault(const std::string &name, bool on)
    {
        if (on)
            faults_.insert(name);
        else
            faults_.erase(name);
        std::string path = options_.board_root + sim_devices::Board::faults_path;
        {
            std::ofstream out(path + ".new", std::ios::trunc);
            for (const std::string &f : faults_)
                out << f << '\n';
            if (!out)
                return fail("cannot write the board's fault file " + path);
        }
        if (std::rename((path + ".new").c_str(), path.c_str()) != 0)
            return fail("cannot write the board's fault file " + path);
        return true;
    }

    void check_acknowledgements()
    {
        wait_until(ack_grace_s, [&] { return link_.acked() >= link_.acked_sent(); });
        auto lost = link_.unacknowledged();
        if (!lost.empty())
            fail("an acknowledged command was never acknowledged: " + lost.front());
        else if (link_.acked() < link_.acked_sent())
            fail("acknowledged commands sent " + std::to_string(link_.acked_sent()) +
                 ", acknowledged " + std::to_string(link_.acked()));
    }

    void print_status()
    {
        if (options_.status == nullptr)
            return;
        constexpr double deg = 180 / M_PI;
        auto s = trace_.latest();
        std::string log = newest_flight_log(options_.board_root);
        auto estimate = log.empty() ? std::nullopt : flight_log_altitude(log);
        char line[256];
        char plant[96] = "plant -";
        if (s)
            snprintf(plant, sizeof plant, "height %5.2f m  rpy %6.1f %6.1f %6.1f deg", s->height_m,
                     s->roll * deg, s->pitch * deg, s->yaw * deg);
        char engine[32] = "-";
        if (estimate)
            snprintf(engine, sizeof engine, "%5.2f m", *estimate);
        int battery = heard_.battery;
        snprintf(line, sizeof line, "%6.1f s  %-10s  %s  estimate %s  battery %3d %%  last: %s\n",
                 elapsed(), heard_.flying_state >= 0 ? flying_state_name(heard_.flying_state) : "-",
                 plant, engine, battery, last_command_.c_str());
        fputs(line, options_.status);
        fflush(options_.status);
    }

    const std::vector<Step> &steps_;
    const FlightOptions &options_;
    Heard heard_;
    PhoneLink link_;
    PlantTrace trace_;
    std::unique_ptr<Relay> relay_;
    size_t answered_ = 0;
    bool phone_reported_ = false;
    bool emergency_asked_ = false;
    std::set<std::string> faults_; // switched on by the script
    Clock::time_point start_;
    double next_status_s_ = 1;
    double last_sample_s_ = -1;
    size_t log_read_ = 0; // of the program's output
    std::string last_command_ = "-";
    std::mutex lock_; // the report, shared with the link's reading thread
    FlightReport report_;
    double took_off_s_ = -1;
    double hovering_since_s_ = -1;
    double hover_sum_ = 0;
    int hover_count_ = 0;
    int still_for_ = 0; // successive samples of this step with the body still on the floor
};

} // namespace

FlightReport fly(const std::vector<Step> &steps, const FlightOptions &options)
{
    return Flight(steps, options).run();
}

std::string summary(const FlightReport &report)
{
    std::ostringstream out;
    out << "flying states:";
    for (int state : report.states)
        out << ' ' << flying_state_name(state);
    char line[160];
    snprintf(line, sizeof line,
             "\nlargest height error while hovering: %.3f m\nflight time: %.1f s\n"
             "acknowledged commands: %d sent, %d acknowledged\n",
             report.largest_hover_error_m, report.flight_time_s, report.acked_sent, report.acked);
    out << line;
    if (!report.failure.empty())
        out << "FAILED: " << report.failure << '\n';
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
    if (!std::regex_search(set, m, std::regex("\\(\\s*\"" + chosen + "\"\\s*,\\s*([0-9.]+)\\s*\\)")))
        return fallback;
    return std::stod(m[1]);
}

} // namespace sim_phone
