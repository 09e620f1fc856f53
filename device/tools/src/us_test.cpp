// VKM4_ultrasound_test: acquisitions of the ultrasound altimeter and the battery voltage, with
// the altitude checked against the expected one, a raw dump and a first-echo check. Started
// through the platform's standard entry point.
#include <getopt.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Sources/Ultrasound/hal_rv9i_adc.h"
#include "Sources/Ultrasound/hal_rv9i_us.h"
#include "Sources/Ultrasound/hal_ultra_snd.h"
#include "Sources/Ultrasound/hal_ultrasound.h"
#include "hal_acquisition.h"
#include "hal_command.h"
#include "hal_context.h"
#include "hal_cycle.h"
#include "ozl/ozl_board.h"
#include "ozl/sup_mbox2.h"
#include "ozl/sup_system.h"
#include "ozl/sup_thread.h"
#include "ozl/sup_time.h"

namespace
{

// Size of one recording, 8192 samples of 16 bits. It is also the message size of both mailboxes,
// so each buffer given to them must hold this many bytes.
constexpr uint32_t raw_bytes = 16384;
constexpr int mailbox_messages = 10;
constexpr uint32_t stack_size = 400000;
constexpr int voltage_gpio = 56;
// 20 % either side of 5000 us. The percentage below is used in the message alone, so it has to be
// changed together with these limits.
constexpr int64_t period_min_us = 4000, period_max_us = 6000;
constexpr int period_tolerance = 20;
constexpr int vbat_print_period = 200;
// The echo check looks at the first 4096 samples, half of a recording.
constexpr int echo_samples = 4096;

struct Options {
    bool us = true, vbat = true;
    // A negative count means no end.
    long samples = 5000;
    const char *log = nullptr;
    int mode = 0;
    std::string dump;
    bool production = false;
    int pulses = 16;
    int voltage = 0;
    bool expect = false;
    double altitude = 0;
    bool print_vbat = false;
    const char *check = nullptr;
    // The end of an echo must lie within min_end..max_end. The earliest end that can be found is
    // sample 1, so with max_end left at 0 no recording passes and -e needs -T as well.
    int amplitude = 0, max_end = 0, min_end = 0;
    long measurements = -1;
};

// Written by parse before the threads are created and only read afterwards, so the threads share
// it without a lock.
Options options;
HAL_context_t hal;
sup_mbox2 dump_box, check_box;
sup_thread main_rec, dump_rec, check_rec;
sup_thread_handle main_handle, dump_handle, check_handle;
FILE *dump_file, *check_file, *log_file;
// Set by the main loop before it sends each helper thread a last message; the helpers test it
// after every mailbox read.
std::atomic<bool> finishing{false};

const option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"bit-mask", required_argument, nullptr, 'b'},
    {"samples", required_argument, nullptr, 's'},
    {"file", required_argument, nullptr, 'f'},
    {"us_mode", required_argument, nullptr, 'm'},
    {"debug_mode", required_argument, nullptr, 'd'},
    {"nb_pulses", required_argument, nullptr, 'n'},
    {"gpio_set", required_argument, nullptr, 'g'},
    {"altitude_wanted", required_argument, nullptr, 'a'},
    {"debug_print", required_argument, nullptr, 'p'},
    {"echo_ini_check", required_argument, nullptr, 'e'},
    {"amplitude_echo_ini", required_argument, nullptr, 'A'},
    {"time_echo_ini", required_argument, nullptr, 'T'},
    {"time_min_echo_ini", required_argument, nullptr, 't'},
    {"production_test", required_argument, nullptr, 'P'},
    {"nb_samples_us", required_argument, nullptr, 'q'},
    {nullptr, 0, nullptr, 0},
};

