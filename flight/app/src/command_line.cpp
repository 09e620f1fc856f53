/*
 * Turns the program's arguments into one commandLine_data_t. Parsing first writes the defaults,
 * some of them from a system property, then lets each option overwrite its own field, so the last
 * of two equal options wins. The result tells the caller whether to go on or to exit with the
 * returned status. A refused option logs the usage text and gives -1, leaving the structure filled
 * up to that point.
 */
#include "command_line.h"

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app_log.h"
#include "kutils/sys_prop.h"

commandLine_data_t commandLine_data;

namespace
{

// Each long name returns the letter of its short form, so one switch serves both. The zero entry
// ends the table for getopt_long.
const option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"ip", required_argument, nullptr, 'i'},
    {"verbose", required_argument, nullptr, 'v'},
    {"test", required_argument, nullptr, 't'},
    {"file", required_argument, nullptr, 'l'},
    {"Blackbox", no_argument, nullptr, 'B'},
    {"cpu_charge", optional_argument, nullptr, 'T'},
    {"motors_off", no_argument, nullptr, 'M'},
    {"dumpVCAM", required_argument, nullptr, 'D'},
    {"usblackbox", no_argument, nullptr, 'U'},
    {nullptr, 0, nullptr, 0},
};

void set_defaults(commandLine_data_t *data)
{
    memset(data, 0, sizeof *data);
    // -1 marks "no argument given"; start-up lists threads only for another value.
    data->cpu_load_argument = -1;
    char value[SYS_PROP_VALUE_MAX];
    sys_prop_get("persist.blackbox.enable", value, nullptr);
    // Only the exact text "1" enables the blackbox here. The option can turn it on but not off.
    data->blackbox_enabled = strcmp(value, "1") == 0 ? 1 : 0;
}

/* Usage, then the failure status. */
int refuse(char **argv, const char *line)
{
    if (line != nullptr)
        APP_LOG(rezodadavo, SUP_LOG_INFO, "%s", line);
    COMMAND_LINE_Usage(argv);
    return -1;
}

} // namespace

extern "C" {

void COMMAND_LINE_Usage(char **argv)
{
    APP_LOG(rezodadavo, SUP_LOG_INFO,
            "\nUsage: %s [options]\nOptions:\n"
            "-h | --help                                    Print this message\n"
            "-i | --ip IP                                   host IP\n"
            "-v | --verbose                                 info level to display (0:none, "
            "1:low, 2:medium, 3:high)\n"
            "-t | --test                                    execute predefined test\n"
            "-l | --file                                    configuration file\n"
            "-B | --Blackbox                                Blackbox\n"
            "-T | --cpu_charge                              cpu charge analyse\n"
            "-M | --motors_off                              disable motors\n"
            "-D | --dumpVCAM <framesWait>:<framesDump>      dump VCam\n"
            "-U | --usblackbox     us dump\n\n",
            argv[0]);
}

int COMMAND_LINE_Parse(int argc, char **argv, commandLine_data_t *data)
{
    set_defaults(data);
    // getopt keeps its position in this global, so a second parse in the same process would
    // otherwise not begin at the first argument.
    optind = 1;
    int option;
    // Two colons mean an optional argument, which must be attached: "-T5" or "--cpu_charge=5" sets
    // optarg, while "-T 5" leaves it null.
    while ((option = getopt_long(argc, argv, "hi:v:t:l:D:BT::MN::U", long_options, nullptr)) !=
           -1) {
        switch (option) {
        case 'h':
            COMMAND_LINE_Usage(argv);
            return 0;
        case 'i':
            // A longer address is cut to the field's size and still terminated.
            snprintf(data->host_address, sizeof data->host_address, "%s", optarg);
            break;
        case 'v':
            if (sscanf(optarg, "%d", &data->verbose_level) != 1)
                return refuse(argv, "error parsing --verbose option\n");
            break;
        case 't':
            if (sscanf(optarg, "%d", &data->test_number) != 1)
                return refuse(argv, "error parsing --test option\n");
            break;
        case 'l':
            snprintf(data->configuration_file, sizeof data->configuration_file, "%s", optarg);
            break;
        case 'B':
            data->blackbox_enabled = 1;
            break;
        case 'T':
            data->cpu_load = 1;
            APP_LOG(rezodadavo, SUP_LOG_INFO, "optarg : %s\n",
                    optarg != nullptr ? optarg : "(null)");
            // Text without digits converts to 0, which then counts as a given argument, unlike -1.
            if (optarg != nullptr)
                data->cpu_load_argument = static_cast<int32_t>(strtol(optarg, nullptr, 10));
            break;
        case 'M':
            data->motors_off = 1;
            APP_LOG(rezodadavo, SUP_LOG_INFO, "Motors disabled\n");
            break;
        case 'D':
            // "30:5" waits 30 and dumps 5. A lone "5" matches only the first number and lands in
            // the wait field, so that field is cleared and the text is read again as the dump
            // count.
            if (sscanf(optarg, "%d:%d", &data->vcam_frames_wait, &data->vcam_frames_dump) == 2)
                break;
            data->vcam_frames_wait = 0;
            if (sscanf(optarg, "%d", &data->vcam_frames_dump) != 1)
                return refuse(argv, "error parsing --dumpVCAM option\n");
            break;
        case 'U':
            data->ultrasound_dump = 1;
            break;
        default:
            return refuse(argv, nullptr);
        }
    }
    return COMMAND_LINE_CONTINUE;
}

} // extern "C"
