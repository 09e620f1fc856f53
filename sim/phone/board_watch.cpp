/*
 * Follows the simulated board's trace file while it grows and turns each status line into a plant
 * state, a CSV row and a call to the listener. One thread does this work: it reads the new whole
 * lines, parses them, unwraps the attitude against the last sample's, writes the rows and then
 * waits for the file to change. The destructor clears a flag that lets this thread read once more
 * before it ends. The CSV can be read back into plant states, with its angles in degrees where the
 * trace has radians.
 */
#include "board_watch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace sim_phone
{

namespace
{

constexpr const char *trace_file = "/tmp/sim_board.trace";
// The longest wait for the board's next lines: they are read as soon as it writes them.
constexpr auto trace_poll = std::chrono::milliseconds(20);
constexpr double deg = 180 / M_PI;

// The turn of angle (deg) nearest to the last one.
double nearest_turn(double angle, double last)
{
    // For angle -170 and last 175, 345 / 360 rounds to 1 and the result is 190: 15 degrees on, not
    // 345 back.
    return angle + 360 * std::round((last - angle) / 360);
}

} // namespace

bool parse_status_line(const std::string &line, PlantState &s)
{
    double vx, vy, vz, p, q, r, amps, charge;
    // All 22 values must convert, so a line cut short is refused; s may be partly filled by then
    // and is not to be used. amps and charge are read only to get past them to the contact.
    if (sscanf(line.c_str(),
               "t=%lf pos=%lf,%lf,%lf vel=%lf,%lf,%lf rpy=%lf,%lf,%lf rates=%lf,%lf,%lf "
               "rpm=%lf,%lf,%lf,%lf vbat=%lf amps=%lf charge=%lf contact=%d height=%lf",
               &s.time_s, &s.x, &s.y, &s.z, &vx, &vy, &vz, &s.roll, &s.pitch, &s.yaw, &p, &q, &r,
               &s.rpm[0], &s.rpm[1], &s.rpm[2], &s.rpm[3], &s.battery_V, &amps, &charge, &s.contact,
               &s.height_m) != 22)
        return false;
    // The fields after the height are optional: a line without them has no pressure read, no
    // fault on and no floor contact begun.
    auto field = [&line](const char *key) -> const char * {
        // The keys start with a space and end with "=", so " impact=" does not match within "
        // impacts=".
        const char *at = std::strstr(line.c_str(), key);
        return at != nullptr ? at + std::strlen(key) : nullptr;
    };
    const char *pressures = field(" pressures=");
    s.pressures = pressures != nullptr ? std::atoi(pressures) : 0;
    const char *impacts = field(" impacts="), *impact = field(" impact=");
    s.impacts = impacts != nullptr ? std::atoi(impacts) : 0;
    s.impact_m_s = impact != nullptr ? std::atof(impact) : 0;
    const char *faults = field(" faults=");
    s.faults.clear();
    if (faults != nullptr) {
        // The list runs to the next space or the end of the line; a lone "-" stands for no fault.
        s.faults.assign(faults, std::strcspn(faults, " "));
        if (s.faults == "-")
            s.faults.clear();
    }
    s.speed_m_s = std::sqrt(vx * vx + vy * vy + vz * vz);
    s.climb_m_s = -vz; // the world's z is down
    s.rate_rad_s = std::sqrt(p * p + q * q + r * r);
    return true;
}

GrowingFile::~GrowingFile()
{
    if (watch_ >= 0)
        close(watch_);
    if (fd_ >= 0)
        close(fd_);
}

std::vector<std::string> GrowingFile::read()
{
    std::vector<std::string> lines;
    if (fd_ < 0) {
        // Tried again at each read until the file exists; the descriptor then stays open and keeps
        // the place reached.
        if ((fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
            return lines;
        // Watched before the first read: a write after any read then ends the next wait.
        watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Without a working watch, watch_ is -1 and wait() sleeps its full time instead.
        if (watch_ >= 0 && inotify_add_watch(watch_, path_.c_str(), IN_MODIFY) < 0) {
            close(watch_);
            watch_ = -1;
        }
    }
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
        partial_.append(buffer, size_t(n));
        // Hands on every ended line and keeps the rest: "ab\ncd" gives "ab" and leaves "cd", and a
        // later "e\n" completes it to "cde".
        size_t from = 0;
        for (size_t end; (end = partial_.find('\n', from)) != std::string::npos; from = end + 1)
            lines.push_back(partial_.substr(from, end - from));
        partial_.erase(0, from);
    }
    return lines;
}

void GrowingFile::wait(std::chrono::milliseconds longest)
{
    if (watch_ < 0) {
        std::this_thread::sleep_for(longest);
        return;
    }
    pollfd p{watch_, POLLIN, 0};
    // No event in time, or a failed poll: there is nothing to clear away.
    if (poll(&p, 1, static_cast<int>(longest.count())) != 1)
        return;
    alignas(inotify_event) char events[4096];
    // Empties the queue, or the next wait would end at once on old events. The descriptor does not
    // block, so the loop stops when nothing is left.
    while (::read(watch_, events, sizeof events) > 0) {
    }
}

std::array<double, 3> continuous_attitude_deg(const std::array<double, 3> &last_deg, double roll,
                                              double pitch, double yaw)
{
    // (roll, pitch, yaw) and (roll + 180, 180 - pitch, yaw + 180) are one attitude.
    const std::array<double, 3> triples[2] = {
        {roll * deg, pitch * deg, yaw * deg},
        {roll * deg + 180, 180 - pitch * deg, yaw * deg + 180}};
    // Takes the triple whose three angles together change least. Pitching from 80 to 100 degrees
    // is given as roll 180, pitch 80, yaw 180: the first triple changes by 360 in all, the second
    // becomes 0, 100, 0 and changes by 20, so pitch goes on to 100.
    std::array<double, 3> best{};
    double best_change = INFINITY;
    for (const auto &triple : triples) {
        std::array<double, 3> turned;
        double change = 0;
        for (int i = 0; i < 3; i++) {
            turned[i] = nearest_turn(triple[i], last_deg[i]);
            change += std::fabs(turned[i] - last_deg[i]);
        }
        // On a tie the first triple, the angles as given, stays.
        if (change < best_change) {
            best_change = change;
            best = turned;
        }
    }
    return best;
}

std::vector<PlantState> read_trajectory(const std::string &csv_path)
{
    std::vector<PlantState> rows;
    std::ifstream in(csv_path);
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        PlantState s;
        // A row without all 14 values is skipped. The fields the CSV does not hold, such as speed
        // and faults, keep their defaults.
        if (sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%d",
                   &s.time_s, &s.x, &s.y, &s.z, &s.height_m, &s.roll, &s.pitch, &s.yaw, &s.rpm[0],
                   &s.rpm[1], &s.rpm[2], &s.rpm[3], &s.battery_V, &s.contact) == 14)
            rows.push_back(s);
    }
    return rows;
}