void usage(const char *program)
{
    sup_printf("\nUsage: %s [options]\nOptions:\n", program);
    static const char *const lines[] = {
        "-h --help                      print this usage",
        "-b --bit-mask <01>             sensors: last digit us_test, the one before vbat",
        "-s --samples <n>               number of acquisitions (default 5000, -1 no end)",
        "-f --file <path>               log file",
        "-m --us_mode <0|1>             ultrasound low-power or high-power mode",
        "-d --debug_mode <path>         raw ADC dump file (log file: <path>.txt)",
        "-n --nb_pulses <n>             ultrasound pulses (default 16)",
        "-g --gpio_set <n>              ultrasound GPIO voltage setting",
        "-a --altitude_wanted <m>       expected altitude",
        "-p --debug_print <n>           print the battery voltage every 200 acquisitions",
        "-e --echo_ini_check <path>     first-echo check report file",
        "-A --amplitude_echo_ini <n>    first-echo amplitude threshold",
        "-T --time_echo_ini <n>         first-echo maximum end time",
        "-t --time_min_echo_ini <n>     first-echo minimum end time",
        "-P --production_test <path>    as -d, the dump written as text",
        "-q --nb_samples_us <n>         stop after n ultrasound measurements",
    };
    for (const char *line : lines)
        sup_printf("%s\n", line);
}

// Ends the process without running static destructors, as other threads may still be using the
// globals. Only stdout is flushed here, so the dump, log and check files must be flushed by the
// code that writes them.
[[noreturn]] void finish(int status)
{
    fflush(stdout);
    _exit(status);
}

bool parse(int argc, char **argv)
{
    // Tracks whether enough was asked for and must end at exactly 0. The options -b, -f, -d and -P
    // each take one off, so "-b 11 -f log" passes. The options -p and -e set it to 0 and suffice
    // alone, but one of the first group placed after them takes it to -1 and parsing fails.
    int counter = 2;
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, "hb:s:f:m:d:n:g:a:p:e:A:T:t:P:q:", long_options,
                                 nullptr)) != -1;) {
        switch (c) {
        case 'h':
            usage(argv[0]);
            finish(0);
        case 'b': {
            // Digits are read from the right: "01" selects the ultrasound alone, "10" the battery
            // alone, and a single "1" leaves the battery off.
            size_t n = strlen(optarg);
            options.us = n >= 1 && optarg[n - 1] == '1';
            options.vbat = n >= 2 && optarg[n - 2] == '1';
            counter--;
            break;
        }
        case 's':
            options.samples = strtol(optarg, nullptr, 0);
            break;
        case 'f':
            options.log = optarg;
            counter--;
            break;
        case 'm':
            options.mode = atoi(optarg);
            break;
        case 'd':
        case 'P':
            options.production = c == 'P';
            sup_printf("file_name : %s\n", optarg);
            options.dump = optarg;
            // The concatenated name is a temporary that dies with this statement, so it is copied;
            // the copy lives until the process ends. This replaces an earlier -f, and a later -f
            // replaces it in turn.
            options.log = strdup((options.dump + ".txt").c_str());
            sup_printf("file_name : %s\n", options.log);
            sup_printf("debug : %d\n", 1);
            counter--;
            break;
        case 'n':
            options.pulses = atoi(optarg);
            break;
        case 'g':
            options.voltage = atoi(optarg);
            break;
        case 'a':
            options.expect = true;
            options.altitude = atof(optarg);
            break;
        case 'p':
            options.print_vbat = atoi(optarg) != 0;
            counter = 0;
            break;
        case 'e':
            options.check = optarg;
            counter = 0;
            break;
        case 'A':
            options.amplitude = atoi(optarg);
            break;
        case 'T':
            options.max_end = atoi(optarg);
            break;
        case 't':
            options.min_end = atoi(optarg);
            break;
        case 'q':
            options.measurements = strtol(optarg, nullptr, 0);
            break;
        default:
            return false;
        }
    }
    // The second test refuses arguments that belong to no option.
    return counter == 0 && optind == argc;
}

// Does not return on failure, so callers use the result without a null check.
FILE *open_or_exit(const char *path, const char *mode)
{
    FILE *f = fopen(ozl::board_path(path).c_str(), mode);
    if (f == nullptr) {
        sup_printf("file : %s\n", path);
        sup_printf("error file open\n");
        sup_printf("%s\n", strerror(errno));
        finish(1);
    }
    return f;
}

// The release store publishes the command fields in hal, so callers fill those fields first and
// set the matching bits here.
void send_us_command(int32_t bits)
{
    __atomic_store_n(&hal.HAL_command.HAL_ultrasound_command, bits, __ATOMIC_RELEASE);
}

