/*
 * Turns command-line options into motor speed commands for the HAL. The entry function parses the
 * options, sets up the PWM driver and sends a start command before any speeds. It then either
 * replays a recording or applies the given values, at once or in steps, and may go on to prompt
 * for more. The ramp, the replay and the prompt send their speeds through apply, on the one HAL
 * context that the entry function hands down by reference.
 */
#include "test_vkm4_pwm.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Sources/Motors/hal_pwm_mirel.h"
#include "brdq.h"
#include "hal_command.h"
#include "hal_context.h"
#include "hal_cycle.h"
#include "ozl/ozl_board.h"
#include "ozl/sup_system.h"

namespace
{

constexpr uint16_t motor_order[4] = {0, 1, 2, 3};
// The replay skips the first 168 bytes of the file, then reads records of 340 bytes and uses the
// first 16 bytes of each, as four 32-bit values.
constexpr size_t record_size = 340;
constexpr size_t first_record = 168;
constexpr long replay_period_ns = 5000000;
// The replay clamps recorded values to this limit, while the prompt refuses a line that exceeds
// it.
constexpr unsigned max_speed = 511;
// Serves both as the step of the ramp and as the level above which -c leads to a ramp: 100 is
// applied at once, 101 goes out as 100 and then 101.
constexpr unsigned ramp_step = 100;

struct Options {
    bool set = false, stop = false;
    unsigned reg = 0;
    unsigned values[4] = {};
    // Stays -1 without -m, which also means no prompt. Modes 2 and 3 replay a file, and other
    // values from 0 up open the prompt once the values are applied.
    int mode = -1;
    bool cutout = false;
    const char *file = nullptr;
};

void sleep_ms(unsigned ms)
{
    usleep(ms * 1000);
}

void usage(const char *program)
{
    sup_printf("*\n* Mirel Motors test\n*\n");
    sup_printf(
        "Usage: %s -s <reg-val> <pwm1> <pwm2> <pwm3> <pwm4> -m mode -c cut-out -S stop motors -h\n",
        program);
}

bool number(const char *text, unsigned &value)
{
    char *end = nullptr;
    unsigned long n = strtoul(text, &end, 0);
    value = static_cast<unsigned>(n);
    // Rejects empty text and trailing characters, so "12x" fails. The minus sign is tested
    // separately because strtoul accepts it and wraps the result. Base 0 also takes "0x1F", and
    // reads "010" as 8.
    return end != text && *end == '\0' && text[0] != '-';
}

void apply(HAL_context_t &hal, const unsigned speeds[4])
{
    hal.HAL_command.command.type = HAL_MOTOR_RUN;
    for (int i = 0; i < 4; i++)
        hal.HAL_command.command.speeds[i] = static_cast<uint16_t>(speeds[i]);
    HAL_send(&hal);
}

// From 0 towards each value, 100 more every second; the last step adds the remainder.
void ramp(HAL_context_t &hal, const unsigned target[4])
{
    unsigned now[4] = {};
    for (bool done = false; !done;) {
        done = true;
        for (int i = 0; i < 4; i++) {
            // A channel never passes its target, so the unsigned subtraction cannot wrap. A target
            // of 250 gives 100, 200, 250; a channel that arrives early repeats its target until
            // the slowest one is there.
            now[i] = target[i] - now[i] > ramp_step ? now[i] + ramp_step : target[i];
            done = done && now[i] == target[i];
        }
        apply(hal, now);
        if (!done)
            test_vkm4_pwm_sleep_ms(1000);
    }
}

// Plays the recording's motor values every 5 ms, once or (mode 3) again and again.
int replay(HAL_context_t &hal, const Options &o)
{
    for (int i = 1; i <= 4; i++) {
        int channel = -1;
        std::string name = "pwm_vkm4_motor_" + std::to_string(i);
        // A channel that cannot be read is reported and the replay goes on.
        if (brdq_read_int(name.c_str(), &channel) != 0)
            sup_printf("read_brdq_int(%s): failed\n", name.c_str());
    }
    std::string path = o.file != nullptr ? ozl::board_path(o.file) : "";
    FILE *f = o.file != nullptr ? fopen(path.c_str(), "rb") : nullptr;
    if (f == nullptr) {
        sup_printf("error file open : %s\n", o.file != nullptr ? o.file : "(none)");
        return 1;
    }
    std::vector<std::vector<int32_t>> records;
    fseek(f, first_record, SEEK_SET);
    // A short read ends the loop, so an incomplete record at the end of the file is dropped.
    for (std::vector<uint8_t> record(record_size);
         fread(record.data(), 1, record_size, f) == record_size;) {
        std::vector<int32_t> values(4);
        memcpy(values.data(), record.data(), 4 * sizeof(int32_t));
        // Drops the leading records whose first motor is at 0, so the replay starts where that
        // motor first has a value. Once one record is kept, later zeros stay, which preserves the
        // timing.
        if (!records.empty() || values[0] != 0)
            records.push_back(values);
    }
    fclose(f);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    do {
        for (const auto &values : records) {
            unsigned speeds[4];
            // Limits each value to 0..511 before the conversion to unsigned: -5 becomes 0 and 600
            // becomes 511.
            for (int i = 0; i < 4; i++)
                speeds[i] = values[i] < 0                ? 0
                            : values[i] > int(max_speed) ? max_speed
                                                         : unsigned(values[i]);
            apply(hal, speeds);
            // The deadline advances by a fixed 5 ms from the previous deadline, not from the
            // current time, so the time spent in apply does not add up as drift. The carry keeps
            // tv_nsec below one second, as clock_nanosleep requires.
            deadline.tv_nsec += replay_period_ns;
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_nsec -= 1000000000L;
                deadline.tv_sec++;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        }
    } while (o.mode == 3 && !records.empty());
    // Reached after a single pass, or in mode 3 when no record was kept; the empty check keeps
    // that case from looping without a wait.
    const unsigned zeros[4] = {};
    apply(hal, zeros);
    return 0;
}

// Values typed on the input, four at a time, until it ends.
void interactive(HAL_context_t &hal)
{
    char line[128];
    for (;;) {
        sup_printf("Usage: ><pwm1> <pwm2> <pwm3> <pwm4>\n");
        sup_printf("Example Usage: >30 20 30 10\n");
        if (fgets(line, sizeof line, stdin) == nullptr)
            return;
        unsigned v[4] = {};
        if (sscanf(line, "%u %u %u %u", &v[0], &v[1], &v[2], &v[3]) != 4)
            continue;
        line[strcspn(line, "\n")] = '\0';
        sup_printf("char_tab : %s\n", line);
        for (int i = 0; i < 4; i++)
            sup_printf("arg_tab[%d] : %u\n", i, v[i]);
        // This also catches negative input: %u turns -1 into a huge unsigned value, which is above
        // 511.
        if (v[0] > max_speed || v[1] > max_speed || v[2] > max_speed || v[3] > max_speed) {
            sup_printf("Wrong argument\n");
            continue;
        }
        apply(hal, v);
    }
}

// 0 to run, else the exit status (the usage printed); -1 for help.
int parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; i++) {
        sup_printf("argv : %s\n", argv[i]);
        std::string a = argv[i];
        unsigned value = 0;
        if (a == "-s") {
            // Needs five arguments after -s, the register value and four speeds, so i + 5 must
            // still be a valid index.
            if (i + 5 >= argc)
                return 1;
            for (int k = 1; k <= 5; k++)
                sup_printf("string : %s\n", argv[i + k]);
            sup_printf("idx : %d\n", i);
            if (!number(argv[i + 1], o.reg))
                return 1;
            for (int k = 0; k < 4; k++)
                if (!number(argv[i + 2 + k], o.values[k]))
                    return 1;
            o.set = true;
            i += 5;
        } else if ((a == "-m" || a == "-c") && i + 1 < argc && number(argv[i + 1], value)) {
            if (a == "-m")
                o.mode = static_cast<int>(value);
            else
                o.cutout = true;
            i++;
        } else if (a == "-f" && i + 1 < argc) {
            o.file = argv[++i];
        } else if (a == "-S") {
            o.stop = true;
        } else if (a == "-h") {
            return -1;
        } else {
            return 1;
        }
    }
    return 0;
}

} // namespace

