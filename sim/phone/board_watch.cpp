#include "board_watch.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

namespace sim_phone
{

namespace
{

constexpr const char *status_file = "/tmp/sim_board.status";
constexpr auto status_poll = std::chrono::milliseconds(50);
constexpr size_t header_limit = 2048; // the run file's header lies in its first 2048 bytes

} // namespace

bool parse_status_line(const std::string &line, PlantState &s)
{
    double vx, vy, vz, p, q, r, amps, charge;
    if (sscanf(line.c_str(),
               "t=%lf pos=%lf,%lf,%lf vel=%lf,%lf,%lf rpy=%lf,%lf,%lf rates=%lf,%lf,%lf "
               "rpm=%lf,%lf,%lf,%lf vbat=%lf amps=%lf charge=%lf contact=%d height=%lf",
               &s.time_s, &s.x, &s.y, &s.z, &vx, &vy, &vz, &s.roll, &s.pitch, &s.yaw, &p, &q, &r,
               &s.rpm[0], &s.rpm[1], &s.rpm[2], &s.rpm[3], &s.battery_V, &amps, &charge, &s.contact,
               &s.height_m) != 22)
        return false;
    s.speed_m_s = std::sqrt(vx * vx + vy * vy + vz * vz);
    s.rate_rad_s = std::sqrt(p * p + q * q + r * r);
    return true;
}

PlantTrace::PlantTrace(const std::string &board_root, const std::string &csv_path)
    : status_path_(board_root + status_file), csv_(csv_path)
{
    csv_ << "time_s,x_m,y_m,z_m,height_m,roll_deg,pitch_deg,yaw_deg,rpm0,rpm1,rpm2,rpm3,"
            "battery_V,contact\n";
    thread_ = std::thread([this] { run(); });
}

PlantTrace::~PlantTrace()
{
    running_ = false;
    thread_.join();
}

std::optional<PlantState> PlantTrace::latest()
{
    std::lock_guard<std::mutex> guard(lock_);
    return latest_;
}

void PlantTrace::run()
{
    constexpr double deg = 180 / M_PI;
    double last_time = -1;
    while (running_) {
        std::ifstream in(status_path_);
        std::string line;
        PlantState s;
        if (std::getline(in, line) && parse_status_line(line, s) && s.time_s != last_time) {
            last_time = s.time_s;
            char row[320];
            snprintf(row, sizeof row,
                     "%.3f,%.4f,%.4f,%.4f,%.4f,%.3f,%.3f,%.3f,%.0f,%.0f,%.0f,%.0f,%.3f,%d\n",
                     s.time_s, s.x, s.y, s.z, s.height_m, s.roll * deg, s.pitch * deg,
                     s.yaw * deg, s.rpm[0], s.rpm[1], s.rpm[2], s.rpm[3], s.battery_V,
                     s.contact);
            csv_ << row << std::flush;
            std::lock_guard<std::mutex> guard(lock_);
            latest_ = s;
        }
        std::this_thread::sleep_for(status_poll);
    }
}

std::string newest_flight_log(const std::string &board_root)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string newest;
    fs::file_time_type newest_time{};
    for (auto it = fs::recursive_directory_iterator(board_root + "/data", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        bool log = name.ends_with(".pud") || name.ends_with(".pud.temp");
        auto time = fs::last_write_time(it->path(), ec);
        if (log && !ec && (newest.empty() || time > newest_time)) {
            newest = it->path().string();
            newest_time = time;
        }
    }
    return newest;
}

std::optional<double> flight_log_altitude(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> head(header_limit);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    auto nul = std::find(head.begin(), head.end(), '\0');
    Json::Value header;
    std::istringstream text(std::string(head.begin(), nul));
    if (nul == head.end() || !Json::parseFromStream(Json::CharReaderBuilder(), text, &header,
                                                    nullptr))
        return std::nullopt;
    // The record is the fields of "details_headers" in order, with no padding.
    int64_t size = 0, altitude = -1;
    for (const Json::Value &field : header["details_headers"]) {
        if (field["name"].asString() == "altitude")
            altitude = size;
        size += field["size"].asInt64();
    }
    in.clear();
    in.seekg(0, std::ios::end);
    int64_t body = static_cast<int64_t>(in.tellg()) - (nul - head.begin()) - 1;
    if (altitude < 0 || size <= 0 || body < size)
        return std::nullopt;
    int64_t last = (nul - head.begin()) + 1 + (body / size - 1) * size;
    int32_t mm = 0;
    in.seekg(last + altitude);
    in.read(reinterpret_cast<char *>(&mm), sizeof mm);
    if (!in)
        return std::nullopt;
    return mm / 1000.0;
}

} // namespace sim_phone
