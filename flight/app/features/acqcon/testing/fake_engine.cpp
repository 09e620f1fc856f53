/*
 * Implements the NIMBRAL_ functions on top of file-wide state instead of a real engine. Tests set
 * that state through the fake_engine namespace, and the code under test reads it back or adds to
 * it through the C functions. The two sides may be on different threads, so one mutex guards the
 * state. Commands become text through number() and end up in add(). The state outlives a test
 * case, so reset() has to run before a case that counts on the defaults.
 */
#include "fake_engine.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

#include "nimbral.h"

namespace
{

// Not recursive: a function that holds it must not call add() or calls(), which take it
// themselves.
std::mutex lock;
// Governs the recorded calls and the telemetry samples, but not the vision data count.
bool recording = true;
std::vector<std::string> recorded;
std::vector<timespec> samples;
// Empty until reset() or on_compute() fills it; NIMBRAL_compute then falls back to default_step.
std::function<void(HAL_acquisition_t *, HAL_command_t *)> step;
std::string header = "header";
std::vector<float> record_values = {1.0f, 2.0f};
int tick = 0;
int controller_state = 0;
// altitude, roll, pitch, yaw, gyro sums x, y, z
float navdata[7] = {};
int vision_data = 0;

// The caller has already built the text, so switching recording off saves the storage but not the
// formatting.
void add(const std::string &call)
{
    std::lock_guard<std::mutex> hold(lock);
    if (recording)
        recorded.push_back(call);
}

// %g keeps six significant digits and drops trailing zeros: 0.0f gives "0", 0.5f gives "0.5" and
// 1234567 gives "1.23457e+06". Expected texts in tests must use this form.
std::string number(double v)
{
    char text[32];
    snprintf(text, sizeof text, "%g", v);
    return text;
}

// Taking a double lets integers share this path; a uint8_t of 1 prints as "1", not as a character.
void add_value(const char *name, double v)
{
    add(std::string(name) + "(" + number(v) + ")");
}

// The motor type is set even when speeds is null. Otherwise speeds needs room for four uint16_t, 8
// bytes.
void default_step(HAL_acquisition_t *, HAL_command_t *command)
{
    static const uint16_t run[4] = {100, 200, 300, 400};
    HAL_motor_command_set_type(&command->command, HAL_MOTOR_RUN);
    if (command->command.speeds != nullptr)
        memcpy(command->command.speeds, run, sizeof run);
}

} // namespace

namespace fake_engine
{

// Repeats the initial values of the variables above, except that step gets default_step. A new
// variable has to be added here too, or it leaks from one case into the next.
void reset()
{
    std::lock_guard<std::mutex> hold(lock);
    recording = true;
    recorded.clear();
    samples.clear();
    step = default_step;
    header = "header";
    record_values = {1.0f, 2.0f};
    tick = 0;
    controller_state = 0;
    std::fill(std::begin(navdata), std::end(navdata), 0.0f);
    vision_data = 0;
}

// Switching off keeps what is already recorded.
void record(bool on)
{
    std::lock_guard<std::mutex> hold(lock);
    recording = on;
}

// Returns a copy made under the lock, so a test can walk through it while other threads go on
// recording.
std::vector<std::string> calls()
{
    std::lock_guard<std::mutex> hold(lock);
    return recorded;
}

// Matches the whole text, arguments included: "NIMBRAL_cap_command(1)" does not count a call made
// with 2. The lock is taken inside calls(), so it must not be held here.
int count(const std::string &call)
{
    int n = 0;
    for (const auto &c : calls())
        n += c == call ? 1 : 0;
    return n;
}

// An empty function is accepted and brings back the default step.
void on_compute(std::function<void(HAL_acquisition_t *, HAL_command_t *)> s)
{
    std::lock_guard<std::mutex> hold(lock);
    step = std::move(s);
}

void set_bbox(std::string h, std::vector<float> r)
{
    std::lock_guard<std::mutex> hold(lock);
    header = std::move(h);
    record_values = std::move(r);
}

void set_controller_state(int state)
{
    std::lock_guard<std::mutex> hold(lock);
    controller_state = state;
}

void set_navdata_tick(int t)
{
    std::lock_guard<std::mutex> hold(lock);
    tick = t;
}

void set_navdata(const float values[7])
{
    std::lock_guard<std::mutex> hold(lock);
    std::copy(values, values + 7, navdata);
}

int vision_data_count()
{
    std::lock_guard<std::mutex> hold(lock);
    return vision_data;
}

// A copy, for the same reason as in calls().
std::vector<timespec> telemetry()
{
    std::lock_guard<std::mutex> hold(lock);
    return samples;
}

} // namespace fake_engine

