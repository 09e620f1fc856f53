/*
 * Reads the board's binary flight logs, writes them as CSV and finds them in the board's tree. A
 * log starts with a JSON header that ends at a NUL byte and lists the fields of a record with
 * their types and sizes; records of that fixed size follow without gaps. Every value becomes a
 * double, with NaN for what is not a number, so a record is a plain row in the order of the
 * fields. Column lookups and the CSV both rely on that order.
 */
#include "flight_log.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace sim_phone
{

namespace
{

constexpr size_t header_limit = 2048; // the header lies in the run file's first 2048 bytes

template <typename T> double as(const char *bytes)
{
    // Copied rather than cast in place, because a field may lie at any offset in the record and
    // need not be aligned. A 64-bit integer beyond 2^53 loses its lowest digits in a double.
    T value;
    memcpy(&value, bytes, sizeof value);
    return static_cast<double>(value);
}

// One value of a record, little-endian as the board writes it; not a number for a text.
double decode(const FlightLogField &field, const char *bytes)
{
    if (field.type == "float" && field.size == 4)
        return as<float>(bytes);
    if (field.type == "double" && field.size == 8)
        return as<double>(bytes);
    // One byte is read as unsigned and the wider sizes as signed: 0xFF gives 255, but 0xFFFF gives
    // -1. A size not listed falls through to NaN.
    if (field.type == "integer" || field.type == "boolean")
        switch (field.size) {
        case 1:
            return as<uint8_t>(bytes);
        case 2:
            return as<int16_t>(bytes);
        case 4:
            return as<int32_t>(bytes);
        case 8:
            return as<int64_t>(bytes);
        }
    return NAN;
}

} // namespace

int FlightLog::column(const std::string &name) const
{
    // The first field of that name wins if the header repeats it.
    for (size_t i = 0; i < fields.size(); i++)
        if (fields[i].name == name)
            return static_cast<int>(i);
    return -1;
}

std::optional<double> FlightLog::last(const std::string &name) const
{
    int c = column(name);
    // Empty only for an unknown field or a log without records; a text field gives NaN instead.
    if (c < 0 || records.empty())
        return std::nullopt;
    return records.back()[static_cast<size_t>(c)];
}

bool read_flight_log(const std::string &path, FlightLog &log, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t nul = data.find('\0');
    Json::Value header;
    std::istringstream text(data.substr(0, nul));
    // The tests go from left to right, so the JSON is parsed only when the NUL lies at 1 to 2047.
    if (nul == std::string::npos || nul == 0 || nul >= header_limit ||
        !Json::parseFromStream(Json::CharReaderBuilder(), text, &header, nullptr) ||
        !header.isObject() || !header["details_headers"].isArray()) {
        error = path + " has no flight-log header";
        return false;
    }
    // The caller's log is cleared only once the header is good. A field refused below leaves it
    // with the fields read so far and no records.
    log = {};
    size_t record_size = 0;
    for (const Json::Value &f : header["details_headers"]) {
        FlightLogField field{f["name"].asString(), f["type"].asString(), f["size"].asInt()};
        // A negative size would turn into a huge one in the sum below.
        if (field.size <= 0) {
            error = path + ": the field " + field.name + " has no size";
            return false;
        }
        record_size += static_cast<size_t>(field.size);
        log.fields.push_back(field);
    }
    // With an empty field list the record loop would never move on.
    if (record_size == 0) {
        error = path + ": the header lists no field";
        return false;
    }
    // Only whole records are taken. With the NUL at 100, records of 12 bytes and 130 bytes in all,
    // they start at 101 and 113; the last 5 bytes are left out.
    for (size_t at = nul + 1; at + record_size <= data.size(); at += record_size) {
        std::vector<double> record;
        const char *bytes = data.data() + at;
        for (const FlightLogField &field : log.fields) {
            record.push_back(decode(field, bytes));
            // Moves on over text fields too, or every later value of the record would be read from
            // the wrong place.
            bytes += field.size;
        }
        log.records.push_back(std::move(record));
    }
    return true;
}

bool write_flight_log_csv(const FlightLog &log, const std::string &csv_path)
{
    std::ofstream out(csv_path, std::ios::trunc);
    for (size_t i = 0; i < log.fields.size(); i++)
        out << (i ? "," : "") << log.fields[i].name;
    out << '\n';
    for (const auto &record : log.records) {
        for (size_t i = 0; i < record.size(); i++) {
            if (i)
                out << ',';
            // NaN leaves its cell empty; the comma is already written, so the columns stay in
            // line.
            if (!std::isnan(record[i])) {
                char value[32];
                // Nine significant digits bring a float back exactly; longer values are rounded,
                // so 1234567891 is written as 1.23456789e+09.
                snprintf(value, sizeof value, "%.9g", record[i]);
                out << value;
            }
        }
        out << '\n';
    }
    // Pushes out what is still buffered, so that a write error shows in the stream's state before
    // it is returned.
    out.flush();
    return static_cast<bool>(out);
}

std::vector<std::string> flight_logs(const std::string &board_root)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    // The error code keeps the walk from throwing: without a data directory the list is simply
    // empty, and an error on the way ends it with what was found.
    for (auto it = fs::recursive_directory_iterator(board_root + "/data", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.ends_with(".pud") && !name.ends_with(".pud.temp"))
            continue;
        // Kept apart from ec, so a file whose time cannot be read is passed over without ending
        // the walk.
        std::error_code time_error;
        auto time = fs::last_write_time(it->path(), time_error);
        if (!time_error)
            found.emplace_back(time, it->path().string());
    }
    // Oldest first; files with the same time are ordered by path.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto &f : found)
        paths.push_back(std::move(f.second));
    return paths;
}

std::string newest_flight_log(const std::string &board_root)
{
    auto logs = flight_logs(board_root);
    // The order above puts the newest last; the text is empty when there is no log.
    return logs.empty() ? "" : logs.back();
}

} // namespace sim_phone
