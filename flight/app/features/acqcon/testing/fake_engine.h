// The engine's facade, faked: every call is recorded with its arguments (while recording is
// on), compute runs a test's step, and the blackbox header and record are the test's.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "hal_acquisition.h"
#include "hal_command.h"

namespace fake_engine
{

// Forgets the calls and restores every setting.
void reset();
// Off for a benchmark: recording allocates.
void record(bool on);
// Calls in order, e.g. "NIMBRAL_pcmd_command(0,0,0,0,0)"; names alone for calls without
// arguments.
std::vector<std::string> calls();
int count(const std::string &call);

// The step; by default it writes run speeds {100, 200, 300, 400}.
void on_compute(std::function<void(HAL_acquisition_t *, HAL_command_t *)> step);
void set_bbox(std::string header, std::vector<float> record);
// What NIMBRAL_get_controller_state gives.
void set_controller_state(int state);
// What NIMBRAL_get_navdata_values gives as its tick, and as its other values (altitude, roll,
// pitch, yaw, gyro sums x, y, z).
void set_navdata_tick(int tick);
void set_navdata(const float values[7]);
// Calls of NIMBRAL_set_vision_data.
int vision_data_count();
std::vector<timespec> telemetry();

} // namespace fake_engine