extern "C" {

// Only the variant and the mode are recorded. Both must be non-null, since they are appended to a
// std::string.
void NIMBRAL_new(HAL_acquisition_t *, HAL_command_t *, int *, const char *, int,
                 const char *variant, const char *mode)
{
    add(std::string("NIMBRAL_new(") + variant + "," + mode + ")");
}

// The step is copied under the lock and run without it, because a step may call functions of this
// file that lock again. The call is recorded first, so whatever the step records comes after it.
void NIMBRAL_compute(HAL_acquisition_t *acquisition, HAL_command_t *command)
{
    std::function<void(HAL_acquisition_t *, HAL_command_t *)> s;
    {
        std::lock_guard<std::mutex> hold(lock);
        s = step ? step : default_step;
    }
    add("NIMBRAL_compute");
    s(acquisition, command);
}

// The callback is dropped, so no engine message reaches the code under test.
void NIMBRAL_set_message_callback(void *, NIMBRAL_message_callback_t) {}
void NIMBRAL_stop_state_machines(void)
{
    add("NIMBRAL_stop_state_machines");
}

int NIMBRAL_tlmb_open(const char *producer, int count, int period)
{
    add(std::string("NIMBRAL_tlmb_open(") + producer + "," + std::to_string(count) + "," +
        std::to_string(period) + ")");
    return 0;
}

// Stores the time itself rather than a text; telemetry() hands these out.
int NIMBRAL_tlmb_put_sample(const struct timespec *time)
{
    std::lock_guard<std::mutex> hold(lock);
    if (recording)
        samples.push_back(*time);
    return 0;
}

int NIMBRAL_tlmb_close(void)
{
    add("NIMBRAL_tlmb_close");
    return 0;
}

// Bytes without a terminating zero: "header" gives 6. Size and content are fetched under separate
// locks, so set_bbox must not run between the two calls.
int NIMBRAL_get_bbox_header_size(void)
{
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(header.size());
}

void NIMBRAL_get_bbox_header(void *buffer)
{
    std::lock_guard<std::mutex> hold(lock);
    memcpy(buffer, header.data(), header.size());
}

// In bytes, not in floats: the default two values give 8.
int NIMBRAL_get_bbox_record_size(void)
{
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(record_values.size() * sizeof(float));
}

void NIMBRAL_get_bbox_record(float *buffer)
{
    std::lock_guard<std::mutex> hold(lock);
    memcpy(buffer, record_values.data(), record_values.size() * sizeof(float));
}

int NIMBRAL_check_manual_flight_commands(void)
{
    return 0;
}
int NIMBRAL_takeoff_command(void)
{
    add("NIMBRAL_takeoff_command");
    return 0;
}

int NIMBRAL_landing_command(void)
{
    add("NIMBRAL_landing_command");
    return 0;
}

int NIMBRAL_emergency_command(void)
{
    add("NIMBRAL_emergency_command");
    return 0;
}

// std::to_string prints the uint8_t flag as a number; a neutral command reads
// "NIMBRAL_pcmd_command(0,0,0,0,0)".
int NIMBRAL_pcmd_command(uint8_t flag, float pitch, float roll, float yaw, float vz)
{
    add("NIMBRAL_pcmd_command(" + std::to_string(flag) + "," + number(pitch) + "," + number(roll) +
        "," + number(yaw) + "," + number(vz) + ")");
    return 0;
}

void NIMBRAL_flatTrim_command(void)
{
    add("NIMBRAL_flatTrim_command");
}
void NIMBRAL_cap_command(float heading)
{
    add("NIMBRAL_cap_command(" + number(heading) + ")");
}
void NIMBRAL_set_user_config_max_altitude(float v)
{
    add_value("NIMBRAL_set_user_config_max_altitude", v);
}
void NIMBRAL_set_user_config_max_tilt(float v)
{
    add_value("NIMBRAL_set_user_config_max_tilt", v);
}
void NIMBRAL_set_user_config_max_vertical_speed(float v)
{
    add_value("NIMBRAL_set_user_config_max_vertical_speed", v);
}
void NIMBRAL_set_user_config_max_rotation_speed(float v)
{
    add_value("NIMBRAL_set_user_config_max_rotation_speed", v);
}
int NIMBRAL_check_manual_flight_optional(void)
{
    return 0;
}
int NIMBRAL_set_user_config_banked_turn(uint8_t on)
{
    add_value("NIMBRAL_set_user_config_banked_turn", on);
    return 0;
}
int NIMBRAL_thrownTakeoff_command(void)
{
    add("NIMBRAL_thrownTakeoff_command");
    return 0;
}
int NIMBRAL_thrownTakeoffAborted_command(void)
{
    add("NIMBRAL_thrownTakeoffAborted_command");
    return 0;
}
int NIMBRAL_setGoDownRequest(uint8_t request)
{
    add_value("NIMBRAL_setGoDownRequest", request);
    return 0;
}
int NIMBRAL_get_controller_state(void)
{
    std::lock_guard<std::mutex> hold(lock);
    return controller_state;
}

// The order of the pointers must match that of navdata. Each pointer is written without a test, so
// none may be null.
void NIMBRAL_get_navdata_values(float *altitude, float *roll, float *pitch, float *yaw, float *gx,
                                float *gy, float *gz, int32_t *count)
{
    std::lock_guard<std::mutex> hold(lock);
    float *out[7] = {altitude, roll, pitch, yaw, gx, gy, gz};
    for (int i = 0; i < 7; i++)
        *out[i] = navdata[i];
    *count = tick;
}

// Leaves the four outputs as the caller set them.
void NIMBRAL_get_altitude_and_speed(float *, float *, float *, float *) {}
// Counted even while recording is off, and not added to the call list.
void NIMBRAL_set_vision_data(float, float, float, uint8_t, float)
{
    std::lock_guard<std::mutex> hold(lock);
    vision_data++;
}
void NIMBRAL_reset_battery_estimator(void)
{
    add("NIMBRAL_reset_battery_estimator");
}
void NIMBRAL_clear_battery_alerts(void)
{
    add("NIMBRAL_clear_battery_alerts");
}
void NIMBRAL_set_accessory_input(int v)
{
    add_value("NIMBRAL_set_accessory_input", v);
}
void NIMBRAL_set_hull_protection(uint8_t v)
{
    add_value("NIMBRAL_set_hull_protection", v);
}
void NIMBRAL_set_user_config_throttle_trim(float v)
{
    add_value("NIMBRAL_set_user_config_throttle_trim", v);
}

// Unlike NIMBRAL_pcmd_command, the text holds three values: flag, vertical speed and yaw.
void NIMBRAL_plane_mode_pcmd_command(uint8_t flag, float vz, float yaw)
{
    add("NIMBRAL_plane_mode_pcmd_command(" + std::to_string(flag) + "," + number(vz) + "," +
        number(yaw) + ")");
}

void NIMBRAL_requestFlightMode(int mode)
{
    add("NIMBRAL_requestFlightMode(" + std::to_string(mode) + ")");
}

void NIMBRAL_set_gear_box_state(int v)
{
    add_value("NIMBRAL_set_gear_box_state", v);
}
void NIMBRAL_set_user_config_max_plane_mode_rotation_speed(float v)
{
    add_value("NIMBRAL_set_user_config_max_plane_mode_rotation_speed", v);
}
void NIMBRAL_start_animation(int v)
{
    add_value("NIMBRAL_start_animation", v);
}
void NIMBRAL_stop_animation(int v)
{
    add_value("NIMBRAL_stop_animation", v);
}
void NIMBRAL_set_user_config_cut_out(uint8_t v)
{
    add_value("NIMBRAL_set_user_config_cut_out", v);
}
// Goes through %g like the others, so a value of 1000000 would be recorded as "1e+06".
void NIMBRAL_flip_command(uint32_t v)
{
    add_value("NIMBRAL_flip_command", v);
}

} // extern "C"
