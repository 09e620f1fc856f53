// A capture as a standard protocol analyser (tshark) reads it, beside what the fake controller
// recorded of the same traffic: command opcodes ("0x0c03") and event codes ("0x0e") in order;
// or its ATT traffic.
#pragma once

#include "fake_controller.h"
#include "run_command.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace azurn_testing
{

struct HciTraffic {
    std::vector<std::string> commands, events;
    int malformed = 0; // records the analyser reads as neither (the capture's tags among them)
};

// The given tshark fields of every record of a capture (host path), a row a record.
inline std::vector<std::vector<std::string>> capture_fields(const std::string &path,
                                                            const std::vector<std::string> &names)
{
    std::string command = "tshark -r '" + path + "' -T fields -E separator=,";
    for (const std::string &name : names)
        command += " -e " + name;
    std::istringstream lines(testing_board::run_command(command + " 2>/dev/null"));
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> row(names.size());
        for (std::string &field : row)
            std::getline(fields, field, ',');
        rows.push_back(std::move(row));
    }
    return rows;
}

// The capture file (host path) as tshark decodes it.
inline HciTraffic read_capture(const std::string &path)
{
    HciTraffic t;
    for (const auto &row :
         capture_fields(path, {"bthci_cmd.opcode", "bthci_evt.code", "_ws.malformed"})) {
        const std::string &cmd = row[0], &evt = row[1], &bad = row[2];
        if (!bad.empty() || (cmd.empty() && evt.empty()))
            ++t.malformed; // a tag: "t:" is no H4 type
        else
            (!cmd.empty() ? t.commands : t.events).push_back(!cmd.empty() ? cmd : evt);
    }
    return t;
}

// The ATT packets of a capture as tshark decodes them, and the records it finds malformed.
struct AttTraffic {
    std::vector<std::string> sent, received; // "0x52", "0x1b", ... ; sent is to the controller
    std::vector<std::string> values;         // the ATT values, in hex
    int malformed = 0;
};

inline AttTraffic read_att_capture(const std::string &path)
{
    AttTraffic t;
    for (const auto &row : capture_fields(
             path, {"hci_h4.direction", "btatt.opcode", "btatt.value", "_ws.malformed"})) {
        const std::string &direction = row[0], &opcode = row[1], &value = row[2], &bad = row[3];
        t.malformed += bad.empty() ? 0 : 1;
        if (!opcode.empty())
            (direction == "0x00" ? t.sent : t.received).push_back(opcode);
        if (!value.empty())
            t.values.push_back(value);
    }
    return t;
}

// What the fake recorded, in the same form.
inline HciTraffic recorded_traffic(const FakeController &fake)
{
    HciTraffic t;
    for (const HciRecord &r : fake.records()) {
        char text[16];
        if (r.kind == HciRecord::Kind::Command) {
            snprintf(text, sizeof text, "0x%04x", r.opcode);
            t.commands.emplace_back(text);
        } else if (r.kind == HciRecord::Kind::Event) {
            snprintf(text, sizeof text, "0x%02x", r.bytes[1]);
            t.events.emplace_back(text);
        }
    }
    return t;
}

} // namespace azurn_testing
