// What the phone's tool reads of the simulated board besides the link: the plant's truth from
// the board's status file (ten lines a second), kept as a CSV trajectory.
#pragma once

#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace sim_phone
{

struct PlantState {
    double time_s = 0;
    double x = 0, y = 0, z = 0;
    double speed_m_s = 0;                // of the centre of mass
    double roll = 0, pitch = 0, yaw = 0; // rad
    double rate_rad_s = 0;               // of the body's turn, about any axis
    double rpm[4] = {};
    double battery_V = 0;
    int contact = 1;
    double height_m = 0;
};

// One status line of the board; false when it is not one.
bool parse_status_line(const std::string &line, PlantState &state);

// Roll, pitch and yaw (rad) as degrees that go on from the last ones (deg) rather than wrap:
// of the two Euler triples of one attitude, the nearer, each angle the nearest of its turns.
// A flip is then one turn through 360 degrees about its axis.
std::array<double, 3> continuous_attitude_deg(const std::array<double, 3> &last_deg,
                                              double roll, double pitch, double yaw);

class PlantTrace
{
  public:
    // Reads board_root's status file until destroyed; every new line becomes a CSV row (its
    // attitude continuous) and is handed to on_sample, on the trace's own thread.
    PlantTrace(const std::string &board_root, const std::string &csv_path,
               std::function<void(const PlantState &)> on_sample = {});
    ~PlantTrace();
    PlantTrace(const PlantTrace &) = delete;
    PlantTrace &operator=(const PlantTrace &) = delete;

  private:
    void run();

    std::string status_path_;
    std::ofstream csv_;
    std::function<void(const PlantState &)> on_sample_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

} // namespace sim_phone