void (*test_vkm4_pwm_sleep_ms)(unsigned ms) = sleep_ms;

extern "C" int test_vkm4_pwm_main(int argc, char **argv)
{
    Options o;
    int status = parse(argc, argv, o);
    if (status != 0) {
        usage(argv[0]);
        return status < 0 ? 0 : status;
    }
    // Applied after parsing, so -S overrides the values of -s wherever the two stand on the
    // command line.
    if (o.stop) {
        o.reg = 0;
        for (unsigned &v : o.values)
            v = 0;
    }
    int fault_gpio = -1;
    int ret = brdq_read_int("gpio_MOTOR_FAULT", &fault_gpio);
    if (ret < 0) {
        sup_printf("read_brdq_int(%s): %s(%d)\n", BRDQ_ROOT "gpio_MOTOR_FAULT", strerror(-ret),
                   -ret);
        // The run goes on without the fault GPIO, passing -1 to the driver setup.
        fault_gpio = -1;
    }
    static HAL_context_t hal;
    HAL_struct_init(&hal, 200);
    if (HAL_PWM_mirel_init(&hal, "/dev/pwm", o.reg, motor_order, fault_gpio) != 0) {
        sup_printf("error HAL_PWM_mirel_init error\n");
        return 1;
    }
    hal.HAL_command.command.type = HAL_MOTOR_START;
    HAL_send(&hal);
    if (o.mode == 2 || o.mode == 3) {
        status = replay(hal, o);
    } else {
        sup_printf("Setting PWM %d %d %d %d\n", o.values[0], o.values[1], o.values[2], o.values[3]);
        bool high = o.values[0] > ramp_step || o.values[1] > ramp_step || o.values[2] > ramp_step ||
                    o.values[3] > ramp_step;
        if (o.cutout && high)
            ramp(hal, o.values);
        else
            apply(hal, o.values);
        if (o.mode >= 0)
            interactive(hal);
    }
    HAL_motor_free(&hal);
    return status;
}
