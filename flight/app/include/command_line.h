/* tamber-prog's command line, parsed once at start-up and read by the features. */
#pragma once

#include <stdint.h>

#define COMMAND_LINE_HOST_SIZE 16
#define COMMAND_LINE_FILE_SIZE 254
/* What the parser returns when start-up goes on. */
#define COMMAND_LINE_CONTINUE 1000

extern "C" {

typedef struct commandLine_data_t {
    char host_address[COMMAND_LINE_HOST_SIZE];
    int32_t verbose_level;
    int32_t test_number;
    char configuration_file[COMMAND_LINE_FILE_SIZE];
    uint8_t blackbox_enabled;
    uint8_t ultrasound_dump;
    uint8_t cpu_load;
    uint8_t motors_off;
    int32_t cpu_load_argument;
    int32_t vcam_frames_dump;
    int32_t vcam_frames_wait;
} commandLine_data_t;

extern commandLine_data_t commandLine_data;

/* Fills data from the defaults and the options. COMMAND_LINE_CONTINUE, or the status the
 * program exits with (0 after -h, -1 for a bad option, the usage logged). */
int COMMAND_LINE_Parse(int argc, char **argv, commandLine_data_t *data);
void COMMAND_LINE_Usage(char **argv);

} // extern "C"
