// What the phone's tool reads of the simulated board besides the link: the plant's truth from
// the board's trace (a line every sample period of the plant's time), kept as a CSV trajectory.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <optional>
#include <thread>
#include <vector>

namespace sim_phone
{

struct PlantState {
    double time_s = 0;
    double x = 0, y = 0, z = 0;
    double speed_m_s = 0;                // of the centre of mass
    double climb_m_s = 0;                // its upward part
    double roll = 0, pitch = 0, yaw = 0; // rad
    double rate_rad_s = 0;               // of the body's turn, about any axis
    double rpm[4] = {};
    double battery_V = 0;
    int contact = 1;
    double height_m = 0;
    int pressures = 0;  // the barometer's pressures read by the program so far
    std::string faults; // the board's faults on, comma-separated; empty when none
    // Floor contacts begun so far, and the downward speed the body hit the floor with at the
    // last one (m/s), before the floor pushed back.
    int impacts = 0;
    double impact_m_s = 0;
};

// One status line of the board; false when it is not one.
bool parse_status_line(const std::string &line, PlantState &state);

// The whole lines of a file that grows, as they come: each read hands on the lines written
// since the last one, and keeps a line not yet ended for the next.
class GrowingFile
{
  public:
    explicit GrowingFile(std::string path) : path_(std::move(path)) {}
    ~GrowingFile();
    GrowingFile(const GrowingFile &) = delete;
    GrowingFile &operator=(const GrowingFile &) = delete;

    // Every new whole line; none while the file is not there.
    std::vector<std::string> read();
    // Until the file is written to after the last read, or for the longest time given (all of
    // it while the file is not there yet).
    void wait(std::chrono::milliseconds longest);

  private:
    std::string path_;
    int fd_ = -1;
    int watch_ = -1; // inotify, on the file once it is open
    std::string partial_;
};

// Roll, pitch and yaw (rad) as degrees that go on from the last ones (deg) rather than wrap:
// of the two Euler triples of one attitude, the nearer, each angle the nearest of its turns.
// A flip is then one turn through 360 degrees about its axis.
std::array<double, 3> continuous_attitude_deg(const std::array<double, 3> &last_deg, double roll,
                                              double pitch, double yaw);

// The rows of a trajectory CSV (time, position, height, attitude in degrees as written,
// rotor speeds, battery, contact); none when it cannot be read.
std::vector<PlantState> read_trajectory(const std::string &csv_path);

class PlantTrace
{
  public:
    // Reads board_root's trace until destroyed, and once more then; every line becomes a CSV
    // row (its attitude continuous) and is handed to on_sample, on the trace's own thread.
    PlantTrace(const std::string &board_root, const std::string &csv_path,
               std::function<void(const PlantState &)> on_sample = {});
    ~PlantTrace();
    PlantTrace(const PlantTrace &) = delete;
    PlantTrace &operator=(const PlantTrace &) = delete;

  private:
    void run();
    void take(const std::string &line);

    GrowingFile trace_;
    std::optional<std::array<double, 3>> attitude_;
    std::ofstream csv_;
    std::function<void(const PlantState &)> on_sample_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

} // namespace sim_phone
