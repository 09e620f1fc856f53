/*
 * Records ultrasound results as semicolon-separated text, one line per recording, for later study.
 * Init allocates three small arrays, fixes the sample indexes to copy and opens the file. Each
 * write first takes a new decimated capture if the last one is used up, then prints the echoes and
 * results with one captured point. The curve columns of debug_nb_points consecutive lines
 * therefore describe a single recording, while the other columns belong to the line's own
 * recording.
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include "hal_log.h"
#include "Sources/Ultrasound/hal_ultrasound.h"
#include "ozl/ozl_board.h"

namespace
{

/* Set on the first point of each captured curve, so a reader can find where curves start. */
constexpr uint16_t curve_start = 0x8000;

// Also runs after a partial allocation; free accepts null, and clearing the pointers makes a
// second call harmless.
void release(HAL_ultrasound_ctx *us)
{
    free(us->debug_adc);
    free(us->debug_threshold);
    free(us->debug_time);
    us->debug_adc = us->debug_threshold = us->debug_time = nullptr;
}

void write_header(FILE *f)
{
    fputs("number_HAL_ultrasound;", f);
    for (int k = 0; k < HAL_US_MAX_ECHOES; k++)
        fprintf(f,
                "list_echo_begin_us_%d;list_echo_end_us_%d;list_echo_precedent_us_%d;"
                "list_echo_decho_us_%d;",
                k, k, k, k);
    fputs("gradient_value;sum_echo;nb_echoes;altitude;curve_value;curve_threshold;curve_time;\n",
          f);
}

} // namespace

extern "C" {

int HAL_ultrasound_debug_module_init(HAL_ultrasound_ctx *us, uint32_t nb_points, const char *path)
{
    if (nb_points == 0 || nb_points > us->nb_samples || path == nullptr) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_ultrasound_debug_module_init() : error argument");
        return -EINVAL;
    }
    us->debug_adc = static_cast<uint16_t *>(calloc(nb_points, sizeof(uint16_t)));
    us->debug_threshold = static_cast<uint16_t *>(calloc(nb_points, sizeof(uint16_t)));
    us->debug_time = static_cast<uint16_t *>(calloc(nb_points, sizeof(uint16_t)));
    if (us->debug_adc == nullptr || us->debug_threshold == nullptr || us->debug_time == nullptr) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_ultrasound_debug_module_init() : malloc error");
        release(us);
        return -1;
    }
    // Integer division keeps every index inside the recording: 4 points of 4096 samples give 0,
    // 1024, 2048 and 3072.
    uint32_t step = us->nb_samples / nb_points;
    for (uint32_t j = 0; j < nb_points; j++)
        us->debug_time[j] = static_cast<uint16_t>(j * step);
    char resolved[PATH_MAX];
    us->debug_file = ozl_board_path(path, resolved, sizeof resolved) != nullptr
                         ? fopen(resolved, "wb")
                         : nullptr;
    if (us->debug_file == nullptr) {
        release(us);
        return -E2BIG;
    }
    write_header(us->debug_file);
    us->debug_nb_points = nb_points;
    // Starting at the end makes the first write take a capture.
    us->debug_point = nb_points;
    us->debug_enabled = 1;
    return 0;
}

void HAL_ultrasound_debug_write(HAL_ultrasound_ctx *us)
{
    if (us->debug_point == us->debug_nb_points) {
        us->debug_point = 0;
        for (uint32_t j = 0; j < us->debug_nb_points; j++) {
            uint16_t t = us->debug_time[j];
            us->debug_adc[j] = static_cast<uint16_t>(us->raw_adc_data_tab[t]);
            us->debug_threshold[j] = us->threshold_tab[t];
        }
        // A silent first sample thus prints as 32768.
        us->debug_adc[0] |= curve_start;
    }
    FILE *f = us->debug_file;
    fprintf(f, "%u;", us->number_HAL_ultrasound);
    // Prints all slots rather than the first count, so the columns stay aligned with the header.
    for (const HAL_ultrasound_echo_t &e : us->lists[us->current_list].echoes)
        fprintf(f, "%u;%u;%u;%u;", e.begin, e.end, e.precedent, static_cast<uint16_t>(e.decho));
    // The altitude column holds the selected echo's begin as a sample index, not in metres.
    fprintf(f, "%d;0;%u;%u;", us->gradient, us->nb_echoes, us->selected_echo.begin);
    uint32_t p = us->debug_point;
    fprintf(f, "%u;%u;%u;\n", us->debug_adc[p], us->debug_threshold[p], us->debug_time[p]);
    us->debug_point++;
}

void HAL_ultrasound_debug_free(HAL_ultrasound_ctx *us)
{
    if (us->debug_file != nullptr)
        fclose(us->debug_file);
    us->debug_file = nullptr;
    us->debug_enabled = 0;
    release(us);
}

} // extern "C"
