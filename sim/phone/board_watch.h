// What the phone's tool reads of the simulated board besides the link: the plant's truth from
// the board's status file (ten lines a second), kept as a CSV trajectory, and the engine's
// height from the last record of the flight log the program is writing.
#pragma once

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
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

class PlantTrace
{
  public:
    // Reads board_root's status file until destroyed; every new line becomes a CSV row.
    PlantTrace(const std::string &board_root, const std::string &csv_path);
    ~PlantTrace();
    PlantTrace(const PlantTrace &) = delete;
    PlantTrace &operator=(const PlantTrace &) = delete;

    // The last line read, none before the first.
    std::optional<PlantState> latest();

  private:
    void run();

    std::string status_path_;
    std::ofstream csv_;
    std::mutex lock_;
    std::optional<PlantState> latest_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// The newest flight log ("*.pud" or "*.pud.temp") under the board's /data; empty when none.
std::string newest_flight_log(const std::string &board_root);
// The altitude (m) of the log's last whole record; none when it has no record yet.
std::optional<double> flight_log_altitude(const std::string &path);

} // namespace sim_phone
