// A recorded flight: each engine step's sample, the vision input handed over before it and the
// pilot's command of that step with its arguments, gzip-compressed. Samples are written without
// their two pointers, so that a recording made on the host replays on the board.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "hal_acquisition.h"

namespace flight_record
{

enum Command : uint8_t {
    none = 0,
    takeoff = 1,
    landing = 2,
    piloting = 3,
    flip = 4,
    emergency = 5,
};

// The sticks of a piloting command, as NIMBRAL_pcmd_command takes them.
struct Sticks {
    uint8_t flag;
    float pitch, roll, yaw, verticalSpeed;
};

struct Step {
    HAL_acquisition_t sample;
    bool vision; // a vision input was handed over before this step
    float flow[3];
    uint8_t flowValid;
    float quality;
    Command command;
    Sticks sticks;          // of a piloting command
    uint32_t flipDirection; // of a flip command
};

// The whole file; false when it cannot be written.
bool write(const std::string &path, const std::vector<Step> &steps);
// The whole file; empty when it is missing or damaged.
std::vector<Step> read(const std::string &path);

} // namespace flight_record
