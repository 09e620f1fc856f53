// The program's flight log as the phone's tool reads it: the run file's JSON header names the
// fields of its fixed-size records, which follow one NUL. One decoder for the status line, the
// summary and the CSV copy.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sim_phone
{

struct FlightLogField {
    std::string name;
    std::string type; // "integer", "float", "double", "boolean", "string", ...
    int size = 0;     // bytes in a record
};

struct FlightLog {
    std::vector<FlightLogField> fields;
    std::vector<std::vector<double>> records; // one value a field, in the fields' order

    // The field's place in a record; -1 when the log has none of that name.
    int column(const std::string &name) const;
    // The field's value in the last whole record; none without that field or a record.
    std::optional<double> last(const std::string &name) const;
};

// The header and every whole record of a run file (".pud", or ".pud.temp" while the run is
// open: a record being written is left out); false with error set when it is not a run file.
bool read_flight_log(const std::string &path, FlightLog &log, std::string &error);
// The records as CSV: a header line of the field names, then one line a record.
bool write_flight_log_csv(const FlightLog &log, const std::string &csv_path);

// Every flight log ("*.pud" or "*.pud.temp") under the board's /data, the oldest first.
std::vector<std::string> flight_logs(const std::string &board_root);
// The newest of them; empty when none.
std::string newest_flight_log(const std::string &board_root);

} // namespace sim_phone