PlantTrace::PlantTrace(const std::string &board_root, const std::string &csv_path,
                       std::function<void(const PlantState &)> on_sample)
    : trace_(board_root + trace_file), csv_(csv_path), on_sample_(std::move(on_sample))
{
    csv_ << "time_s,x_m,y_m,z_m,height_m,roll_deg,pitch_deg,yaw_deg,rpm0,rpm1,rpm2,rpm3,"
            "battery_V,contact\n";
    // Started last, when the CSV header is written and the members that run() uses are ready.
    thread_ = std::thread([this] { run(); });
}

PlantTrace::~PlantTrace()
{
    running_ = false;
    // The thread uses this object's members, so it must have ended before they are destroyed.
    thread_.join();
}

void PlantTrace::take(const std::string &line)
{
    PlantState s;
    if (!parse_status_line(line, s))
        return;
    // The first sample is taken as it comes; each later one goes on from the angles of the row
    // before, so a second flip leads on to 720 degrees.
    attitude_ = attitude_ ? continuous_attitude_deg(*attitude_, s.roll, s.pitch, s.yaw)
                          : std::array<double, 3>{s.roll * deg, s.pitch * deg, s.yaw * deg};
    char row[320];
    snprintf(row, sizeof row,
             "%.3f,%.4f,%.4f,%.4f,%.4f,%.3f,%.3f,%.3f,%.0f,%.0f,%.0f,%.0f,%.3f,%d\n", s.time_s, s.x,
             s.y, s.z, s.height_m, (*attitude_)[0], (*attitude_)[1], (*attitude_)[2], s.rpm[0],
             s.rpm[1], s.rpm[2], s.rpm[3], s.battery_V, s.contact);
    csv_ << row;
    // The listener gets the state as parsed, its angles still in radians and wrapped; only the CSV
    // has the continuous ones.
    if (on_sample_)
        on_sample_(s);
}

void PlantTrace::run()
{
    for (bool last = false; !last;) {
        // The flag is looked at before the read, not after: lines written before the destructor
        // cleared it are then still picked up by the last pass.
        last = !running_;
        for (const std::string &line : trace_.read())
            take(line);
        // Each round's rows reach the file at once, so the CSV can be followed during a flight.
        csv_ << std::flush;
        if (!last)
            trace_.wait(trace_poll);
    }
}

} // namespace sim_phone
