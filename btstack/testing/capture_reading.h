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

// The capture file (host path) as tshark decodes it.
inline HciTraffic read_capture(const std::string &path)
{
    const std::string out = testing_board::run_command(
        "tshark -r '" + path +
        "' -T fields -E separator=, -e bthci_cmd.opcode -e bthci_evt.code"
        " -e _ws.malformed 2>/dev/null");
    HciTraffic t;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::string cmd, evt, bad;
        std::istringstream fields(line);
        std::getline(fields, cmd, ',');
        std::getline(fields, evt, ',');
        std::getline(fields, bad, ',');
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
    const std::string out = testing_board::run_command(
        "tshark -r '" + path +
        "' -T fields -E separator=, -e hci_h4.direction -e btatt.opcode -e btatt.value"
        " -e _ws.malformed 2>/dev/null");
    AttTraffic t;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::string direction, opcode, value, bad;
        std::istringstream fields(line);
        std::getline(fields, direction, ',');
        std::getline(fields, opcode, ',');
        std::getline(fields, value, ',');
        std::getline(fields, bad, ',');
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