// The raw recording of the newest measurement, 16-bit samples.
void raw_recording(uint8_t *out)
{
    // A recording shorter than the buffer is padded with zeros: 2000 samples fill 4000 bytes and
    // leave 12384 at zero. A longer one is cut at 16384 bytes.
    memset(out, 0, raw_bytes);
    auto *dev = static_cast<HAL_RV9I_us_device_t *>(hal.ultrasound_tab->device);
    size_t bytes = std::min<size_t>(raw_bytes, size_t(hal.ultrasound_tab->nb_samples) * 2);
    memcpy(out, dev->adc_buffer, bytes);
}

// Blocks on the mailbox until the main loop queues a recording, then writes it out in binary or
// text form. The message that arrives once finishing is set serves to wake the thread and is not
// written.
void dump_entry(void *)
{
    std::vector<uint8_t> raw(raw_bytes);
    for (;;) {
        sup_mbox2_get(&dump_box, raw.data());
        if (finishing)
            break;
        auto *samples = reinterpret_cast<uint16_t *>(raw.data());
        samples[0] |= 0x8000; // marks where each recording starts
        if (!options.production) {
            fwrite(raw.data(), 1, raw.size(), dump_file);
            continue;
        }
        // Three samples go on each line, and the bound keeps samples[i + 2] inside the buffer. The
        // 8192 samples give 2730 lines, which leaves out the last two. The start mark is part of
        // the first number printed.
        for (size_t i = 0; i + 2 < raw_bytes / 2; i += 3)
            fprintf(dump_file, "%d;%d;%d\n", samples[i], samples[i + 1], samples[i + 2]);
    }
    fflush(dump_file);
    sup_printf("finished\n");
}

// Where the first echo ends: the first sample below the threshold after one above it; -1.
int first_echo_end(const uint16_t *samples)
{
    bool above = false;
    for (int i = 0; i < echo_samples; i++) {
        // A sample equal to the threshold counts as below it. With a threshold of 100, the samples
        // 20, 150, 180, 90 give 3; a signal that never rises above it, or never comes back down,
        // gives -1.
        if (samples[i] > options.amplitude)
            above = true;
        else if (above)
            return i;
    }
    return -1;
}

void check_entry(void *)
{
    std::vector<uint8_t> raw(raw_bytes);
    int total = 0, good = 0;
    for (;;) {
        sup_mbox2_get(&check_box, raw.data());
        if (finishing)
            break;
        int end = first_echo_end(reinterpret_cast<const uint16_t *>(raw.data()));
        // The separate test for end >= 0 keeps -1, no echo found, from passing when -t is given a
        // negative minimum.
        bool ok = end >= options.min_end && end <= options.max_end && end >= 0;
        total++;
        good += ok ? 1 : 0;
        fprintf(check_file, "end_time_echo_ini : %d\t echo_ok : %d\n", end, ok ? 1 : 0);
    }
    // The verdict needs more than 10 good recordings in 11, about 91 %. Of 100 recordings, 91 good
    // ones give 1001 > 1000 and pass, while 90 give 990 and fail. A run without recordings counts
    // as KO.
    fprintf(check_file,
            11 * good > 10 * total && total > 0 ? "\n\n\n\n US OK\n" : "\n\n\n\n US KO\n");
    fflush(check_file);
}

// A recording that cannot be queued is reported and dropped, without a retry, and the acquisition
// loop carries on.
void queue(sup_mbox2 *box, const uint8_t *raw)
{
    if (sup_mbox2_tryput(box, raw) != 0)
        sup_printf("error mailbox\n");
}

