/* The exception reports that the crash-report daemon collects: a digest line that names the
 * kind of fault, then the fault in words. */
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "app_log.h"
#include "behaviour_reach.h"
#include "sha1.h"

#define REPORT_DAEMON "/usr/bin/tinkrd"
#define SENSORS_REPORT "/data/exceptions/generic_defective_sensors"
#define ALERTS_REPORT "/data/exceptions/generic_alert_states"

namespace
{

// The index is the sensor's bit number in the sensors mask, so the order must follow the bits: bit
// 3 gives "GPS KO".
const char *const sensor_texts[BEHAVIOUR_SENSOR_COUNT] = {
    "IMU KO", "Barometer KO", "UltraSound KO", "GPS KO", "Magnetometer KO", "Vertical Camera KO",
};

// Tests only that the program file exists, not that the daemon runs; without it no report is
// written.
bool daemon_present()
{
    char path[PATH_MAX];
    return access(BEHAVIOUR_Board_Path(REPORT_DAEMON, path, sizeof path), F_OK) == 0;
}

/* The digest of signed, then the report's header line and its lines, each with a leading
 * blank. */
void write_report(const char *file, const std::string &signed_text, const char *header,
                  const std::string &lines, const char *kind, const char *hex_error)
{
    // The digest covers signed_text alone, not the lines as they are printed with blanks and line
    // ends.
    sha1_context sha;
    SHA1_Init(&sha);
    SHA1_Update(&sha, signed_text.data(), signed_text.size());
    // Starts empty, so a failed conversion still leaves a valid string: the report is then written
    // with an empty first line.
    char hex[SHA1_HEX_SIZE] = "";
    if (SHA1_To_Hex(SHA1_Final(&sha), hex) != 0)
        APP_LOG(BEHAVIOUR, SUP_LOG_ERR, "%s", hex_error);
    char path[PATH_MAX];
    // "w+" truncates, so each report replaces the previous one.
    FILE *out = fopen(BEHAVIOUR_Board_Path(file, path, sizeof path), "w+");
    if (out == nullptr) {
        APP_LOG(BEHAVIOUR, SUP_LOG_ERR, "Unable to open %s report %s", kind, file);
        return;
    }
    fprintf(out, "%s\n%s\n%s", hex, header, lines.c_str());
    // fflush hands the stdio buffer to the kernel and fsync then pushes it to storage; the other
    // way round, fsync would miss the buffered text.
    fflush(out);
    fsync(fileno(out));
    fclose(out);
}

} // namespace

extern "C" {

// A set bit is a working sensor, a clear one a defect. With 0x3B only bit 2 is clear: the digest
// is taken over "Defective sensors detected:UltraSound KO" and the one line is " UltraSound KO".
// With no bit clear, the report still goes out with its header alone.
void BEHAVIOUR_Report_Defective_Sensors(uint8_t sensors)
{
    if (!daemon_present())
        return;
    static const char header[] = "Defective sensors detected:";
    std::string signed_text = header;
    std::string lines;
    for (int bit = 0; bit < BEHAVIOUR_SENSOR_COUNT; bit++) {
        if ((sensors >> bit) & 1u)
            continue;
        signed_text += sensor_texts[bit];
        lines += std::string(" ") + sensor_texts[bit] + "\n";
    }
    write_report(SENSORS_REPORT, signed_text, header, lines, "sensors",
                 "Sensors report: can't convert sha1 to string\n");
}

// Without a flyaway the file is still rewritten, with the header alone, which clears an earlier
// alert.
void BEHAVIOUR_Report_Alert_States(const BEHAVIOUR_drone_state_t *drone)
{
    if (!daemon_present())
        return;
    static const char header[] = "Alert state:";
    std::string signed_text = header;
    std::string lines;
    if (drone->flyaway) {
        signed_text += "Flyaway Detected";
        lines = " Flyaway Detected\n";
    }
    write_report(ALERTS_REPORT, signed_text, header, lines, "alert states",
                 "Alert State report: can't convert sha1 to string\n");
}

} // extern "C"