// Runs the acquisition loop and ends the process. It sends the start command with the chosen
// settings, then for each acquisition waits, reads, hands recordings to the helper threads, logs
// and sends. At the end it stops the helpers before calling finish.
void main_entry(void *)
{
    if (options.log != nullptr)
        log_file = fopen(ozl::board_path(options.log).c_str(), "w");
    if (options.log != nullptr && log_file == nullptr) {
        sup_printf("Error open log file\n");
        finish(1);
    }
    // The settings are collected into one set of bits and sent with a single store, because
    // separate stores could overwrite each other before they are read.
    int32_t bits = HAL_US_CMD_START;
    if (options.mode == 1) {
        bits |= HAL_US_CMD_MODE;
        hal.HAL_command.ultrasound_mode = 1;
    }
    if (options.pulses != 16) {
        bits |= HAL_US_CMD_NB_PULSES;
        hal.HAL_command.ultrasound_nb_pulses = static_cast<uint8_t>(options.pulses);
    }
    if (options.voltage != 0) {
        bits |= HAL_US_CMD_VOLTAGE_MODE;
        hal.HAL_command.ultrasound_voltage_mode = static_cast<uint8_t>(options.voltage);
    }
    send_us_command(bits);
    if (log_file != nullptr && options.dump.empty())
        fprintf(log_file,
                "timestamp\ttimestamp_us\ttime_diff\tultrasound\tvbat\tts_after_hal_read\n");
    std::vector<uint8_t> raw(raw_bytes);
    int64_t previous = 0, previous_us = 0;
    long measured = 0;
    bool low_power_switched = false;
    for (long i = 0; options.samples < 0 || i < options.samples; i++) {
        HAL_wait_drdy(&hal);
        // Cycles through the acquisition buffers; sample then refers to the entry just requested,
        // not to a copy.
        int index = static_cast<int>(i % hal.nb_acquisition_buffers);
        if (HAL_read(&hal, index) != 0)
            sup_printf("Error\n");
        const HAL_acquisition_t &sample = hal.HAL_acquisition_tab[index];
        int64_t after_read = sup_time_usec();
        if (options.us && (sample.status & HAL_STATUS_ULTRASOUND) != 0) {
            measured++;
            // One copy is taken and queued to both consumers. The check uses the recording without
            // the start mark, since the dump thread sets that mark in its own buffer.
            if (!options.dump.empty() || options.check != nullptr) {
                raw_recording(raw.data());
                if (!options.dump.empty())
                    queue(&dump_box, raw.data());
                if (options.check != nullptr)
                    queue(&check_box, raw.data());
            }
            float altitude = sample.HAL_ultrasound_SI.altitude;
            // Accepts 20 % either side: for an expected 2 m, anything from 1.6 to 2.4. A miss is
            // printed but does not change the exit status.
            if (options.expect &&
                (altitude < 0.8 * options.altitude || altitude > 1.2 * options.altitude)) {
                sup_printf("error altitude : %f\n", altitude);
                sup_printf("altitude wanted: %f\n", options.altitude);
            }
            // Keeps the time of the latest ultrasound measurement. A log row without a new one
            // repeats the older time, or 0 before the first.
            previous_us = sample.timestamp;
        }
        // There is no previous timestamp on the first pass, so the difference is 0 and the period
        // check below skips it.
        int64_t dt = previous != 0 ? sample.timestamp - previous : 0;
        previous = sample.timestamp;
        // With a dump, the loop checks the period and writes no log rows.
        if (!options.dump.empty()) {
            if (dt != 0 && (dt < period_min_us || dt > period_max_us)) {
                sup_printf("error timestamp (more than %d%% diff)\t", period_tolerance);
                sup_printf("dt_hal_nimbral: %lld\n", static_cast<long long>(dt));
            }
        } else if (log_file != nullptr) {
            fprintf(log_file, "%lld\t%lld\t%lld\t%f\t%f\t%lld\n",
                    static_cast<long long>(sample.timestamp), static_cast<long long>(previous_us),
                    static_cast<long long>(dt), sample.HAL_ultrasound_SI.altitude,
                    sample.HAL_vbat_SI.vbat_V, static_cast<long long>(after_read));
        }
        // A run started in mode 1 goes back to mode 0 once, halfway through: with 5000 samples, at
        // i = 2500. An endless run has no halfway point and keeps its mode.
        if (options.mode == 1 && !low_power_switched && options.samples > 0 &&
            i >= options.samples / 2) {
            hal.HAL_command.ultrasound_mode = 0;
            send_us_command(HAL_US_CMD_MODE);
            low_power_switched = true;
        }
        if (options.print_vbat && i % vbat_print_period == 0) {
            sup_printf("Vbat : %f\n", sample.HAL_vbat_SI.vbat_V);
            sup_printf("Vbat percentage : %d\n", sample.HAL_vbat_SI.vbat_percent);
        }
        HAL_send(&hal);
        // Tested after the pass is complete, so -q 0 still makes one acquisition. Measurements are
        // counted only with the ultrasound enabled; otherwise the sample count ends the loop.
        if (options.measurements >= 0 && measured >= options.measurements)
            break;
    }
    // Must come before the messages below. A helper woken while the flag was still false would
    // treat the message as a recording and then block on the mailbox again.
    finishing = true;
    if (!options.dump.empty()) {
        queue(&dump_box, raw.data());
        sup_thread_delete(dump_handle);
    }
    if (options.check != nullptr) {
        queue(&check_box, raw.data());
        sup_thread_delete(check_handle);
    }
    // finish does not flush this file, so rows still in the buffer would be lost.
    if (log_file != nullptr)
        fflush(log_file);
    sup_thread_delay(2000);
    finish(0);
}

void create(sup_thread_handle *handle, sup_thread *rec, int priority, sup_thread_entry entry,
            const char *name, const char *failure)
{
    if (sup_thread_create(handle, rec, priority, entry, nullptr, stack_size, name) != 0) {
        sup_printf("%s", failure);
        finish(1);
    }
}

} // namespace

// Prepares everything before the acquisition starts: options, sensors, HAL, mailboxes, then the
// threads and their files. It returns once the threads are resumed, and main_entry later ends the
// process.
extern "C" void sup_system_startup(void)
{
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_RR);
    // A refusal is reported and the run goes on with the scheduling it already has.
    if (sched_setscheduler(0, SCHED_RR, &param) != 0)
        sup_printf("Set priority error\n");
    if (!parse(posix_argc, posix_argv)) {
        usage(posix_argv[0]);
        finish(1);
    }
    HAL_struct_init(&hal, 200);
    if (options.us) {
        if (HAL_RV9I_us_init(&hal, HAL_ULTRA_SND_PATH, 32, 200,
                             static_cast<uint8_t>(options.pulses), voltage_gpio, 1, 5000,
                             "thread_us", 1) != 0) {
            sup_printf("error HAL_RV9I_us_init error\n");
            finish(1);
        }
        // Needs hal.ultrasound_tab, so it stays inside the ultrasound branch, after the driver's
        // setup succeeded.
        if (!options.dump.empty() || options.check != nullptr)
            HAL_ultrasound_debug_module_init(hal.ultrasound_tab, 100, "/test_depou.txt");
    }
    if (options.vbat)
        HAL_RV9I_vbat_init(&hal, HAL_ULTRA_SND_PATH, 200, 1);
    int ret = HAL_init(&hal, 3, 0);
    if (ret != 0) {
        sup_printf("HAL_process_init return error: %d\n", ret);
        finish(1);
    }
    if (sup_mbox2_create(&dump_box, raw_bytes, mailbox_messages) != 0 ||
        sup_mbox2_create(&check_box, raw_bytes, mailbox_messages) != 0) {
        sup_printf("error mbox created\n");
        finish(1);
    }
    create(&main_handle, &main_rec, 1, main_entry, "thread_mainloop",
           "Error creating thread mainloop\n");
    if (!options.dump.empty()) {
        // Opened before its thread is created, so dump_entry can use dump_file without a check;
        // the check file follows the same order.
        dump_file = open_or_exit(options.dump.c_str(), options.production ? "w" : "wb");
        create(&dump_handle, &dump_rec, 20, dump_entry, "thread_mainloop_print",
               "Error creating thread mainloop print\n");
    }
    if (options.check != nullptr) {
        check_file = open_or_exit(options.check, "w");
        create(&check_handle, &check_rec, 20, check_entry, "thread_mainloop_check_echo_ini",
               "Error creating thread mainloop check\n");
    }
    // The threads are resumed after all the setup that can still fail. Recordings queued before a
    // helper runs wait in its mailbox.
    sup_thread_resume(main_handle);
    if (!options.dump.empty())
        sup_thread_resume(dump_handle);
    if (options.check != nullptr)
        sup_thread_resume(check_handle);
}
